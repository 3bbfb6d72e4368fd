/*
 * Keeps the player's record in step between the service, the active tb_player row and the settings
 * file. LerBanco loads the row and, once the service's record has reached it, pushes its verbose,
 * log-file and HTTPS switches into oParametros. Sincronizar pulls the record with AtualizarRemoto,
 * writes it with GravarBanco only when IgualAoBanco finds a difference, marks the row as received,
 * and then handles a pending report request. The report generator is a process-wide function
 * behind a mutex, installed through DefinirGeradorRelatorio, and a process-wide atomic remembers
 * an acknowledgement that was started but not finished.
 */
#include "TObjPlayer.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringList>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TParametros.h"
#include "TRequisicaoRest.h"

namespace {
// Renders a switch for the log line only, as "-1" for true and "0" for false.
QString Bool(bool v) {
    return v ? QStringLiteral("-1") : QStringLiteral("0");
}

// The service's value of a setting wins over the current one; each change is logged.
void AplicarRemoto(const QString& nome, bool remoto, bool (TParametros::*ler)(),
                   void (TParametros::*gravar)(bool)) {
    // Goes through member pointers on the global oParametros, so one helper serves all three
    // settings. An unchanged value causes neither a write nor a log line.
    const bool atual = (oParametros->*ler)();
    if (atual == remoto)
        return;
    (oParametros->*gravar)(remoto);
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjPlayer.LerBanco => ") + nome,
                    {Bool(atual), Bool(remoto)});
}
} // namespace

// Only the row with id_ultimo_ativo = 1 is read. With no such row, doServico stays true and the
// fields keep their current values, which are then pushed to the settings; on a fresh object the
// header defaults switch all three off.
void TObjPlayer::LerBanco(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "select cd_player, cd_usuario, nm_usuario, dc_email, nm_empresa, nm_telefone, id_tem_ramo_atividade, "
        "cd_ramo_atividade, dc_ramo_atividade, id_tem_grupo_economico, cd_grupo_economico, "
        "nm_grupo_economico, "
        "cd_regiao, nm_regiao, cd_status_cadastro, id_bloqueado, id_enviar_relatorio, id_verbose, "
        "id_log_arquivo, "
        "id_usar_https, id_registro_servico from tb_player where id_ultimo_ativo = 1"));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    bool doServico = true;
    if (tabela->RecordCount() > 0) {
        const TBDLinha l = tabela->Linha(0);
        // The switches of a row the service's record never reached are the schema's defaults, not
        // the service's word: the settings file's choice stands until the record comes (a first
        // start would otherwise write nothing to its log file until its first synchronization).
        doServico = l["id_registro_servico"].AsBoolean();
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
    // Reached with a row whose id_registro_servico is false; the settings file keeps its own
    // values.
    if (!doServico)
        return;
    AplicarRemoto(QStringLiteral("LogVerbose"), IdVerbose, &TParametros::LerLogVerbose,
                  &TParametros::GravarLogVerbose);
    AplicarRemoto(QStringLiteral("LogArquivo"), IdLogArquivo, &TParametros::LerLogArquivo,
                  &TParametros::GravarLogArquivo);
    AplicarRemoto(QStringLiteral("UsarHTTPS"), IdUsarHttps, &TParametros::LerUsarHTTPS,
                  &TParametros::GravarUsarHTTPS);
}

namespace {
// The columns GravarBanco writes, with their values: one list for the update and the comparison.
// Without a line of business or an economic group their columns are NULL.
std::vector<std::pair<QString, TBDValor>> Colunas(const TObjPlayer& p) {
    // Eighteen entries, one per col or opcional call below; nm_usuario is not among them, and
    // cd_player is only the key.
    std::vector<std::pair<QString, TBDValor>> c;
    c.reserve(18);
    auto col = [&c](const char* nome, TBDValor valor) {
        c.emplace_back(QString::fromLatin1(nome), std::move(valor));
    };
    // Writes NULL when the flag is false, so the -1 codes and empty names left by AtualizarRemoto
    // never reach the row. Every entry is added whatever the flag, which keeps each column's
    // position fixed for IgualAoBanco.
    auto opcional = [&col](bool existe, const char* nome, const TBDValor& valor) {
        if (existe)
            col(nome, valor);
        else
            col(nome, TBDValor::Nulo());
    };
    const bool ramo = p.IdTemRamoAtividade;
    const bool grupo = p.IdTemGrupoEconomico;
    col("cd_usuario", p.codUsuario);
    col("dc_email", p.sEmailUsuario);
    col("nm_empresa", p.nmEmpresa);
    col("nm_telefone", p.nmTelefone);
    col("id_tem_ramo_atividade", ramo);
    opcional(ramo, "cd_ramo_atividade", p.codRamoAtividade);
    opcional(ramo, "dc_ramo_atividade", p.nmRamoAtividade);
    col("id_tem_grupo_economico", grupo);
    opcional(grupo, "cd_grupo_economico", p.codGrupoEconomico);
    opcional(grupo, "nm_grupo_economico", p.nmGrupoEconomico);
    opcional(grupo, "cd_regiao", p.codGrupoEconomicoRegiao);
    opcional(grupo, "nm_regiao", p.nmGrupoEconomicoRegiao);
    col("cd_status_cadastro", p.codStatusCadastro);
    col("id_bloqueado", p.IdTravado);
    col("id_verbose", p.IdVerbose);
    col("id_log_arquivo", p.IdLogArquivo);
    col("id_usar_https", p.IdUsarHttps);
    col("id_enviar_relatorio", p.IdEnviarRelatorio);
    return c;
}

// A text member that may be null (null: empty text).
QString TextoOuVazio(const QJsonObject& o, const QString& nome) {
    return TJsonUtil::JSONEhNulo(o, nome) ? QString() : TJsonUtil::JSONString(o, nome);
}

// Function-local statics are created on first use, and C++ makes that initialization thread-safe.
// Every TObjPlayer shares this generator, guarded by TravaGerador.
TObjPlayer::TGeradorRelatorio& GeradorRelatorio() {
    static TObjPlayer::TGeradorRelatorio gerador;
    return gerador;
}
std::mutex& TravaGerador() {
    static std::mutex trava;
    return trava;
}
// The player whose requested report was sent but not yet acknowledged (0: none).
std::atomic<int>& ConfirmacaoDevida() {
    // Holds a player code from just before the acknowledgement's PUT until its row update
    // succeeds. If either step throws, the code stays here and the next VerificarEnviarRelatorio
    // retries only the acknowledgement.
    static std::atomic<int> codigo{0};
    return codigo;
}
} // namespace

// Builds, for example, "update tb_player set cd_usuario = :cd_usuario, ..., id_enviar_relatorio =
// :id_enviar_relatorio where cd_player = :cd_player". When no row has that code, nothing is
// updated.
void TObjPlayer::GravarBanco(TBDConexao& gerenciadorBD) {
    const auto colunas = Colunas(*this);
    QStringList atribuicoes;
    for (const auto& [nome, valor] : colunas)
        atribuicoes << nome + QStringLiteral(" = :") + nome;
    TFDQuery q(QStringLiteral("update tb_player set ") + atribuicoes.join(QStringLiteral(", ")));
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    for (const auto& [nome, valor] : colunas)
        q.Param(nome, valor);
    q.Param(QStringLiteral("cd_player"), codPlayer);
    gerenciadorBD.ExecutarSql(q);
}

// Selects the same columns in the same order that Colunas lists, so column i of the result pairs
// with entry i of the vector.
bool TObjPlayer::IgualAoBanco(TBDConexao& gerenciadorBD) const {
    const auto colunas = Colunas(*this);
    QStringList nomes;
    for (const auto& c : colunas)
        nomes << c.first;
    TFDQuery q(QStringLiteral("select ") + nomes.join(QStringLiteral(", ")) +
               QStringLiteral(" from tb_player where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), codPlayer);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->IsEmpty())
        return true; // no row: GravarBanco would change nothing either
    // A single differing column, including a NULL against a value, is enough to make Sincronizar
    // write.
    for (int i = 0; i < int(colunas.size()); ++i)
        if (!(tabela->Valor(0, i) == colunas[size_t(i)].second))
            return false;
    return true;
}

void TObjPlayer::AtualizarRemoto(TBDConexao& gerenciadorBD) {
    // This code is used both in the resource path and to check the cdPlayer that comes back.
    const int codigo = CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjPlayer.AtualizarRemoto"));
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/cl/player/") + QString::number(codigo));
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    const QJsonDocument& doc = rest.Response().Json();
    if (!doc.isObject())
        throw Exception(QStringLiteral("TObjPlayer.AtualizarRemoto => resposta não é um objeto JSON"));
    const QJsonObject o = doc.object();

    // Read into a copy first: a bad member leaves this object as it was.
    TObjPlayer lido(*this);
    lido.codUsuario = TJsonUtil::JSONInteger(o, QStringLiteral("cdUsuario"));
    lido.codPlayer = TJsonUtil::JSONInteger(o, QStringLiteral("cdPlayer"));
    // Checked right after the code is read. A throw here, or from any later reader, discards lido
    // and leaves this object untouched.
    if (lido.codPlayer != codigo)
        throw Exception(
            QStringLiteral("TObjPlayer.AtualizarRemoto => registro de outro player: %1 (sessão %2)")
                .arg(lido.codPlayer)
                .arg(codigo));
    lido.nmEmpresa = TextoOuVazio(o, QStringLiteral("nmEmpresa"));
    lido.nmTelefone = TextoOuVazio(o, QStringLiteral("dcTelefone"));
    lido.IdTravado = TJsonUtil::JSONBoolean(o, QStringLiteral("idTravado"));
    lido.IdEnviarRelatorio = TJsonUtil::JSONBoolean(o, QStringLiteral("idEnviarRelatorio"));
    lido.IdVerbose = TJsonUtil::JSONBoolean(o, QStringLiteral("idVerbose"));
    lido.IdLogArquivo = TJsonUtil::JSONBoolean(o, QStringLiteral("idLogArquivo"));
    lido.IdUsarHttps = TJsonUtil::JSONBoolean(o, QStringLiteral("idUsarHttps"));
    const QJsonObject usuario = TJsonUtil::JSONObject(o, QStringLiteral("usuario"));
    lido.sEmailUsuario = TJsonUtil::JSONString(usuario, QStringLiteral("email"));
    lido.nmUsuario = TJsonUtil::JSONString(usuario, QStringLiteral("nomeUsuario"));
    lido.codStatusCadastro = TJsonUtil::JSONInteger(usuario, QStringLiteral("statusCadastro"));

    // A null group resets the fields to the header defaults: -1 codes and empty names.
    if (TJsonUtil::JSONEhNulo(o, QStringLiteral("clRamoAtividade"))) {
        lido.IdTemRamoAtividade = false;
        lido.codRamoAtividade = -1;
        lido.nmRamoAtividade.clear();
    } else {
        const QJsonObject ramo = TJsonUtil::JSONObject(o, QStringLiteral("clRamoAtividade"));
        lido.codRamoAtividade = TJsonUtil::JSONInteger(ramo, QStringLiteral("cdRamoAtividade"));
        lido.nmRamoAtividade = TJsonUtil::JSONString(ramo, QStringLiteral("nmRamoAtividade"));
        lido.IdTemRamoAtividade = true;
    }
    if (TJsonUtil::JSONEhNulo(o, QStringLiteral("clGrupoEconomicoRegiao"))) {
        lido.IdTemGrupoEconomico = false;
        lido.codGrupoEconomico = -1;
        lido.codGrupoEconomicoRegiao = -1;
        lido.nmGrupoEconomico.clear();
        lido.nmGrupoEconomicoRegiao.clear();
    } else {
        // The codes and the region name come from the region object, and the group's name from the
        // clGrupoEconomico object nested inside it.
        const QJsonObject regiao = TJsonUtil::JSONObject(o, QStringLiteral("clGrupoEconomicoRegiao"));
        lido.codGrupoEconomico = TJsonUtil::JSONInteger(regiao, QStringLiteral("cdGrupoEconomico"));
        lido.codGrupoEconomicoRegiao = TJsonUtil::JSONInteger(regiao, QStringLiteral("cdRegiao"));
        lido.nmGrupoEconomicoRegiao = TJsonUtil::JSONString(regiao, QStringLiteral("nmRegiao"));
        const QJsonObject grupo = TJsonUtil::JSONObject(regiao, QStringLiteral("clGrupoEconomico"));
        lido.nmGrupoEconomico = TJsonUtil::JSONString(grupo, QStringLiteral("nmGrupoEconomico"));
        lido.IdTemGrupoEconomico = true;
    }
    *this = lido;
}

void TObjPlayer::VerificarEnviarRelatorio(TBDConexao& gerenciadorBD) {
    // Only the flag and codPlayer are read on this path, which lets RetomarPedidoRelatorio call it
    // on a nearly empty object.
    if (!IdEnviarRelatorio)
        return;
    // The report went out but the service did not hear of it: only the acknowledgement is owed.
    if (ConfirmacaoDevida().load() == codPlayer) {
        try {
            ConfirmarRelatorioEnviado(codPlayer, gerenciadorBD);
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TObjPlayer.VerificarEnviarRelatorio => confirmação"));
        }
        return;
    }
    // The function is copied under the lock and called outside it, so a slow generator blocks
    // neither DefinirGeradorRelatorio nor other callers.
    TGeradorRelatorio gerador;
    {
        QMutexLocker trava(&TravaGerador());
        gerador = GeradorRelatorio();
    }
    if (!gerador) {
        // Nothing was sent: the request stays, on the service and here, for a later run.
        oLog->GravarLog(
            TTipoLog::tlErro,
            QStringLiteral("TObjPlayer.VerificarEnviarRelatorio => relatório de suporte indisponível"));
        return;
    }
    // The code is captured by value because the callback runs later, on the report's thread,
    // possibly after this object is gone.
    const int codigo = codPlayer;
    // False means a remotely requested report is already running. The row keeps its flag, so a
    // later run asks again.
    if (!gerador(QStringLiteral("Envio de Relatório Solicitado remotamente"), true,
                 [codigo](TBDConexao& bd) { ConfirmarRelatorioEnviado(codigo, bd); }))
        oLog->GravarLog(
            TTipoLog::tlLog,
            QStringLiteral("TObjPlayer.VerificarEnviarRelatorio => relatório pedido já em andamento"));
}

void TObjPlayer::ConfirmarRelatorioEnviado(int codigoPlayer, TBDConexao& gerenciadorBD) {
    // Stored before the request so that a failed PUT or update leaves the acknowledgement marked
    // as owed.
    ConfirmacaoDevida().store(codigoPlayer);
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPUT)
        .SetResource(QStringLiteral("v1/cl/player/relatorio-enviado"));
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    // Runs only after the PUT succeeded. If the PUT throws, the row keeps id_enviar_relatorio = 1.
    TFDQuery q(QStringLiteral("update tb_player set id_enviar_relatorio = 0 where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(q);
    int esperado = codigoPlayer;
    // Clears the mark only if it still holds this player's code, so another code stored in the
    // meantime is kept.
    ConfirmacaoDevida().compare_exchange_strong(esperado, 0);
    oLog->GravarLog(TTipoLog::tlLog,
                    QStringLiteral("TObjPlayer.ConfirmarRelatorioEnviado => relatorio-enviado"));
}

// Returns without doing anything when there is no shared session or its player code is zero or
// negative.
void TObjPlayer::RetomarPedidoRelatorio(TBDConexao& gerenciadorBD) {
    const auto sessao = objSessaoCompartilhada();
    if (!sessao || sessao->CodigoPlayer() <= 0)
        return;
    TFDQuery q(QStringLiteral("select id_enviar_relatorio from tb_player where cd_player = :cd_player and "
                              "id_ultimo_ativo = 1"));
    q.Param(QStringLiteral("cd_player"), sessao->CodigoPlayer());
    // The run goes on whatever happens here: the report is not one of its steps.
    try {
        // Only a set flag in the active row of the session's player continues.
        if (!gerenciadorBD.ObterValor(q).AsBoolean())
            return;
        // A minimal object with just the code and the flag is enough for VerificarEnviarRelatorio.
        TObjPlayer p;
        p.codPlayer = sessao->CodigoPlayer();
        p.IdEnviarRelatorio = true;
        p.VerificarEnviarRelatorio(gerenciadorBD);
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TObjPlayer.RetomarPedidoRelatorio"));
    }
}

void TObjPlayer::Sincronizar(TBDConexao& gerenciadorBD) {
    // A throw here stops the whole step before anything is written.
    AtualizarRemoto(gerenciadorBD);
    if (!IgualAoBanco(gerenciadorBD))
        GravarBanco(gerenciadorBD);
    // The marking comes after the write, so LerBanco trusts the row's switches only once the
    // service's values are in it. The "= 0" condition makes repeated runs write nothing.
    TFDQuery recebido(QStringLiteral("update tb_player set id_registro_servico = 1 where cd_player = "
                                     ":cd_player and id_registro_servico = 0"));
    gerenciadorBD.ExecutarSql(recebido.Param(QStringLiteral("cd_player"), codPlayer));
    // Comes last, so the flag it reads is the one just pulled from the service.
    VerificarEnviarRelatorio(gerenciadorBD);
}

// Swaps under the same lock used for the copy in VerificarEnviarRelatorio and returns the previous
// generator. Installing an empty function makes a later request be logged as an error.
TObjPlayer::TGeradorRelatorio TObjPlayer::DefinirGeradorRelatorio(TGeradorRelatorio gerador) {
    QMutexLocker trava(&TravaGerador());
    std::swap(GeradorRelatorio(), gerador);
    return gerador;
}
