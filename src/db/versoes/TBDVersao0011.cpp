/*
 * Adds play counters to compilation tracks and spots.
 */
#include "TBDVersoes.h"

// Play counters.
void TBDVersao0011::Atualizar() {
    Executar(QStringLiteral("alter table tb_musica_coletanea add column qt_tocada int null"));
    Executar(QStringLiteral("alter table tb_spot add column qt_tocada int null"));
    // The columns are nullable; existing rows are set to 0 here.
    Executar(QStringLiteral("update tb_musica_coletanea set qt_tocada = 0"));
    Executar(QStringLiteral("update tb_spot set qt_tocada = 0"));
}
