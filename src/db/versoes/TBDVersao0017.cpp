/*
 * Adds schedule sync state to tb_sincronizacao and a locked flag to tb_player, all 0 for existing
 * rows.
 */
#include "TBDVersoes.h"

// Music schedule sync state; locked configuration.
void TBDVersao0017::Atualizar() {
    Executar(
        QStringLiteral("alter table tb_sincronizacao add column id_sinc_agendamento bit not null default 0"));
    Executar(
        QStringLiteral("alter table tb_sincronizacao add column cd_agendamento_sinc int not null default 0"));
    Executar(QStringLiteral("alter table tb_player add column id_bloqueado bit not null default 0"));
}
