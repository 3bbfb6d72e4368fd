#include "TBDVersoes.h"

// Login of a player not yet stored.
void TBDVersao0002::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_confirmando_email (
  nm_usuario varchar (80) not null,
  dc_token_acesso text not null,
  dc_token_refresh varchar(100) not null
))"));
}
