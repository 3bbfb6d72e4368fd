/*
 * Hides known secrets and secret-looking text in support report content. Adicionar stores each
 * secret in its plain and percent-encoded forms, both as QString and as UTF-8 bytes. Texto and
 * Linha first test with Suspeito and return the input unchanged when nothing matches. Otherwise
 * the text goes through TMascaraSegredo, and then every stored secret is replaced.
 */
#include "TMascaraRelatorio.h"

#include <QUrl>

#include "TLogging.h"
#include "TMascaraSegredo.h"
#include "TParametros.h"

namespace {
// Words after which TMascaraSegredo may have something to hide (in lower case).
const char* const constPalavras[] = {"token",      "senha",     "password", "secret",
                                     "assinatura", "signature", "sig",      "bearer"};

} // namespace

TMascaraRelatorio::TMascaraRelatorio(const QStringList& lista) {
    for (const QString& s : lista)
        Adicionar(s);
}

TMascaraRelatorio::TMascaraRelatorio() {
    // The client secret is taken from a static getter, so it is added even when oParametros does
    // not exist.
    Adicionar(TParametros::GetClientSecret());
    if (oParametros) {
        // Not read from the database yet in this process: its copy will find them.
        try {
            Adicionar(oParametros->GetTokenAcesso());
            Adicionar(oParametros->GetTokenRefresh());
        } catch (const std::exception&) {
        }
    }
}

// Short or empty values are dropped, so an unset token adds nothing. A secret with no characters
// that need encoding yields the same form twice, and the contains test keeps a single entry.
void TMascaraRelatorio::Adicionar(const QString& segredo) {
    if (segredo.size() < constTamanhoMinimo)
        return;
    // Also as a form or a query would carry it.
    for (const QString& forma : {segredo, QString::fromUtf8(QUrl::toPercentEncoding(segredo))})
        if (!segredos.contains(forma)) {
            segredos << forma;
            segredosUtf8 << forma.toUtf8();
        }
}

bool TMascaraRelatorio::ColunaSecreta(const QString& nome) {
    return NomeDeSegredo(nome);
}

// Keywords match in any letter case; stored secrets match only exactly.
bool TMascaraRelatorio::Suspeito(const QString& texto) const {
    for (const char* p : constPalavras)
        if (texto.contains(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    for (const QString& s : segredos)
        if (texto.contains(s))
            return true;
    return false;
}

bool TMascaraRelatorio::Suspeito(const QByteArray& linha) const {
    // Only the keywords are searched in the lowered copy; secrets are searched in the original
    // bytes, because their match is case-sensitive.
    const QByteArray minusculas = linha.toLower();
    for (const char* p : constPalavras)
        if (minusculas.contains(p))
            return true;
    for (const QByteArray& s : segredosUtf8)
        if (linha.contains(s))
            return true;
    return false;
}

QString TMascaraRelatorio::Texto(const QString& texto) const {
    if (!Suspeito(texto))
        return texto;
    QString r = TMascaraSegredo::Mascarar(texto);
    for (const QString& s : segredos)
        r.replace(s, TMascaraSegredo::constMascara);
    return r;
}

QByteArray TMascaraRelatorio::Linha(const QByteArray& linhaUtf8) const {
    if (!Suspeito(linhaUtf8))
        return linhaUtf8;
    // Decoded so it goes through the same masking as Texto; lines that raise no suspicion are
    // returned without decoding.
    return Texto(QString::fromUtf8(linhaUtf8)).toUtf8();
}
