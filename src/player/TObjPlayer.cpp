#include "TObjPlayer.h"

#include "TBDConexao.h"
#include "TLogging.h"
#include "TParametros.h"

namespace {
QString Bool(bool v) {
    return v ? QStringLiteral("-1") : QStringLiteral("0");
}

// The service's value of a setting wins over the current one; each change is logged.
void AplicarRemoto(const QString& nome, bool remoto, bool (TParametros::*ler)(),
                   void (TParametros::*gravar)(bool)) {
    const bool atual = (oParametros->*ler)();
    if (atual == remoto)
        return;
    (oParametros->*gravar)(remoto);
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjPlayer.LerBanco => ") + nome,
                    {Bool(atual), Bool(remoto)});
}

// The value, or null when the record has no such part. Built in place rather than copied from a
// shared null, whose copy gcc 12 takes for a read of uninitialized storage under some options.
TBDValor SeTiver(bool tem, TBDValor valor) {
    if (!tem)
        return TBDValor();
    return valor;
}
} // namespace

void TObjPlayer::LerBanco(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "select cd_player, cd_usuario, nm_usuario, dc_email, nm_empresa, nm_telefone, id_tem_ramo_atividade, "
        "cd_ramo_atividade, dc_ramo_atividade, id_tem_grupo_economico, cd_grupo_economico, "
        "nm_grupo_economico, "
        "cd_regiao, nm_regiao, cd_status_cadastro, id_bloqueado, id_enviar_relatorio, id_verbose, "
        "id_log_arquivo, "
        "id_usar_https from tb_player where id_ultimo_ativo = 1"));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->RecordCount() > 0) {
        const TBDLinha l = tabela->Linha(0);
        codPlayer = l["cd_player"].AsInteger();
        codUsuario = l["cd_usuario"].AsInteger();
        nmUsuario = l["nm_usuario"].AsString();
        sEmailUsuario = l["dc_email"].AsString();
        nmEmpresa = l["nm_empresa"].AsString();
        nmTelefone = l["nm_telefone"].AsString();
        IdTemRamoAtividade = l["id_tem_ramo_atividade"].AsBoolean();
        codRamoAtividade = l["cd_ramo_atividade"].AsInteger();
        nmRamoAtividade = l["dc_ramo_atividade"].AsString();
        IdTemGrupoEconomico = l["id_tem_grupo_economico"].AsBoolean();
        codGrupoEconomico = l["cd_grupo_economico"].AsInteger();
        nmGrupoEconomico = l["nm_grupo_economico"].AsString();
        codGrupoEconomicoRegiao = l["cd_regiao"].AsInteger();
        nmGrupoEconomicoRegiao = l["nm_regiao"].AsString();
        codStatusCadastro = l["cd_status_cadastro"].AsInteger();
        IdTravado = l["id_bloqueado"].AsBoolean();
        IdEnviarRelatorio = l["id_enviar_relatorio"].AsBoolean();
        IdVerbose = l["id_verbose"].AsBoolean();
        IdLogArquivo = l["id_log_arquivo"].AsBoolean();
        IdUsarHttps = l["id_usar_https"].AsBoolean();
    }
    AplicarRemoto(QStringLiteral("LogVerbose"), IdVerbose, &TParametros::LerLogVerbose,
                  &TParametros::GravarLogVerbose);
    AplicarRemoto(QStringLiteral("LogArquivo"), IdLogArquivo, &TParametros::LerLogArquivo,
                  &TParametros::GravarLogArquivo);
    AplicarRemoto(QStringLiteral("UsarHTTPS"), IdUsarHttps, &TParametros::LerUsarHTTPS,
                  &TParametros::GravarUsarHTTPS);
}

void TObjPlayer::GravarBanco(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "update tb_player set cd_usuario = :cd_usuario, dc_email = :dc_email, nm_empresa = :nm_empresa, "
        "nm_telefone = :nm_telefone, id_tem_ramo_atividade = :id_tem_ramo_atividade, "
        "cd_ramo_atividade = :cd_ramo_atividade, dc_ramo_atividade = :dc_ramo_atividade, "
        "id_tem_grupo_economico = :id_tem_grupo_economico, cd_grupo_economico = :cd_grupo_economico, "
        "nm_grupo_economico = :nm_grupo_economico, cd_regiao = :cd_regiao, nm_regiao = :nm_regiao, "
        "cd_status_cadastro = :cd_status_cadastro, id_bloqueado = :id_bloqueado, id_verbose = :id_verbose, "
        "id_log_arquivo = :id_log_arquivo, id_usar_https = :id_usar_https, "
        "id_enviar_relatorio = :id_enviar_relatorio where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_usuario"), codUsuario)
        .Param(QStringLiteral("dc_email"), sEmailUsuario)
        .Param(QStringLiteral("nm_empresa"), nmEmpresa)
        .Param(QStringLiteral("nm_telefone"), nmTelefone)
        .Param(QStringLiteral("id_tem_ramo_atividade"), IdTemRamoAtividade)
        .Param(QStringLiteral("cd_ramo_atividade"), SeTiver(IdTemRamoAtividade, codRamoAtividade))
        .Param(QStringLiteral("dc_ramo_atividade"), SeTiver(IdTemRamoAtividade, nmRamoAtividade))
        .Param(QStringLiteral("id_tem_grupo_economico"), IdTemGrupoEconomico)
        .Param(QStringLiteral("cd_grupo_economico"), SeTiver(IdTemGrupoEconomico, codGrupoEconomico))
        .Param(QStringLiteral("nm_grupo_economico"), SeTiver(IdTemGrupoEconomico, nmGrupoEconomico))
        .Param(QStringLiteral("cd_regiao"), SeTiver(IdTemGrupoEconomico, codGrupoEconomicoRegiao))
        .Param(QStringLiteral("nm_regiao"), SeTiver(IdTemGrupoEconomico, nmGrupoEconomicoRegiao))
        .Param(QStringLiteral("cd_status_cadastro"), codStatusCadastro)
        .Param(QStringLiteral("id_bloqueado"), IdTravado)
        .Param(QStringLiteral("id_verbose"), IdVerbose)
        .Param(QStringLiteral("id_log_arquivo"), IdLogArquivo)
        .Param(QStringLiteral("id_usar_https"), IdUsarHttps)
        .Param(QStringLiteral("id_enviar_relatorio"), IdEnviarRelatorio)
        .Param(QStringLiteral("cd_player"), codPlayer);
    gerenciadorBD.ExecutarSql(q);
}
