/*
 * Creates the two version-tracking tables: one row per applied schema version with its start, end
 * and outcome, and an autoincrement log of update errors tied to a version number.
 */
#include "TBDVersoes.h"

// Version bookkeeping.
void TBDVersao0000::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_versao_bd (
  cd_versao integer not null primary key,
  cd_versao_app varchar (30) not null,
  dt_inicio_atualizacao date not null,
  dt_fim_atualizacao date null,
  id_concluido bit not null,
  id_erro boolean not null,
  dc_mensagem_erro text null
))"));
    Executar(QStringLiteral(R"(
create table tb_versao_erro_log (
  cd_erro integer not null primary key autoincrement,
  cd_versao int not null,
  cd_versao_app varchar(30) not null,
  dt_erro date not null,
  dc_mensagem_erro text not null
))"));
}
