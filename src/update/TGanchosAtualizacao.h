#pragma once

// The self-update's part in the hooks the program installs at start: the play tick's check and
// switch, the player record's announcement, the synchronization run's step. None of them raises:
// a fault of the update is logged and the music, the record and the run go on.

#include "TObjTocarMusicaExec.h"

class TBDConexao;
struct TAnuncioVersao;

namespace TGanchosAtualizacao {
// The play tick's: a version ready (memory only: no wait, no hash, no network), and the switch.
TAtualizacaoTocar Tocar();
// TObjPlayerSinc's: records the announced version, or forgets the recorded one.
void RegistrarVersao(const TAnuncioVersao& anuncio, TBDConexao& gerenciadorBD);
// The synchronization run's step.
void ValidarAtualizacao(TBDConexao& gerenciadorBD);
} // namespace TGanchosAtualizacao
