/*
 * Adds one flag per week day to spot schedules.
 */
#include "TBDVersoes.h"

// Week days of spot schedules.
void TBDVersao0023::Atualizar() {
    // Each defaults to 1, so schedules that existed before this step stay active on all seven
    // days.
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_segunda bit not null default 1"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_terca bit not null default 1"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_quarta bit not null default 1"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_quinta bit not null default 1"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_sexta bit not null default 1"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_sabado bit not null default 1"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column id_domingo bit not null default 1"));
}
