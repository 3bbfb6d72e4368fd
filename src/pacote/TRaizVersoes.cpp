/*
 * Keeps a program root where each version lives in its own numbered folder under the versions
 * folder and a symbolic link names the one to run. Trocar swaps that link by renaming a freshly
 * made link over it, and GravarAtomico writes small files (confirmation markers, estado.json)
 * through a temporary file, fsync and rename, then syncs the parent folder so both survive a
 * crash. Instalada trusts a folder only when TPacote::LerInstalado accepts it, while Instaladas
 * merely lists numeric folder names. Limpar combines the link, the state file and the confirmation
 * markers to decide which version folders to delete.
 */
#include "TRaizVersoes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TPacote.h"

namespace {

const QString classe = QStringLiteral("TRaizVersoes.");

QString TextoErrno(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

// Syncing the folder itself makes a rename or new entry in it durable, not just the file data; a
// folder that cannot be opened is silently skipped.
void SincronizarPasta(const QString& pasta) {
    const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// "versoes/12" (or an absolute path ending so) → 12; -1 for anything else.
int CodigoDoAlvo(const QString& alvo) {
    // For example "/opt/x/versoes/12" splits into [..., "versoes", "12"] and gives 12, while
    // "versoes/012" gives -1.
    const QStringList partes = alvo.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (partes.size() < 2 || partes.at(partes.size() - 2) != QLatin1String("versoes"))
        return -1;
    bool ok = false;
    const int codigo = partes.last().toInt(&ok);
    // The round trip through QString::number refuses leading zeros, signs and spaces, so only the
    // canonical spelling of a positive code counts.
    return ok && codigo > 0 && QString::number(codigo) == partes.last() ? codigo : -1;
}

} // namespace

// Absolute and always ending in "/", so member paths can be built by plain concatenation.
TRaizVersoes::TRaizVersoes(const QString& p) : pasta(QDir(p).absolutePath()) {
    if (!pasta.endsWith(QLatin1Char('/')))
        pasta += QLatin1Char('/');
}

std::optional<TRaizVersoes> TRaizVersoes::DaPastaPrograma(const QString& pastaPrograma) {
    TRaizVersoes raiz(pastaPrograma);
    // The link must be a symbolic link; a plain file or folder in its place means no versioned
    // root.
    if (QFileInfo(raiz.PastaVersoes()).isDir() && QFileInfo(raiz.Link()).isSymLink())
        return raiz;
    return std::nullopt;
}

QString TRaizVersoes::Executavel(int codigo) const {
    return PastaVersao(codigo) + QLatin1Char('/') + TPacote::constNomeExecutavel;
}

int TRaizVersoes::CodigoAtual() const {
    char alvo[4096];
    // readlink does not add a terminator, so its length n builds the QByteArray; a missing link or
    // any error gives -1.
    const ssize_t n = ::readlink(QFile::encodeName(Link()).constData(), alvo, sizeof alvo - 1);
    if (n <= 0)
        return -1;
    return CodigoDoAlvo(QFile::decodeName(QByteArray(alvo, int(n))));
}

void TRaizVersoes::Trocar(int codigo) const {
    // Refusing a code without its executable keeps the link from ever naming a folder that lacks
    // the player.
    if (!QFileInfo(Executavel(codigo)).isFile())
        throw ERaizVersoes(classe + QStringLiteral("Trocar => versão %1 não instalada").arg(codigo));
    // Relative, so that the root may move; a new link renamed over the old one.
    const QByteArray alvo = QByteArrayLiteral("versoes/") + QByteArray::number(codigo);
    const QByteArray novo = QFile::encodeName(Link() + QStringLiteral(".novo"));
    ::unlink(novo.constData());
    if (::symlink(alvo.constData(), novo.constData()) != 0)
        throw ERaizVersoes(classe + QStringLiteral("Trocar => Não foi possível criar o link => ") +
                           TextoErrno(errno));
    // rename replaces the old link in one step, so the link names either the old or the new
    // version at every moment; on failure the old link stays and the new one is removed.
    if (::rename(novo.constData(), QFile::encodeName(Link()).constData()) != 0) {
        const int erro = errno;
        ::unlink(novo.constData());
        throw ERaizVersoes(classe + QStringLiteral("Trocar => Não foi possível trocar o link => ") +
                           TextoErrno(erro));
    }
    SincronizarPasta(pasta);
}

bool TRaizVersoes::Instalada(int codigo) const {
    try {
        // Any exception (bad signature, wrong sizes, unreadable folder) counts as not installed,
        // as does a manifest carrying another code.
        return TPacote::LerInstalado(PastaVersao(codigo)).codigo == codigo;
    } catch (const std::exception&) {
        return false;
    }
}

QList<int> TRaizVersoes::Instaladas() const {
    QList<int> codigos;
    for (const QString& nome : QDir(PastaVersoes()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int codigo = nome.toInt(&ok);
        // Leftovers such as "12.tmp", non-canonical names such as "007", and symbolic links are
        // skipped; the result is sorted ascending.
        if (ok && codigo > 0 && QString::number(codigo) == nome &&
            !QFileInfo(PastaVersoes() + nome).isSymLink())
            codigos.append(codigo);
    }
    std::sort(codigos.begin(), codigos.end());
    return codigos;
}

bool TRaizVersoes::Confirmada(int codigo) const {
    return QFileInfo::exists(PastaVersao(codigo) + QStringLiteral(".confirmada"));
}

void TRaizVersoes::Confirmar(int codigo) const {
    GravarAtomico(PastaVersao(codigo) + QStringLiteral(".confirmada"), QByteArray::number(codigo) + '\n');
}

void TRaizVersoes::GravarAtomico(const QString& arquivo, const QByteArray& dados) const {
    const QByteArray temporario = QFile::encodeName(arquivo + QStringLiteral(".novo"));
    const int fd = ::open(temporario.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ERaizVersoes(classe + QStringLiteral("Não foi possível gravar ") + arquivo +
                           QStringLiteral(" => ") + TextoErrno(errno));
    qsizetype feito = 0;
    while (feito < dados.size()) {
        const ssize_t r = ::write(fd, dados.constData() + feito, size_t(dados.size() - feito));
        // An interrupted write is retried; a zero or failing write ends the loop and is caught by
        // the size check.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        feito += r;
    }
    const bool ok = feito == dados.size() && ::fsync(fd) == 0;
    // errno is saved before close can overwrite it; it reports a failed write or fsync, while a
    // failed rename reports its own errno.
    const int erro = errno;
    ::close(fd);
    if (!ok || ::rename(temporario.constData(), QFile::encodeName(arquivo).constData()) != 0) {
        ::unlink(temporario.constData());
        throw ERaizVersoes(classe + QStringLiteral("Não foi possível gravar ") + arquivo +
                           QStringLiteral(" => ") + TextoErrno(ok ? errno : erro));
    }
    SincronizarPasta(QFileInfo(arquivo).absolutePath());
}

TRaizVersoes::TEstado TRaizVersoes::LerEstado() const {
    TEstado e;
    QFile f(PastaVersoes() + QStringLiteral("estado.json"));
    // A missing, unreadable or oversized file yields a default TEstado instead of an error.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024)
        return e;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    // Missing fields read as -1 for the codes and 0 for falhas and desdeMs; negative falhas are
    // clamped to 0.
    e.emUso = o.value(QStringLiteral("emUso")).toInt(-1);
    e.anterior = o.value(QStringLiteral("anterior")).toInt(-1);
    e.falhas = std::max(0, o.value(QStringLiteral("falhas")).toInt(0));
    e.desdeMs = qint64(o.value(QStringLiteral("desdeMs")).toDouble(0));
    // Only positive codes are kept, each once, in file order.
    for (const QJsonValue& v : o.value(QStringLiteral("revertidas")).toArray())
        if (v.toInt(-1) > 0 && !e.revertidas.contains(v.toInt()))
            e.revertidas.append(v.toInt());
    return e;
}

void TRaizVersoes::GravarEstado(const TEstado& e) const {
    QJsonArray revertidas;
    for (int c : e.revertidas)
        revertidas.append(c);
    const QJsonObject o{{QStringLiteral("emUso"), e.emUso},
                        {QStringLiteral("anterior"), e.anterior},
                        {QStringLiteral("falhas"), e.falhas},
                        {QStringLiteral("desdeMs"), double(e.desdeMs)},
                        {QStringLiteral("revertidas"), revertidas}};
    GravarAtomico(PastaVersoes() + QStringLiteral("estado.json"),
                  QJsonDocument(o).toJson(QJsonDocument::Indented));
}

QStringList TRaizVersoes::Limpar(int emUso, int anterior) const {
    QStringList removidos;
    QDir versoes(PastaVersoes());
    // Leftovers of an unpack or a replacement that was cut short.
    for (const QString& nome :
         versoes.entryList({QStringLiteral("*.tmp"), QStringLiteral("*.velha")},
                           QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System)) {
        const QFileInfo info(PastaVersoes() + nome);
        if (info.isDir() && !info.isSymLink())
            QDir(info.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(info.absoluteFilePath());
        removidos << nome;
    }
    QList<int> confirmadas;
    const QList<int> instaladas = Instaladas();
    for (int c : instaladas)
        if (Confirmada(c))
            confirmadas.append(c);
    // Newest first, so a version's index is its rank among confirmed ones and only the first
    // constConfirmadasMantidas of them are kept.
    std::sort(confirmadas.begin(), confirmadas.end(), std::greater<int>());
    const int atual = CodigoAtual();
    // The newest version above the one in use, unpacked and waiting for its switch.
    const QList<int> revertidas = LerEstado().revertidas;
    int proxima = -1;
    // The ascending scan leaves proxima at the largest qualifying code: installed [3,5,7,8], emUso
    // and link at 5, revertidas [8] gives proxima 7.
    for (int c : instaladas)
        if (c > std::max(emUso, atual) && !revertidas.contains(c))
            proxima = c;
    for (int c : instaladas) {
        const qsizetype ordem = confirmadas.indexOf(c);
        // The running version, the previous one, the link's target and the pending one are never
        // removed, even if unconfirmed.
        const bool manter = c == emUso || c == anterior || c == atual || c == proxima ||
                            (ordem >= 0 && ordem < constConfirmadasMantidas);
        if (manter)
            continue;
        QDir(PastaVersao(c)).removeRecursively();
        // The marker goes with its folder, so a later reinstall of that code starts unconfirmed.
        QFile::remove(PastaVersao(c) + QStringLiteral(".confirmada"));
        removidos << QString::number(c);
    }
    return removidos;
}
