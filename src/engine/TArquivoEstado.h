#pragma once

// The small status file of a running player (Data/estado.json): what only the running process
// knows (the track playing, the session's state, the last synchronization) and the counts of
// files, for `ambiqa --estado`, which reads it beside the database, or instead of it while the
// database is busy. Written whole to a file beside it and renamed over it, so a reader never sees
// half of one; not synced to disk: after a power cut it may be old or missing, and the reader tells
// a running player by its lock file, not by this one.
//
//   TArquivoEstado arquivo([&] { return execucao.Estado(); });
//   arquivo.Marcar();        // something changed: written now, or constIntervaloMinimoMs after the last
//   arquivo.GravarAgora();   // the last state, at the end
//
// Besides every change it is written again every constRenovacaoMs, so its time says whether the
// process still turns its event loop. Main thread.

#include <functional>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include "TLogLimitado.h"

class TArquivoEstado : public QObject {
    Q_OBJECT
public:
    explicit TArquivoEstado(std::function<QJsonObject()> estado, QObject* parent = nullptr);
    ~TArquivoEstado() override;

    void Marcar();
    void GravarAgora();

    // constPastaExe() + "Data/estado.json".
    static QString Caminho();
    // The object written, with "atualizadoEm" (local time with its offset) and "pid" added; false
    // (and why) when it could not be written.
    static bool Gravar(const QString& caminho, QJsonObject estado, QString* erro = nullptr);
    // Local time with its offset ("2024-05-03T14:05:00-03:00"); empty for an invalid time.
    static QString HoraIso(const QDateTime& hora);
    // An empty object when the file is missing or is not a JSON object (erro says which).
    static QJsonObject Ler(const QString& caminho, QString* erro = nullptr);

    static constexpr int constIntervaloMinimoMs = 2000;
    static constexpr int constRenovacaoMs = 30000;

private:
    std::function<QJsonObject()> estado;
    QTimer tmrGravar;
    QTimer tmrRenovar;
    QElapsedTimer desdeUltima;
    TLogLimitado limite;
};
