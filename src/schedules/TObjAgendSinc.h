#pragma once

// The exchange of music schedules with the service, on the synchronization thread with its own
// connection:
//
//   TObjAgendSinc::ObterAgendamento(marcarRegerar, bd);  // local schedules := the service's
//   TObjAgendSinc::EnviarAgendamento(bd);                // local edits up, when marked
//
// The flag id_sinc_agendamento of tb_sincronizacao marks local edits to be sent.

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QJsonArray>

#include "TObjAgendMusica.h"

class TBDConexao;

class TObjAgendSinc {
public:
    // Makes the local schedules equal the service's active ones, keeping their codes; inactive
    // ones are left out (and deleted locally). The request and the reading come first, then every
    // change in one transaction; nothing is written when nothing differs. A body that cannot be
    // read whole raises before anything is written. When no schedule remains, the default one is
    // created and marked to be sent. When schedules were inserted or deleted or their compilations
    // changed, marcarForcarRegerarPlaylist is called after the commit (the caller queues it to the
    // main thread). Returns whether that happened.
    // While local edits are marked to be sent, a different list is not applied (logged; adiada
    // says so): the edits go first, the list is pulled again at the next run.
    static bool ObterAgendamento(const std::function<void()>& marcarForcarRegerarPlaylist,
                                 TBDConexao& gerenciadorBD, bool* adiada = nullptr);
    // When marked: sends every active schedule (PUT v1/ms/player-agendamento/false) and clears the
    // mark, unless the schedules changed while the request was out. Raises on failure (the mark
    // stays). Returns whether it sent.
    static bool EnviarAgendamento(TBDConexao& gerenciadorBD);
    static void MarcarPrecisaSincronizar(TBDConexao& gerenciadorBD);
    static void DesmarcarPrecisaSincronizar(TBDConexao& gerenciadorBD);
    static bool PrecisaSincronizar(TBDConexao& gerenciadorBD);

    // The service's list read strictly (the field readers' messages, a day code outside 1..8, a
    // repeated code or day, more than one default schedule all raise). Every schedule is returned,
    // active or not; days by day code, compilations by code without repeats.
    static std::vector<std::unique_ptr<TObjAgendMusica>> LerLista(const QJsonArray& lista);
    // The JSON array of every active schedule, as EnviarAgendamento sends it.
    static QByteArray GerarLista(TBDConexao& gerenciadorBD);
};
