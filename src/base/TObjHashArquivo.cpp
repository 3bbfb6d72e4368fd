/*
 * Computes SHA-1 digests of file contents through OpenSSL's EVP interface, either from a path
 * opened with QFile or from a raw descriptor read with ::read. Both hashing paths have the same
 * shape: a context owned by unique_ptr is freed on every exit, 64 KiB blocks are fed in until a
 * read returns 0, and the digest becomes upper-case hex. ValidarHash builds on GerarHash and turns
 * read failures into false after logging them.
 */
#include "TObjHashArquivo.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <unistd.h>

#include <QFile>

#include "Excecoes.h"
#include "TLogging.h"

// A missing file raises the plain Exception, while an open or read failure raises EFOpenError with
// the path and Qt's error text. The file closes when f leaves scope.
QString TObjHashArquivo::GerarHash(const QString& nomeArquivo) {
    QFile f(nomeArquivo);
    if (!f.exists())
        throw Exception(QStringLiteral("TObjHashArquivo.GerarHash => Arquivo não encontrado"));
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Não foi possível abrir o arquivo ") + nomeArquivo +
                          QStringLiteral(". ") + f.errorString());
    // OpenSSL rather than QCryptographicHash: it uses the CPU's SHA instructions (several times faster).
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        throw Exception(QStringLiteral("TObjHashArquivo.GerarHash => SHA-1 indisponível"));
    // 64 KiB reads: fewest system calls for a buffer that stays in L2.
    QByteArray bloco(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 lidos = f.read(bloco.data(), bloco.size());
        if (lidos < 0)
            throw EFOpenError(QStringLiteral("Erro lendo o arquivo ") + nomeArquivo + QStringLiteral(". ") +
                              f.errorString());
        if (lidos == 0)
            break;
        EVP_DigestUpdate(ctx.get(), bloco.constData(), size_t(lidos));
    }
    // EVP_MAX_MD_SIZE fits any digest, and tamanho receives the real length: 20 bytes for SHA-1,
    // which toHex doubles to 40 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned tamanho = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &tamanho);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(tamanho)).toHex().toUpper());
}

// Does not close the descriptor and leaves it at end of file, so a second call on the same
// descriptor without seeking back hashes no data.
QString TObjHashArquivo::GerarHashDescritor(int descritor) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        throw Exception(QStringLiteral("TObjHashArquivo.GerarHash => SHA-1 indisponível"));
    QByteArray bloco(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t lidos = ::read(descritor, bloco.data(), size_t(bloco.size()));
        // A read interrupted by a signal before any data arrives is retried rather than reported
        // as an error.
        if (lidos < 0 && errno == EINTR)
            continue;
        if (lidos < 0)
            throw EFOpenError(QStringLiteral("Erro lendo o arquivo. ") +
                              QString::fromLocal8Bit(std::strerror(errno)));
        if (lidos == 0)
            break;
        EVP_DigestUpdate(ctx.get(), bloco.constData(), size_t(lidos));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned tamanho = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &tamanho);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(tamanho)).toHex().toUpper());
}

bool TObjHashArquivo::ValidarHash(const QString& nomeArquivo, const QString& valorHash) {
    if (!QFile::exists(nomeArquivo))
        return false;
    try {
        // Only EFOpenError is caught and logged here; any other exception from GerarHash reaches
        // the caller.
        return GerarHash(nomeArquivo) == valorHash;
    } catch (const EFOpenError& e) {
        oLog->GravarLog(e, QStringLiteral("TObjHashArquivo.ValidarHash => EFOpenError"));
        return false;
    }
}

// Keeps only the low byte: 0x1AB gives "AB", and 5 gives "05".
QString TObjHashArquivo::WordToHex(unsigned valor) {
    return QStringLiteral("%1").arg(valor & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}
