#pragma once

#include <functional>
#include <memory>

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "IJanelaSincronizacao.h"
#include "TLogLimitado.h"
#include "TObjHorizonte.h"
#include "TObjListaImagem.h"
#include "TObjTocarMusicaExec.h"
#include "TSincronizacaoNegocio.h"
#include "TThrdSincArquivos.h"
#include "TVigiaAudio.h"

class QAction;
class QFrame;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class TAnimacaoTocando;
class TBDConexao;
class TImagemBotao;
class TIndicadorAtividade;
class TObjPlayer;

// The player's main window: what plays, the connection state, downloads, the buttons, the
// notification-area icon, and the three timers (first synchronization, play tick, automatic
// synchronization). It keeps the synchronization run it started and hears from it through the
// calls of IJanelaSincronizacao, queued to the main thread.
class TfrmQBPlayer : public QWidget, public IJanelaTocar, public IJanelaSincronizacao {
    Q_OBJECT
public:
    // What the window starts but other parts of the program carry out. An empty hook leaves
    // the button without effect (the window still unlocks after its first synchronization).
    struct TGanchos {
        // A new synchronization run, not yet started, that reports to the window (none: no run).
        std::function<TThrdSincArquivos*(TfrmQBPlayer&, bool primeiraExec, TTipoSinc tipoSinc)>
            criarSincronizacao;
        std::function<void(TfrmQBPlayer&, const TObjTocarMusica&)> trocarMusica;
        std::function<bool(TfrmQBPlayer&)> mostrarColetaneas; // true when confirmed with OK
        std::function<void(TfrmQBPlayer&)> mostrarAgendamentos;
        std::function<bool(TfrmQBPlayer&)> mostrarConfiguracoes; // true when it logged out
        std::function<bool(TfrmQBPlayer&)> mostrarLogin;         // true when a session was installed
        // The controller's dependencies (tests give channels they control); built at the first tick.
        std::function<TObjTocarMusicaExec::TDependencias(TfrmQBPlayer&)> dependenciasControlador;
    };

    explicit TfrmQBPlayer(TGanchos ganchos = {}, QWidget* parent = nullptr);
    ~TfrmQBPlayer() override;

    // Operations the synchronization and the controller call (main thread).
    void TravarUI() override;
    void DestravarUI() override;
    void IniciarDownload() override;
    void AtualizarDownload(int progresso) override;
    void FinalizarDownload() override;
    void AtualizarIcone() override;
    void MarcarForcarGerarPlaylist() override { forcarRegerarPlaylist = true; }
    void SolicitarAtualizacaoListaAudios() override;
    void SortearPlaylistSpots() override;
    // The end of a run: acted upon only for the run the window remembers.
    void objThrdSincronizacaoTerminate(quint64 numeroExecucao, bool precisaSelecionarColetaneas) override;
    void IniciarMusica() override;
    void AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea, int posicaoMusica,
                                const QString& tempoRestante) override;
    void AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                              int posicaoSpot) override;
    void HabilitarProximaMusica();
    void DesabilitarProximaMusica();
    // The synchronization's end: session lost (forced logout at the next tick) or compilations to choose.
    void SincronizacaoTerminou(bool precisaSelecionarColetaneas);
    void ForcarSair() { forcarSair = true; }
    // "Sair", and a stop asked by the system (a signal): the window's close, then the program ends.
    void Encerrar();

    TBDConexao& GerenciadorBD() { return *gerenciadorBD; }
    TObjTocarMusicaExec* ObjTocarMusicaExec() { return objTocarMusicaExec.get(); }
    // The watchdog of the output (none before the first tick, or on a test's channels).
    TVigiaAudio* VigiaAudio() { return vigiaAudio.get(); }
    // The offline horizon as the last synchronization left it.
    const TObjHorizonte& Horizonte() const { return horizonte; }
    TObjPlayer* ObjPlayer() { return objPlayer.get(); }
    bool IconeBandejaAtivo() const { return iconeBandejaAtivo; }
    bool Travado() const { return travado; }
    // The run this window started and still waits for (none once it ended or was cancelled).
    TThrdSincArquivos* ObjThrdSincronizacao() const { return objThrdSincronizacao.data(); }
    bool ExecutadoThreadSinc() const { return executadoThreadSinc; }
    // Asks the remembered run to end and waits for it at most constSegundosEsperarThread, keeping
    // the message loop going; the run is forgotten either way.
    void CancelarSinc();

    // The play tick (the timer calls it; tests may call it directly).
    void tmrTocarTimer();
    // After a tick that raised, the next one comes this much later (until one passes).
    static constexpr int constIntervaloTocarMs = 500;
    static constexpr int constIntervaloTocarFalhaMs = 2000;
    void tmrQBTimer();

    // Components (named as the window's fields; tests look at them).
    QFrame* pnlFormTodo = nullptr;
    QLabel* imgLogoQBPlayer = nullptr;
    QLabel* imgLogoQuibel = nullptr;
    QFrame* pnlLinha = nullptr;
    QFrame* pnlColetanea = nullptr;
    QLabel* lblColetaneaLabel = nullptr;
    QLabel* imgColetanea = nullptr;
    QLabel* lblColetanea = nullptr;
    TImagemBotao* imgBotaoMusica = nullptr;
    QLabel* lblMusicaProgressBarLabel = nullptr;
    QProgressBar* pbrMusica = nullptr;
    QLabel* lblMusicaProgressBar = nullptr;
    TImagemBotao* imgProximaMusica = nullptr;
    TImagemBotao* imgTrocarMusica = nullptr;
    TImagemBotao* imgBotaoSpot = nullptr;
    QLabel* lblSpotProgressBarLabel = nullptr;
    QProgressBar* pbrSpot = nullptr;
    QLabel* lblSpotProgressBar = nullptr;
    TAnimacaoTocando* gifTocando = nullptr;
    QLabel* imgBaixandoMusicas = nullptr;
    QProgressBar* pbrDownload = nullptr;
    TIndicadorAtividade* actProcessando = nullptr;
    QFrame* pnlFundo = nullptr;
    TImagemBotao* imgStatusNet = nullptr;
    TImagemBotao* imgBotaoSincronizar = nullptr;
    TImagemBotao* imgColetaneas = nullptr;
    TImagemBotao* imgAgendamentos = nullptr;
    TImagemBotao* imgConfiguracoes = nullptr;
    QTimer* tmrQB = nullptr;
    QTimer* tmrTocar = nullptr;
    QTimer* tmrSincronizacao = nullptr;
    QSystemTrayIcon* ticAmbiqaPlayer = nullptr;
    QMenu* pmnTray = nullptr;
    QAction* mitMusicaTocando = nullptr;
    QAction* mitMostrar = nullptr;
    QAction* mitSair = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void CriarComponentes();
    void Mostrar();
    void Esconder();
    void DefinirImagem(TImagemBotao* imagem, TEstadoImagem estado, TRelacaoImagem relacao);
    void TravarImagens();
    void imgBotaoSincronizarClick();
    // Creates, remembers and starts a run; false when there is none to start.
    bool IniciarSincronizacao(bool primeiraExec, TTipoSinc tipoSinc);
    void imgProximaMusicaClick();
    void imgTrocarMusicaClick();
    void imgColetaneasClick();
    void imgAgendamentosClick();
    void imgConfiguracoesClick();
    void SairDaSessao(bool registrarLogout);

    TGanchos ganchos;
    std::unique_ptr<TBDConexao> gerenciadorBD;
    std::unique_ptr<TObjPlayer> objPlayer;
    bool forcarSair = false;
    bool tipoSincAutomatico = false;
    bool forcarRegerarPlaylist = false;
    bool ultimoStatus = false;
    bool statusMostrado = false;
    bool precisaSelecionarColetaneas = false;
    bool executadoThreadSinc = false;
    QPointer<TThrdSincArquivos> objThrdSincronizacao;
    quint64 numeroSincLembrada = 0; // the remembered run's number (0: none)
    std::unique_ptr<TObjListaImagem> objListaImagem;
    std::unique_ptr<TObjTocarMusicaExec> objTocarMusicaExec;
    std::unique_ptr<TVigiaAudio> vigiaAudio; // after the controller: goes first
    TObjHorizonte horizonte;
    bool primeiroTick = false;
    bool iconeBandejaAtivo = false;
    bool travado = false;
    bool escondendo = false;
    // Nothing played at the last tick: the next tick's routine lines are held, and written only
    // if it brings music back (what keeps it silent is said by the controller or below).
    bool tickSilencioso = false;
    TLogLimitado limiteTick;
    QString chaveFalhaTick; // the exception that keeps the ticks failing, or empty
};
