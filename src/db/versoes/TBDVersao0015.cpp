/*
 * Creates per-player activity kinds and a log of activities, each with up to three codes and a
 * flag for whether it was synchronized.
 */
#include "TBDVersoes.h"

// Activities.
void TBDVersao0015::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_tipo_atividade (
  cd_player int not null,
  cd_tipo_atividade int not null,
  nm_tipo_atividade varchar(70) not null,
  dt_criacao datetime not null default current_timestamp,
  primary key (cd_player, cd_tipo_atividade),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // cd_tipo_atividade is not checked against tb_tipo_atividade; id_sincronizado starts at 0 and
    // dt_sincronizacao at null.
    Executar(QStringLiteral(R"(
create table tb_atividade (
  cd_player int not null,
  cd_atividade int not null,
  cd_tipo_atividade smallint not null,
  cd_codigo_1 int,
  cd_codigo_2 int,
  cd_codigo_3 int,
  dt_execucao datetime not null default current_timestamp,
  id_sincronizado bit not null default 0,
  dt_sincronizacao datetime,
  primary key (cd_player, cd_atividade),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
}
