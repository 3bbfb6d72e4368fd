/*
 * Makes a recorded version ready on a single background std::thread. Iniciar starts Executar,
 * which runs Preparar, logs any failure, then clears rodando under mtx and notifies fim so
 * EsperarTerminar wakes. Preparar reads the record, completes its download data from the service
 * when missing, rebuilds the file path from the address, downloads and unpacks the package, and
 * marks the version ready only if the record still names it. mtx guards rodando, the thread handle
 * and the refused keys, while parar is atomic so the download and the unpacking can poll it
 * without the lock.
 */
#include "TThrdBaixarVersao.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <QFile>

#include "ExcecoesSinc.h"
#include "IThreadSincronizacao.h"
#include "TBDConexao.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TObjAtualizacao.h"
#include "TObjBaixarVersao.h"
#include "TObjSessao.h"
#include "TObjTemAtualizacao.h"
#include "TPacote.h"
#include "TRaizVersoes.h"
#include "TRequisicaoRest.h"

namespace {

const QString classe = QStringLiteral("TThrdBaixarVersao.");

std::mutex mtx;
std::condition_variable fim;
std::thread trabalhador;
// rodando stays true from Iniciar until Executar has finished, even after Parar has moved the
// handle out.
bool rodando = false;
std::atomic<bool> parar{false};
// Keys are "address|hash". A new announcement with another address or hash is a new key and is
// tried again.
std::set<QString> recusas;

TLogLimitado& LimiteFalhas() {
    static TLogLimitado limite;
    return limite;
}

// What the download needs of "its thread": the termination request, and the progress (for the
// download bar, which the main thread reads by time).
class TThreadVersao : public IThreadSincronizacao {
public:
    // The download polls Terminado, so setting parar in Parar makes it stop.
    bool Terminado() const override { return parar.load(); }
    void TravarUI() override {}
    void DestravarUI() override {}
    void AtualizarIcone() override {}
    void IniciarDownload() override {}
    // Only progress is forwarded; the other notifications do nothing.
    void AtualizarDownload(int progresso) override { TObjTemAtualizacao::DefinirProgresso(progresso); }
    void FinalizarDownload() override {}
    void SolicitarAtualizacaoListaAudios() override {}
    void SortearPlaylistSpots() override {}
    void MarcarForcarGerarPlaylist() override {}
};

void Preparar() {
    TThreadVersao thread;
    // The worker uses its own connection object, never the caller's.
    TBDConexao bd;
    auto registro = TObjAtualizacao::LerRegistro(bd);
    // Nothing is done when there is no record or when Permitida refuses the version.
    if (!registro || !TObjAtualizacao::Permitida(registro->codigoVersao, registro->obrigatorio))
        return;
    const QString login = TObjAtualizacao::LoginSessao(bd);
    if (!registro->temDownload) {
        const auto dados = TObjAtualizacao().ObterURLDownload(login, registro->codigoVersao, bd);
        // A key refused earlier is skipped before the name is checked or the record is completed.
        const QString chaveNome = dados->urlDownload + QLatin1Char('|') + dados->hashArquivo;
        if (TThrdBaixarVersao::Recusada(chaveNome))
            return;
        const QString caminho = TObjAtualizacao::CaminhoArquivo(dados->urlDownload);
        if (caminho.isEmpty()) {
            TThrdBaixarVersao::Recusar(chaveNome,
                                       classe + QStringLiteral("Execute => Nome de arquivo recusado => ") +
                                           dados->urlDownload.left(300));
            return;
        }
        // The data are stored and the record is read again, so everything after this point works
        // from what the database holds.
        TObjAtualizacao().ComplementarAtualizacao(dados->urlDownload, caminho, dados->hashArquivo,
                                                  dados->tamanhoArquivo, bd);
        registro = TObjAtualizacao::LerRegistro(bd);
        if (!registro || !registro->temDownload)
            return;
    }
    const QString chave = registro->urlDownload + QLatin1Char('|') + registro->hash;
    if (TThrdBaixarVersao::Recusada(chave))
        return;
    // The path is rebuilt from the address's checked last segment, never taken as stored.
    const QString caminho = TObjAtualizacao::CaminhoArquivo(registro->urlDownload);
    if (caminho.isEmpty()) {
        TThrdBaixarVersao::Recusar(chave, classe + QStringLiteral("Execute => Nome de arquivo recusado => ") +
                                              registro->urlDownload.left(300));
        return;
    }
    // Without a root of installed versions there is nowhere to unpack, so nothing is downloaded.
    const auto raiz = TObjAtualizacao::Raiz();
    if (!raiz)
        return;
    const int codigo = registro->codigoVersao;
    try {
        // Progress goes to 0 when the download starts and back to -1 before unpacking, which
        // reports no progress.
        TObjTemAtualizacao::DefinirProgresso(0);
        TObjBaixarVersao(&thread).BaixarArquivo(registro->urlDownload, caminho, registro->hash,
                                                registro->tamanhoArquivo, codigo, login, bd);
        TObjTemAtualizacao::DefinirProgresso(-1);
        // The unpacking polls parar, so Parar aborts it as well.
        TPacote::Instalar(caminho, raiz->PastaVersoes(), codigo, [] { return parar.load(); });
    } catch (const EHashDivergente& e) {
        TThrdBaixarVersao::Recusar(chave,
                                   classe + QStringLiteral("Execute => Pacote recusado => ") + e.Message());
        return;
    } catch (const EPacoteInvalido& e) {
        // Only an invalid package is deleted here. On a hash mismatch the file is left as the
        // downloader handled it. Other exceptions reach Executar and leave the key unrefused.
        QFile::remove(caminho);
        TThrdBaixarVersao::Recusar(chave,
                                   classe + QStringLiteral("Execute => Pacote recusado => ") + e.Message());
        return;
    }
    // Still the version the service announces (a run may have cleared it meanwhile).
    const auto agora = TObjAtualizacao::LerRegistro(bd);
    // For example, if the record moved from version 12 to 13 during the download, 12 is not marked
    // ready.
    if (!agora || agora->codigoVersao != codigo)
        return;
    TObjTemAtualizacao::DefinirPronta(codigo, agora->obrigatorio);
    oLog->GravarLog(TTipoLog::tlAviso, classe + QStringLiteral("Execute => Versão pronta para instalar"),
                    {QString::number(codigo),
                     agora->obrigatorio ? QStringLiteral("obrigatória") : QStringLiteral("opcional")});
}

void Executar() {
    // Asked to end, its requests are aborted at once.
    TCancelamentoRest cancelamento([] { return parar.load(); });
    try {
        Preparar();
    } catch (const std::exception& e) {
        // The next synchronization run checks again and starts a new worker when needed.
        LimiteFalhas().GravarLog(e, classe + QStringLiteral("Execute"));
    } catch (...) {
        oLog->GravarLog(TTipoLog::tlErro, classe + QStringLiteral("Execute => exceção desconhecida"));
    }
    // This is reset after every outcome, including an exception between the two DefinirProgresso
    // calls, so the bar never keeps a stale percent.
    TObjTemAtualizacao::DefinirProgresso(-1);
    // rodando is cleared under mtx before notify_all, so a waiter checking its predicate cannot
    // miss the change.
    std::lock_guard trava(mtx);
    rodando = false;
    fim.notify_all();
}

// The program's end waits for a worker still at work.
struct TFinal {
    ~TFinal() { TThrdBaixarVersao::Parar(); }
} final;

} // namespace

bool TThrdBaixarVersao::Iniciar() {
    std::lock_guard trava(mtx);
    if (rodando)
        return false;
    // A thread that has ended still holds a joinable handle. It must be joined here, because
    // assigning a new thread to a joinable std::thread calls std::terminate.
    if (trabalhador.joinable())
        trabalhador.join(); // ended already
    // parar is cleared only here, so a request to stop made before this start does not reach the
    // new worker.
    parar = false;
    rodando = true;
    trabalhador = std::thread(Executar);
    return true;
}

void TThrdBaixarVersao::Parar() {
    // The handle is moved out under the lock and joined outside it. A join while holding mtx would
    // deadlock, because Executar takes mtx when it ends.
    std::thread t;
    {
        std::lock_guard trava(mtx);
        parar = true;
        t = std::move(trabalhador);
    }
    if (t.joinable())
        t.join();
}

bool TThrdBaixarVersao::Rodando() {
    std::lock_guard trava(mtx);
    return rodando;
}

bool TThrdBaixarVersao::EsperarTerminar(int limiteMs) {
    std::unique_lock trava(mtx);
    // The predicate covers spurious wake-ups and returns true at once when no worker runs.
    return fim.wait_for(trava, std::chrono::milliseconds(limiteMs), [] { return !rodando; });
}

void TThrdBaixarVersao::Recusar(const QString& chave, const QString& mensagem) {
    {
        std::lock_guard trava(mtx);
        // insert reports false for a key already present, so each refusal is logged once per
        // process.
        if (!recusas.insert(chave).second)
            return;
    }
    oLog->GravarLog(TTipoLog::tlErro, mensagem);
}

bool TThrdBaixarVersao::Recusada(const QString& chave) {
    std::lock_guard trava(mtx);
    return recusas.count(chave) > 0;
}

void TThrdBaixarVersao::EsquecerRecusas() {
    std::lock_guard trava(mtx);
    recusas.clear();
}
