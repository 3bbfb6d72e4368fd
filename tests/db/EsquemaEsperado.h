#pragma once

// The schema every database reaches at the current version: tables by name, columns in their
// order (declared type, NN = not null, default, AI = autoincrement key), primary key, and the
// foreign keys (all cascading on delete).
inline const char* const constEsquemaEsperado = R"(
tb_agendamento_musica pk(cd_player,cd_agendamento)
  cd_player int NN
  cd_agendamento int NN
  nm_agendamento varchar(100) NN
  dt_alteracao datetime NN
  id_padrao bit NN
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_agendamento_musica_coletanea pk(cd_player,cd_agendamento,cd_coletanea)
  cd_player int NN
  cd_agendamento int NN
  cd_coletanea int NN
  dt_alteracao datetime NN
  fk (cd_player,cd_agendamento) -> tb_agendamento_musica (cd_player,cd_agendamento)
tb_agendamento_musica_dia pk(cd_player,cd_agendamento,cd_dia_semana)
  cd_player int NN
  cd_agendamento int NN
  cd_dia_semana int NN
  dt_horario_inicio datetime
  dt_horario_final datetime
  dt_alteracao datetime NN
  fk (cd_player,cd_agendamento) -> tb_agendamento_musica (cd_player,cd_agendamento)
  fk (cd_player,cd_dia_semana) -> tb_dia_semana (cd_player,cd_dia_semana)
tb_agendamento_spot pk(cd_player,cd_agendamento)
  cd_player int NN
  cd_agendamento int NN
  nm_agendamento varchar(100) NN
  dc_agendamento varchar(500)
  cd_tipo_agendamento int NN
  cd_frequencia int NN
  vl_intervalo int NN
  qt_spots int NN
  dt_criacao datetime NN
  id_status bit NN
  dt_proximo_spot datetime
  qt_musicas_tocadas int
  id_aplicar_horabase bit NN default 0
  hr_base datetime
  vl_ordenacao int NN default 0
  id_segunda bit NN default 1
  id_terca bit NN default 1
  id_quarta bit NN default 1
  id_quinta bit NN default 1
  id_sexta bit NN default 1
  id_sabado bit NN default 1
  id_domingo bit NN default 1
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_frequencia) -> tb_frequencia_spot (cd_player,cd_frequencia)
  fk (cd_player,cd_tipo_agendamento) -> tb_tipo_agendamento_spot (cd_player,cd_tipo_agendamento)
tb_agendamento_spot_dia pk(cd_player,cd_agendamento,cd_intervalo)
  cd_player int NN
  cd_agendamento int NN
  cd_intervalo int NN
  dt_inicio datetime NN
  dt_final datetime NN
  dt_criacao datetime NN
  fk (cd_player,cd_agendamento) -> tb_agendamento_spot (cd_player,cd_agendamento)
tb_album pk(cd_player,cd_album)
  cd_player int NN
  cd_album int NN
  cd_artista int NN
  nm_album varchar(300) NN
  dt_criacao datetime NN default current_timestamp
  id_status bit NN
  fk (cd_player,cd_artista) -> tb_artista (cd_player,cd_artista)
tb_arquivo_conferido pk(cd_player,cd_tipo_download,cd_pasta,cd_arquivo)
  cd_player integer NN
  cd_tipo_download int NN
  cd_pasta integer NN
  cd_arquivo integer NN
  vl_tamanho integer NN
  vl_modificacao integer NN
  dc_hash varchar(45) NN
  fk (cd_player) -> tb_player (cd_player)
tb_artista pk(cd_player,cd_artista)
  cd_player int NN
  cd_artista int NN
  nm_artista varchar(300) NN
  dt_criacao datetime NN default current_timestamp
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_atividade pk(cd_player,cd_atividade)
  cd_player int NN
  cd_atividade int NN
  cd_tipo_atividade smallint NN
  cd_codigo_1 int
  cd_codigo_2 int
  cd_codigo_3 int
  dt_execucao datetime NN default current_timestamp
  id_sincronizado bit NN default 0
  dt_sincronizacao datetime
  fk (cd_player) -> tb_player (cd_player)
tb_atualizar_tentativa pk(cd_tentativa)
  cd_tentativa int NN
  cd_versao_atual int NN
  cd_versao_nova int NN
  id_avisado bit NN default 0
  dt_tentativa datetime NN default current_timestamp
tb_atualizar_versao pk(cd_versao)
  cd_versao int NN
  obrigatorio bit NN
  dc_url_download varchar(2000)
  dc_caminho_arquivo varchar(2000)
  dc_hash varchar(45)
  vl_tamanho_arquivo int
  cd_versao_atual int
tb_coletanea pk(cd_player,cd_coletanea)
  cd_player int NN
  cd_coletanea int NN
  nm_coletanea varchar(70) NN
  dc_coletanea varchar(500)
  qt_musicas int
  dt_criacao datetime NN default current_timestamp
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_confirmando_email pk()
  nm_usuario varchar(80) NN
  dc_token_acesso text NN
  dc_token_refresh varchar(100) NN
tb_dia_semana pk(cd_player,cd_dia_semana)
  cd_player int NN
  cd_dia_semana int NN
  nm_dia_semana varchar(30) NN
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_download_avulso pk(cd_player,cd_tipo_download,cd_chave)
  cd_player integer NN
  cd_tipo_download int NN
  cd_chave int NN
  dc_hash varchar(45)
  dc_link_download varchar(300)
  nm_arquivo_relativo varchar(400) NN
  qt_tentantivas int NN
  id_erro bit NN
  id_concluido bit NN
  dt_criacao datetime NN default current_timestamp
  cd_aux_1 int
  cd_aux_2 int
  dt_desistencia datetime
  dt_ultima_falha datetime
  fk (cd_player,cd_tipo_download) -> tb_tipo_download (cd_player,cd_tipo_download)
tb_download_avulso_log pk(cd_player,cd_tipo_download,cd_chave,cd_log)
  cd_player integer NN
  cd_tipo_download int NN
  cd_chave int NN
  cd_log int NN
  dc_erro text
  dt_criacao datetime NN default current_timestamp
  fk (cd_player,cd_tipo_download,cd_chave) -> tb_download_avulso (cd_player,cd_tipo_download,cd_chave)
tb_download_sinc pk(cd_player,cd_tipo_download,cd_sincronizacao)
  cd_player integer NN
  cd_tipo_download int NN
  cd_sincronizacao int NN
  cd_tipo_operacao int NN
  cd_chave int NN
  dc_hash varchar(45)
  dc_link_download varchar(300)
  nm_arquivo_relativo varchar(400) NN
  qt_tentantivas int NN
  id_erro bit NN
  id_concluido bit NN
  dt_criacao datetime NN default current_timestamp
  cd_aux_1 int
  cd_aux_2 int
  dt_desistencia datetime
  dt_ultima_falha datetime
  fk (cd_player,cd_tipo_download) -> tb_tipo_download (cd_player,cd_tipo_download)
  fk (cd_player,cd_tipo_operacao) -> tb_tipo_operacao (cd_player,cd_tipo_operacao)
tb_download_sinc_log pk(cd_player,cd_tipo_download,cd_sincronizacao,cd_log)
  cd_player integer NN
  cd_tipo_download int NN
  cd_sincronizacao int NN
  cd_log integer NN
  dc_erro text NN
  dt_criacao datetime NN default current_timestamp
  fk (cd_player,cd_tipo_download,cd_sincronizacao) -> tb_download_sinc (cd_player,cd_tipo_download,cd_sincronizacao)
tb_frequencia_spot pk(cd_player,cd_frequencia)
  cd_player int NN
  cd_frequencia int NN
  nm_frequencia varchar(80) NN
  dt_criacao datetime NN
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_grupo_spot pk(cd_player,cd_grupo_spot)
  cd_player int NN
  cd_grupo_spot int NN
  nm_grupo_spot varchar(200) NN
  cd_cliente int NN
  nm_cliente varchar(200) NN
  cd_agendamento int NN
  dt_criacao datetime NN
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_agendamento) -> tb_agendamento_spot (cd_player,cd_agendamento)
tb_lote_atividade_sincronizaca pk(cd_lote)
  cd_lote integer AI
  cd_player int NN
  cd_atividade int NN
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_atividade) -> tb_atividade (cd_player,cd_atividade)
tb_lote_musica_tocada pk(cd_lote)
  cd_lote integer AI
  cd_player int NN
  cd_musica int NN
  cd_coletanea int NN
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_musica,cd_coletanea) -> tb_musica_coletanea (cd_player,cd_musica,cd_coletanea)
tb_lote_spot_tocado pk(cd_lote)
  cd_lote integer AI
  cd_player int NN
  cd_spot int NN
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_spot) -> tb_spot (cd_player,cd_spot)
tb_musica pk(cd_player,cd_musica)
  cd_player int NN
  cd_musica int NN
  cd_album int NN
  nm_musica varchar(250) NN
  vl_ano numeric(4,0) NN
  dc_hash varchar(45) NN
  dc_link_download varchar(300) NN
  dt_criacao datetime NN default current_timestamp
  id_status bit NN
  id_disponivel bit NN default 0
  vl_tamanho int
  id_trocar_musica bit NN default 0
  fk (cd_player,cd_album) -> tb_album (cd_player,cd_album)
tb_musica_coletanea pk(cd_player,cd_musica,cd_coletanea)
  cd_player int NN
  cd_musica int NN
  cd_coletanea int NN
  id_status bit NN
  dt_criacao datetime NN default current_timestamp
  nm_arquivo_relativo varchar(400)
  qt_tocada int
  fk (cd_player,cd_coletanea) -> tb_coletanea (cd_player,cd_coletanea)
  fk (cd_player,cd_musica) -> tb_musica (cd_player,cd_musica)
tb_musica_playlist pk(cd_player,cd_musica,cd_coletanea)
  cd_player int NN
  cd_musica int NN
  cd_coletanea int NN
  cd_agendamento int NN
  dt_criacao datetime NN default current_timestamp
  vl_ordem int NN
  id_tocado bit NN default 0
  dt_tocado datetime
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_agendamento) -> tb_agendamento_musica (cd_player,cd_agendamento)
  fk (cd_player,cd_coletanea) -> tb_coletanea (cd_player,cd_coletanea)
  fk (cd_player,cd_musica) -> tb_musica (cd_player,cd_musica)
tb_musica_sinc pk(cd_sinc)
  cd_sinc integer AI
  cd_player integer NN
  cd_sincronizacao integer NN
  cd_coletanea integer NN
  cd_musica integer NN
  nm_musica varchar(250) NN
  vl_ano numeric(4,0) NN
  cd_album integer NN
  nm_album varchar(300) NN
  cd_artista integer NN
  nm_artista varchar(300) NN
  cd_tipo_operacao integer NN
  dc_link_download varchar(300) NN
  dc_hash varchar(45) NN
  nm_arquivo_relativo varchar(400) NN
  dt_criacao datetime NN
  fk (cd_player) -> tb_player (cd_player)
tb_parametro pk(cd_player)
  cd_player integer NN
  vl_minutos_sincronizacao int NN
  qt_max_musicas int NN
  qt_padrao_musicas_categ int NN
  qt_max_coletaneas int NN
  dt_criacao datetime NN default current_timestamp
  fk (cd_player) -> tb_player (cd_player)
tb_player pk(cd_player)
  cd_player integer NN
  cd_usuario integer NN
  nm_usuario varchar(80) NN
  dc_email varchar(512) NN
  nm_empresa varchar(100)
  nm_telefone varchar(100)
  id_tem_ramo_atividade boolean NN
  cd_ramo_atividade integer
  dc_ramo_atividade varchar(70)
  id_tem_grupo_economico boolean NN
  cd_grupo_economico integer
  nm_grupo_economico varchar(80)
  cd_regiao integer
  nm_regiao varchar(80)
  cd_status_cadastro integer NN
  dc_token_acesso text
  dc_token_refresh varchar(100)
  id_ultimo_ativo boolean
  dt_ultimo_acesso date
  id_bloqueado bit NN default 0
  id_enviar_relatorio bit NN default 0
  id_verbose bit NN default 0
  id_log_arquivo bit NN default 0
  id_usar_https bit NN default 0
  qt_recusas_sessao int NN default 0
  id_login_necessario bit NN default 0
  id_registro_servico bit NN default 0
tb_player_coletanea pk(cd_player,cd_coletanea)
  cd_player int NN
  cd_coletanea int NN
  qt_musicas_local int NN
  qt_musicas_sinc int NN
  dt_criacao datetime NN default current_timestamp
  fk (cd_player,cd_coletanea) -> tb_coletanea (cd_player,cd_coletanea)
tb_sincronizacao pk(cd_player)
  cd_player integer NN
  cd_musica_sinc int NN
  cd_coletanea_sinc int NN
  cd_associacao_player_coletanea_sinc int NN
  dt_criacao datetime NN default current_timestamp
  cd_spot_agendamento_sinc int
  cd_spot_sinc int
  id_sinc_agendamento bit NN default 0
  cd_agendamento_sinc int NN default 0
  cd_player_sinc int NN default 0
  fk (cd_player) -> tb_player (cd_player)
tb_spot pk(cd_player,cd_spot)
  cd_player int NN
  cd_spot int NN
  cd_grupo_spot int NN
  nm_spot varchar(300) NN
  dc_hash varchar(45) NN
  dc_link_download varchar(300) NN
  nm_arquivo_relativo varchar(400) NN
  id_musica_background bit NN
  id_disponivel bit NN
  vl_tamanho int
  dt_criacao datetime NN
  id_status bit NN
  qt_tocada int
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_grupo_spot) -> tb_grupo_spot (cd_player,cd_grupo_spot)
tb_spot_playlist pk(cd_player,cd_spot)
  cd_player int NN
  cd_spot int NN
  cd_agendamento int NN
  dt_criacao datetime NN default current_timestamp
  vl_ordem int NN
  id_tocado bit NN default 0
  dt_tocado datetime
  fk (cd_player) -> tb_player (cd_player)
  fk (cd_player,cd_agendamento) -> tb_agendamento_spot (cd_player,cd_agendamento)
  fk (cd_player,cd_spot) -> tb_spot (cd_player,cd_spot)
tb_spot_sinc pk(cd_sinc)
  cd_sinc integer AI
  cd_player integer NN
  cd_sincronizacao integer NN
  cd_spot integer NN
  nm_spot varchar(250) NN
  id_musica_background bit NN
  cd_cliente integer NN
  nm_cliente varchar(300) NN
  cd_grupo_spot integer NN
  nm_grupo_spot varchar(300) NN
  cd_agendamento int
  cd_tipo_operacao integer NN
  dc_link_download varchar(300) NN
  dc_hash varchar(45) NN
  nm_arquivo_relativo varchar(400) NN
  dt_criacao datetime NN
  fk (cd_player) -> tb_player (cd_player)
tb_tipo_agendamento_spot pk(cd_player,cd_tipo_agendamento)
  cd_player int NN
  cd_tipo_agendamento int NN
  nm_tipo_agendamento varchar(80) NN
  dt_criacao datetime NN
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_tipo_atividade pk(cd_player,cd_tipo_atividade)
  cd_player int NN
  cd_tipo_atividade int NN
  nm_tipo_atividade varchar(70) NN
  dt_criacao datetime NN default current_timestamp
  fk (cd_player) -> tb_player (cd_player)
tb_tipo_download pk(cd_player,cd_tipo_download)
  cd_player int NN
  cd_tipo_download int NN
  dc_tipo_download varchar(70) NN
  dt_criacao datetime NN default current_timestamp
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_tipo_operacao pk(cd_player,cd_tipo_operacao)
  cd_player int NN
  cd_tipo_operacao int NN
  dc_tipo_operacao varchar(70) NN
  dt_criacao datetime NN default current_timestamp
  id_status bit NN
  fk (cd_player) -> tb_player (cd_player)
tb_versao_bd pk(cd_versao)
  cd_versao integer NN
  cd_versao_app varchar(30) NN
  dt_inicio_atualizacao date NN
  dt_fim_atualizacao date
  id_concluido bit NN
  id_erro boolean NN
  dc_mensagem_erro text
tb_versao_erro_log pk(cd_erro)
  cd_erro integer NN AI
  cd_versao int NN
  cd_versao_app varchar(30) NN
  dt_erro date NN
  dc_mensagem_erro text NN
)";
