#pragma once

#include <QtGlobal>

// The main window as a synchronization run sees it. The run's thread queues every call to the
// main thread, in the order it makes them, and never waits for one; the window carries them out
// there (TThrdSincArquivos).
class IJanelaSincronizacao {
public:
    virtual ~IJanelaSincronizacao() = default;

    virtual void TravarUI() = 0;
    virtual void DestravarUI() = 0;
    virtual void AtualizarIcone() = 0;
    virtual void IniciarDownload() = 0;
    virtual void AtualizarDownload(int progresso) = 0;
    virtual void FinalizarDownload() = 0;
    virtual void SolicitarAtualizacaoListaAudios() = 0;
    virtual void SortearPlaylistSpots() = 0;
    virtual void MarcarForcarGerarPlaylist() = 0;
    // The run's end, always the last call of a run (also after a failure). numeroExecucao tells
    // runs apart: a window that has forgotten a run (cancelled) ignores its end.
    virtual void objThrdSincronizacaoTerminate(quint64 numeroExecucao, bool precisaSelecionarColetaneas) = 0;
};
