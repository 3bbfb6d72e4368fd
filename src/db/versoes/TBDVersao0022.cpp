#include "TBDVersoes.h"

// Ordering of spot schedules.
void TBDVersao0022::Atualizar() {
    Executar(
        QStringLiteral("alter table tb_agendamento_spot add column vl_ordenacao int not null default 0"));
}
