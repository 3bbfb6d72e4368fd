/*
 * Adds an availability flag to songs and builds the per-player download queue: catalogues of
 * download kinds and operation kinds, the queue entries that point at both, and a log of errors
 * per entry. Every table is keyed by cd_player first and declares on delete cascade toward its
 * parent, so the chain runs player, kind, entry, log.
 */
#include "TBDVersoes.h"

// Download queue and its kinds.
void TBDVersao0004::Atualizar() {
    // SQLite adds a not null column only with a non-null default, so existing songs start at 0.
    Executar(QStringLiteral("alter table tb_musica add column id_disponivel bit not null default 0"));
    Executar(QStringLiteral(R"(
create table tb_tipo_download (
  cd_player int not null,
  cd_tipo_download int not null,
  dc_tipo_download varchar(70) not null,
  dt_criacao datetime not null default current_timestamp,
  id_status bit not null,
  primary key (cd_player, cd_tipo_download),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    Executar(QStringLiteral(R"(
create table tb_tipo_operacao (
  cd_player int not null,
  cd_tipo_operacao int not null,
  dc_tipo_operacao varchar(70) not null,
  dt_criacao datetime not null default current_timestamp,
  id_status bit not null,
  primary key (cd_player, cd_tipo_operacao),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // One entry per player, kind and cd_sincronizacao; the retry count and the error and done
    // flags hold its progress, while hash and link may be null.
    Executar(QStringLiteral(R"(
create table tb_download (
  cd_player integer not null,
  cd_tipo_download int not null,
  cd_sincronizacao int not null,
  cd_tipo_operacao int not null,
  cd_chave int not null,
  dc_hash varchar(45) null,
  dc_link_download varchar(300) null,
  nm_arquivo_relativo varchar(400) not null,
  qt_tentantivas int not null,
  id_erro bit not null,
  id_concluido bit not null,
  dt_criacao datetime not null default current_timestamp,
  primary key (cd_player, cd_tipo_download, cd_sincronizacao),
  foreign key (cd_player, cd_tipo_download) references tb_tipo_download (cd_player, cd_tipo_download) on delete cascade,
  foreign key (cd_player, cd_tipo_operacao) references tb_tipo_operacao (cd_player, cd_tipo_operacao) on delete cascade
))"));
    // cd_log numbers the errors of one entry.
    Executar(QStringLiteral(R"(
create table tb_download_log (
  cd_player integer not null,
  cd_tipo_download int not null,
  cd_sincronizacao int not null,
  cd_log integer not null,
  dc_erro text not null,
  dt_criacao datetime not null default current_timestamp,
  primary key (cd_player, cd_tipo_download, cd_sincronizacao, cd_log),
  foreign key (cd_player, cd_tipo_download, cd_sincronizacao) references tb_download (cd_player, cd_tipo_download, cd_sincronizacao) on delete cascade
))"));
}
