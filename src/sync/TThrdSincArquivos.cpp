#include "TThrdSincArquivos.h"

#include <deque>

#include <QDeadlineTimer>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Constantes.h"
#include "IJanelaSincronizacao.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjMusicaSincronizacao.h"
#include "TObjSessao.h"
#include "TObjSincronizacaoFila.h"
#include "TObjSpotSinc.h"
#include "TRequisicaoRest.h"

namespace {
std::atomic<quint64> ultimoNumeroExecucao{0};
}

// The context of the queued calls: it lives on the window's thread as long as the run's object, so
// a call queued during the run is delivered there (or dropped with it), and it is the only one to
// look at the window, on that thread.
//
// The calls themselves wait in a queue under a standard lock rather than inside Qt's event: the
// event only says "deliver", so the hand-over between the threads is one that ThreadSanitizer can
// follow (Qt's own locks it cannot see).
class TThrdSincArquivos::TReceptor : public QObject {
public:
    using TChamada = std::function<void(IJanelaSincronizacao&)>;

    explicit TReceptor(QObject* j) : janela(j) {
        if (j)
            moveToThread(j->thread());
    }
    ~TReceptor() override {
        // Calls still waiting for this window go with it.
        std::lock_guard trava(mtxPendentes);
        std::erase_if(pendentes, [this](const auto& p) { return p.first == this; });
    }
    TReceptor(const TReceptor&) = delete;
    TReceptor& operator=(const TReceptor&) = delete;

    // Any thread.
    void Enfileirar(TChamada chamada) {
        {
            std::lock_guard trava(mtxPendentes);
            pendentes.emplace_back(this, std::move(chamada));
        }
        QMetaObject::invokeMethod(
            this, [] { EntregarPendentes(); }, Qt::QueuedConnection);
    }

    // The window's thread: every waiting call, in the order queued.
    static void EntregarPendentes() {
        for (;;) {
            std::pair<const TReceptor*, TChamada> proxima;
            {
                std::lock_guard trava(mtxPendentes);
                if (pendentes.empty())
                    return;
                proxima = std::move(pendentes.front());
                pendentes.pop_front();
            }
            proxima.first->Entregar(proxima.second);
        }
    }

private:
    void Entregar(const TChamada& chamada) const {
        auto* j = dynamic_cast<IJanelaSincronizacao*>(janela.data());
        if (!j)
            return;
        try {
            chamada(*j);
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TThrdSincArquivos.Notificar"));
        }
    }

    QPointer<QObject> janela;
    static inline std::mutex mtxPendentes;
    static inline std::deque<std::pair<const TReceptor*, TChamada>> pendentes;
};

TThrdSincArquivos::TThrdSincArquivos(bool pPrimeiraExec, TTipoSinc tipoSincParam, QObject* janela)
    : primeiraExec(pPrimeiraExec), tipoSinc(tipoSincParam), numeroExecucao(++ultimoNumeroExecucao),
      receptor(std::make_unique<TReceptor>(janela)) {
    setObjectName(QStringLiteral("TThrdSincArquivos"));
}

TThrdSincArquivos::~TThrdSincArquivos() {
    // Only a run that has ended may go; one deleted early is stopped first.
    if (isRunning()) {
        requestInterruption();
        wait();
    }
}

template <typename F> void TThrdSincArquivos::Enfileirar(F&& chamada) {
    receptor->Enfileirar(std::forward<F>(chamada));
}

void TThrdSincArquivos::TravarUI() {
    uiTravada = true;
    Enfileirar([](IJanelaSincronizacao& j) { j.TravarUI(); });
}
void TThrdSincArquivos::DestravarUI() {
    uiTravada = false;
    Enfileirar([](IJanelaSincronizacao& j) { j.DestravarUI(); });
}
void TThrdSincArquivos::AtualizarIcone() {
    Enfileirar([](IJanelaSincronizacao& j) { j.AtualizarIcone(); });
}
void TThrdSincArquivos::IniciarDownload() {
    downloadAberto = true;
    Enfileirar([](IJanelaSincronizacao& j) { j.IniciarDownload(); });
}
void TThrdSincArquivos::AtualizarDownload(int progresso) {
    Enfileirar([progresso](IJanelaSincronizacao& j) { j.AtualizarDownload(progresso); });
}
void TThrdSincArquivos::FinalizarDownload() {
    downloadAberto = false;
    Enfileirar([](IJanelaSincronizacao& j) { j.FinalizarDownload(); });
}
void TThrdSincArquivos::SolicitarAtualizacaoListaAudios() {
    Enfileirar([](IJanelaSincronizacao& j) { j.SolicitarAtualizacaoListaAudios(); });
}
void TThrdSincArquivos::SortearPlaylistSpots() {
    Enfileirar([](IJanelaSincronizacao& j) { j.SortearPlaylistSpots(); });
}
void TThrdSincArquivos::MarcarForcarGerarPlaylist() {
    Enfileirar([](IJanelaSincronizacao& j) { j.MarcarForcarGerarPlaylist(); });
}

void TThrdSincArquivos::run() {
    ++emExecucao;
    // Every request of the run gives up as soon as the run is asked to end.
    TCancelamentoRest cancelamento([this] { return Terminado(); });
    try {
        Executar();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TThrdSincArquivos.Execute => FIM"));
    } catch (...) {
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TThrdSincArquivos.Execute => FIM => exceção desconhecida"));
    }
    // What the window is owed whatever failed: the end of the downloads, and the unlock (the play
    // tick starts with the first one: a run that failed while locked must not silence the site).
    if (downloadAberto)
        FinalizarDownload();
    if (uiTravada)
        DestravarUI();
    executadoThreadSinc = false;
    objSinc.reset();
    gerenciadorBD.reset();
    const quint64 numero = numeroExecucao;
    const bool precisa = precisaSelecionarColetaneas;
    Enfileirar(
        [numero, precisa](IJanelaSincronizacao& j) { j.objThrdSincronizacaoTerminate(numero, precisa); });
    // The object goes on the window's thread (its destructor waits for the last instructions
    // here). Asked from here rather than by the queued "finished", which Qt posts from frames
    // that ThreadSanitizer cannot tell apart from a race; dropped if the object went first.
    QMetaObject::invokeMethod(
        this, [this] { deleteLater(); }, Qt::QueuedConnection);
    // Last: a program that waits for its runs to end may go on once this is seen.
    --emExecucao;
}

bool TThrdSincArquivos::EncerrarTodas(int msLimite) {
    encerrandoPrograma = true;
    QDeadlineTimer prazo(msLimite);
    while (emExecucao > 0 && !prazo.hasExpired())
        QThread::msleep(20);
    if (emExecucao > 0)
        return false; // still asked to end, for as long as it takes
    // Every run asked has ended: one made after this is not part of that end.
    encerrandoPrograma = false;
    return true;
}

void TThrdSincArquivos::Executar() {
    // 1.
    gerenciadorBD = std::make_unique<TBDConexao>();
    const int codigoPlayer = CodigoPlayerSessao();
    objSinc = std::make_unique<TSincronizacaoNegocio>();
    // 2.
    TravarUI();
    // 3.
    precisaSelecionarColetaneas = objSinc->Sincronizar(primeiraExec, tipoSinc, *this, *gerenciadorBD);
    // 4. An off-line session that keeps its player downloads too (its requests fail and wait).
    if (CodigoPlayerSessao() > 0)
        Download(codigoPlayer);
}

void TThrdSincArquivos::Download(int codigoPlayer) {
    SetExecutandoSincronizacao(true);
    std::vector<std::unique_ptr<TObjSincronizacaoFila>> listaSincronizacao;
    listaSincronizacao.push_back(std::make_unique<TObjSincronizacaoFila>(
        codigoPlayer, TSincTipoDownload::tpMusica, constNomePastaMusicas,
        std::make_unique<TObjMusicaSincronizacao>()));
    listaSincronizacao.push_back(std::make_unique<TObjSincronizacaoFila>(
        codigoPlayer, TSincTipoDownload::tpSpot, constNomePastaSpots, std::make_unique<TObjSpotSinc>()));
    // A service found down by one queue is not asked again by the other in this run.
    listaSincronizacao[1]->CompartilharParada(*listaSincronizacao[0]);
    std::vector<std::unique_ptr<TFDMemTable>> pendentes;
    for (const auto& fila : listaSincronizacao)
        pendentes.push_back(fila->ProcessarTravado(*this, *gerenciadorBD));
    DestravarUI();
    IniciarDownload();
    for (size_t i = 0; i < listaSincronizacao.size(); ++i)
        listaSincronizacao[i]->Processar(std::move(pendentes[i]), *gerenciadorBD);
    FinalizarDownload();
    SetExecutandoSincronizacao(false);
}
