/*
 * Stores injected faults as rows of tb_falha through the shared bd and reads them back, one
 * request at a time. AdmFalha checks an admin request and inserts a row. ConsumirFalhas walks the
 * non-hash rows in cd_falha order and matches each row's regular expression against the path. It
 * spends qt_pular before qt_restante and returns the decoded details. Hash rows are kept apart:
 * PadroesHash lists them, and HashAnunciado tests a blob path against that list. A qt_restante of
 * -1, the default for "vezes", is never decremented, so that fault lasts until AdmLimparFalhas
 * deletes the rows.
 */
#include "TFalhaServico.h"

#include <limits>

#include <QJsonDocument>
#include <QRegularExpression>

#include "TErroServico.h"
#include "TJsonEntrada.h"

using namespace TJsonEntrada;

namespace {
// Fixed replacement returned by HashAnunciado for any blob whose path matches a hash pattern.
const QString constHashErrado = QStringLiteral("0000000000000000000000000000000000000000");
}

// Several rows can match one path, and all are returned in cd_falha order. Example: a row with
// pular 2 and vezes 1 gives nothing on the first two matching calls, the fault on the third, and
// is then excluded by the select because qt_restante reached 0.
QList<TFalhaServico::TFalha> TFalhaServico::ConsumirFalhas(const QString& caminho) {
    QList<TFalha> falhas;
    for (const auto& l : bd.Consultar(QStringLiteral(
             "select * from tb_falha where dc_tipo <> 'hash' and qt_restante <> 0 order by cd_falha"))) {
        // A stored pattern that no longer compiles is skipped. The match is unanchored, so it hits
        // anywhere in the path unless the pattern carries ^ or $.
        const QRegularExpression re(l[QStringLiteral("dc_padrao")].toString());
        if (!re.isValid() || !re.match(caminho).hasMatch())
            continue;
        // The first matches that the rule lets pass (a sequence: served, then refused).
        if (l[QStringLiteral("qt_pular")].toLongLong() > 0) {
            bd.Alterar(QStringLiteral("update tb_falha set qt_pular = qt_pular - 1 where cd_falha = ?"),
                       {l[QStringLiteral("cd_falha")]});
            // Leaving here means a call that is let through does not also spend one of the row's
            // qt_restante uses.
            continue;
        }
        TFalha f;
        f.tipo = l[QStringLiteral("dc_tipo")].toString();
        f.status = l[QStringLiteral("vl_status")].toInt();
        // The stored body is "J" + a JSON object or "T" + a text sent as it is.
        const QString corpo = l[QStringLiteral("dc_corpo")].toString();
        // A body with neither prefix, such as a null column on a non-status row, leaves corpo
        // empty and corpoTexto unset.
        if (corpo.startsWith(QLatin1Char('T')))
            f.corpoTexto = corpo.mid(1).toUtf8();
        else if (corpo.startsWith(QLatin1Char('J')))
            f.corpo = QJsonDocument::fromJson(corpo.mid(1).toUtf8()).object();
        // Rows stored without headers give an empty or unparsable text; the resulting document is
        // not an object, so cabecalhos comes back empty.
        f.cabecalhos =
            QJsonDocument::fromJson(l[QStringLiteral("dc_cabecalhos")].toString().toUtf8()).object();
        // Columns that belong to other fault types are null here and read as 0.
        f.atrasoMs = l[QStringLiteral("vl_atraso_ms")].toInt();
        f.bytes = l[QStringLiteral("vl_bytes")].toLongLong();
        f.bytesPorSegundo = l[QStringLiteral("vl_bps")].toLongLong();
        falhas.append(f);
        // Only positive counts are decremented, so -1 never reaches 0 and never drops out of the
        // select.
        if (l[QStringLiteral("qt_restante")].toLongLong() > 0)
            bd.Alterar(QStringLiteral("update tb_falha set qt_restante = qt_restante - 1 where cd_falha = ?"),
                       {l[QStringLiteral("cd_falha")]});
    }
    return falhas;
}

// Unlike ConsumirFalhas, this neither checks qt_pular nor decrements any count, and the patterns
// are returned uncompiled.
QStringList TFalhaServico::PadroesHash() {
    QStringList padroes;
    for (const auto& f : bd.Consultar(
             QStringLiteral("select dc_padrao from tb_falha where dc_tipo = 'hash' and qt_restante <> 0")))
        padroes.append(f[QStringLiteral("dc_padrao")].toString());
    return padroes;
}

// Each pattern is compiled on every call. The first valid pattern that matches returns the
// replacement hash. An empty list, or one with no match, returns hash unchanged.
QString TFalhaServico::HashAnunciado(const QStringList& padroes, const QString& caminhoBlob,
                                     const QString& hash) {
    for (const QString& p : padroes) {
        const QRegularExpression re(p);
        if (re.isValid() && re.match(caminhoBlob).hasMatch())
            return constHashErrado;
    }
    return hash;
}

// Everything is validated before the single insert. Padrao must compile, tipo must be one of the
// five names, and only the members of the chosen type are read.
QJsonObject TFalhaServico::AdmFalha(const QJsonObject& a) {
    const QString padrao = Texto(a, QStringLiteral("padrao"), 500);
    if (!QRegularExpression(padrao).isValid())
        throw TErroServico(400, QStringLiteral("Padrão inválido: ") + padrao);
    const QString tipo = Texto(a, QStringLiteral("tipo"), 20);
    static const QStringList tipos{QStringLiteral("status"), QStringLiteral("atraso"),
                                   QStringLiteral("corte"), QStringLiteral("lento"), QStringLiteral("hash")};
    if (!tipos.contains(tipo))
        throw TErroServico(
            400, QStringLiteral("Tipo de falha inválido: %1 (status, atraso, corte, lento, hash)").arg(tipo));
    QVariant status, corpo, atraso, bytes, bps, cabecalhos;
    // A status code must lie in 200..599. When both body forms are sent, corpoTexto wins. The T or
    // J prefix stored here is what ConsumirFalhas decodes.
    if (tipo == QLatin1String("status")) {
        status = Inteiro(a, QStringLiteral("status"), 200, 599);
        if (a.contains(QStringLiteral("cabecalhos"))) {
            const QJsonObject c = SubObjeto(a, QStringLiteral("cabecalhos"));
            // Every header value must be a string, and a newline in a key or value is refused, so
            // each entry stays one header line.
            for (auto it = c.begin(); it != c.end(); ++it)
                if (!it.value().isString() || it.key().contains(QLatin1Char('\n')) ||
                    it.value().toString().contains(QLatin1Char('\n')))
                    throw TErroServico(400, QStringLiteral("Cabeçalho inválido: ") + it.key().left(60));
            cabecalhos = QString::fromUtf8(QJsonDocument(c).toJson(QJsonDocument::Compact));
        }
        // A JSON object as "corpo", or any text (not JSON, truncated, empty) as "corpoTexto".
        if (a.contains(QStringLiteral("corpoTexto")))
            corpo = QStringLiteral("T") + Texto(a, QStringLiteral("corpoTexto"), 64 * 1024 * 1024);
        else if (a.contains(QStringLiteral("corpo")))
            corpo = QStringLiteral("J") +
                    QString::fromUtf8(
                        QJsonDocument(SubObjeto(a, QStringLiteral("corpo"))).toJson(QJsonDocument::Compact));
    } else if (tipo == QLatin1String("atraso"))
        atraso = Inteiro(a, QStringLiteral("atrasoMs"), 0, 600000);
    else if (tipo == QLatin1String("corte"))
        bytes = Inteiro(a, QStringLiteral("bytes"), 0, std::numeric_limits<qint64>::max() / 2);
    else if (tipo == QLatin1String("lento"))
        bps = Inteiro(a, QStringLiteral("bytesPorSegundo"), 1, std::numeric_limits<qint64>::max() / 2);
    // Values not set for this type stay empty QVariants. Vezes defaults to -1 with -1 as its
    // minimum, and pular defaults to 0 with 0 as its minimum.
    bd.Alterar(
        QStringLiteral("insert into tb_falha (dc_padrao, dc_tipo, vl_status, dc_corpo, vl_atraso_ms, "
                       "vl_bytes, vl_bps, qt_restante, qt_pular, dc_cabecalhos) values (?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?)"),
        {padrao, tipo, status, corpo, atraso, bytes, bps, InteiroOpcional(a, QStringLiteral("vezes"), -1, -1),
         InteiroOpcional(a, QStringLiteral("pular"), 0, 0), cabecalhos});
    // Read immediately after the insert so the id refers to the row just added.
    return QJsonObject{{QStringLiteral("cdFalha"), bd.UltimoId()}};
}

QJsonObject TFalhaServico::AdmLimparFalhas(const QJsonObject&) {
    // Reports what Alterar returns for the unconditional delete, which also removes hash faults.
    return QJsonObject{{QStringLiteral("removidas"), bd.Alterar(QStringLiteral("delete from tb_falha"))}};
}
