/*
 * Creates the per-player synchronization, settings and catalogue tables, each after the tables it
 * references. Every foreign key cascades on delete, so removing a tb_player row removes its
 * catalogue down the chain artista, album, musica, then musica_coletanea; this holds only on
 * connections with foreign_keys ON, as THandle sets.
 */
#include "TBDVersoes.h"

// Synchronization counters, parameters and the music catalogue.
void TBDVersao0003::Atualizar() {
    // cd_player alone is the key here and in tb_parametro, so each player has at most one row of
    // counters and one of settings.
    Executar(QStringLiteral(R"(
create table tb_sincronizacao (
  cd_player integer not null primary key,
  cd_musica_sinc int not null,
  cd_coletanea_sinc int not null,
  cd_associacao_player_coletanea_sinc int not null,
  dt_criacao datetime not null default current_timestamp,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    Executar(QStringLiteral(R"(
create table tb_parametro (
  cd_player integer not null primary key,
  vl_minutos_sincronizacao int not null,
  qt_max_musicas int not null,
  qt_padrao_musicas_categ int not null,
  qt_max_coletaneas int not null,
  dt_criacao datetime not null default current_timestamp,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // Codes are scoped per player: every catalogue key starts with cd_player, so two players may
    // reuse the same cd_coletanea.
    Executar(QStringLiteral(R"(
create table tb_coletanea (
  cd_player int not null,
  cd_coletanea int not null,
  nm_coletanea varchar(70) not null,
  dc_coletanea varchar(500) null,
  qt_musicas int null,
  dt_criacao datetime not null default current_timestamp,
  id_status bit not null,
  primary key (cd_player, cd_coletanea),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    Executar(QStringLiteral(R"(
create table tb_artista (
  cd_player int not null,
  cd_artista int not null,
  nm_artista varchar(300) not null,
  dt_criacao datetime not null default current_timestamp,
  id_status bit not null,
  primary key (cd_player, cd_artista),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // tb_album references tb_player only through tb_artista, so its artist must exist for the same
    // player before the insert.
    Executar(QStringLiteral(R"(
create table tb_album (
  cd_player int not null,
  cd_album int not null,
  cd_artista int not null,
  nm_album varchar(300) not null,
  dt_criacao datetime not null default current_timestamp,
  id_status bit not null,
  primary key (cd_player, cd_album),
  foreign key (cd_player, cd_artista) references tb_artista (cd_player, cd_artista) on delete cascade
))"));
    // A song's album must belong to the same player, since the pair (cd_player, cd_album) is the
    // reference.
    Executar(QStringLiteral(R"(
create table tb_musica (
  cd_player int not null,
  cd_musica int not null,
  cd_album int not null,
  nm_musica varchar(250) not null,
  vl_ano numeric(4,0) not null,
  dc_hash varchar(45) not null,
  dc_link_download varchar(300) not null,
  dt_criacao datetime not null default current_timestamp,
  id_status bit not null,
  primary key (cd_player, cd_musica),
  foreign key (cd_player, cd_album) references tb_album (cd_player, cd_album) on delete cascade
))"));
    // Links a song to a collection; deleting either the song or the collection removes the link
    // row.
    Executar(QStringLiteral(R"(
create table tb_musica_coletanea (
  cd_player int not null,
  cd_musica int not null,
  cd_coletanea int not null,
  id_status bit not null,
  dt_criacao datetime not null default current_timestamp,
  primary key (cd_player, cd_musica, cd_coletanea),
  foreign key (cd_player, cd_musica) references tb_musica (cd_player, cd_musica) on delete cascade,
  foreign key (cd_player, cd_coletanea) references tb_coletanea (cd_player, cd_coletanea) on delete cascade
))"));
    // Per-player counts for a collection; deleting the tb_coletanea row removes this row too.
    Executar(QStringLiteral(R"(
create table tb_player_coletanea (
  cd_player int not null,
  cd_coletanea int not null,
  qt_musicas_local int not null,
  qt_musicas_sinc int not null,
  dt_criacao datetime not null default current_timestamp,
  primary key (cd_player, cd_coletanea),
  foreign key (cd_player, cd_coletanea) references tb_coletanea (cd_player, cd_coletanea) on delete cascade
))"));
}
