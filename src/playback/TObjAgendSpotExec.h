#pragma once

// The player's active spot schedules, ascending by code, and the one found due by the last
// SpotDisponivel (the lowest code wins when several are due).

#include <memory>
#include <vector>

#include "TObjAgendSpot.h"

class TBDConexao;

class TObjAgendSpotExec {
public:
    // Loads every active schedule. A schedule that cannot run (unknown kind or frequency, interval
    // below 1) is logged and left out, so that it cannot stop the others.
    void Carregar(TBDConexao& gerenciadorBD);
    void ResetContadores(TBDConexao& gerenciadorBD);
    void IncrementarMusicaTocada(TBDConexao& gerenciadorBD);
    // The first due schedule becomes ObjetoAgendamentoTocarSpot; later ones wait for a later call.
    bool SpotDisponivel(TBDConexao& gerenciadorBD);
    // Advances the counters of ObjetoAgendamentoTocarSpot.
    void MarcarSpotTocado(TBDConexao& gerenciadorBD);

    // Not owned; none after Carregar and when nothing was due.
    TObjAgendSpot* ObjetoAgendamentoTocarSpot() const { return objAgendTocarSpot; }
    const std::vector<std::unique_ptr<TObjAgendSpot>>& ListaAgendamentos() const { return listaAgendSpot; }

private:
    TObjAgendSpot* objAgendTocarSpot = nullptr;
    std::vector<std::unique_ptr<TObjAgendSpot>> listaAgendSpot;
};
