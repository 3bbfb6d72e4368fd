#pragma once

// The player without its window: the main thread's database connection, the player's record, the
// playback controller and its 500 ms tick, the first and the automatic synchronization runs (start,
// cancel, the wait at close), the session's end, and the relay of what a run asks of playback. It
// needs Qt Core only: whoever presents it (the main window, or nothing when the player runs without
// one) is an IVisaoPlayer, told what to show and asked what only a person can answer.
//
//   TExecucaoPlayer execucao(ganchos);
//   execucao.DefinirVisao(&visao);
//   execucao.Iniciar();     // locked; the first run after 200 ms unlocks it and the ticks begin
//   ...
//   execucao.Fechar();      // the run cancelled (at most 5 s), taPlayerFechado, playback released
//
// A synchronization run reports to the engine (IJanelaSincronizacao, calls queued to the main
// thread) and the controller shows what plays through it (IJanelaTocar); the engine passes on to
// the view what is to be shown. Main thread only.

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include "IJanelaSincronizacao.h"
#include "TLogLimitado.h"
#include "TObjHorizonte.h"
#include "TObjTocarMusicaExec.h"
#include "TSincronizacaoNegocio.h"
#include "TThrdSincArquivos.h"
#include "TVigiaAudio.h"

class IVisaoPlayer;
class QTimer;
class TBDConexao;
class TConfirmacaoVersao;
class TObjPlayer;
class TObjTocarMusica;

class TExecucaoPlayer : public QObject, public IJanelaSincronizacao, public IJanelaTocar {
    Q_OBJECT
public:
    // What the engine starts but other parts of the program carry out. An empty hook is logged as
    // an error where it is needed (the first run then unlocks at once, so the site still plays).
    struct TGanchos {
        // A new synchronization run, not yet started, that reports to the engine (none: no run).
        std::function<TThrdSincArquivos*(TExecucaoPlayer&, bool primeiraExec, TTipoSinc tipoSinc)>
            criarSincronizacao;
        // The user rejects the playing track (the service is told, the track leaves playback).
        std::function<void(TExecucaoPlayer&, const TObjTocarMusica&)> trocarMusica;
        // The controller's dependencies, built at its first tick: the program's update check (tests
        // give channels they control; channels left empty are the real ones).
        std::function<TObjTocarMusicaExec::TDependencias(TExecucaoPlayer&)> dependenciasControlador;
    };

    explicit TExecucaoPlayer(TGanchos ganchos = {}, QObject* parent = nullptr);
    ~TExecucaoPlayer() override;
    TExecucaoPlayer(const TExecucaoPlayer&) = delete;
    TExecucaoPlayer& operator=(const TExecucaoPlayer&) = delete;

    // Whoever presents the engine; set before Iniciar (null: what would be shown is dropped and
    // every question takes its safe answer).
    void DefinirVisao(IVisaoPlayer* v) { visao = v; }

    // A start (also after each new login): the player's record read, its music folder made, the
    // controls locked, the first run in 200 ms and the automatic ones every 15 minutes. Nothing
    // when already started.
    void Iniciar();
    // Everything stops: timers, the run (cancelled), playback (released); the record forgotten.
    void Parar();
    bool Iniciada() const { return iniciada; }
    // The end of the program: the run cancelled, taPlayerFechado recorded, then Parar. The caller
    // ends the application.
    void Fechar();
    // The program ends as "Sair" ends it (Fechar, then the application), asked by the program
    // itself: after a switch of versions, so that the launcher starts the new one.
    void EncerrarPrograma();

    // Calls of the synchronization run (main thread).
    void TravarUI() override;
    void DestravarUI() override;
    void AtualizarIcone() override;
    void IniciarDownload() override;
    void AtualizarDownload(int progresso) override;
    void FinalizarDownload() override;
    void SolicitarAtualizacaoListaAudios() override;
    void SortearPlaylistSpots() override;
    void MarcarForcarGerarPlaylist() override { forcarRegerarPlaylist = true; }
    // The end of a run: acted upon only for the run the engine remembers.
    void objThrdSincronizacaoTerminate(quint64 numeroExecucao, bool precisaSelecionarColetaneas) override;

    // Calls of the controller.
    void IniciarMusica() override;
    void AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea, int posicaoMusica,
                                const QString& tempoRestante) override;
    void AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                              int posicaoSpot) override;

    // What the user asks for.
    // A run: an automatic one is skipped while another downloads; a user's asks first whether to
    // cancel the one downloading.
    void Sincronizar(TTipoSinc tipoSinc);
    // The next track (fades the current one out); false without a controller.
    bool ProximaMusica();
    // The playing track rejected, then the next one; false when nothing plays.
    bool TrocarMusica();
    // Logout (from the settings, or forced): the stored login reset, the session released, then a
    // new login through the view; without one the program ends.
    void SairDaSessao(bool registrarLogout);
    // The music playlist regenerated after a schedule change (from another thread: at the next tick).
    void ForcarGerarPlaylistMusica(TBDConexao& gerenciadorBD);

    // The end of a run: session lost (forced logout at the next tick) or compilations to choose.
    void SincronizacaoTerminou(bool precisaSelecionarColetaneas);
    void ForcarSair() { forcarSair = true; }
    // Asks the remembered run to end and waits for it at most constSegundosEsperarThread, keeping
    // the event loop going; the run is forgotten either way.
    void CancelarSinc();

    // The timers' handlers (tests may call them directly).
    void tmrTocarTimer();
    void tmrQBTimer();
    // After a tick that raised, the next one comes this much later (until one passes).
    static constexpr int constIntervaloTocarMs = 500;
    static constexpr int constIntervaloTocarFalhaMs = 2000;
    static constexpr int constIntervaloPrimeiraSincMs = 200;

    TBDConexao& GerenciadorBD() { return *gerenciadorBD; }
    TObjTocarMusicaExec* ObjTocarMusicaExec() { return objTocarMusicaExec.get(); }
    // The watchdog of the output (none before the first tick, or on a test's channels).
    TVigiaAudio* VigiaAudio() { return vigiaAudio.get(); }
    // The offline horizon as the last synchronization left it.
    const TObjHorizonte& Horizonte() const { return horizonte; }
    TObjPlayer* ObjPlayer() { return objPlayer.get(); }
    bool Travado() const { return travado; }
    // The run this engine started and still waits for (none once it ended or was cancelled).
    TThrdSincArquivos* ObjThrdSincronizacao() const { return objThrdSincronizacao.data(); }
    bool ExecutadoThreadSinc() const { return executadoThreadSinc; }

    // First synchronization (one shot), play tick, automatic synchronization.
    QTimer* const tmrQB;
    QTimer* const tmrTocar;
    QTimer* const tmrSincronizacao;

private:
    // Creates, remembers and starts a run; false when there is none to start.
    bool IniciarSincronizacao(bool primeiraExec, TTipoSinc tipoSinc);
    void CriarControlador();
    static void GanchoAusente(const QString& nome);
    // At each tick: a new version's confirmation once it has played long enough, and the
    // installer's download on the view's bar.
    void AcompanharAtualizacao(bool tocandoMusica);

    TGanchos ganchos;
    IVisaoPlayer* visao = nullptr;
    std::unique_ptr<TBDConexao> gerenciadorBD;
    std::unique_ptr<TObjPlayer> objPlayer;
    std::unique_ptr<TObjTocarMusicaExec> objTocarMusicaExec;
    std::unique_ptr<TVigiaAudio> vigiaAudio; // released before the controller it watches
    TObjHorizonte horizonte;
    bool iniciada = false;
    bool parando = false;
    bool forcarSair = false;
    bool forcarRegerarPlaylist = false;
    bool precisaSelecionarColetaneas = false;
    bool executadoThreadSinc = false;
    bool travado = false;
    QPointer<TThrdSincArquivos> objThrdSincronizacao;
    quint64 numeroSincLembrada = 0; // the remembered run's number (0: none)
    // Nothing played at the last tick: the next tick's routine lines are held, and written only
    // if it brings music back (what keeps it silent is said by the controller or below).
    bool tickSilencioso = false;
    TLogLimitado limiteTick;
    QString chaveFalhaTick; // the exception that keeps the ticks failing, or empty
    std::unique_ptr<TConfirmacaoVersao> confirmacao;
    QElapsedTimer desdeUltimoTick;
    int progressoVersao = -1; // the installer's download as last shown (-1: none)
};
