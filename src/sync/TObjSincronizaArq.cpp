#include "TObjSincronizaArq.h"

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

constexpr qint64 constDezElevadoA8 = 100000000LL;
constexpr qint64 constDezElevadoA10 = 10000000000LL;

// One open directory (or file) descriptor.
class TDescritor {
public:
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
    int Liberar() { return std::exchange(fd, -1); }

private:
    int fd;
};

// A folder inside an open folder, never through a link at its name.
TDescritor AbrirPasta(int pai, const char* nome) {
    return TDescritor(::openat(pai, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct TEntrada {
    QByteArray nome;
    enum class TTipo { arquivo, pasta, outro } tipo = TTipo::outro;
    qint64 tamanho = 0;
    qint64 modificacao = 0; // ns since the epoch
};

qint64 ModificacaoNs(const struct stat& st) {
    return qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
}

// The entries of an open folder, each looked at without following links. False with errno set
// when the folder cannot be read.
bool Listar(int fd, std::vector<TEntrada>& entradas) {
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
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        TEntrada entrada;
        entrada.nome = QByteArray(e->d_name);
        if (e->d_type == DT_DIR) {
            entrada.tipo = TEntrada::TTipo::pasta;
        } else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // gone meanwhile
            } else if (S_ISREG(st.st_mode)) {
                entrada.tipo = TEntrada::TTipo::arquivo;
                entrada.tamanho = qint64(st.st_size);
                entrada.modificacao = ModificacaoNs(st);
            } else if (S_ISDIR(st.st_mode)) {
                entrada.tipo = TEntrada::TTipo::pasta;
            }
        }
        entradas.push_back(std::move(entrada));
        errno = 0;
    }
    const int erro = errno;
    ::closedir(dir);
    errno = erro;
    return erro == 0;
}

// Deletes a name of an open folder: a folder with everything inside, anything else (a link
// included) only its own entry. Never follows a link. 0 or the first errno met.
int ApagarEntrada(int pai, const char* nome, int profundidade = 0) {
    if (::unlinkat(pai, nome, 0) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    // A folder (unlink says EISDIR, or EPERM on some systems).
    if (profundidade > 64)
        return ELOOP;
    TDescritor sub = AbrirPasta(pai, nome);
    if (!sub.Valido())
        return errno;
    std::vector<TEntrada> entradas;
    if (!Listar(sub.Get(), entradas))
        return errno;
    int primeiro = 0;
    for (const TEntrada& e : entradas) {
        const int erro = ApagarEntrada(sub.Get(), e.nome.constData(), profundidade + 1);
        if (erro && !primeiro)
            primeiro = erro;
    }
    if (::unlinkat(pai, nome, AT_REMOVEDIR) != 0 && !primeiro)
        primeiro = errno;
    return primeiro;
}

// A name as a log line can hold it: invalid UTF-8 replaced, control characters written as \xNN.
QString NomeParaLog(const QByteArray& nome) {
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
    return QByteArray::number(chave % constDezElevadoA10).rightJustified(10, '0') + ".qbf";
}

QString Erro(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

void VerificarInterrupcao() {
    const auto& cancelar = TCancelamentoRest::Atual();
    if (cancelar && cancelar())
        throw ESincronizacaoInterrompida(
            QStringLiteral("TObjSincronizaArq.Sincronizar => sincronização interrompida"));
}

} // namespace

TObjSincronizaArqBase::TObjSincronizaArqBase(TSincTipoDownload tipo, QString nomePasta,
                                             const char* prefixoPasta, QString nomeClasse, QString rotuloItem,
                                             QString rotuloAux)
    : tipoDownload(tipo), sNomePasta(std::move(nomePasta)), prefixo(prefixoPasta),
      sNomeClasse(std::move(nomeClasse)), sRotuloItem(std::move(rotuloItem)),
      sRotuloAux(std::move(rotuloAux)) {}

bool TObjSincronizaArqBase::NomePastaValido(const char* nome, const char* prefixoPasta) {
    const size_t n = std::strlen(prefixoPasta);
    if (std::strlen(nome) != n + 8 || std::strncmp(nome, prefixoPasta, n) != 0)
        return false;
    return std::all_of(nome + n, nome + n + 8, [](char c) { return c >= '0' && c <= '9'; });
}

bool TObjSincronizaArqBase::NomeArquivoValido(const char* nome) {
    if (std::strlen(nome) != 14 || std::strcmp(nome + 10, ".qbf") != 0)
        return false;
    return std::all_of(nome, nome + 10, [](char c) { return c >= '0' && c <= '9'; });
}

QString TObjSincronizaArqBase::Caminho(const QByteArray& relativo) const {
    return raizTexto + NomeParaLog(relativo);
}

QString TObjSincronizaArqBase::NomePasta(qint64 numero) const {
    return QString::fromLatin1(prefixo) + QStringLiteral("%1").arg(numero, 8, 10, QLatin1Char('0'));
}

bool TObjSincronizaArqBase::Apagar(int pai, const QByteArray& nome, const QString& caminho,
                                   const QString& textoLog) {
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
    resumo = {};
    pastas.clear();
    arquivos.clear();
    int fd = -1;
    const bool usavel = ValidarDiretorios(fd);
    const TDescritor raiz(fd);
    if (!usavel) {
        resumo.recusada = true;
        return;
    }
    ValidarArquivosVersusBanco(raiz.Get(), gerenciadorBD);
    pastas.clear();
    arquivos.clear();
}

bool TObjSincronizaArqBase::ValidarDiretorios(int& raiz) {
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(sNomeClasse + QStringLiteral(".Sincronizar"));
    const QString pastaPrograma = constPastaExe();
    const QString nomeTipo = sNomePasta.chopped(1);                      // "Musicas"
    const QString nomePlayer = NomePastaPlayer(codigoPlayer).chopped(1); // "PLR00000007"
    raizTexto = pastaPrograma + sNomePasta + nomePlayer + QLatin1Char('/');
    const auto recusar = [&](const QString& caminho, const QString& motivo) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".Sincronizar => pasta recusada => ") +
                                              caminho + QStringLiteral(" => ") + motivo);
        return false;
    };

    // The program folder itself may be reached through a link; below it, nothing may be one.
    TDescritor programa(
        ::open(QFile::encodeName(pastaPrograma).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!programa.Valido())
        return errno == ENOENT ? true : recusar(pastaPrograma, Erro(errno));
    TDescritor tipo = AbrirPasta(programa.Get(), QFile::encodeName(nomeTipo).constData());
    if (!tipo.Valido()) {
        if (errno == ENOENT)
            return true;
        return recusar(pastaPrograma + nomeTipo,
                       errno == ELOOP ? QStringLiteral("é um link simbólico") : Erro(errno));
    }
    const QByteArray nomeRaiz = QFile::encodeName(nomePlayer);
    TDescritor aberta = AbrirPasta(tipo.Get(), nomeRaiz.constData());
    if (!aberta.Valido()) {
        if (errno == ENOENT)
            return true;
        if (errno == ELOOP)
            return recusar(raizTexto, QStringLiteral("é um link simbólico"));
        if (errno == ENOTDIR) {
            // A file where the player's folder belongs: it is the kind's own folder, so it goes.
            Apagar(tipo.Get(), nomeRaiz, pastaPrograma + sNomePasta + nomePlayer,
                   QStringLiteral("Apagando arquivo => "));
            return true;
        }
        return recusar(raizTexto, Erro(errno));
    }

    std::vector<TEntrada> entradas;
    if (!Listar(aberta.Get(), entradas))
        return recusar(raizTexto, Erro(errno));
    // Folder, then file order, as the names' digits give it.
    std::sort(entradas.begin(), entradas.end(),
              [](const TEntrada& a, const TEntrada& b) { return a.nome < b.nome; });
    for (TEntrada& e : entradas) {
        VerificarInterrupcao();
        if (e.tipo == TEntrada::TTipo::pasta && NomePastaValido(e.nome.constData(), prefixo)) {
            pastas.push_back({e.nome, 0});
            ValidarArquivos(aberta.Get(), pastas.back());
        } else if (e.tipo == TEntrada::TTipo::pasta) {
            Apagar(aberta.Get(), e.nome, Caminho(e.nome), QStringLiteral("Apagando diretório => "));
        } else {
            // Files belong in a compilation's (client's) folder, whatever their names.
            Apagar(aberta.Get(), e.nome, Caminho(e.nome), QStringLiteral("Apagando arquivo => "));
        }
    }
    raiz = aberta.Liberar(); // the caller's now
    return true;
}

void TObjSincronizaArqBase::ValidarArquivos(int raiz, TPasta& pasta) {
    const int indicePasta = int(pastas.size()) - 1;
    const QString caminhoPasta = Caminho(pasta.nome) + QLatin1Char('/');
    TDescritor fd = AbrirPasta(raiz, pasta.nome.constData());
    std::vector<TEntrada> entradas;
    if (!fd.Valido() || !Listar(fd.Get(), entradas)) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".ValidarArquivos => ") + Erro(errno) +
                                              QStringLiteral(" => ") + caminhoPasta);
        // What could not be listed is kept (and its folder with it).
        pasta.arquivosMantidos = 1;
        return;
    }
    const qint64 numeroPasta = pasta.nome.mid(int(std::strlen(prefixo))).toLongLong();
    for (TEntrada& e : entradas) {
        const QString caminho = caminhoPasta + NomeParaLog(e.nome);
        if (e.tipo == TEntrada::TTipo::pasta) {
            if (!Apagar(fd.Get(), e.nome, caminho, QStringLiteral("Apagando diretório => ")))
                ++pasta.arquivosMantidos;
        } else if (e.tipo != TEntrada::TTipo::arquivo || e.tamanho <= 0 ||
                   !NomeArquivoValido(e.nome.constData())) {
            if (!Apagar(fd.Get(), e.nome, caminho, QStringLiteral("Apagando arquivo => ")))
                ++pasta.arquivosMantidos;
        } else {
            TArquivo a;
            a.chave = numeroPasta * constDezElevadoA10 + e.nome.left(10).toLongLong();
            a.tamanho = e.tamanho;
            a.modificacao = e.modificacao;
            a.pasta = indicePasta;
            arquivos.push_back(a);
            ++resumo.arquivos;
        }
    }
}

std::vector<TObjSincronizaArqBase::TConferido>
TObjSincronizaArqBase::LerConferidos(TBDConexao& gerenciadorBD) const {
    TFDQuery q(QStringLiteral("select cd_pasta, cd_arquivo, vl_tamanho, vl_modificacao, dc_hash"));
    q.Add(QStringLiteral("from tb_arquivo_conferido"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayerSessaoObrigatorio(sNomeClasse))
        .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<TConferido> r;
    r.reserve(size_t(tabela->RecordCount()));
    for (int i = 0; i < tabela->RecordCount(); ++i)
        r.push_back({tabela->Valor(i, 0).AsLargeInt() * constDezElevadoA10 + tabela->Valor(i, 1).AsLargeInt(),
                     tabela->Valor(i, 2).AsLargeInt(), tabela->Valor(i, 3).AsLargeInt(),
                     tabela->Valor(i, 4).AsString()});
    std::sort(r.begin(), r.end());
    return r;
}

QString TObjSincronizaArqBase::HashArquivo(int raiz, TArquivo& arquivo, const TItem& item,
                                           const std::vector<TConferido>& conferidos,
                                           std::vector<TConferido>& novos) {
    const auto it =
        std::lower_bound(conferidos.begin(), conferidos.end(), TConferido{arquivo.chave, 0, 0, {}});
    const bool conhecido = it != conferidos.end() && it->chave == arquivo.chave;
    if (conhecido && it->tamanho == arquivo.tamanho && it->modificacao == arquivo.modificacao)
        return it->hash;
    // Never looked at, with the size its available item recorded: as its download left it.
    if (!conhecido && item.disponivel && item.tamanhoBD == arquivo.tamanho) {
        novos.push_back({arquivo.chave, arquivo.tamanho, arquivo.modificacao, item.hash});
        return item.hash;
    }
    VerificarInterrupcao();
    const QByteArray nome = NomeArquivo(arquivo.chave);
    TDescritor pasta = AbrirPasta(raiz, pastas[size_t(arquivo.pasta)].nome.constData());
    TDescritor fd(pasta.Valido() ? ::openat(pasta.Get(), nome.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                 : -1);
    struct stat st {};
    if (!fd.Valido() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        oLog->GravarLog(TTipoLog::tlErro, sNomeClasse + QStringLiteral(".ValidarArquivosVersusBanco => ") +
                                              Erro(errno ? errno : EINVAL) + QStringLiteral(" => ") +
                                              Caminho(pastas[size_t(arquivo.pasta)].nome + '/' + nome));
        return QString();
    }
    ++resumo.lidos;
    try {
        const QString hash = TObjHashArquivo::GerarHashDescritor(fd.Get());
        // What it was when it was read: a change during the read shows in the next run.
        arquivo.tamanho = qint64(st.st_size);
        arquivo.modificacao = ModificacaoNs(st);
        novos.push_back({arquivo.chave, arquivo.tamanho, arquivo.modificacao, hash});
        return hash;
    } catch (const EFOpenError& e) {
        oLog->GravarLog(e, sNomeClasse + QStringLiteral(".ValidarArquivosVersusBanco => ") +
                               Caminho(pastas[size_t(arquivo.pasta)].nome + '/' + nome));
        return QString();
    }
}

void TObjSincronizaArqBase::ValidarArquivosVersusBanco(int raiz, TBDConexao& gerenciadorBD) {
    std::sort(arquivos.begin(), arquivos.end(),
              [](const TArquivo& a, const TArquivo& b) { return a.chave < b.chave; });
    const std::vector<TItem> itens = ItensAtivos(gerenciadorBD);
    const std::vector<TConferido> conferidos = LerConferidos(gerenciadorBD);

    // Pairs (auxiliary code, item code) already waiting for a download.
    const auto pares = [](const TFDMemTable& t) {
        std::set<std::pair<qint64, qint64>> r;
        const int cAux = t.IndiceColuna(QStringLiteral("cd_aux_1")),
                  cChave = t.IndiceColuna(QStringLiteral("cd_chave"));
        for (int i = 0; i < t.RecordCount(); ++i) {
            const TBDValor& aux = t.Valor(i, cAux);
            r.emplace(aux.IsNull() ? -1 : aux.AsLargeInt(), t.Valor(i, cChave).AsLargeInt());
        }
        return r;
    };
    const auto aguardando =
        pares(*TObjSincronizacaoFila::TrazerRelacaoOperacoesPendentesDownload(tipoDownload, gerenciadorBD));
    const auto avulsosPendentes =
        pares(*TObjSincronizacaoAvulso::TrazerRelacaoOperacoesPendentesDownload(tipoDownload, gerenciadorBD));

    std::vector<TDisponivel> disponiveis;
    std::vector<TConferido> novos;
    std::vector<const TItem*> baixar;
    std::set<qint64> indisponiveis;
    static TLogLimitado logCodigos;

    for (const TItem& item : itens) {
        if (item.codigo < 0 || item.codigoAux < 0) {
            // No file name can hold it: nothing to compare or download.
            logCodigos.GravarLog(TTipoLog::tlErro,
                                 sNomeClasse + QStringLiteral(".ValidarArquivosVersusBanco => "
                                                              "código negativo"),
                                 {QString::number(item.codigo), QString::number(item.codigoAux)});
            continue;
        }
        // The names hold the codes' last 8 and 10 digits: the item's file is the one its whole codes name.
        const qint64 chave =
            (item.codigoAux % constDezElevadoA8) * constDezElevadoA10 + item.codigo % constDezElevadoA10;
        auto it = std::lower_bound(arquivos.begin(), arquivos.end(), chave,
                                   [](const TArquivo& a, qint64 c) { return a.chave < c; });
        bool existe = false;
        if (it != arquivos.end() && it->chave == chave && !it->apagado) {
            it->reivindicado = true;
            const QString hash = HashArquivo(raiz, *it, item, conferidos, novos);
            if (!hash.isEmpty() && hash == item.hash) {
                existe = true;
                if (!item.disponivel || item.tamanhoBD != it->tamanho)
                    disponiveis.push_back({item.codigo, it->tamanho});
            } else if (!hash.isEmpty()) {
                // Another content (a partial or foreign file): it goes, and the item is missing.
                const QByteArray& nomePasta = pastas[size_t(it->pasta)].nome;
                const QByteArray nome = NomeArquivo(it->chave);
                TDescritor pasta = AbrirPasta(raiz, nomePasta.constData());
                if (pasta.Valido() && Apagar(pasta.Get(), nome, Caminho(nomePasta + '/' + nome),
                                             QStringLiteral("Apagando Arquivo => ")))
                    it->apagado = true;
                else
                    ++pastas[size_t(it->pasta)].arquivosMantidos;
            } else {
                // Unreadable now: kept as it is and looked at again by the next run.
                ++pastas[size_t(it->pasta)].arquivosMantidos;
                continue;
            }
        }
        if (existe) {
            ++pastas[size_t(it->pasta)].arquivosMantidos;
            continue;
        }
        oLog->GravarLog(TTipoLog::tlLog,
                        QStringLiteral("Arquivo não existe => ") + sRotuloItem + QStringLiteral(": ") +
                            QString::number(item.codigo) + QStringLiteral(" => ") + sRotuloAux +
                            QStringLiteral(": ") + QString::number(item.codigoAux) +
                            QStringLiteral(" => vl_tamanho: ") + QString::number(item.tamanhoBD) +
                            QStringLiteral(" => dc_hash") + item.hash);
        if (aguardando.count({item.codigoAux, item.codigo}))
            continue;
        oLog->GravarLog(TTipoLog::tlLog,
                        QStringLiteral("Não está aguardando Sincronização => ") + sRotuloItem +
                            QStringLiteral(": ") + QString::number(item.codigo) + QStringLiteral(" => ") +
                            sRotuloAux + QStringLiteral(": ") + QString::number(item.codigoAux));
        if (avulsosPendentes.count({item.codigoAux, item.codigo}))
            continue;
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Não está Avulso => ") + sRotuloItem +
                                             QStringLiteral(": ") + QString::number(item.codigo) +
                                             QStringLiteral(" => ") + sRotuloAux + QStringLiteral(": ") +
                                             QString::number(item.codigoAux));
        baixar.push_back(&item);
    }

    // Every file no active item claimed.
    for (TArquivo& a : arquivos) {
        if (a.reivindicado)
            continue;
        const QByteArray& nomePasta = pastas[size_t(a.pasta)].nome;
        const QByteArray nome =
            QByteArray::number(a.chave % constDezElevadoA10).rightJustified(10, '0') + ".qbf";
        TDescritor pasta = AbrirPasta(raiz, nomePasta.constData());
        if (pasta.Valido() && Apagar(pasta.Get(), nome, Caminho(nomePasta + '/' + nome),
                                     QStringLiteral("Apagando arquivo => ")))
            a.apagado = true;
        else
            ++pastas[size_t(a.pasta)].arquivosMantidos;
    }

    // What is known of the files that stay; nothing of the others.
    std::vector<qint64> esquecer;
    for (const TConferido& c : conferidos) {
        const auto it = std::lower_bound(arquivos.begin(), arquivos.end(), c.chave,
                                         [](const TArquivo& a, qint64 k) { return a.chave < k; });
        if (it == arquivos.end() || it->chave != c.chave || it->apagado)
            esquecer.push_back(c.chave);
    }
    std::erase_if(novos, [&](const TConferido& c) {
        const auto it = std::lower_bound(arquivos.begin(), arquivos.end(), c.chave,
                                         [](const TArquivo& a, qint64 k) { return a.chave < k; });
        return it == arquivos.end() || it->chave != c.chave || it->apagado;
    });

    // The database's side in one transaction, after every file was looked at (no write lock is
    // held while files are read).
    if (!disponiveis.empty() || !baixar.empty() || !esquecer.empty() || !novos.empty()) {
        const int codigoPlayer = CodigoPlayerSessaoObrigatorio(sNomeClasse);
        TBDTransacao transacao(gerenciadorBD);
        for (const TItem* item : baixar) {
            TObjSincronizacaoAvulso::GravarBancoAvulso(tipoDownload, int(item->codigo), gerenciadorBD, false,
                                                       false, NomeArquivoRelativo(*item), item->link,
                                                       item->hash, -1, int(item->codigoAux), 0);
            if (indisponiveis.insert(item->codigo).second)
                FazerIndisponivel(item->codigo, gerenciadorBD);
            ++resumo.avulsos;
        }
        MarcarDisponiveis(disponiveis, gerenciadorBD);
        resumo.disponiveis = int(disponiveis.size());
        if (!esquecer.empty()) {
            TFDQuery q(QStringLiteral("delete from tb_arquivo_conferido where cd_player = :cd_player and "
                                      "cd_tipo_download = :cd_tipo_download and cd_pasta = :cd_pasta and "
                                      "cd_arquivo = :cd_arquivo"));
            for (const qint64 chave : esquecer) {
                q.Param(QStringLiteral("cd_player"), codigoPlayer)
                    .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload))
                    .Param(QStringLiteral("cd_pasta"), chave / constDezElevadoA10)
                    .Param(QStringLiteral("cd_arquivo"), chave % constDezElevadoA10);
                gerenciadorBD.ExecutarSql(q);
            }
        }
        if (!novos.empty()) {
            TBDInsercaoLote lote(gerenciadorBD,
                                 QStringLiteral("insert or replace into tb_arquivo_conferido (cd_player, "
                                                "cd_tipo_download, cd_pasta, cd_arquivo, vl_tamanho, "
                                                "vl_modificacao, dc_hash)"),
                                 QStringLiteral("(?, ?, ?, ?, ?, ?, ?)"));
            for (const TConferido& c : novos)
                lote.Adicionar({codigoPlayer, int(tipoDownload), c.chave / constDezElevadoA10,
                                c.chave % constDezElevadoA10, c.tamanho, c.modificacao, c.hash});
            lote.Finalizar();
        }
        transacao.Commit();
    }

    ApagarPastasVazias(raiz);
}

void TObjSincronizaArqBase::ApagarPastasVazias(int raiz) {
    for (const TPasta& p : pastas) {
        if (p.arquivosMantidos > 0)
            continue;
        const QString caminho = Caminho(p.nome);
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Apagando diretório => ") + caminho);
        if (::unlinkat(raiz, p.nome.constData(), AT_REMOVEDIR) != 0)
            oLog->GravarLog(TTipoLog::tlErro, sNomeClasse +
                                                  QStringLiteral(".ValidarArquivosVersusBanco => ") +
                                                  Erro(errno) + QStringLiteral(" => ") + caminho);
        else
            ++resumo.apagados;
    }
}

// ---------------------------------------------------------------------------------------------

TObjSincronizaArqMusicas::TObjSincronizaArqMusicas()
    : TObjSincronizaArqBase(TSincTipoDownload::tpMusica, constNomePastaMusicas, "COL",
                            QStringLiteral("TObjSincronizaArqMusicas"), QStringLiteral("cd_musica"),
                            QStringLiteral("cd_coletanea")) {}

std::vector<TObjSincronizaArqBase::TItem> TObjSincronizaArqMusicas::ItensAtivos(TBDConexao& gerenciadorBD) {
    const auto t = TObjMusica::TrazerRelacaoMusicasAtivas(gerenciadorBD);
    const int cCodigo = t->IndiceColuna(QStringLiteral("cd_musica")),
              cAux = t->IndiceColuna(QStringLiteral("cd_coletanea")),
              cHash = t->IndiceColuna(QStringLiteral("dc_hash")),
              cLink = t->IndiceColuna(QStringLiteral("dc_link_download")),
              cTamanho = t->IndiceColuna(QStringLiteral("vl_tamanho")),
              cDisponivel = t->IndiceColuna(QStringLiteral("id_disponivel"));
    std::vector<TItem> r;
    r.reserve(size_t(t->RecordCount()));
    for (int i = 0; i < t->RecordCount(); ++i)
        r.push_back({t->Valor(i, cCodigo).AsLargeInt(), t->Valor(i, cAux).AsLargeInt(),
                     t->Valor(i, cHash).AsString(), t->Valor(i, cLink).AsString(),
                     t->Valor(i, cTamanho).AsLargeInt(), t->Valor(i, cDisponivel).AsBoolean()});
    return r;
}

QString TObjSincronizaArqMusicas::NomeArquivoRelativo(const TItem& item) const {
    return TObjMusica::NomeArquivoRelativo(item.codigoAux, item.codigo);
}

void TObjSincronizaArqMusicas::MarcarDisponiveis(const std::vector<TDisponivel>& lista,
                                                 TBDConexao& gerenciadorBD) {
    std::vector<TObjMusicaDisponivel> musicas;
    musicas.reserve(lista.size());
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
                            QStringLiteral("cd_cliente")) {}

std::vector<TObjSincronizaArqBase::TItem> TObjSincronizaArqSpots::ItensAtivos(TBDConexao& gerenciadorBD) {
    const auto t = TObjSpot().TrazerRelacaoSpotsAtivas(gerenciadorBD);
    std::vector<TItem> r;
    r.reserve(size_t(t->RecordCount()));
    for (const TBDLinha& l : *t)
        r.push_back({l["cd_spot"].AsLargeInt(), l["cd_cliente"].AsLargeInt(), l["dc_hash"].AsString(),
                     l["dc_link_download"].AsString(), l["vl_tamanho"].AsLargeInt(),
                     l["id_disponivel"].AsBoolean()});
    return r;
}

QString TObjSincronizaArqSpots::NomeArquivoRelativo(const TItem& item) const {
    return TObjSpot::NomeArquivoRelativo(int(item.codigoAux), int(item.codigo));
}

void TObjSincronizaArqSpots::MarcarDisponiveis(const std::vector<TDisponivel>& lista,
                                               TBDConexao& gerenciadorBD) {
    for (const TDisponivel& d : lista)
        TObjSpot::FazerDisponivelAvulso(int(d.codigo), d.tamanho, gerenciadorBD);
}

void TObjSincronizaArqSpots::FazerIndisponivel(qint64 codigo, TBDConexao& gerenciadorBD) {
    TObjSpot::FazerIndisponivelAvulso(int(codigo), gerenciadorBD);
}
