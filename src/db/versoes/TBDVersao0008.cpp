/*
 * Builds the spot side of the schema: per-player catalogues of schedule kinds and frequencies,
 * spot schedules that use both, their time windows, groups of spots bound to a client and a
 * schedule, and the spots themselves, then adds two spot counters to tb_sincronizacao. Unlike most
 * music tables, dt_criacao has no default here, so every insert names it.
 */
#include "TBDVersoes.h"

// Spot schedules, groups and spots.
void TBDVersao0008::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_tipo_agendamento_spot (
  cd_player int not null,
  cd_tipo_agendamento int not null,
  nm_tipo_agendamento varchar(80) not null,
  dt_criacao datetime not null,
  id_status bit not null,
  primary key (cd_player, cd_tipo_agendamento),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // Same shape as the schedule kinds above.
    Executar(QStringLiteral(R"(
create table tb_frequencia_spot (
  cd_player int not null,
  cd_frequencia int not null,
  nm_frequencia varchar(80) not null,
  dt_criacao datetime not null,
  id_status bit not null,
  primary key (cd_player, cd_frequencia),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // vl_intervalo and qt_spots are required per schedule; the kind and the frequency must exist
    // for the same player.
    Executar(QStringLiteral(R"(
create table tb_agendamento_spot (
  cd_player int not null,
  cd_agendamento int not null,
  nm_agendamento varchar(100) not null,
  dc_agendamento varchar(500) null,
  cd_tipo_agendamento int not null,
  cd_frequencia int not null,
  vl_intervalo int not null,
  qt_spots int not null,
  dt_criacao datetime not null,
  id_status bit not null,
  primary key (cd_player, cd_agendamento),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_tipo_agendamento) references tb_tipo_agendamento_spot (cd_player, cd_tipo_agendamento) on delete cascade,
  foreign key (cd_player, cd_frequencia) references tb_frequencia_spot (cd_player, cd_frequencia) on delete cascade
))"));
    // cd_intervalo numbers the windows of one schedule; each window needs both a start and an end.
    Executar(QStringLiteral(R"(
create table tb_agendamento_spot_dia (
  cd_player int not null,
  cd_agendamento int not null,
  cd_intervalo int not null,
  dt_inicio datetime not null,
  dt_final datetime not null,
  dt_criacao datetime not null,
  primary key (cd_player, cd_agendamento, cd_intervalo),
  foreign key (cd_player, cd_agendamento) references tb_agendamento_spot (cd_player, cd_agendamento) on delete cascade
))"));
    // The client is kept as a code and a name in the group row, with no table of its own.
    Executar(QStringLiteral(R"(
create table tb_grupo_spot (
  cd_player int not null,
  cd_grupo_spot int not null,
  nm_grupo_spot varchar(200) not null,
  cd_cliente int not null,
  nm_cliente varchar(200) not null,
  cd_agendamento int not null,
  dt_criacao datetime not null,
  id_status bit not null,
  primary key (cd_player, cd_grupo_spot),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_agendamento) references tb_agendamento_spot (cd_player, cd_agendamento) on delete cascade
))"));
    // Each spot belongs to one group; unlike a queue entry, hash and link are required here, while
    // vl_tamanho may be null.
    Executar(QStringLiteral(R"(
create table tb_spot (
  cd_player int not null,
  cd_spot int not null,
  cd_grupo_spot int not null,
  nm_spot varchar(300) not null,
  dc_hash varchar(45) not null,
  dc_link_download varchar(300) not null,
  nm_arquivo_relativo varchar(400) not null,
  id_musica_background bit not null,
  id_disponivel bit not null,
  vl_tamanho int null,
  dt_criacao datetime not null,
  id_status bit not null,
  primary key (cd_player, cd_spot),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade,
  foreign key (cd_player, cd_grupo_spot) references tb_grupo_spot (cd_player, cd_grupo_spot) on delete cascade
))"));
    // Both counters are nullable with no default, so rows already in tb_sincronizacao get null.
    Executar(QStringLiteral("alter table tb_sincronizacao add column cd_spot_agendamento_sinc int null"));
    Executar(QStringLiteral("alter table tb_sincronizacao add column cd_spot_sinc int null"));
}
