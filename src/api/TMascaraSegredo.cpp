/*
 * Hides secret values in text about to be logged: JSON string members and name=value fields whose
 * name contains a secret word, and Bearer credentials, become ***; ParaLog also caps the masked
 * text's length.
 */
#include "TMascaraSegredo.h"

#include <QRegularExpression>

namespace {
// Names of members and fields whose value is a secret ("token_type" is not one).
const QString constNomeSecreto = QStringLiteral(
    R"re([A-Za-z0-9_]*(?:token|senha|password|secret|assinatura|signature)[A-Za-z0-9_]*|sig)re");
} // namespace

QString TMascaraSegredo::Mascarar(const QString& texto) {
    // The lookahead spares exactly "token_type"; {"access_token":"abc"} becomes
    // {"access_token":"***"}.
    static const QRegularExpression membroJson(
        QStringLiteral(R"re(("(?!token_type")(?:%1)"\s*:\s*)"(?:[^"\\]|\\.)*")re").arg(constNomeSecreto),
        QRegularExpression::CaseInsensitiveOption);
    // The delimiter is captured and written back, so "?a=1&token=xyz" becomes "?a=1&token=***".
    static const QRegularExpression campo(
        QStringLiteral(R"re((^|[?&\s"'])((?:%1)=)[^&\s"']*)re").arg(constNomeSecreto),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"re((Bearer\s+)[^\s"']+)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString r = texto;
    r.replace(membroJson, QStringLiteral("\\1\"***\""));
    r.replace(campo, QStringLiteral("\\1\\2***"));
    r.replace(bearer, QStringLiteral("\\1***"));
    return r;
}

QString TMascaraSegredo::ParaLog(const QString& texto) {
    const QString mascarado = Mascarar(texto);
    if (mascarado.size() <= constMaximoLog)
        return mascarado;
    // The count after the cut is taken from the masked text, so it refers to what would have been
    // logged.
    return mascarado.left(constMaximoLog) +
           QStringLiteral(" ... (+%1 caracteres)").arg(mascarado.size() - constMaximoLog);
}
