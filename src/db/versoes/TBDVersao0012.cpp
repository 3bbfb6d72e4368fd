/*
 * Creates staging lists of songs and spots, each row tagged with cd_sincronizacao and carrying its
 * names, operation kind and download data in full.
 */
#include "TBDVersoes.h"

// Staged synchronization lists.
void TBDVersao0012::Atualizar() {
    // cd_sinc autoincrements, so the same song may appear in several rows; only cd_player is
    // checked against another table.
    Executar(QStringLiteral(R"(
create table tb_musica_sinc (
  cd_sinc integer primary key autoincrement,
  cd_player integer not null,
  cd_sincronizacao integer not null,
  cd_coletanea integer not null,
  cd_musica integer not null,
  nm_musica varchar(250) not null,
  vl_ano numeric(4,0) not null,
  cd_album integer not null,
  nm_album varchar(300) not null,
  cd_artista integer not null,
  nm_artista varchar(300) not null,
  cd_tipo_operacao integer not null,
  dc_link_download varchar(300) not null,
  dc_hash varchar(45) not null,
  nm_arquivo_relativo varchar(400) not null,
  dt_criacao datetime not null,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // Unlike the song list, cd_agendamento may be null; client and group are stored as codes and
    // names.
    Executar(QStringLiteral(R"(
create table tb_spot_sinc (
  cd_sinc integer primary key autoincrement,
  cd_player integer not null,
  cd_sincronizacao integer not null,
  cd_spot integer not null,
  nm_spot varchar(250) not null,
  id_musica_background bit not null,
  cd_cliente integer not null,
  nm_cliente varchar(300) not null,
  cd_grupo_spot integer not null,
  nm_grupo_spot varchar(300) not null,
  cd_agendamento int null,
  cd_tipo_operacao integer not null,
  dc_link_download varchar(300) not null,
  dc_hash varchar(45) not null,
  nm_arquivo_relativo varchar(400) not null,
  dt_criacao datetime not null,
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
}
