/*
 * Creates a table of program versions keyed by cd_versao, with a required obrigatorio flag and
 * nullable download fields, not tied to any player.
 */
#include "TBDVersoes.h"

// Announced program version.
void TBDVersao0013::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_atualizar_versao (
  cd_versao int not null primary key,
  obrigatorio bit not null,
  dc_url_download varchar(2000) null,
  dc_caminho_arquivo varchar(2000) null,
  dc_hash varchar(45) null,
  vl_tamanho_arquivo int null
))"));
}
