#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "TContextoServico.h"

// Injected faults, each for the paths its pattern matches and for a number of calls ("vezes", or
// until cleared), after letting the first "pular" matching calls pass: a status with a chosen
// body, a delay, a cut or slow transfer, a wrong hash.
class TFalhaServico : public TRecursoServico {
public:
    explicit TFalhaServico(TContextoServico& contexto) : TRecursoServico(contexto) {}

    struct TFalha {
        QString tipo; // status, atraso, corte, lento
        int status = 0;
        QJsonObject corpo;
        std::optional<QByteArray> corpoTexto; // sent as it is, instead of a JSON body
        QJsonObject cabecalhos;               // header lines of a status fault ({"Content-Range": "..."})
        int atrasoMs = 0;
        qint64 bytes = 0;
        qint64 bytesPorSegundo = 0;
    };
    // The faults of one request to this path; each counted one is used up.
    QList<TFalha> ConsumirFalhas(const QString& caminho);

    // The patterns of the "hash" faults: files whose announced hash is wrong.
    QStringList PadroesHash();
    // The hash to announce for a blob path, given the patterns of PadroesHash.
    static QString HashAnunciado(const QStringList& padroes, const QString& caminhoBlob, const QString& hash);

    // Admin: {padrao, tipo, status, corpo | corpoTexto, cabecalhos, atrasoMs, bytes, bytesPorSegundo, vezes,
    // pular}.
    QJsonObject AdmFalha(const QJsonObject& a);
    QJsonObject AdmLimparFalhas(const QJsonObject& a);
};
