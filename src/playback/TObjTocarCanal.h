#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>
#include <QTime>

#include "ICanalAudio.h"

// One audio channel: at most one stream and the memory it plays from.
class TObjTocarCanal : public ICanalAudio {
public:
    // reiniciar: what to do when a stream cannot be released (the program restarts by default).
    explicit TObjTocarCanal(std::function<void()> reiniciar = {});
    ~TObjTocarCanal() override;
    TObjTocarCanal(const TObjTocarCanal&) = delete;
    TObjTocarCanal& operator=(const TObjTocarCanal&) = delete;

    void TocarQBF(const QString& caminhoArquivo) override;
    void TocarQBF(std::unique_ptr<QByteArray> musicaStream) override;
    void PararTocar() override;
    void AplicarFade(double fator) override;
    int ObterPosicaoAtual() override;
    QTime ObterTempoRestante() override;
    QString ObterTempoRestanteStr() override;
    bool Tocando() override;
    bool Pausado() override;
    void Pause() override;
    void Resumir() override;
    qint64 ObterAvancoMs() override;
    bool FonteSilenciosa(double segundos) override;
    bool ReiniciarStream() override;

    int PosicaoAtual() { return ObterPosicaoAtual(); }
    QTime TempoRestante() { return ObterTempoRestante(); }
    QString TempoRestanteStr() { return ObterTempoRestanteStr(); }

    quint32 Canal() const { return canal; }

    // The formulas, from the stream's length and position in seconds.
    static int PosicaoDe(double comprimento, double posicao);
    static QTime TempoRestanteDe(double comprimento, double posicao);
    static QString TempoRestanteStrDe(const QTime& tempo);
    static long long ArredondarPar(double valor); // to the nearest integer, halves to even

private:
    void LiberarAtual();
    void CriarETocar(const QString& descricaoCriar, const QString& descricaoTocar,
                     const QString& descricaoTocando);
    void SegundosDoStream(double& comprimento, double& posicao);

    // Shared with the audio layer, which keeps it while anything may still read the stream.
    std::shared_ptr<QByteArray> msSomAtual;
    quint32 canal = 0;
    // Memory of a stream that could not be released: it may still be read, so it outlives the channel's use
    // of it.
    std::shared_ptr<QByteArray> msSomRetido;
    quint32 canalRetido = 0;
    std::function<void()> reiniciar;
};
