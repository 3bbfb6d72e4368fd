#pragma once

// One synchronization run on a thread of its own, with its own database connection: the steps of
// TSincronizacaoNegocio with the window locked, then the download queues of music and spots with
// the window unlocked. Created by the main thread, which starts it; it frees itself once it has
// ended (deleteLater), so whoever keeps it does so through a QPointer.
//
//   auto* t = new TThrdSincArquivos(false, TTipoSinc::tsManual, &janela);   // janela: IJanelaSincronizacao
//   t->start();
//
// The window hears of the run only through calls queued to the main thread, in the order the run
// makes them, never awaited and never touching this object: TravarUI first, then AtualizarIcone,
// DestravarUI, IniciarDownload, AtualizarDownload, FinalizarDownload and the catalogue's requests,
// and objThrdSincronizacaoTerminate last. Whatever fails, an unlock follows every lock and
// FinalizarDownload follows IniciarDownload. Asked to end (requestInterruption), the run stops
// between steps and rows, and a transfer under way aborts from its progress callback.

#include <atomic>
#include <memory>

#include <QPointer>
#include <QThread>

#include "IThreadSincronizacao.h"
#include "TSincronizacaoNegocio.h"

class TBDConexao;

class TThrdSincArquivos : public QThread, public IThreadSincronizacao {
    Q_OBJECT
public:
    // janela: a QObject of the main thread that implements IJanelaSincronizacao; calls to it are
    // dropped once it is gone.
    TThrdSincArquivos(bool pPrimeiraExec, TTipoSinc tipoSincParam, QObject* janela);
    ~TThrdSincArquivos() override;

    // The download phase is running.
    bool ExecutandoSincronizacao() const { return executadoThreadSinc; }
    void SetExecutandoSincronizacao(bool valor) { executadoThreadSinc = valor; }
    // Result of the run, read once it has ended (also given to the window's end call).
    bool PrecisaSelecionarColetaneas() const { return precisaSelecionarColetaneas; }
    quint64 NumeroExecucao() const { return numeroExecucao; }
    bool PrimeiraExec() const { return primeiraExec; }
    TTipoSinc TipoSinc() const { return tipoSinc; }

    // Runs whose run() has not returned yet, in the whole program.
    static int QuantidadeEmExecucao() { return emExecucao; }
    // The program ends: every run still going is asked to end (also one the window forgot), and
    // the caller waits at most msLimite for them; false when one is still running then (it may be
    // inside a wait nothing can cut short, such as a database another process holds: it stays
    // asked to end), and the program must not release what that run still uses.
    static bool EncerrarTodas(int msLimite);

    bool Terminado() const override { return isInterruptionRequested() || encerrandoPrograma; }
    void TravarUI() override;
    void DestravarUI() override;
    void AtualizarIcone() override;
    void IniciarDownload() override;
    void AtualizarDownload(int progresso) override;
    void FinalizarDownload() override;
    void SolicitarAtualizacaoListaAudios() override;
    void SortearPlaylistSpots() override;
    void MarcarForcarGerarPlaylist() override;

protected:
    void run() override;
    // The run's work between its start and its end call (tests script a run of their own).
    virtual void Executar();

private:
    class TReceptor;
    void Download(int codigoPlayer);
    // Queues a call to the window (main thread).
    template <typename F> void Enfileirar(F&& chamada);

    bool primeiraExec;
    TTipoSinc tipoSinc;
    quint64 numeroExecucao;
    std::atomic<bool> precisaSelecionarColetaneas{false};
    std::atomic<bool> executadoThreadSinc{false};
    // Lives on the main thread for as long as this object: the context of the queued calls.
    std::unique_ptr<TReceptor> receptor;
    std::unique_ptr<TBDConexao> gerenciadorBD;
    std::unique_ptr<TSincronizacaoNegocio> objSinc;
    // What the window was told last (on the run's thread only): the unlock and the end of the
    // downloads still owed.
    bool uiTravada = false;
    bool downloadAberto = false;

    static inline std::atomic<int> emExecucao{0};
    static inline std::atomic<bool> encerrandoPrograma{false};
};
