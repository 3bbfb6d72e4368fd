/*
 * Renames the download queue and its log to their sync names and adds a queue of one-off downloads
 * with its own error log.
 */
#include "TBDVersoes.h"

// Final names of the synchronization queue; one-off downloads.
void TBDVersao0006::Atualizar() {
    // Later steps use the new name tb_download_sinc.
    Executar(QStringLiteral("alter table tb_download rename to tb_download_sinc"));
    Executar(QStringLiteral("alter table tb_download_log rename to tb_download_sinc_log"));
    // Without cd_sincronizacao the key is player, kind and cd_chave, so an item has one one-off
    // entry per kind.
    Executar(QStringLiteral(R"(
create table tb_download_avulso (
  cd_player integer not null,
  cd_tipo_download int not null,
  cd_chave int not null,
  dc_hash varchar(45) null,
  dc_link_download varchar(300) null,
  nm_arquivo_relativo varchar(400) not null,
  qt_tentantivas int not null,
  id_erro bit not null,
  id_concluido bit not null,
  dt_criacao datetime not null default current_timestamp,
  cd_aux_1 int null,
  cd_aux_2 int null,
  primary key (cd_player, cd_tipo_download, cd_chave),
  foreign key (cd_player, cd_tipo_download) references tb_tipo_download (cd_player, cd_tipo_download) on delete cascade
))"));
    // Unlike the sync log, dc_erro here may be null.
    Executar(QStringLiteral(R"(
create table tb_download_avulso_log (
  cd_player integer not null,
  cd_tipo_download int not null,
  cd_chave int not null,
  cd_log int not null,
  dc_erro text null,
  dt_criacao datetime not null default current_timestamp,
  primary key (cd_player, cd_tipo_download, cd_chave, cd_log),
  foreign key (cd_player, cd_tipo_download, cd_chave) references tb_download_avulso (cd_player, cd_tipo_download, cd_chave) on delete cascade
))"));
}
