/*
 * Adds a flag to apply a base time to spot schedules, off by default, and the nullable base time.
 */
#include "TBDVersoes.h"

// Base time of spot schedules.
void TBDVersao0021::Atualizar() {
    Executar(QStringLiteral(
        "alter table tb_agendamento_spot add column id_aplicar_horabase bit not null default 0"));
    Executar(QStringLiteral("alter table tb_agendamento_spot add column hr_base datetime null"));
}
