/*
 * Creates tb_player, one row per player keyed by cd_player, holding account details and the
 * session tokens; id_ultimo_ativo marks the row that TParametrosBD reads and clears as the active
 * login.
 */
#include "TBDVersoes.h"

// The player and its session.
void TBDVersao0001::Atualizar() {
    Executar(QStringLiteral(R"(
create table tb_player (
  cd_player integer not null primary key,
  cd_usuario integer not null,
  nm_usuario varchar (80) not null,
  dc_email varchar (512) not null,
  nm_empresa varchar (100),
  nm_telefone varchar (100),
  id_tem_ramo_atividade boolean not null,
  cd_ramo_atividade integer,
  dc_ramo_atividade varchar (70),
  id_tem_grupo_economico boolean not null,
  cd_grupo_economico integer,
  nm_grupo_economico varchar (80),
  cd_regiao integer,
  nm_regiao varchar (80),
  cd_status_cadastro integer not null,
  dc_token_acesso text,
  dc_token_refresh varchar(100),
  id_ultimo_ativo boolean,
  dt_ultimo_acesso date
))"));
}
