/*
 * Creates three batch tables, each row pointing at one played song, one played spot or one
 * activity.
 */
#include "TBDVersoes.h"

// Batches of sent play reports and activities.
void TBDVersao0020::Atualizar() {
    // cd_lote autoincrements; the song must exist in tb_musica_coletanea for that compilation, and
    // the row goes with it on delete.
    Executar(QStringLiteral(R"(
create table tb_lote_musica_tocada (
  cd_lote integer primary key autoincrement,
  cd_player int not null,
  cd_musica int not null,
  cd_coletanea int not null,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_musica, cd_coletanea) references tb_musica_coletanea (cd_player, cd_musica, cd_coletanea) on delete cascade
))"));
    // Same shape, one row per spot.
    Executar(QStringLiteral(R"(
create table tb_lote_spot_tocado (
  cd_lote integer primary key autoincrement,
  cd_player int not null,
  cd_spot int not null,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_spot) references tb_spot (cd_player, cd_spot) on delete cascade
))"));
    // Same shape for activities: one row per activity in a batch.
    Executar(QStringLiteral(R"(
create table tb_lote_atividade_sincronizaca (
  cd_lote integer primary key autoincrement,
  cd_player int not null,
  cd_atividade int not null,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_atividade) references tb_atividade (cd_player, cd_atividade) on delete cascade
))"));
}
