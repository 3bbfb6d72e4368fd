#include "TBDVersoes.h"

// What the reconciliation of audio files learnt of each file on disk: its SHA-1 with the size and
// modification time it had then, so that a file that did not change is not read again.
void TBDVersao0025::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_arquivo_conferido (
  cd_player integer not null,
  cd_tipo_download int not null,
  cd_pasta integer not null,
  cd_arquivo integer not null,
  vl_tamanho integer not null,
  vl_modificacao integer not null,
  dc_hash varchar(45) not null,
  primary key (cd_player, cd_tipo_download, cd_pasta, cd_arquivo),
  foreign key (cd_player) references tb_player (cd_player) on delete cascade
))"));
}
