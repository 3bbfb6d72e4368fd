#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QTime>

#include "Excecoes.h"

// Data that does not decode as audio, or decodes to nothing.
AMBIQA_EXCECAO(EAudioInvalido, Exception);
// No output device to play on: nothing is wrong with the data.
AMBIQA_EXCECAO(EAudioDispositivo, Exception);

// What the playback controller asks of an audio channel; TObjTocarCanal plays for real, tests
// drive the controller with a double whose positions they set.
class ICanalAudio {
public:
    virtual ~ICanalAudio() = default;

    // Releases what plays, loads the .qbf file (EFOpenError when it cannot be opened) and starts it;
    // EAudioInvalido (nothing loaded) when its data is not audio or holds no sound.
    virtual void TocarQBF(const QString& caminhoArquivo) = 0;
    // The same with audio already unscrambled in memory; the channel takes it over.
    virtual void TocarQBF(std::unique_ptr<QByteArray> musicaStream) = 0;
    virtual void PararTocar() = 0;
    // Volume 0..1.
    virtual void AplicarFade(double fator) = 0;
    // Percent played.
    virtual int ObterPosicaoAtual() = 0;
    // Time left as a time of day (0 s when nothing is loaded or the stream has gone).
    virtual QTime ObterTempoRestante() = 0;
    // Time left, short form: "42s", "3m07s", "1h05m09s".
    virtual QString ObterTempoRestanteStr() = 0;
    virtual bool Tocando() = 0;
    virtual bool Pausado() = 0;
    virtual void Pause() = 0;
    virtual void Resumir() = 0;

    // What the watchdog of the output asks. A channel that cannot tell answers as the defaults do.
    // Milliseconds of the loaded track handed to the output so far (any change means it moves);
    // -1 without a stream.
    virtual qint64 ObterAvancoMs() { return -1; }
    // The loaded track itself is below -50 dBFS over the last 'segundos' it played.
    virtual bool FonteSilenciosa(double /*segundos*/) { return false; }
    // A new stream of what is loaded, from where the old one was; false when none could be made.
    virtual bool ReiniciarStream() { return false; }
};
