#pragma once

// The "Trocar Música" button: the playing track leaves local playback at once and the service is
// asked to replace it. The request is the track's flag id_trocar_musica; while the session is on
// line it is handed to the sender's thread (TEnvioTrocaMusica), never sent on the caller's thread,
// so the window never waits on the network; what is not sent waits for the synchronization's
// batch (TrocarMusicaLoteBD), which any thread may run on its own connection.
//
//   TObjTrocarMusica::TrocarMusica(objTocarMusicaExec->MusicaAtual(), gerenciadorBD);  // main thread
//   TObjTrocarMusica::TrocarMusicaLoteBD(gerenciadorBDSinc);                          // a run's step

class TBDConexao;
class TObjTocarMusica;

class TObjTrocarMusica {
public:
    // Nothing without a track.
    static void TrocarMusica(const TObjTocarMusica* musicaTrocar, TBDConexao& gerenciadorBD);
    // Withdraws the track, records the request and, on line, hands it to the sender.
    static void TrocarMusica(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);
    // One request to the service (raises on failure), then the flag cleared and the activity.
    static void RegistrarTroca(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);
    // Every pending (track, compilation) pair, in order; a failure raises and ends the batch. A
    // track's flag is cleared only once its last pair went through.
    static void TrocarMusicaLoteBD(TBDConexao& gerenciadorBD);

private:
    static void EnviarTroca(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);
};
