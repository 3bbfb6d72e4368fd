/*
 * Adds cd_player_sinc to tb_sincronizacao, 0 for existing rows.
 */
#include "TBDVersoes.h"

// Player record counter.
void TBDVersao0018::Atualizar() {
    Executar(QStringLiteral("alter table tb_sincronizacao add column cd_player_sinc int not null default 0"));
}
