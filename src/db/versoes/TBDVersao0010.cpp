/*
 * Rebuilds tb_spot_playlist without dt_tocar and adds the next-spot time and a played-songs count
 * to spot schedules.
 */
#include "TBDVersoes.h"

// Spot playlist without dt_tocar; next-break state of spot schedules.
void TBDVersao0010::Atualizar() {
    // Inside the step's transaction SQLite ignores both pragmas; kept as the step was written.
    Executar(QStringLiteral("pragma foreign_keys = 0"));
    // The column is removed by a rebuild: rows copied aside, table dropped and recreated, rows
    // copied back.
    Executar(QStringLiteral("create table sqlitestudio_temp_table AS SELECT * FROM tb_spot_playlist"));
    Executar(QStringLiteral("drop table tb_spot_playlist"));
    Executar(QStringLiteral(R"(
create table tb_spot_playlist (
  cd_player int not null,
  cd_spot int not null,
  cd_agendamento int not null,
  dt_criacao datetime not null default current_timestamp,
  vl_ordem int not null,
  id_tocado bit not null default 0,
  dt_tocado datetime null,
  primary key (cd_player, cd_spot),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_spot) references tb_spot (cd_player, cd_spot) on delete cascade,
  foreign key (cd_player, cd_agendamento) references tb_agendamento_spot (cd_player, cd_agendamento) on delete cascade
))"));
    // Columns are listed because the copy still has dt_tocar, whose values are dropped here.
    Executar(QStringLiteral(R"(
insert into tb_spot_playlist (cd_player, cd_spot, cd_agendamento, dt_criacao, vl_ordem, id_tocado, dt_tocado)
select cd_player, cd_spot, cd_agendamento, dt_criacao, vl_ordem, id_tocado, dt_tocado
from sqlitestudio_temp_table)"));
    // The copy is removed once its rows are back.
    Executar(QStringLiteral("drop table sqlitestudio_temp_table;"));
    Executar(QStringLiteral("pragma foreign_keys = 1"));
    // Both nullable: existing schedules start with no next spot and no count.
    Executar(QStringLiteral("alter table tb_agendamento_spot add column dt_proximo_spot datetime null"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column qt_musicas_tocadas int null"));
}
