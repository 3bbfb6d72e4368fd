/*
 * Reconciles one player's downloaded files on disk with the database's active items, either music
 * (compilation folders, prefix COL) or spots (client folders, prefix CLI), through the steps
 * shared in TObjSincronizaArqBase. Sincronizar first walks the tree with descriptors that follow
 * no link below the program folder, deleting misnamed entries and gathering well-named files into
 * `arquivos`, keyed by folder and file number. ValidarArquivosVersusBanco then matches each active
 * item to its key, confirms the content from the cached size and time, the recorded size or a
 * fresh hash, deletes wrong and unclaimed files, and queues a download for each missing item
 * nothing is waiting for. All database writes go into one transaction after every file was looked
 * at, and folders left empty are removed last. `pastas`, `arquivos`, `resumo` and `raizTexto` are
 * the state these steps share during one run.
 */
#include "TObjSincronizaArq.h"

#include "TObjBaixarMp3.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "TBDConexao.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TObjHashArquivo.h"
#include "TObjMusica.h"
#include "TObjSessao.h"
#include "TObjSincronizacaoAvulso.h"
#include "TObjSincronizacaoFila.h"
#include "TObjSpot.h"
#include "TRequisicaoRest.h"
#include "TSincronizacaoNegocio.h"

namespace {

// A key joins a folder number and a file number as folder * 10^10 + file. Folder names hold 8
// digits and file names 10. For example, folder COL00000012 with file 0000000345.qbf gives key
// 120000000345.
constexpr qint64 constDezElevadoA8 = 100000000LL;
constexpr qint64 constDezElevadoA10 = 10000000000LL;

// One open directory (or file) descriptor.
class TDescritor {
public:
    // Owns one descriptor; -1 means none. Moving leaves the source at -1, so only one object ever
    // closes a given descriptor.
    explicit TDescritor(int f = -1) : fd(f) {}
    ~TDescritor() {
        if (fd >= 0)
            ::close(fd);
    }
    TDescritor(TDescritor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    TDescritor& operator=(TDescritor&& o) noexcept {
        if (this != &o) {
            if (fd >= 0)
                ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
    int Get() const { return fd; }
    bool Valido() const { return fd >= 0; }
    // Hands the descriptor over without closing it; the caller becomes its owner.
    int Liberar() { return std::exchange(fd, -1); }

private:
    int fd;
};

// A folder inside an open folder, never through a link at its name.
TDescritor AbrirPasta(int pai, const char* nome) {
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, and O_DIRECTORY
    // makes it fail on anything that is not a folder. Either way the result is invalid, with errno
    // set.
    return TDescritor(::openat(pai, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

enum class TTipoEntrada { arquivo, pasta, outro };

// The modification time in nanoseconds, the stamp compared with the vl_modificacao recorded for a
// checked file.
qint64 ModificacaoNs(const struct stat& st) {
    return qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
}

// Calls `entrada` for every entry of an open folder, each looked at without following links
// (size and time only for regular files). Entries must not be deleted meanwhile. False with errno
// set when the folder cannot be read.
template <typename F> bool Listar(int fd, F&& entrada) {
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, so it works
    // on a duplicate and the caller's fd stays open.
    const int copia = ::dup(fd);
    if (copia < 0)
        return false;
    DIR* dir = ::fdopendir(copia);
    if (!dir) {
        const int erro = errno;
        ::close(copia);
        errno = erro;
        return false;
    }
    ::rewinddir(dir); // the copy shares the position of fd
    // readdir returns null both at the end and on an error, so errno is cleared first to tell the
    // two apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        TTipoEntrada tipo = TTipoEntrada::outro;
        qint64 tamanho = 0, modificacao = 0;
        // Folders are trusted from d_type without a stat. DT_UNKNOWN, from filesystems that leave
        // d_type empty, goes through fstatat like regular files.
        if (e->d_type == DT_DIR) {
            tipo = TTipoEntrada::pasta;
        } else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            // If fstatat fails with anything other than ENOENT, the entry is still passed on, as
            // `outro` with size and time 0.
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    errno = 0;
                    continue; // gone meanwhile
                }
            } else if (S_ISREG(st.st_mode)) {
                tipo = TTipoEntrada::arquivo;
                tamanho = qint64(st.st_size);
                modificacao = ModificacaoNs(st);
            } else if (S_ISDIR(st.st_mode)) {
                tipo = TTipoEntrada::pasta;
            }
        }
        // The name points into readdir's buffer and is only valid until the next readdir, so every
        // caller copies it.
        entrada(e->d_name, tipo, tamanho, modificacao);
        errno = 0;
    }
    const int erro = errno;
    ::closedir(dir);
    errno = erro;
    // True only when readdir stopped at the end rather than on an error.
    return erro == 0;
}

// Deletes a name of an open folder: a folder with everything inside, anything else (a link
// included) only its own entry. Never follows a link. 0 or the first errno met.
int ApagarEntrada(int pai, const char* nome, int profundidade = 0) {
    // unlinkat without AT_REMOVEDIR removes files and links themselves and never touches a link's
    // target. Only a folder makes it fail with the errors checked next.
    if (::unlinkat(pai, nome, 0) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    // A folder (unlink says EISDIR, or EPERM on some systems).
    if (profundidade > 64)
        return ELOOP;
    // Nesting deeper than 64 levels is given up with ELOOP rather than recursing without bound.
    TDescritor sub = AbrirPasta(pai, nome);
    if (!sub.Valido())
        return errno;
    // Names are collected first and deleted afterwards, because Listar requires that no entries
    // vanish while it reads the folder.
    std::vector<QByteArray> nomes;
    if (!Listar(sub.Get(), [&](const char* n, TTipoEntrada, qint64, qint64) { nomes.emplace_back(n); }))
        return errno;
    // Deletion goes on after a failure so as much as possible is removed. The first error is the
    // one reported, and it makes the final rmdir's failure irrelevant to the result.
    int primeiro = 0;
    for (const QByteArray& n : nomes) {
        const int erro = ApagarEntrada(sub.Get(), n.constData(), profundidade + 1);
        if (erro && !primeiro)
            primeiro = erro;
    }
    if (::unlinkat(pai, nome, AT_REMOVEDIR) != 0 && !primeiro)
        primeiro = errno;
    return primeiro;
}

// A name as a log line can hold it: invalid UTF-8 replaced, control characters written as \xNN.
QString NomeParaLog(const QByteArray& nome) {
    // Invalid UTF-8 is replaced by fromUtf8. Characters below 0x20 and DEL are escaped, so a name
    // "a\nb" is logged as a\x0ab and cannot split a log line.
    const QString texto = QString::fromUtf8(nome);
    QString r;
    r.reserve(texto.size());
    for (const QChar c : texto) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

// The file name of a key (its last 10 digits).
QByteArray NomeArquivo(qint64 chave) {
    // Only the key's file number, zero-padded to 10 digits, is used: key 120000000345 gives
    // 0000000345.qbf. The folder part is chosen separately by the caller.
    return QByteArray::number(chave % constDezElevadoA10).rightJustified(10, '0') + ".qbf";
}

QString Erro(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

// Why a folder could not be opened (errno of the attempt).
QString MotivoRecusa(int pai, const QByteArray& nome) {
    // errno is saved first because the fstatat below may overwrite it. That saved value is
    // reported when the name is neither a link nor a non-folder.
    const int erro = errno;
    struct stat st {};
    if (::fstatat(pai, nome.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("é um link simbólico");
        if (!S_ISDIR(st.st_mode))
            return QStringLiteral("não é uma pasta");
    }
    return QString::fromLocal8Bit(std::strerror(erro));
}

void VerificarInterrupcao() {
    // Polls the current cancellation check and throws ESincronizacaoInterrompida when it asks to
    // stop. It is called before each root entry and before each file that has to be hashed.
    const auto& cancelar = TCancelamentoRest::Atual();
    if (cancelar && cancelar())
        throw ESincronizacaoInterrompida(
            QStringLiteral("TObjSincronizaArq.Sincronizar => sincronização interrompida"));
}

} // namespace

// Each kind supplies its folder name (ending in a separator), folder prefix, class name for logs,
// labels for log lines, and the item table and code column placed into SQL text.
TObjSincronizaArqBase::TObjSincronizaArqBase(TSincTipoDownload tipo, QString nomePasta,
                                             const char* prefixoPasta, QString nomeClasse, QString rotuloItem,
                                             QString rotuloAux, QString tabelaItem, QString colunaItem)
    : tipoDownload(tipo), sNomePasta(std::move(nomePasta)), prefixo(prefixoPasta),
      sNomeClasse(std::move(nomeClasse)), sRotuloItem(std::move(rotuloItem)),
      sRotuloAux(std::move(rotuloAux)), sTabelaItem(std::move(tabelaItem)),
      sColunaItem(std::move(colunaItem)) {}

bool TObjSincronizaArqBase::NomePastaValido(const char* nome, const char* prefixoPasta) {
    // Accepts exactly the prefix followed by 8 ASCII digits, case-sensitive. With prefix COL,
    // COL00000012 passes, while COL0000012 and col00000012 do not.
    const size_t n = std::strlen(prefixoPasta);
    if (std::strlen(nome) != n + 8 || std::strncmp(nome, prefixoPasta, n) != 0)
        return false;
    return std::all_of(nome + n, nome + n + 8, [](char c) { return c >= '0' && c <= '9'; });
}

bool TObjSincronizaArqBase::NomeArquivoValido(const char* nome) {
    // Exactly 14 characters: 10 digits followed by .qbf, for example 0000000345.qbf.
    if (std::strlen(nome) != 14 || std::strcmp(nome + 10, ".qbf") != 0)
        return false;
    return std::all_of(nome, nome + 10, [](char c) { return c >= '0' && c <= '9'; });
}

QString TObjSincronizaArqBase::Caminho(const QByteArray& relativo) const {
    // Used only for log text. Opening always goes through descriptors, never through this path.
    return raizTexto + NomeParaLog(relativo);
}

QString TObjSincronizaArqBase::JuncaoConferido(const QString& player, const QString& aux,
                                               const QString& codigo) const {
    // The arguments are column expressions, not values. The folder and file columns are matched
    // against the auxiliary code mod 10^8 and the item code mod 10^10, the same split that builds
    // a key. A lone % followed by a space is SQL modulo, not a placeholder.
    return QStringLiteral("left join tb_arquivo_conferido h on h.cd_player = %1 and h.cd_tipo_download = %2 "
                          "and h.cd_pasta = %3 % %4 and h.cd_arquivo = %5 % %6")
        .arg(player)
        .arg(int(tipoDownload))
        .arg(aux)
        .arg(constDezElevadoA8)
        .arg(codigo)
        .arg(constDezElevadoA10);
}

bool TObjSincronizaArqBase::Apagar(int pai, const QByteArray& nome, const QString& caminho,
                                   const QString& textoLog) {
    // The warning is logged before the attempt, so it appears even when the deletion fails. A
    // false return tells callers to count the entry as kept.
    oLog->GravarLog(TTipoLog::tlAviso, textoLog + caminho);
    const int erro = ApagarEntrada(pai, nome.constData());
    if (erro) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".Apagar => ") + Erro(erro) +
                                              QStringLiteral(" => ") + caminho);
        return false;
    }
    ++resumo.apagados;
    return true;
}

void TObjSincronizaArqBase::Sincronizar(TBDConexao& gerenciadorBD) {
    // Every run starts from an empty summary and empty lists.
    resumo = {};
    pastas.clear();
    arquivos.clear();
    int fd = -1;
    const bool usavel = ValidarDiretorios(fd);
    // Takes ownership of whatever ValidarDiretorios handed back. That stays -1 when the folders
    // are missing, so a run without a root sees no files and every item counts as missing.
    const TDescritor raiz(fd);
    if (!usavel) {
        // A refused tree skips the database step entirely, so nothing is downloaded or marked on
        // the strength of an unreadable folder.
        resumo.recusada = true;
        return;
    }
    ValidarArquivosVersusBanco(raiz.Get(), gerenciadorBD);
    // The lists only hold this run's view of the disk. They are emptied so nothing stale lingers
    // between runs.
    pastas.clear();
    arquivos.clear();
}

bool TObjSincronizaArqBase::ValidarDiretorios(int& raiz) {
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(sNomeClasse + QStringLiteral(".Sincronizar"));
    const QString pastaPrograma = constPastaExe();
    const QString nomeTipo = sNomePasta.chopped(1);                      // "Musicas"
    const QString nomePlayer = NomePastaPlayer(codigoPlayer).chopped(1); // "PLR00000007"
    // raizTexto is built here and reused by Caminho for every log path of the run.
    raizTexto = pastaPrograma + sNomePasta + nomePlayer + QLatin1Char('/');
    const auto recusar = [&](const QString& caminho, const QString& motivo) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".Sincronizar => pasta recusada => ") +
                                              caminho + QStringLiteral(" => ") + motivo);
        return false;
    };

    // The program folder itself may be reached through a link; below it, nothing may be one.
    TDescritor programa(
        ::open(QFile::encodeName(pastaPrograma).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A missing program folder is not an error: true with no root. Any other failure refuses the
    // whole run.
    if (!programa.Valido())
        return errno == ENOENT ? true : recusar(pastaPrograma, Erro(errno));
    const QByteArray bytesTipo = QFile::encodeName(nomeTipo);
    TDescritor tipo = AbrirPasta(programa.Get(), bytesTipo.constData());
    if (!tipo.Valido()) {
        if (errno == ENOENT)
            return true;
        return recusar(pastaPrograma + nomeTipo, MotivoRecusa(programa.Get(), bytesTipo));
    }
    const QByteArray nomeRaiz = QFile::encodeName(nomePlayer);
    TDescritor aberta = AbrirPasta(tipo.Get(), nomeRaiz.constData());
    if (!aberta.Valido()) {
        if (errno == ENOENT)
            return true;
        struct stat st {};
        // A regular file with the player folder's name is deleted and the run goes on with no
        // root. A link or other error at that name is refused.
        if (::fstatat(tipo.Get(), nomeRaiz.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            // A file where the player's folder belongs: it is the kind's own folder, so it goes.
            Apagar(tipo.Get(), nomeRaiz, pastaPrograma + sNomePasta + nomePlayer,
                   QStringLiteral("Apagando arquivo => "));
            return true;
        }
        return recusar(raizTexto, MotivoRecusa(tipo.Get(), nomeRaiz));
    }

    struct TEntradaRaiz {
        QByteArray nome;
        bool pasta;
    };
    // Entries are listed first and handled afterwards, because handling deletes entries and Listar
    // must not see them vanish. Sorting by bytes gives a fixed order.
    std::vector<TEntradaRaiz> entradas;
    if (!Listar(aberta.Get(), [&](const char* nome, TTipoEntrada t, qint64, qint64) {
            entradas.push_back({QByteArray(nome), t == TTipoEntrada::pasta});
        }))
        return recusar(raizTexto, Erro(errno));
    std::sort(entradas.begin(), entradas.end(),
              [](const TEntradaRaiz& a, const TEntradaRaiz& b) { return a.nome < b.nome; });
    for (const TEntradaRaiz& e : entradas) {
        VerificarInterrupcao();
        if (e.pasta && NomePastaValido(e.nome.constData(), prefixo)) {
            // ValidarArquivos takes the folder's index as the last position of `pastas`, so it
            // must run right after this push.
            pastas.push_back({e.nome, 0});
            ValidarArquivos(aberta.Get(), pastas.back());
        } else if (e.pasta) {
            Apagar(aberta.Get(), e.nome, Caminho(e.nome), QStringLiteral("Apagando diretório => "));
        } else {
            // Files belong in a compilation's (client's) folder, whatever their names.
            Apagar(aberta.Get(), e.nome, Caminho(e.nome), QStringLiteral("Apagando arquivo => "));
        }
    }
    // Released so the TDescritor going out of scope here does not close it; Sincronizar's `raiz`
    // closes it instead.
    raiz = aberta.Liberar(); // the caller's now
    return true;
}

void TObjSincronizaArqBase::ValidarArquivos(int raiz, TPasta& pasta) {
    // Each file records the index of its folder in `pastas`, not a pointer, so later pushes cannot
    // leave it dangling.
    const int indicePasta = int(pastas.size()) - 1;
    const QString caminhoPasta = Caminho(pasta.nome) + QLatin1Char('/');
    // The digits after the prefix: COL00000012 gives 12.
    const qint64 numeroPasta = pasta.nome.mid(int(std::strlen(prefixo))).toLongLong();
    TDescritor fd = AbrirPasta(raiz, pasta.nome.constData());
    struct TIntruso {
        QByteArray nome;
        bool pasta;
    };
    std::vector<TIntruso> intrusos;
    bool pedacos = false;
    // If the folder cannot be opened, listou is false and it is treated like a failed listing.
    const bool listou =
        fd.Valido() &&
        Listar(fd.Get(), [&](const char* nome, TTipoEntrada t, qint64 tamanho, qint64 modificacao) {
            if (t == TTipoEntrada::pasta && QLatin1String(nome) == TObjBaixarMp3::constPastaTemporaria) {
                pedacos = true; // the downloads' pieces: resumed by the next attempt
            } else if (t == TTipoEntrada::arquivo && tamanho > 0 && NomeArquivoValido(nome)) {
                qint64 numero = 0;
                for (int i = 0; i < 10; ++i)
                    numero = numero * 10 + (nome[i] - '0');
                // The number is the key with the folder part included. Both flags start false, and
                // a key exists once because folder and file names are unique.
                arquivos.push_back({numeroPasta * constDezElevadoA10 + numero, tamanho, modificacao,
                                    indicePasta, false, false});
                ++resumo.arquivos;
            } else {
                intrusos.push_back({QByteArray(nome), t == TTipoEntrada::pasta});
            }
        });
    // Files gathered before a failure partway through the listing stay in `arquivos` and are still
    // compared.
    if (!listou) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".ValidarArquivos => ") + Erro(errno) +
                                              QStringLiteral(" => ") + caminhoPasta);
        // What could not be listed is kept (and its folder with it).
        pasta.arquivosMantidos = 1;
    }
    // Pieces nobody resumed for days go; a folder with pieces still waiting is kept.
    if (pedacos &&
        !TObjBaixarMp3::LimparPedacosAbandonados(caminhoPasta + TObjBaixarMp3::constPastaTemporaria))
        ++pasta.arquivosMantidos;
    // Deletion happens only now, after Listar finished. A failed deletion keeps the folder from
    // being removed as empty.
    for (const TIntruso& e : intrusos)
        if (!Apagar(fd.Get(), e.nome, caminhoPasta + NomeParaLog(e.nome),
                    e.pasta ? QStringLiteral("Apagando diretório => ")
                            : QStringLiteral("Apagando arquivo => ")))
            ++pasta.arquivosMantidos;
}

std::vector<TObjSincronizaArqBase::TItem> TObjSincronizaArqBase::ItensAtivos(TBDConexao& gerenciadorBD) {
    // Columns are read by position, in the order both kinds' TrazerItensAtivos select them.
    const auto t = TrazerItensAtivos(gerenciadorBD);
    std::vector<TItem> r;
    r.reserve(size_t(t->RecordCount()));
    for (int i = 0; i < t->RecordCount(); ++i) {
        TItem item;
        item.codigo = t->Valor(i, 0).AsLargeInt();
        item.codigoAux = t->Valor(i, 1).AsLargeInt();
        item.tamanhoBD = t->Valor(i, 2).AsLargeInt();
        item.disponivel = t->Valor(i, 3).AsBoolean();
        // Column 4 comes from the left join with tb_arquivo_conferido, so null means the file was
        // never checked.
        item.conhecido = !t->Valor(i, 4).IsNull();
        item.tamanhoConhecido = t->Valor(i, 4).AsLargeInt();
        item.modificacaoConhecida = t->Valor(i, 5).AsLargeInt();
        item.hashConhecidoIgual = t->Valor(i, 6).AsBoolean();
        item.hash = t->Valor(i, 7).AsString();
        r.push_back(item);
    }
    return r;
}

QString TObjSincronizaArqBase::Link(qint64 codigo, TBDConexao& gerenciadorBD) const {
    // Reads the download link of one item of this player. It is only called for items being
    // queued.
    TFDQuery q(QStringLiteral("select dc_link_download from ") + sTabelaItem);
    q.Add(QStringLiteral("where cd_player = :cd_player and ") + sColunaItem + QStringLiteral(" = :codigo"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayerSessaoObrigatorio(sNomeClasse))
        .Param(QStringLiteral("codigo"), codigo);
    return gerenciadorBD.ObterValor(q).AsString();
}

std::optional<bool> TObjSincronizaArqBase::ConteudoDoItem(int raiz, TArquivo& arquivo, const TItem& item,
                                                          std::vector<TConferido>& novos) {
    // Same size and same nanosecond time as when it was last checked: the stored comparison
    // answers without reading the file.
    if (item.conhecido && item.tamanhoConhecido == arquivo.tamanho &&
        item.modificacaoConhecida == arquivo.modificacao)
        return item.hashConhecidoIgual;
    // Never looked at, with the size its available item recorded: as its download left it.
    if (!item.conhecido && item.disponivel && item.tamanhoBD == arquivo.tamanho) {
        // The empty hash marks a trusted entry. GravarConferidos copies the item's own hash into
        // its row.
        novos.push_back({arquivo.chave, arquivo.tamanho, arquivo.modificacao, QString(), item.codigo});
        return true;
    }
    VerificarInterrupcao();
    const QByteArray& nomePasta = pastas[size_t(arquivo.pasta)].nome;
    const QByteArray nome = NomeArquivo(arquivo.chave);
    TDescritor pasta = AbrirPasta(raiz, nomePasta.constData());
    // The file is opened once and checked with fstat on that descriptor, so the file checked is
    // the file hashed, even if the name changes meanwhile.
    TDescritor fd(pasta.Valido() ? ::openat(pasta.Get(), nome.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                 : -1);
    struct stat st {};
    if (!fd.Valido() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".ValidarArquivosVersusBanco => ") +
                                              Erro(errno ? errno : EINVAL) + QStringLiteral(" => ") +
                                              Caminho(nomePasta + '/' + nome));
        return std::nullopt;
    }
    ++resumo.lidos;
    QString hash;
    try {
        hash = TObjHashArquivo::GerarHashDescritor(fd.Get());
    } catch (const EFOpenError& e) {
        oLog->GravarLog(e, sNomeClasse + QStringLiteral(".ValidarArquivosVersusBanco => ") +
                               Caminho(nomePasta + '/' + nome));
        return std::nullopt;
    }
    // What it was when it was read: a change during the read shows in the next run.
    arquivo.tamanho = qint64(st.st_size);
    arquivo.modificacao = ModificacaoNs(st);
    novos.push_back({arquivo.chave, arquivo.tamanho, arquivo.modificacao, hash, item.codigo});
    // True when the fresh hash equals the item's hash. The new check is recorded either way, so an
    // unchanged file is not read again.
    return hash == item.hash;
}

bool TObjSincronizaArqBase::Sobrevive(qint64 chave) const {
    // Needs `arquivos` sorted by key, which ValidarArquivosVersusBanco does before any call.
    const auto it = std::lower_bound(arquivos.begin(), arquivos.end(), chave,
                                     [](const TArquivo& a, qint64 k) { return a.chave < k; });
    return it != arquivos.end() && it->chave == chave && !it->apagado;
}

void TObjSincronizaArqBase::ValidarArquivosVersusBanco(int raiz, TBDConexao& gerenciadorBD) {
    // Sorted so that items and Sobrevive can find files by binary search.
    std::sort(arquivos.begin(), arquivos.end(),
              [](const TArquivo& a, const TArquivo& b) { return a.chave < b.chave; });
    const std::vector<TItem> itens = ItensAtivos(gerenciadorBD);

    // Pairs (auxiliary code, item code) already waiting for a download; read only when an item
    // misses its file.
    using TPares = std::set<std::pair<qint64, qint64>>;
    // A set of (auxiliary code, item code) pairs. A null auxiliary becomes -1, which never
    // matches, because items with negative codes are skipped before any lookup.
    const auto pares = [](const TFDMemTable& t) {
        TPares r;
        const int cAux = t.IndiceColuna(QStringLiteral("cd_aux_1")),
                  cChave = t.IndiceColuna(QStringLiteral("cd_chave"));
        for (int i = 0; i < t.RecordCount(); ++i) {
            const TBDValor& aux = t.Valor(i, cAux);
            r.emplace(aux.IsNull() ? -1 : aux.AsLargeInt(), t.Valor(i, cChave).AsLargeInt());
        }
        return r;
    };
    // Both stay empty until the first missing item, so a run with every file present queries
    // neither list.
    std::optional<TPares> aguardando, avulsosPendentes;

    std::vector<TDisponivel> disponiveis;
    std::vector<TConferido> novos;
    std::vector<const TItem*> baixar;
    std::vector<qint64> esquecer;
    std::set<qint64> chavesConhecidas;
    // Static, so it is shared by both kinds and outlives a single run.
    static TLogLimitado logCodigos;

    for (const TItem& item : itens) {
        // A negative code has no file name, so the item is neither claimed, compared nor
        // downloaded.
        if (item.codigo < 0 || item.codigoAux < 0) {
            // No file name can hold it: nothing to compare or download.
            logCodigos.GravarLog(TTipoLog::tlErro,
                                 sNomeClasse +
                                     QStringLiteral(".ValidarArquivosVersusBanco => código negativo"),
                                 {QString::number(item.codigo), QString::number(item.codigoAux)});
            continue;
        }
        // The names hold the codes' last 8 and 10 digits: the item's file is the one its whole
        // codes name.
        const qint64 chave =
            (item.codigoAux % constDezElevadoA8) * constDezElevadoA10 + item.codigo % constDezElevadoA10;
        if (item.conhecido)
            chavesConhecidas.insert(chave);
        auto it = std::lower_bound(arquivos.begin(), arquivos.end(), chave,
                                   [](const TArquivo& a, qint64 c) { return a.chave < c; });
        // A file already deleted for an earlier item with the same key counts as missing.
        if (it != arquivos.end() && it->chave == chave && !it->apagado) {
            // Claimed before the content check, so an unreadable file is not deleted as unclaimed.
            it->reivindicado = true;
            TPasta& pasta = pastas[size_t(it->pasta)];
            const std::optional<bool> doItem = ConteudoDoItem(raiz, *it, item, novos);
            if (!doItem) {
                // Unreadable now: kept as it is and looked at again by the next run.
                ++pasta.arquivosMantidos;
                continue;
            }
            if (*doItem) {
                // The item is marked available only when the database says it is not, or records
                // another size.
                if (!item.disponivel || item.tamanhoBD != it->tamanho)
                    disponiveis.push_back({item.codigo, it->tamanho});
                ++pasta.arquivosMantidos;
                continue;
            }
            // Another content (a partial or foreign file): it goes, and the item is missing.
            const QByteArray nome = NomeArquivo(it->chave);
            TDescritor fdPasta = AbrirPasta(raiz, pasta.nome.constData());
            if (fdPasta.Valido() && Apagar(fdPasta.Get(), nome, Caminho(pasta.nome + '/' + nome),
                                           QStringLiteral("Apagando Arquivo => ")))
                it->apagado = true;
            else
                ++pasta.arquivosMantidos;
        }
        oLog->GravarLog(TTipoLog::tlLog,
                        QStringLiteral("Arquivo não existe => ") + sRotuloItem + QStringLiteral(": ") +
                            QString::number(item.codigo) + QStringLiteral(" => ") + sRotuloAux +
                            QStringLiteral(": ") + QString::number(item.codigoAux) +
                            QStringLiteral(" => vl_tamanho: ") + QString::number(item.tamanhoBD) +
                            QStringLiteral(" => dc_hash") + item.hash);
        // Read at most once per run, when the first item misses.
        if (!aguardando)
            aguardando = pares(*PendentesDaFila(gerenciadorBD));
        // Already waiting in the download queue: nothing more to do.
        if (aguardando->count({item.codigoAux, item.codigo}))
            continue;
        oLog->GravarLog(TTipoLog::tlLog,
                        QStringLiteral("Não está aguardando Sincronização => ") + sRotuloItem +
                            QStringLiteral(": ") + QString::number(item.codigo) + QStringLiteral(" => ") +
                            sRotuloAux + QStringLiteral(": ") + QString::number(item.codigoAux));
        if (!avulsosPendentes)
            avulsosPendentes = pares(*TObjSincronizacaoAvulso::TrazerRelacaoOperacoesPendentesDownload(
                tipoDownload, gerenciadorBD));
        // Already waiting as a separate download: nothing more to do.
        if (avulsosPendentes->count({item.codigoAux, item.codigo}))
            continue;
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Não está Avulso => ") + sRotuloItem +
                                             QStringLiteral(": ") + QString::number(item.codigo) +
                                             QStringLiteral(" => ") + sRotuloAux + QStringLiteral(": ") +
                                             QString::number(item.codigoAux));
        // A pointer into `itens`, which stays alive and unchanged until the transaction below.
        baixar.push_back(&item);
    }

    // Every file no active item claimed.
    for (TArquivo& a : arquivos) {
        // Unreadable files were claimed too, so only files no active item names get this far.
        if (a.reivindicado)
            continue;
        const QByteArray& nomePasta = pastas[size_t(a.pasta)].nome;
        const QByteArray nome = NomeArquivo(a.chave);
        TDescritor pasta = AbrirPasta(raiz, nomePasta.constData());
        if (pasta.Valido() && Apagar(pasta.Get(), nome, Caminho(nomePasta + '/' + nome),
                                     QStringLiteral("Apagando arquivo => ")))
            a.apagado = true;
        else
            ++pastas[size_t(a.pasta)].arquivosMantidos;
    }

    // What is known of files that are gone is forgotten: those deleted now and, when the table
    // holds more than the active items' files, whatever no file answers any more.
    for (const TArquivo& a : arquivos)
        if (a.apagado)
            esquecer.push_back(a.chave);
    // A known key whose file was never found, or was deleted, loses its record.
    for (const qint64 chave : chavesConhecidas)
        if (!Sobrevive(chave))
            esquecer.push_back(chave);
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(sNomeClasse);
    const auto consulta = [&](const QString& colunas) {
        TFDQuery q(QStringLiteral("select ") + colunas + QStringLiteral(" from tb_arquivo_conferido"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload));
        return q;
    };
    // The table is read in full only when it holds more rows for this player and kind than the
    // active items know of. For example, 100 rows against 98 known keys reads all 100 and forgets
    // every row whose file does not survive.
    if (gerenciadorBD.ObterValor(consulta(QStringLiteral("count(*)"))).AsLargeInt() >
        qint64(chavesConhecidas.size())) {
        const auto t = gerenciadorBD.ObterMMTable(consulta(QStringLiteral("cd_pasta, cd_arquivo")));
        for (int i = 0; i < t->RecordCount(); ++i) {
            // Rebuilds the key from the split GravarConferidos stores: folder * 10^10 + file.
            const qint64 chave =
                t->Valor(i, 0).AsLargeInt() * constDezElevadoA10 + t->Valor(i, 1).AsLargeInt();
            if (!Sobrevive(chave))
                esquecer.push_back(chave);
        }
    }
    // Drops records of files that were hashed and then deleted, so no key is both forgotten and
    // written.
    std::erase_if(novos, [this](const TConferido& c) { return !Sobrevive(c.chave); });

    // The database's side in one transaction, after every file was looked at (no write lock is
    // held while files are read).
    if (!disponiveis.empty() || !baixar.empty() || !esquecer.empty() || !novos.empty()) {
        TBDTransacao transacao(gerenciadorBD);
        std::set<qint64> indisponiveis;
        for (const TItem* item : baixar) {
            TObjSincronizacaoAvulso::GravarBancoAvulso(
                tipoDownload, int(item->codigo), gerenciadorBD, false, false, NomeArquivoRelativo(*item),
                Link(item->codigo, gerenciadorBD), item->hash, -1, int(item->codigoAux), 0);
            // A code missing under several compilations is queued once per pair but made
            // unavailable only once. For example, music 345 missing in compilations 12 and 13
            // gives two queue rows and one call.
            if (indisponiveis.insert(item->codigo).second)
                FazerIndisponivel(item->codigo, gerenciadorBD);
            ++resumo.avulsos;
        }
        MarcarDisponiveis(disponiveis, gerenciadorBD);
        resumo.disponiveis = int(disponiveis.size());
        GravarConferidos(novos, esquecer, gerenciadorBD);
        transacao.Commit();
    }

    // Runs after the transaction, using the kept counts gathered above.
    ApagarPastasVazias(raiz);
}

void TObjSincronizaArqBase::GravarConferidos(const std::vector<TConferido>& novos,
                                             const std::vector<qint64>& esquecer, TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(sNomeClasse);
    // Splits a key back into its parts: 120000000345 gives folder 12 and file 345.
    const auto chaves = [&](TFDQuery& q, qint64 chave) -> TFDQuery& {
        return q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload))
            .Param(QStringLiteral("cd_pasta"), chave / constDezElevadoA10)
            .Param(QStringLiteral("cd_arquivo"), chave % constDezElevadoA10);
    };
    TFDQuery apagar(QStringLiteral("delete from tb_arquivo_conferido where cd_player = :cd_player and "
                                   "cd_tipo_download = :cd_tipo_download and cd_pasta = :cd_pasta and "
                                   "cd_arquivo = :cd_arquivo"));
    // Going through a set deduplicates the keys, so each delete runs once.
    for (const qint64 chave : std::set<qint64>(esquecer.begin(), esquecer.end()))
        gerenciadorBD.ExecutarSql(chaves(apagar, chave));

    const QString cabecalho = QStringLiteral("insert or replace into tb_arquivo_conferido (cd_player, "
                                             "cd_tipo_download, cd_pasta, cd_arquivo, vl_tamanho, "
                                             "vl_modificacao, dc_hash)");
    // Hashed files are inserted through the batch with their own hash.
    TBDInsercaoLote lidos(gerenciadorBD, cabecalho, QStringLiteral("(?, ?, ?, ?, ?, ?, ?)"));
    // A file taken as its download left it: the hash is its item's.
    TFDQuery doItem(cabecalho);
    doItem.Add(QStringLiteral("select :cd_player, :cd_tipo_download, :cd_pasta, :cd_arquivo, :vl_tamanho, "
                              ":vl_modificacao, dc_hash from ") +
               sTabelaItem);
    doItem.Add(QStringLiteral("where cd_player = :cd_player and ") + sColunaItem +
               QStringLiteral(" = :codigo"));
    for (const TConferido& c : novos) {
        // An empty hash is the mark ConteudoDoItem leaves on a trusted file.
        if (!c.hash.isEmpty()) {
            lidos.Adicionar({codigoPlayer, int(tipoDownload), c.chave / constDezElevadoA10,
                             c.chave % constDezElevadoA10, c.tamanho, c.modificacao, c.hash});
            continue;
        }
        chaves(doItem, c.chave)
            .Param(QStringLiteral("vl_tamanho"), c.tamanho)
            .Param(QStringLiteral("vl_modificacao"), c.modificacao)
            .Param(QStringLiteral("codigo"), c.codigoItem);
        gerenciadorBD.ExecutarSql(doItem);
    }
    lidos.Finalizar();
}

void TObjSincronizaArqBase::ApagarPastasVazias(int raiz) {
    for (const TPasta& p : pastas) {
        // Any kept file, unreadable listing, intruder that could not be deleted or waiting pieces
        // keep the folder.
        if (p.arquivosMantidos > 0)
            continue;
        const QString caminho = Caminho(p.nome);
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Apagando diretório => ") + caminho);
        // AT_REMOVEDIR removes only an empty folder. Anything left inside makes it fail, and the
        // failure is logged.
        if (::unlinkat(raiz, p.nome.constData(), AT_REMOVEDIR) != 0)
            oLog->GravarLog(TTipoLog::tlErro, sNomeClasse +
                                                  QStringLiteral(".ValidarArquivosVersusBanco => ") +
                                                  Erro(errno) + QStringLiteral(" => ") + caminho);
        else
            ++resumo.apagados;
    }
}

std::unique_ptr<TFDMemTable> TObjSincronizaArqBase::PendentesDaFila(TBDConexao& gerenciadorBD) {
    // The rows must carry cd_aux_1 and cd_chave, the columns the pairs set reads.
    return TObjSincronizacaoFila::TrazerRelacaoOperacoesPendentesDownload(tipoDownload, gerenciadorBD);
}

// ---------------------------------------------------------------------------------------------

TObjSincronizaArqMusicas::TObjSincronizaArqMusicas()
    : TObjSincronizaArqBase(TSincTipoDownload::tpMusica, constNomePastaMusicas, "COL",
                            QStringLiteral("TObjSincronizaArqMusicas"), QStringLiteral("cd_musica"),
                            QStringLiteral("cd_coletanea"), QStringLiteral("tb_musica"),
                            QStringLiteral("cd_musica")) {}

// One row per active membership of active music, so a song in two compilations gives two rows and
// two expected files.
std::unique_ptr<TFDMemTable> TObjSincronizaArqMusicas::TrazerItensAtivos(TBDConexao& gerenciadorBD) {
    // The active memberships of active music, as TObjMusica::TrazerRelacaoMusicasAtivas gives them,
    // with numbers only: texts are read for the few items that need them.
    TFDQuery q(QStringLiteral("select ms.cd_musica, msc.cd_coletanea, ms.vl_tamanho, ms.id_disponivel,"));
    q.Add(QStringLiteral("  h.vl_tamanho, h.vl_modificacao, h.dc_hash = ms.dc_hash, ms.dc_hash"));
    q.Add(QStringLiteral("from tb_musica ms"));
    q.Add(QStringLiteral("join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = "
                         "ms.cd_musica"));
    q.Add(JuncaoConferido(QStringLiteral("ms.cd_player"), QStringLiteral("msc.cd_coletanea"),
                          QStringLiteral("ms.cd_musica")));
    // The player condition is repeated for the membership table so the join matches only this
    // player's rows.
    q.Add(QStringLiteral("where ms.cd_player = :cd_player and msc.cd_player = :cd_player"));
    q.Add(QStringLiteral("and ms.id_status = 1 and msc.id_status = 1"));
    q.Param(QStringLiteral("cd_player"),
            CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSincronizaArqMusicas")));
    return gerenciadorBD.ObterMMTable(q);
}

QString TObjSincronizaArqMusicas::NomeArquivoRelativo(const TItem& item) const {
    // Compilation first, then music, as the queued download expects the path.
    return TObjMusica::NomeArquivoRelativo(item.codigoAux, item.codigo);
}

void TObjSincronizaArqMusicas::MarcarDisponiveis(const std::vector<TDisponivel>& lista,
                                                 TBDConexao& gerenciadorBD) {
    std::vector<TObjMusicaDisponivel> musicas;
    musicas.reserve(lista.size());
    // The code is narrowed to int for the music batch.
    for (const TDisponivel& d : lista)
        musicas.push_back({int(d.codigo), d.tamanho});
    TObjMusica::MarcarDisponivelLote(musicas, gerenciadorBD);
}

void TObjSincronizaArqMusicas::FazerIndisponivel(qint64 codigo, TBDConexao& gerenciadorBD) {
    TObjMusica::FazerIndisponivelAvulso(int(codigo), gerenciadorBD);
}

TObjSincronizaArqSpots::TObjSincronizaArqSpots()
    : TObjSincronizaArqBase(TSincTipoDownload::tpSpot, constNomePastaSpots, "CLI",
                            QStringLiteral("TObjSincronizaArqSpots"), QStringLiteral("cd_spot"),
                            QStringLiteral("cd_cliente"), QStringLiteral("tb_spot"),
                            QStringLiteral("cd_spot")) {}

// One row per active spot of an active group, with the group's client as the folder number.
std::unique_ptr<TFDMemTable> TObjSincronizaArqSpots::TrazerItensAtivos(TBDConexao& gerenciadorBD) {
    // Active spots of active groups, as TObjSpot::TrazerRelacaoSpotsAtivas gives them, numbers only.
    TFDQuery q(QStringLiteral("select sp.cd_spot, gs.cd_cliente, sp.vl_tamanho, sp.id_disponivel,"));
    q.Add(QStringLiteral("  h.vl_tamanho, h.vl_modificacao, h.dc_hash = sp.dc_hash, sp.dc_hash"));
    q.Add(QStringLiteral("from tb_spot sp"));
    q.Add(QStringLiteral(
        "join tb_grupo_spot gs on gs.cd_player = sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot"));
    q.Add(JuncaoConferido(QStringLiteral("sp.cd_player"), QStringLiteral("gs.cd_cliente"),
                          QStringLiteral("sp.cd_spot")));
    q.Add(QStringLiteral("where sp.cd_player = :cd_player and gs.cd_player = :cd_player"));
    q.Add(QStringLiteral("and sp.id_status = 1 and gs.id_status = 1"));
    q.Param(QStringLiteral("cd_player"),
            CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSincronizaArqSpots")));
    return gerenciadorBD.ObterMMTable(q);
}

QString TObjSincronizaArqSpots::NomeArquivoRelativo(const TItem& item) const {
    return TObjSpot::NomeArquivoRelativo(int(item.codigoAux), int(item.codigo));
}

std::unique_ptr<TFDMemTable> TObjSincronizaArqSpots::PendentesDaFila(TBDConexao& gerenciadorBD) {
    // The list's spot rows carry no client: each is matched through its spot's group.
    TFDQuery q(QStringLiteral("select distinct d.cd_chave, gs.cd_cliente cd_aux_1"));
    q.Add(QStringLiteral("from tb_download_sinc d"));
    q.Add(QStringLiteral("join tb_spot sp on sp.cd_player = d.cd_player and sp.cd_spot = d.cd_chave"));
    q.Add(QStringLiteral(
        "join tb_grupo_spot gs on gs.cd_player = sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot"));
    q.Add(QStringLiteral("where d.cd_player = :cd_player and d.cd_tipo_download = :cd_tipo_download"));
    // Only pending downloads: operation type 1 and not yet concluded.
    q.Add(QStringLiteral("and d.cd_tipo_operacao = 1 and d.id_concluido = 0"));
    q.Param(QStringLiteral("cd_player"),
            CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSincronizaArqSpots")))
        .Param(QStringLiteral("cd_tipo_download"), int(TSincTipoDownload::tpSpot));
    return gerenciadorBD.ObterMMTable(q);
}

void TObjSincronizaArqSpots::MarcarDisponiveis(const std::vector<TDisponivel>& lista,
                                               TBDConexao& gerenciadorBD) {
    // Spots are marked one at a time, each with its size.
    for (const TDisponivel& d : lista)
        TObjSpot::FazerDisponivelAvulso(int(d.codigo), d.tamanho, gerenciadorBD);
}

void TObjSincronizaArqSpots::FazerIndisponivel(qint64 codigo, TBDConexao& gerenciadorBD) {
    TObjSpot::FazerIndisponivelAvulso(int(codigo), gerenciadorBD);
}
