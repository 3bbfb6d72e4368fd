/*
 * Adds three player switches, verbose logging, logging to a file and use of https, each off for
 * existing players.
 */
#include "TBDVersoes.h"

// The service's log and https wishes.
void TBDVersao0024::Atualizar() {
    Executar(QStringLiteral("alter table tb_player add column id_verbose bit not null default 0"));
    Executar(QStringLiteral("alter table tb_player add column id_log_arquivo bit not null default 0"));
    Executar(QStringLiteral("alter table tb_player add column id_usar_https bit not null default 0"));
}
