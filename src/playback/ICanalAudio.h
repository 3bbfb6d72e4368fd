#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QTime>

#include "Excecoes.h"

// Data that does not decode as audio, or decodes to nothing.
AMBIQA_EXCECAO(EAudioInvalido, Exception);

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
};
