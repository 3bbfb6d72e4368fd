#pragma once

// Sending recorded activities to the service, on the caller's thread and connection (never the
// main thread's play tick: the recorder hands single sends to its own threads).
//
//   TObjAtividadeSync::EnviarAtividade(player, codigo, bd);   // one activity; never raises
//   TObjAtividadeSync::EnviarAtividadesLote(player, bd);      // everything unsent, 50 at a time
//
// An activity is marked sent only after the service accepted it (VerificarErro without raising).

#include <memory>
#include <vector>

#include "TObjAtividade.h"

class TBDConexao;

class TObjAtividadeSync {
public:
    // Sends one recorded activity (a provisional one is numbered first). A failure is logged and
    // leaves the activity for the next batch.
    static void EnviarAtividade(int codigoPlayer, int codigoAtividade, TBDConexao& gerenciadorBD);
    // Numbers provisional activities, then sends every unsent one in batches of
    // constLotesEnvioSincronizacao. Transport failures, server errors and raised status errors
    // reach the caller; a batch the service neither accepts nor refuses ends the call (logged),
    // and so does a batch that would repeat one already sent in this call.
    static void EnviarAtividadesLote(int codigoPlayer, TBDConexao& gerenciadorBD);

    static std::unique_ptr<TObjAtividade> CarregarAtividadeBD(int codigoPlayer, int codigoAtividade,
                                                              TBDConexao& gerenciadorBD);
    static std::vector<std::unique_ptr<TObjAtividade>> CarregarAtividadeLoteBD(int codigoPlayer,
                                                                               TBDConexao& gerenciadorBD);
    static void MarcarAtividadeSinc(int codigoPlayer, int codigoAtividade, TBDConexao& gerenciadorBD);

    // Deletes the player's sent activities executed at least 7 whole days (of 24 hours, in UTC)
    // ago; unsent ones stay whatever their age. Returns how many went.
    static int LimparAtividades(int codigoPlayer, TBDConexao& gerenciadorBD);
    static constexpr int constDiasApagarAtividades = 7;

private:
    static void MarcarLote(int codigoPlayer, const std::vector<std::unique_ptr<TObjAtividade>>& lote,
                           TBDConexao& gerenciadorBD);
};
