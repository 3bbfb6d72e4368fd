/*
 * Keeps the program folder and the player folder name in two strings guarded by one mutex. The
 * program folder is worked out on first request and stays cached until DefinirPastaExe changes or
 * clears it. The player folder stays empty until DefinirPastaPlayer is called.
 */
#include "Constantes.h"

#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

namespace {
std::mutex mtxPastas;
QString pastaExe;
QString pastaPlayer;

// Adds a final "/" only when missing: "/opt/a" becomes "/opt/a/", and "/opt/a/" is unchanged.
QString ComBarra(QString pasta) {
    pasta = QDir::fromNativeSeparators(pasta);
    if (!pasta.endsWith(QLatin1Char('/')))
        pasta += QLatin1Char('/');
    return pasta;
}
} // namespace

QString CaminhoExecutavel() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Before a QCoreApplication exists, the path is read from the Linux /proc/self/exe link
    // instead.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString constPastaExe() {
    QMutexLocker trava(&mtxPastas);
    if (pastaExe.isEmpty()) {
        const QString env = qEnvironmentVariable("AMBIQA_PASTA");
        // A non-blank AMBIQA_PASTA wins, made absolute against the current directory.
        pastaExe = ComBarra(!env.trimmed().isEmpty() ? QDir(env).absolutePath()
                                                     : QFileInfo(CaminhoExecutavel()).absolutePath());
    }
    return pastaExe;
}

void DefinirPastaExe(const QString& pasta) {
    QMutexLocker trava(&mtxPastas);
    // An empty folder clears the cache, so the next constPastaExe works the folder out again.
    pastaExe = pasta.isEmpty() ? QString() : ComBarra(QDir(pasta).absolutePath());
}

QString NomePastaPlayer(int codigoPlayer) {
    // Zeros are prefixed and the last 8 characters kept: 42 gives "PLR00000042/".
    const QString digitos = QStringLiteral("00000000") + QString::number(codigoPlayer);
    return QStringLiteral("PLR") + digitos.right(8) + QLatin1Char('/');
}

QString constNomePastaPlayer() {
    QMutexLocker trava(&mtxPastas);
    return pastaPlayer;
}

void DefinirPastaPlayer(int codigoPlayer) {
    QMutexLocker trava(&mtxPastas);
    pastaPlayer = NomePastaPlayer(codigoPlayer);
}

QString CaminhoRelativoParaLocal(const QString& relativo) {
    QString local = relativo;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return local;
}
