/*
 * Adds a report-request flag to players, a table of update attempts with their current and new
 * versions, and the current version to announced versions.
 */
#include "TBDVersoes.h"

// Support report request; update attempts.
void TBDVersao0019::Atualizar() {
    Executar(QStringLiteral("alter table tb_player add column id_enviar_relatorio bit not null default 0"));
    Executar(QStringLiteral(R"(
create table tb_atualizar_tentativa (
  cd_tentativa int not null primary key,
  cd_versao_atual int not null,
  cd_versao_nova int not null,
  id_avisado bit not null default 0,
  dt_tentativa datetime not null default current_timestamp
))"));
    Executar(QStringLiteral("alter table tb_atualizar_versao add column cd_versao_atual int null"));
}
