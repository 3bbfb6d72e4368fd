#pragma once

// Which spot of a due schedule plays. Each schedule has its own shuffled order in
// tb_spot_playlist; a draw takes the schedule's first unplayed spot and marks it played at once,
// so every spot of a schedule plays once before any repeats. The play itself is counted (for the
// service's reports) only when the spot really starts: a spot whose file fails is passed over,
// never counted. A schedule whose spots all played is reshuffled alone; a change of the eligible
// spots rebuilds every schedule. Its only state is what waits for the database: when it takes no
// writes (a full disk, a read-only folder) a draw still gives the schedule's next spot, and its
// mark and count are written by a later call.

#include <memory>
#include <set>
#include <vector>

#include "TObjTocarSpot.h"

class TBDConexao;

// One entry of a generation, in memory.
struct TObjSpotIndivPlaylist {
    int codigoSpot = 0;
    int codigoAgendamento = 0;
};

class TObjSpotPlaylist {
public:
    // The schedule's next spot, already marked played (not counted); none when it has no eligible
    // spot.
    std::unique_ptr<TObjTocarSpot> SortearSpot(int codigoAgendamento, TBDConexao& gerenciadorBD);
    // The spot started: one more play counted in the catalogue (kept for later when the database
    // takes no writes; false then).
    bool ContarTocada(int codigoSpot, TBDConexao& gerenciadorBD);
    // The spot could not play: marked played in every schedule, so the order moves on, and not
    // counted (false when it waits for the database).
    bool DescartarSpot(int codigoSpot, TBDConexao& gerenciadorBD);
    bool TemPendencias() const { return !pendencias.empty(); }
    // Rebuilds one schedule's order, or every schedule's when the code is 0 or less.
    void ForcarGerarPlaylist(int codigoAgendamento, TBDConexao& gerenciadorBD);

private:
    struct TProximaSpot {
        int codigoSpot = 0;
        std::unique_ptr<TObjTocarSpot> spot;
    };
    void ValidarPlaylist(int codigoAgendamento, TBDConexao& gerenciadorBD);
    void GerarPlaylist(int codigoAgendamento, TBDConexao& gerenciadorBD);
    TProximaSpot ObterProximaSpot(int codigoAgendamento, TBDConexao& gerenciadorBD);
    struct TPendencia {
        int codigoSpot = 0;
        bool marcar = false; // played in the playlists
        bool contar = false; // one play more in the catalogue
    };
    void MarcarNoBanco(const TPendencia& p, TBDConexao& gerenciadorBD);
    bool Pendurar(const TPendencia& p, TBDConexao& gerenciadorBD);
    bool GravarPendencias(TBDConexao& gerenciadorBD);
    TProximaSpot SortearSemGravar(int codigoAgendamento, TBDConexao& gerenciadorBD);

    std::vector<TPendencia> pendencias; // marks and counts not written yet, in order
    std::set<int> tocadasSemMarca;      // passed over by draws without writes, until all have played
};
