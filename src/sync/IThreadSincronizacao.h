#pragma once

// What the parts of a synchronization run need of the thread that runs them: its termination
// request, and the notifications to the main window. The thread implements the notifications by
// queueing the window's methods of the same names (never awaited); every call here comes from the
// synchronization thread itself.
class IThreadSincronizacao {
public:
    virtual ~IThreadSincronizacao() = default;

    // The thread has been asked to end: loops stop before their next row, a transfer aborts.
    virtual bool Terminado() const = 0;

    // The window's buttons off while the catalogue changes, and on again.
    virtual void TravarUI() = 0;
    virtual void DestravarUI() = 0;
    // The session's on-line state may have changed.
    virtual void AtualizarIcone() = 0;
    virtual void IniciarDownload() = 0;
    virtual void AtualizarDownload(int progresso) = 0; // 0..100, the file being downloaded
    virtual void FinalizarDownload() = 0;
    // The music catalogue changed: playback reloads its lists.
    virtual void SolicitarAtualizacaoListaAudios() = 0;
    // The spot catalogue changed: the spot playlists are drawn again.
    virtual void SortearPlaylistSpots() = 0;
    // The music playlist is regenerated at the next play tick.
    virtual void MarcarForcarGerarPlaylist() = 0;
};
