#pragma once

// Spot schedules are defined at the service only; the player copies them into
// tb_agendamento_spot and tb_agendamento_spot_dia, on the synchronization thread:
//
//   TObjAgendSpotSinc::Sincronizar(bd);

#include <memory>
#include <vector>

#include <QJsonArray>

#include "TObjAgendSpot.h"

class TBDConexao;

class TObjAgendSpotSinc {
public:
    using TLista = std::vector<std::unique_ptr<TObjAgendSpot>>;

    // GET v1/sp/agendamento/vinculados. Raises on an error status or a member missing, null or of
    // the wrong kind (hrBase aside). A schedule of an unknown kind or frequency, or with an
    // interval below 1, cannot run: it is left out (logged) and its code goes to invalidos.
    static TLista ObterRelacaoAgendamentosVinculadas(TBDConexao& gerenciadorBD,
                                                     std::vector<int>* invalidos = nullptr);
    static TLista LerLista(const QJsonArray& lista, std::vector<int>* invalidos = nullptr);
    // The whole exchange: the request first, then in one transaction every listed schedule
    // written with its date ranges and its counters started afresh, and the schedules no longer
    // listed deactivated (none when the list is empty). A schedule left out as invalid keeps its
    // local row as it was.
    static void Sincronizar(TBDConexao& gerenciadorBD);
};
