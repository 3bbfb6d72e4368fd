/*
 * Turns the service's session report (JSON) into session objects and keeps the active player in
 * tb_player so that an off-line start can rebuild the session. CriarOnline parses the full report
 * with LerRelatorioCompleto and passes it to GravarBancoMarcarAtivo, which inserts or updates the
 * player row. CriarOnlineSinc reads the short report and passes it to GravarBancoMarcarSincAtivo,
 * which only updates. Both writers work inside one TBDTransacao: they clear id_ultimo_ativo on
 * every other player, store the current tokens taken from oParametros, and empty
 * tb_confirmando_email before committing. CriarDoBanco goes the other way: it reads back the row
 * with id_ultimo_ativo = 1 and pushes its tokens into the settings.
 */
#include "TObjSessaoBD.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TParametros.h"
#include "TParametrosBD.h"

namespace {
// Raises unless the text parses as a JSON object. The parser's error text is appended only when
// the parser reported one, so a valid JSON array or scalar gives just the base message.
QJsonObject Objeto(const QString& json) {
    QJsonParseError erro;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &erro);
    if (!doc.isObject())
        throw Exception(QStringLiteral("Resposta do registro de sessão não é um objeto JSON") +
                        (erro.error == QJsonParseError::NoError
                             ? QString()
                             : QStringLiteral(" => ") + erro.errorString()));
    return doc.object();
}

// A text that the service may send as null (an empty text then).
QString TextoOuVazio(const QJsonObject& o, const QString& nome) {
    // Nullness is checked first, so a null member yields an empty text instead of being read as a
    // string.
    return TJsonUtil::JSONEhNulo(o, nome) ? QString() : TJsonUtil::JSONString(o, nome);
}

// A negative code is no player either: nothing may be written under it.
void ExigirCodigoPlayer(int codigoPlayer) {
    // Zero is rejected too. Zero is the default of TDadosPlayerSessao::codigoPlayer and the code
    // CriarOffLine uses. Both writers call this before they open their transaction.
    if (codigoPlayer <= 0)
        throw Exception(TObjSessaoBD::constSemCodigoPlayer);
}

// Returns the number of rows with this code; callers only compare it with 0.
int ContarPlayer(TBDConexao& bd, int codigoPlayer) {
    return bd
        .ObterValor(
            TFDQuery(QStringLiteral("select count(*) qt_player from tb_player where cd_player = :cd_player"))
                .Param(QStringLiteral("cd_player"), codigoPlayer))
        .AsInteger();
}

// Clears the active flag on every row except this player's. The writers then set the flag on their
// own row, so after the commit only rows with this code can be marked.
void DesmarcarOutros(TBDConexao& bd, int codigoPlayer) {
    bd.ExecutarSql(
        TFDQuery(QStringLiteral(
                     "update tb_player set id_ultimo_ativo = :id_ultimo_ativo where cd_player <> :cd_player"))
            .Param(QStringLiteral("id_ultimo_ativo"), false)
            .Param(QStringLiteral("cd_player"), codigoPlayer));
}

// Without the optional group, the column gets NULL rather than the empty default kept in
// TDadosPlayerSessao.
TBDValor TextoOuNulo(bool tem, const QString& texto) {
    return tem ? TBDValor(texto) : TBDValor();
}
// Example: with temRamoAtividade false, cd_ramo_atividade is written as NULL, not as 0.
TBDValor InteiroOuNulo(bool tem, int valor) {
    return tem ? TBDValor(valor) : TBDValor();
}
} // namespace

// Reads the required members at the top level and inside "usuario". nmEmpresa and dcTelefone may
// be null. The two nested groups are optional and are marked by the tem* flags. Each reader raises
// on a member it cannot read, so a bad report never reaches the writers.
TDadosPlayerSessao TObjSessaoBD::LerRelatorioCompleto(const QString& jsonSessao) {
    const QJsonObject o = Objeto(jsonSessao);
    TDadosPlayerSessao d;
    d.codigoUsuario = TJsonUtil::JSONInteger(o, QStringLiteral("cdUsuario"));
    d.codigoPlayer = TJsonUtil::JSONInteger(o, QStringLiteral("cdPlayer"));
    const QJsonObject usuario = TJsonUtil::JSONObject(o, QStringLiteral("usuario"));
    d.codigoStatusCadastro = TJsonUtil::JSONInteger(usuario, QStringLiteral("statusCadastro"));
    d.nomeUsuario = TJsonUtil::JSONString(usuario, QStringLiteral("nomeUsuario"));
    d.email = TJsonUtil::JSONString(usuario, QStringLiteral("email"));
    d.nomeEmpresa = TextoOuVazio(o, QStringLiteral("nmEmpresa"));
    d.telefone = TextoOuVazio(o, QStringLiteral("dcTelefone"));
    // When clRamoAtividade is null, the flag stays false and the code and name keep their
    // defaults, which the writer turns into NULL columns.
    if (!TJsonUtil::JSONEhNulo(o, QStringLiteral("clRamoAtividade"))) {
        const QJsonObject ramo = TJsonUtil::JSONObject(o, QStringLiteral("clRamoAtividade"));
        d.temRamoAtividade = true;
        d.codigoRamoAtividade = TJsonUtil::JSONInteger(ramo, QStringLiteral("cdRamoAtividade"));
        d.nomeRamoAtividade = TJsonUtil::JSONString(ramo, QStringLiteral("nmRamoAtividade"));
    }
    if (!TJsonUtil::JSONEhNulo(o, QStringLiteral("clGrupoEconomicoRegiao"))) {
        const QJsonObject grupo = TJsonUtil::JSONObject(o, QStringLiteral("clGrupoEconomicoRegiao"));
        d.temGrupoEconomico = true;
        d.codigoGrupoEconomico = TJsonUtil::JSONInteger(grupo, QStringLiteral("cdGrupoEconomico"));
        d.codigoRegiao = TJsonUtil::JSONInteger(grupo, QStringLiteral("cdRegiao"));
        d.nomeRegiao = TJsonUtil::JSONString(grupo, QStringLiteral("nmRegiao"));
        // The group's name lies one level deeper, inside clGrupoEconomico within the region
        // object.
        d.nomeGrupoEconomico =
            TJsonUtil::JSONString(TJsonUtil::JSONObject(grupo, QStringLiteral("clGrupoEconomico")),
                                  QStringLiteral("nmGrupoEconomico"));
    }
    return d;
}

// Writes the full report as the active player. First it removes stale rows of the same login, then
// it updates or inserts this player's row.
void TObjSessaoBD::GravarBancoMarcarAtivo(const TDadosPlayerSessao& d, TBDConexao& gerenciadorBD) {
    ExigirCodigoPlayer(d.codigoPlayer);
    // Counted before the transaction; it is counted again below if the delete removed anything.
    bool existe = ContarPlayer(gerenciadorBD, d.codigoPlayer) > 0;
    TBDTransacao transacao(gerenciadorBD);
    // Older rows of this login that belong to another player or user go, with everything that
    // hangs on them.
    const int apagadas = gerenciadorBD.ExecutarSql(
        TFDQuery(QStringLiteral("delete from tb_player where nm_usuario = :nm_usuario and "
                                "((cd_player <> :cd_player) or (cd_usuario <> :cd_usuario))"))
            .Param(QStringLiteral("nm_usuario"), d.nomeUsuario)
            .Param(QStringLiteral("cd_player"), d.codigoPlayer)
            .Param(QStringLiteral("cd_usuario"), d.codigoUsuario));
    // The delete may have removed this very code. Example: a row with cd_player 7, cd_usuario 3
    // and nm_usuario "ana", and a report of player 7, user 4, login "ana". The row goes, the
    // recount gives 0, and the insert branch is taken.
    if (apagadas > 0)
        existe = ContarPlayer(gerenciadorBD, d.codigoPlayer) > 0;
    DesmarcarOutros(gerenciadorBD, d.codigoPlayer);

    TFDQuery q;
    // Both branches bind the same nineteen names below. dt_ultimo_acesso is set by the database
    // with datetime('now'), not passed in.
    if (existe) {
        q.Add(QStringLiteral("update tb_player set cd_usuario = :cd_usuario, nm_usuario = :nm_usuario,"));
        q.Add(QStringLiteral("dc_email = :dc_email, nm_empresa = :nm_empresa, nm_telefone = :nm_telefone,"));
        q.Add(QStringLiteral("id_tem_ramo_atividade = :id_tem_ramo_atividade, cd_ramo_atividade = "
                             ":cd_ramo_atividade, dc_ramo_atividade = :dc_ramo_atividade,"));
        q.Add(QStringLiteral("id_tem_grupo_economico = :id_tem_grupo_economico, cd_grupo_economico = "
                             ":cd_grupo_economico, nm_grupo_economico = :nm_grupo_economico,"));
        q.Add(QStringLiteral("cd_regiao = :cd_regiao, nm_regiao = :nm_regiao, cd_status_cadastro = "
                             ":cd_status_cadastro,"));
        q.Add(QStringLiteral("dc_token_acesso = :dc_token_acesso, dc_token_refresh = :dc_token_refresh,"));
        q.Add(QStringLiteral("id_ultimo_ativo = :id_ultimo_ativo, dt_ultimo_acesso = datetime('now')"));
        q.Add(QStringLiteral("where cd_player = :cd_player"));
    } else {
        q.Add(
            QStringLiteral("insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, nm_empresa, "
                           "nm_telefone, id_tem_ramo_atividade, cd_ramo_atividade, dc_ramo_atividade,"));
        q.Add(QStringLiteral("id_tem_grupo_economico, cd_grupo_economico, nm_grupo_economico, cd_regiao, "
                             "nm_regiao, cd_status_cadastro, dc_token_acesso, dc_token_refresh,"));
        q.Add(QStringLiteral("id_ultimo_ativo, dt_ultimo_acesso)"));
        q.Add(
            QStringLiteral("values (:cd_player, :cd_usuario, :nm_usuario, :dc_email, :nm_empresa, "
                           ":nm_telefone, :id_tem_ramo_atividade, :cd_ramo_atividade, :dc_ramo_atividade,"));
        q.Add(QStringLiteral(":id_tem_grupo_economico, :cd_grupo_economico, :nm_grupo_economico, :cd_regiao, "
                             ":nm_regiao, :cd_status_cadastro, :dc_token_acesso, :dc_token_refresh,"));
        q.Add(QStringLiteral(":id_ultimo_ativo, datetime('now'))"));
    }
    // The tokens come from the current settings, not from the report.
    q.Param(QStringLiteral("cd_player"), d.codigoPlayer)
        .Param(QStringLiteral("cd_usuario"), d.codigoUsuario)
        .Param(QStringLiteral("nm_usuario"), d.nomeUsuario)
        .Param(QStringLiteral("dc_email"), d.email)
        .Param(QStringLiteral("nm_empresa"), d.nomeEmpresa)
        .Param(QStringLiteral("nm_telefone"), d.telefone)
        .Param(QStringLiteral("id_tem_ramo_atividade"), d.temRamoAtividade)
        .Param(QStringLiteral("cd_ramo_atividade"), InteiroOuNulo(d.temRamoAtividade, d.codigoRamoAtividade))
        .Param(QStringLiteral("dc_ramo_atividade"), TextoOuNulo(d.temRamoAtividade, d.nomeRamoAtividade))
        .Param(QStringLiteral("id_tem_grupo_economico"), d.temGrupoEconomico)
        .Param(QStringLiteral("cd_grupo_economico"),
               InteiroOuNulo(d.temGrupoEconomico, d.codigoGrupoEconomico))
        .Param(QStringLiteral("nm_grupo_economico"), TextoOuNulo(d.temGrupoEconomico, d.nomeGrupoEconomico))
        .Param(QStringLiteral("cd_regiao"), InteiroOuNulo(d.temGrupoEconomico, d.codigoRegiao))
        .Param(QStringLiteral("nm_regiao"), TextoOuNulo(d.temGrupoEconomico, d.nomeRegiao))
        .Param(QStringLiteral("cd_status_cadastro"), d.codigoStatusCadastro)
        .Param(QStringLiteral("dc_token_acesso"), oParametros->GetTokenAcesso())
        .Param(QStringLiteral("dc_token_refresh"), oParametros->GetTokenRefresh())
        .Param(QStringLiteral("id_ultimo_ativo"), true);
    gerenciadorBD.ExecutarSql(q);
    // Every row of tb_confirmando_email is removed, inside the same transaction as the player row.
    gerenciadorBD.ExecutarSql(QStringLiteral("delete from tb_confirmando_email"));
    // Commit is the last step, so it is reached only when every statement above has succeeded.
    transacao.Commit();
}

// Updates an existing row only. With no row of this code the update changes nothing, while the
// other rows have already been unmarked, so no row ends marked.
void TObjSessaoBD::GravarBancoMarcarSincAtivo(int codigoPlayer, int codigoUsuario, const QString& nomeUsuario,
                                              int codigoStatusCadastro, TBDConexao& gerenciadorBD) {
    ExigirCodigoPlayer(codigoPlayer);
    TBDTransacao transacao(gerenciadorBD);
    DesmarcarOutros(gerenciadorBD, codigoPlayer);
    TFDQuery q(QStringLiteral("update tb_player set cd_usuario = :cd_usuario, nm_usuario = :nm_usuario, "
                              "cd_status_cadastro = :cd_status_cadastro,"));
    q.Add(QStringLiteral("dc_token_acesso = :dc_token_acesso, dc_token_refresh = :dc_token_refresh,"));
    q.Add(QStringLiteral("id_ultimo_ativo = :id_ultimo_ativo, dt_ultimo_acesso = datetime('now')"));
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_usuario"), codigoUsuario)
        .Param(QStringLiteral("nm_usuario"), nomeUsuario)
        .Param(QStringLiteral("cd_status_cadastro"), codigoStatusCadastro)
        .Param(QStringLiteral("dc_token_acesso"), oParametros->GetTokenAcesso())
        .Param(QStringLiteral("dc_token_refresh"), oParametros->GetTokenRefresh())
        .Param(QStringLiteral("id_ultimo_ativo"), true)
        .Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(q);
    gerenciadorBD.ExecutarSql(QStringLiteral("delete from tb_confirmando_email"));
    transacao.Commit();
}

// The report is parsed before anything is written, and the row is written before the session
// object is built. A malformed report or a failed write therefore yields no session.
std::unique_ptr<TObjSessao> TObjSessaoBD::CriarOnline(const QString& jsonSessao, TBDConexao& gerenciadorBD) {
    const TDadosPlayerSessao d = LerRelatorioCompleto(jsonSessao);
    TDadosSessao dados = TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, d.codigoPlayer,
                                                   d.codigoUsuario, d.nomeUsuario);
    dados.iCodigoStatusCadastro = d.codigoStatusCadastro;
    GravarBancoMarcarAtivo(d, gerenciadorBD);
    return std::make_unique<TObjSessao>(dados);
}

std::unique_ptr<TObjSessao> TObjSessaoBD::CriarOnlineSinc(const QString& jsonSessao,
                                                          TBDConexao& gerenciadorBD) {
    // In the short report statusCadastro and nomeUsuario sit at the top level, not inside
    // "usuario" as in the full report.
    const QJsonObject o = Objeto(jsonSessao);
    const int codigoUsuario = TJsonUtil::JSONInteger(o, QStringLiteral("cdUsuario"));
    const int codigoPlayer = TJsonUtil::JSONInteger(o, QStringLiteral("cdPlayer"));
    const int statusCadastro = TJsonUtil::JSONInteger(o, QStringLiteral("statusCadastro"));
    const QString nomeUsuario = TJsonUtil::JSONString(o, QStringLiteral("nomeUsuario"));
    TDadosSessao dados =
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, codigoPlayer, codigoUsuario, nomeUsuario);
    dados.iCodigoStatusCadastro = statusCadastro;
    GravarBancoMarcarSincAtivo(codigoPlayer, codigoUsuario, nomeUsuario, statusCadastro, gerenciadorBD);
    return std::make_unique<TObjSessao>(dados);
}

// Codes 0 and an empty user, so this object can never be written back by the writers above.
std::unique_ptr<TObjSessao> TObjSessaoBD::CriarOffLine(TSessaoEnum estado, const QString& mensagem) {
    return std::make_unique<TObjSessao>(TObjSessao::DadosDoEstado(estado, 0, 0, QString(), mensagem));
}

// Only the first row of the select is used.
std::unique_ptr<TObjSessao> TObjSessaoBD::CriarDoBanco(TBDConexao& gerenciadorBD, TSessaoEnum estado) {
    const auto tabela = gerenciadorBD.ObterMMTable(TFDQuery(
        QStringLiteral("select cd_player, cd_usuario, nm_usuario, cd_status_cadastro, dc_token_acesso, "
                       "dc_token_refresh from tb_player where id_ultimo_ativo = 1")));
    // Defaults for the case with no marked row: codes 0 and no tokens restored.
    TDadosSessao dados = TObjSessao::DadosDoEstado(estado, 0, 0, QString());
    if (tabela->RecordCount() > 0) {
        const QString nome = tabela->Valor(0, QStringLiteral("nm_usuario")).AsString();
        dados = TObjSessao::DadosDoEstado(estado, tabela->Valor(0, QStringLiteral("cd_player")).AsInteger(),
                                          tabela->Valor(0, QStringLiteral("cd_usuario")).AsInteger(), nome);
        dados.iCodigoStatusCadastro = tabela->Valor(0, QStringLiteral("cd_status_cadastro")).AsInteger();
        // The stored tokens go back into the settings under the row's login, so that later
        // requests off line carry them.
        TParametrosBD::GravarToken(
            *oParametros, nome, tabela->Valor(0, QStringLiteral("dc_token_acesso")).AsString(),
            tabela->Valor(0, QStringLiteral("dc_token_refresh")).AsString(), gerenciadorBD);
    }
    return std::make_unique<TObjSessao>(dados);
}
