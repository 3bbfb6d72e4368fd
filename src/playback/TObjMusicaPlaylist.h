#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "TObjTocarMusica.h"

class TBDConexao;

// One playlist entry in memory.
struct TObjMusicaIndivPlaylist {
    int codigoMusica = 0;
    int codigoColetanea = 0;
    int codigoAgendamento = 0;
    bool operator==(const TObjMusicaIndivPlaylist&) const = default;
};

// The persistent, shuffled order in which the player plays its music (tb_musica_playlist): the
// next track is the first unplayed entry of a schedule in force, so every eligible track plays
// once before any repeats, across restarts. Each draw first validates the list against the
// catalogue and rebuilds or adjusts it when needed.
//
// Entries are one per (track, compilation): a compilation in several active schedules gives one
// entry, stored under the lowest of them, and that entry is in force whenever any schedule of
// its compilation is.
//
//   TObjMusicaPlaylist playlist;
//   auto musica = playlist.SortearMusica({1, 3}, bd);   // none when nothing may play
//   // the next draw counts `musica` as played
class TObjMusicaPlaylist {
public:
    TObjMusicaPlaylist();
    ~TObjMusicaPlaylist();
    TObjMusicaPlaylist(const TObjMusicaPlaylist&) = delete;
    TObjMusicaPlaylist& operator=(const TObjMusicaPlaylist&) = delete;

    // The next track of the schedules in force (a new object owned by the caller), or none.
    std::unique_ptr<TObjTocarMusica> SortearMusica(const std::vector<int>& listaAgendamentos,
                                                   TBDConexao& gerenciadorBD);
    // Whether the list holds any entry (played or not) of those schedules.
    bool TemMusica(const std::vector<int>& listaAgendamentos, TBDConexao& gerenciadorBD);
    // Marks the entry and every unplayed entry before it as played; counts one play of the track.
    // When the database takes no writes (a full disk, a read-only folder) the mark and the count
    // wait in memory, are written before anything else by later calls, and meanwhile the draws
    // pass over the entries they cover; false then.
    bool MarcarTocada(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);
    // A drawn track that did not play: its entry is passed over as a played one is, but no play is
    // counted, and the next draw does not count it either.
    bool DescartarMusica(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);
    // Marks and counts still waiting for the database.
    bool TemPendencias() const;
    // After a schedule change: the last track handed out stays first, the rest is new.
    void ForcarGerarPlaylist(TBDConexao& gerenciadorBD);

    // The steps of a draw, public for tests and measurements.
    bool ValidarPlaylist(const std::vector<int>& listaAgendamentos, TBDConexao& gerenciadorBD,
                         bool& acabouPlaylist, bool& mudouQtdePlaylist);
    void GerarPlaylist(bool mudouAgendamento, bool acabouPlaylist, bool mudouQtdePlaylist,
                       TBDConexao& gerenciadorBD);
    std::vector<TObjMusicaIndivPlaylist>
    GerarRelacaoMusicasGerarNova(const std::vector<int>& relacaoMusicasExcluir, TBDConexao& gerenciadorBD);
    std::vector<TObjMusicaIndivPlaylist>
    GerarRelacaoMusicasRegerar(const std::vector<int>& relacaoMusicasExcluir, TBDConexao& gerenciadorBD);
    std::unique_ptr<TObjTocarMusica> ObterProximaMusica(const std::vector<int>& listaAgendamentos,
                                                        TBDConexao& gerenciadorBD);

    // The last track handed out (what the next draw counts as played), or null.
    const TObjTocarMusica* MusicaUltima() const { return objTocarMusicaUltima.get(); }

private:
    struct TEstadoValidado;
    bool ValidarCatalogo(TBDConexao& bd, int player, int& qtMusica, bool& mudouQtdePlaylist);
    bool RegistrarPassagem(int codigoMusica, int codigoColetanea, bool contar, TBDConexao& gerenciadorBD);
    bool GravarPendencias(TBDConexao& gerenciadorBD);

    std::unique_ptr<TObjTocarMusica> objTocarMusicaUltima;
    std::unique_ptr<TEstadoValidado> estadoValidado;
    // Written when the database takes writes again: entries up to this position are played
    // (-1: none), and one play of each pair is counted. Meanwhile the draws pass over the entries
    // up to ordemPulada, which starts over when they have passed over all.
    int ordemPendente = -1;
    int ordemPulada = -1;
    std::vector<std::pair<int, int>> contagensPendentes;
};
