/*
 * Creates the playlists: songs tied to a music schedule and compilation, and spots tied to a spot
 * schedule, each row with an order and a played flag and time.
 */
#include "TBDVersoes.h"

// Music and spot playlists.
void TBDVersao0009::Atualizar() {
    // The key lets a song appear once per compilation; vl_ordem orders the rows and id_tocado
    // starts at 0.
    Executar(QStringLiteral(R"(
create table tb_musica_playlist (
  cd_player int not null,
  cd_musica int not null,
  cd_coletanea int not null,
  cd_agendamento int not null,
  dt_criacao datetime not null default current_timestamp,
  vl_ordem int not null,
  id_tocado bit not null default 0,
  dt_tocado datetime null,
  primary key (cd_player, cd_musica, cd_coletanea),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_musica) references tb_musica (cd_player, cd_musica) on delete cascade,
  foreign key (cd_player, cd_coletanea) references tb_coletanea (cd_player, cd_coletanea) on delete cascade,
  foreign key (cd_player, cd_agendamento) references tb_agendamento_musica (cd_player, cd_agendamento) on delete cascade
))"));
    // Keyed by player and spot alone, so a spot appears at most once in the list whatever its
    // schedule; dt_tocar is the time it is due.
    Executar(QStringLiteral(R"(
create table tb_spot_playlist (
  cd_player int not null,
  cd_spot int not null,
  cd_agendamento int not null,
  dt_criacao datetime not null default current_timestamp,
  vl_ordem int not null,
  id_tocado bit not null default 0,
  dt_tocar datetime not null,
  dt_tocado datetime null,
  primary key (cd_player, cd_spot),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_spot) references tb_spot (cd_player, cd_spot) on delete cascade,
  foreign key (cd_player, cd_agendamento) references tb_agendamento_spot (cd_player, cd_agendamento) on delete cascade
))"));
}
