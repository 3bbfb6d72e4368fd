#include "TBDVersoes.h"

// When a queue entry was given up (tried again a day later) and when it last failed for the
// network's or the service's fault (such entries wait behind the others); the refusals of the
// stored session in a row, whether a login is needed, and whether the player's record ever came
// from the service (until it does, its switches are the schema's defaults).
void TBDVersao0026::Atualizar() {
    Executar(QStringLiteral("alter table tb_download_sinc add column dt_desistencia datetime"));
    Executar(QStringLiteral("alter table tb_download_sinc add column dt_ultima_falha datetime"));
    Executar(QStringLiteral("alter table tb_download_avulso add column dt_desistencia datetime"));
    Executar(QStringLiteral("alter table tb_download_avulso add column dt_ultima_falha datetime"));
    Executar(QStringLiteral("alter table tb_player add column qt_recusas_sessao int not null default 0"));
    Executar(QStringLiteral("alter table tb_player add column id_login_necessario bit not null default 0"));
    Executar(QStringLiteral("alter table tb_player add column id_registro_servico bit not null default 0"));
}
