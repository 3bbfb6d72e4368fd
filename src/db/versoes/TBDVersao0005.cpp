/*
 * Backfills the relative file names of compilation tracks and adds size and auxiliary-code
 * columns.
 */
#include "TBDVersoes.h"

// Relative file names of the music, file sizes, auxiliary codes of the queue.
void TBDVersao0005::Atualizar() {
    Executar(
        QStringLiteral("alter table tb_musica_coletanea add column nm_arquivo_relativo varchar(400) null"));
    // Both codes are zero-padded: compilation 42 and song 7 give COL00000042\0000000007.qbf.
    Executar(QStringLiteral(R"(
update tb_musica_coletanea
set nm_arquivo_relativo = 'COL' || substr('00000000' || cd_coletanea, -8, 8) || '\' ||
                          substr('0000000000' || cd_musica, -10, 10) || '.qbf')"));
    // Nullable, so existing songs have no size.
    Executar(QStringLiteral("alter table tb_musica add column vl_tamanho int null"));
    Executar(QStringLiteral("alter table tb_download add column cd_aux_1 int null"));
    Executar(QStringLiteral("alter table tb_download add column cd_aux_2 int null"));
}
