#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTime>

#include "Excecoes.h"
#include "GeradorMP3.h"
#include "ICanalAudio.h"
#include "TObjArquivoQBF.h"
#include "TRelogio.h"

// An audio channel whose sounds last what their file says ("DUR:<ms>" inside the .qbf) and
// whose time is the program's clock, so that a test moves playback by moving the clock. Anything
// else raises EAudioInvalido, as data that is not audio does on the real channel.
class TCanalFalso : public ICanalAudio {
public:
    struct TEstado {
        QStringList tocados;         // what was started, in order (file name or "stream")
        std::vector<double> volumes; // every AplicarFade
        int paradas = 0;
        std::set<QString> bloqueados; // paths that raise EFOpenError as a locked file would
        // For the watchdog of the output: the position stands still, the track is quiet there by
        // design, a pause; and what restarting the stream does (counted; false without a stream).
        bool travado = false;
        bool fonteSilenciosa = false;
        bool pausado = false;
        int reinicios = 0;
        std::function<void()> aoReiniciarStream;
    };
    explicit TCanalFalso(std::shared_ptr<TEstado> e) : estado(std::move(e)) {}

    static bool GravarArquivo(const QString& caminho, int duracaoMs) {
        return GravarQBF(caminho, QByteArrayLiteral("DUR:") + QByteArray::number(duracaoMs));
    }

    void TocarQBF(const QString& caminhoArquivo) override {
        Liberar();
        if (estado->bloqueados.count(caminhoArquivo))
            throw EFOpenError(QStringLiteral("Não foi possível abrir ") + caminhoArquivo);
        Carregar(*TObjArquivoQBF::CarregarRetornarMP3(caminhoArquivo), caminhoArquivo.section('/', -1));
    }
    void TocarQBF(std::unique_ptr<QByteArray> musicaStream) override {
        Liberar();
        Carregar(*musicaStream, QStringLiteral("stream"));
    }
    void PararTocar() override {
        ++estado->paradas;
        Liberar();
    }
    void AplicarFade(double fator) override { estado->volumes.push_back(fator); }
    int ObterPosicaoAtual() override {
        if (duracaoMs <= 0)
            return 0;
        return int(qRound(100.0 * Decorrido() / duracaoMs));
    }
    QTime ObterTempoRestante() override {
        const qint64 restante = std::max<qint64>(0, duracaoMs - Decorrido());
        return QTime(0, 0).addSecs(int((restante + 500) / 1000));
    }
    QString ObterTempoRestanteStr() override {
        return QStringLiteral("%1s").arg(QTime(0, 0).secsTo(ObterTempoRestante()));
    }
    bool Tocando() override { return duracaoMs > 0 && Decorrido() < duracaoMs; }
    bool Pausado() override { return estado->pausado; }
    void Pause() override { estado->pausado = true; }
    void Resumir() override { estado->pausado = false; }
    qint64 ObterAvancoMs() override {
        if (duracaoMs <= 0)
            return -1;
        if (!estado->travado)
            congeladoMs = -1;
        else if (congeladoMs < 0)
            congeladoMs = std::min(Decorrido(), duracaoMs);
        return congeladoMs >= 0 ? congeladoMs : std::min(Decorrido(), duracaoMs);
    }
    bool FonteSilenciosa(double) override { return duracaoMs > 0 && estado->fonteSilenciosa; }
    bool ReiniciarStream() override {
        ++estado->reinicios;
        if (duracaoMs <= 0)
            return false;
        if (estado->aoReiniciarStream)
            estado->aoReiniciarStream();
        return true;
    }

    qint64 DuracaoMs() const { return duracaoMs; }

private:
    // Data that is not "DUR:<ms>" with a length is not audio, as the real channel says.
    void Carregar(const QByteArray& dados, const QString& nome) {
        const qint64 duracao = dados.startsWith("DUR:") ? dados.mid(4).toLongLong() : 0;
        if (duracao <= 0)
            throw EAudioInvalido(QStringLiteral("Não foi possível criar canal => ") + nome);
        duracaoMs = duracao;
        inicioMs = TRelogio::AgoraMs();
        estado->tocados << nome;
    }
    void Liberar() { duracaoMs = 0; }
    qint64 Decorrido() const { return TRelogio::AgoraMs() - inicioMs; }

    std::shared_ptr<TEstado> estado;
    qint64 duracaoMs = 0;
    qint64 inicioMs = 0;
    qint64 congeladoMs = -1;
};
