/*
 * Adds the song flag id_trocar_musica, 0 for existing songs.
 */
#include "TBDVersoes.h"

// Pending song changes.
void TBDVersao0016::Atualizar() {
    Executar(QStringLiteral("alter table tb_musica add column id_trocar_musica bit not null default 0"));
}
