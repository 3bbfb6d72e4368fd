/*
 * Creates per-player week days and music schedules, linking each schedule to the compilations it
 * plays and to the week days it runs on.
 */
#include "TBDVersoes.h"

// Music schedules.
void TBDVersao0007::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_dia_semana (
  cd_player int not null,
  cd_dia_semana int not null,
  nm_dia_semana varchar(30) not null,
  id_status bit not null,
  primary key (cd_player, cd_dia_semana),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // id_padrao marks the default schedule; dt_alteracao has no default, so every insert must
    // supply it.
    Executar(QStringLiteral(R"(
create table tb_agendamento_musica (
  cd_player int not null,
  cd_agendamento int not null,
  nm_agendamento varchar(100) not null,
  dt_alteracao datetime not null,
  id_padrao bit not null,
  id_status bit not null,
  primary key (cd_player, cd_agendamento),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
    // One row per compilation in a schedule.
    Executar(QStringLiteral(R"(
create table tb_agendamento_musica_coletanea (
  cd_player int not null,
  cd_agendamento int not null,
  cd_coletanea int not null,
  dt_alteracao datetime not null,
  primary key (cd_player, cd_agendamento, cd_coletanea),
  foreign key (cd_player, cd_agendamento) references tb_agendamento_musica (cd_player, cd_agendamento) on delete cascade
))"));
    // One row per schedule and week day, so each day holds at most one window; start and end may
    // be null, and the day must exist in tb_dia_semana.
    Executar(QStringLiteral(R"(
create table tb_agendamento_musica_dia (
  cd_player int not null,
  cd_agendamento int not null,
  cd_dia_semana int not null,
  dt_horario_inicio datetime null,
  dt_horario_final datetime null,
  dt_alteracao datetime not null,
  primary key (cd_player, cd_agendamento, cd_dia_semana),
  foreign key (cd_player, cd_agendamento) references tb_agendamento_musica (cd_player, cd_agendamento) on delete cascade,
  foreign key (cd_player, cd_dia_semana) references tb_dia_semana (cd_player, cd_dia_semana) on delete cascade
))"));
}
