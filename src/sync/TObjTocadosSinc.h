#pragma once

// The play reports: the plays counted locally (tb_musica_coletanea.qt_tocada, tb_spot.qt_tocada,
// raised by playback on the main thread) sent to the service in batches, on the synchronization
// thread with its connection, for the session's player:
//
//   TObjTocadosSinc::SincronizarMusicasTocadas(bd);   // PUT v1/ms/musica/tocado, 50 rows a batch
//   TObjTocadosSinc::SincronizarSpotsTocados(bd);     // PUT v1/sp/spot/tocado
//
// Once the service has accepted a batch, the amounts sent are subtracted from the counters in one
// transaction (never held across the request: the play tick writes the same rows), so that plays
// counted while the request was out are kept for the next report. The batch tables then hold the
// keys of the last batch sent. A failing request raises, the batch keeps its counts for a later
// run. The sending loop is bounded: it stops after as many batches as the counters filled when it
// began (plus one), whatever is played meanwhile.

#include <vector>

#include "TObjMusica.h"
#include "TObjSpot.h"

class TBDConexao;

class TObjTocadosSinc {
public:
    // The player's memberships with plays (qt_tocada > 0), at most constLotesEnvioSincronizacao,
    // by music and compilation.
    static std::vector<TObjMusicaColetanea> CarregarMusicasTocadasBD(TBDConexao& gerenciadorBD);
    static std::vector<TObjSpotTocado> CarregarSpotsTocadosBD(TBDConexao& gerenciadorBD);

    // Return how many batches the service accepted.
    static int SincronizarMusicasTocadas(TBDConexao& gerenciadorBD);
    static int SincronizarSpotsTocados(TBDConexao& gerenciadorBD);

    // After the service accepted a batch: the batch table := its keys, and its amounts subtracted
    // from the counters (never below 0), in one transaction.
    static void DescontarMusicasTocadas(const std::vector<TObjMusicaColetanea>& lote,
                                        TBDConexao& gerenciadorBD);
    static void DescontarSpotsTocados(const std::vector<TObjSpotTocado>& lote, TBDConexao& gerenciadorBD);
};
