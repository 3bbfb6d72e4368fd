/*
 * Deletes files that pile up in two folders under the executable's folder: backup copies in the
 * data folder and aged text logs in the log folder. Limpar opens a folder once as a descriptor,
 * ListarArquivos collects its regular files with their modification times, and each file the given
 * predicate picks is unlinked relative to that same descriptor.
 */
#include "TObjLimpeza.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "Constantes.h"
#include "TLogging.h"
#include "TRelogio.h"

namespace {

struct TArquivoPasta {
    QByteArray nome;
    qint64 modificacaoMs = 0;
};

// The regular files directly in a folder, each looked at without following a link. False (with
// errno) when the folder cannot be read; a missing folder is an empty one.
bool ListarArquivos(int pasta, std::vector<TArquivoPasta>& arquivos) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a copy is handed
    // over and pasta stays open for fstatat and the later unlinkat calls.
    const int copia = ::dup(pasta);
    DIR* dir = copia >= 0 ? ::fdopendir(copia) : nullptr;
    if (!dir) {
        const int erro = errno;
        if (copia >= 0)
            ::close(copia);
        errno = erro;
        return false;
    }
    // readdir returns null both at the end and on an error, so errno is zeroed before each call
    // and a nonzero value afterwards means an error.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        // Links and other non-regular entries are skipped. The time becomes milliseconds with the
        // rest dropped: 10 s plus 999999999 ns gives 10999.
        if (::fstatat(pasta, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            arquivos.push_back({QByteArray(e->d_name),
                                qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1000000});
        errno = 0;
    }
    const int erro = errno;
    ::closedir(dir);
    errno = erro;
    return erro == 0;
}

// Deletes the files of the folder that `apagar` picks; every failure logged with `metodo`.
void Limpar(const QString& pasta, const QString& metodo,
            const std::function<bool(const TArquivoPasta&)>& apagar) {
    const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A missing folder just means nothing to clean; other open failures are logged.
        if (errno != ENOENT)
            oLog->GravarLog(TTipoLog::tlErro, metodo + QStringLiteral(" => ") +
                                                  QString::fromLocal8Bit(std::strerror(errno)) +
                                                  QStringLiteral(" => ") + pasta);
        return;
    }
    std::vector<TArquivoPasta> arquivos;
    const bool listou = ListarArquivos(fd, arquivos);
    if (!listou)
        oLog->GravarLog(TTipoLog::tlErro, metodo + QStringLiteral(" => ") +
                                              QString::fromLocal8Bit(std::strerror(errno)) +
                                              QStringLiteral(" => ") + pasta);
    // When listing stopped on an error, the files read before it are still examined.
    for (const TArquivoPasta& a : arquivos) {
        if (!apagar(a))
            continue;
        if (::unlinkat(fd, a.nome.constData(), 0) != 0)
            oLog->GravarLog(TTipoLog::tlErro, metodo +
                                                  QStringLiteral(" => Erro ao tentar apagar arquivo => ") +
                                                  pasta + QString::fromUtf8(a.nome) + QStringLiteral(" => ") +
                                                  QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(fd);
}

// The extension (from the last dot), lower case and trimmed, of a name trimmed itself.
QString Extensao(const QString& nome) {
    // Example: "a.log.TXT " gives ".txt"; a name without a dot gives an empty string, which
    // matches no extension.
    const qsizetype ponto = nome.lastIndexOf(QLatin1Char('.'));
    return ponto < 0 ? QString() : nome.mid(ponto).trimmed().toLower();
}

} // namespace

void TObjLimpeza::ExecutarLimpeza() {
    LimparBackups();
    LimparLogs();
}

void TObjLimpeza::LimparBackups() {
    Limpar(constPastaExe() + constNomePastaData, QStringLiteral("TObjLimpeza.LimparBackups"),
           [](const TArquivoPasta& a) {
               const QString nome = QString::fromUtf8(a.nome).trimmed().toLower();
               return nome != QLatin1String("bdlocal.db") && Extensao(nome) == QLatin1String(".backup");
           });
}

void TObjLimpeza::LimparLogs() {
    // One instant for every file, so all ages are measured against the same moment.
    const qint64 agora = TRelogio::AgoraMs();
    Limpar(constPastaExe() + constNomePastaLogs, QStringLiteral("TObjLimpeza.LimparLogs"),
           [agora](const TArquivoPasta& a) {
               return Extensao(QString::fromUtf8(a.nome)) == QLatin1String(".txt") &&
                      DiasInteiros(a.modificacaoMs, agora) > constDiasApagarLogs;
           });
}

qint64 TObjLimpeza::DiasInteiros(qint64 msDe, qint64 msAte) {
    constexpr qint64 msDia = 24LL * 60 * 60 * 1000;
    // With msDia = 86400000, from 0 to 172799999 gives 1; a modification time in the future gives
    // 0, so that log is kept.
    return msAte > msDe ? (msAte - msDe) / msDia : 0;
}
