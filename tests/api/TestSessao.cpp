// The alive reports, the version query and the session they make, against the stand-in service.
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include "ApiTeste.h"
#include "MarcaLog.h"
#include "TLoginNegocio.h"
#include "TObjAtividadeExec.h"
#include "TObjSessaoBD.h"
#include "TRequisicaoRest.h"
#include "TSessao.h"
#include "TParametrosBD.h"

namespace {

// Patterns for the two alive endpoints, anchored at the end by "$". They serve as the "padrao" of
// injected rules and also choose between ValidarSessao and ValidarSessaoSinc in the loop.
const QString constAlive = QStringLiteral("registrar-alive/$");
const QString constAliveSinc = QStringLiteral("registrar-alive-sinc/$");

// Builds one rule for Servico().Falha, applied once ("vezes" 1). The body is added only when
// non-empty, so an empty corpo yields a rule without a "corpo" member. "pular" defaults to 0; the
// cases that pass 1 put the rule after a 401 rule on the same pattern.
QJsonObject Status(const QString& padrao, int status, const QJsonObject& corpo = {}, int pular = 0) {
    QJsonObject r{{"padrao", padrao}, {"tipo", "status"}, {"status", status}, {"vezes", 1}, {"pular", pular}};
    if (!corpo.isEmpty())
        r.insert("corpo", corpo);
    return r;
}

// Calls to the token endpoint: each logs its answer as "<status> => <body>".
int Renovacoes(const TMarcaLog& log) {
    // Static, so it is compiled once. It matches only at the start of a message, so "<status> => "
    // text inside a longer line is not counted.
    static const QRegularExpression resposta(QStringLiteral(R"(^\d{3} => )"));
    int n = 0;
    for (const QString& m : log.Mensagens())
        n += resposta.match(m).hasMatch() ? 1 : 0;
    return n;
}

// The activities asked for while it lives.
class TAtividades {
public:
    // DefinirGravador returns the recorder it replaces; keeping it in anterior lets the destructor
    // put it back, so tests that follow see the original recorder. The recorder only stores each
    // request under the mutex.
    TAtividades() {
        anterior = TObjAtividadeExec::DefinirGravador([this](const TPedidoAtividade& p, TBDConexao&) {
            std::lock_guard<std::mutex> trava(mtx);
            pedidos.push_back(p);
        });
    }
    ~TAtividades() { TObjAtividadeExec::DefinirGravador(std::move(anterior)); }
    // Returns a copy taken under the lock, so callers can index the result without holding mtx
    // while the recorder may still be writing.
    std::vector<TPedidoAtividade> Pedidos() {
        std::lock_guard<std::mutex> trava(mtx);
        return pedidos;
    }

private:
    std::mutex mtx;
    std::vector<TPedidoAtividade> pedidos;
    TObjAtividadeExec::TGravador anterior;
};

// Compact serialization, so expected messages match the "<status> => <body>" text built from a
// JSON body.
QString Texto(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One cd_player's rows from tb_player, loaded into a memory table.
std::unique_ptr<TFDMemTable> LinhaPlayer(TBDConexao& bd, int codigoPlayer) {
    return bd.ObterMMTable(TFDQuery(QStringLiteral("select * from tb_player where cd_player = :p"))
                               .Param(QStringLiteral("p"), codigoPlayer));
}

} // namespace

TEST(Sessao, EstadoPorSequenciaDeStatus) {
    TApiTeste api;
    TLogLigado silencio(false, false);
    // recusa carries both members and its expected message is "Token bloqueado", so
    // error_description wins. soMessage has a blank error_description, and the expected "Conta
    // suspensa" shows the message member is used instead.
    const QJsonObject recusa{{"error_description", "Token bloqueado"}, {"message", "outra"}};
    const QJsonObject soMessage{{"error_description", " "}, {"message", "Conta suspensa"}};
    const QJsonObject naoAchou{{"message", "não encontrado"}};
    struct Caso {
        const char* nome;
        std::function<void(const QString& alive)> preparar;
        TSessaoEnum estado;
        QString mensagem; // exact, or a prefix when it ends with "*"
        int renovacoes;
        TRecusaSessao recusa = TRecusaSessao::rsNenhuma;
    };
    const QString pagina = "<html>Entre na rede</html>";
    // Uses "corpoTexto" rather than "corpo", so the body is raw text instead of a JSON object.
    auto paginaEm = [&](const QString& padrao, int status) {
        return QJsonObject{
            {"padrao", padrao}, {"tipo", "status"}, {"status", status}, {"corpoTexto", pagina}, {"vezes", 1}};
    };
    const std::vector<Caso> casos = {
        {"200", [](const QString&) {}, TSessaoEnum::ssOnlineTokenValido, "", 0},
        {"400 error_description", [&](const QString& a) { api.Servico().Falha(Status(a, 400, recusa)); },
         TSessaoEnum::ssOnlineTokenInvalido, "Token bloqueado", 0, TRecusaSessao::rsRelatorio},
        {"400 message", [&](const QString& a) { api.Servico().Falha(Status(a, 400, soMessage)); },
         TSessaoEnum::ssOnlineTokenInvalido, "Conta suspensa", 0, TRecusaSessao::rsRelatorio},
        // Answers that are not the service's own are the network's: off line, never a refusal.
        {"200 com uma página", [&](const QString& a) { api.Servico().Falha(paginaEm(a, 200)); },
         TSessaoEnum::ssOffLineComToken, "200 => " + pagina, 0},
        {"200 com JSON cortado",
         [&](const QString& a) {
             // Truncated JSON under a 200. The expected state is off line, with the raw body in
             // the message.
             api.Servico().Falha({{"padrao", a},
                                  {"tipo", "status"},
                                  {"status", 200},
                                  {"corpoTexto", "{\"cdPlayer\": 1"},
                                  {"vezes", 1}});
         },
         TSessaoEnum::ssOffLineComToken, "200 => {\"cdPlayer\": 1", 0},
        {"400 com uma página", [&](const QString& a) { api.Servico().Falha(paginaEm(a, 400)); },
         TSessaoEnum::ssOffLineComToken, "400 => " + pagina, 0},
        {"renovação respondida com uma página",
         [&](const QString& a) {
             // The alive call gets a 401 and the token endpoint answers with a page. The refresh
             // counts as one logged answer, and its text is wrapped into a transport-style error.
             api.Servico().Falha(Status(a, 401));
             api.Servico().Falha(paginaEm("^/api/token$", 200));
         },
         TSessaoEnum::ssOffLineComToken,
         "REST request failed: resposta do serviço não reconhecida => 200 => " + pagina, 1},
        {"renovação recusada: usuário desativado",
         [&](const QString& a) {
             // An "usuario_inativo" refusal of the refresh gives rsDesativado and an empty
             // message, unlike the plain "invalid_grant" case, which gives rsRenovacao.
             api.Servico().Falha(Status(a, 401));
             api.Servico().Falha(Status("^/api/token$", 400, {{"error", "usuario_inativo"}}));
         },
         TSessaoEnum::ssOnlineTokenInvalido, "", 1, TRecusaSessao::rsDesativado},
        {"401 sem token guardado",
         [&](const QString&) {
             // Only the stored pair is cleared; no rule is added. The expected result is
             // ssOnlineSemToken with no refresh counted.
             TParametrosBD::GravarToken(*oParametros, api.Player().login, "", "", api.BD());
         },
         TSessaoEnum::ssOnlineSemToken, "", 0},
        {"401, renovação, 200", [&](const QString& a) { api.Servico().Falha(Status(a, 401)); },
         TSessaoEnum::ssOnlineTokenValido, "", 1},
        {"401, renovação, 400",
         [&](const QString& a) {
             api.Servico().Falha(Status(a, 401));
             // The second rule on the same pattern carries pular 1, paired with the 401 before it.
             // The retry that follows the refresh gets the 400, so the refusal comes after exactly
             // one renewal.
             api.Servico().Falha(Status(a, 400, recusa, 1));
         },
         TSessaoEnum::ssOnlineTokenInvalido, "Token bloqueado", 1, TRecusaSessao::rsRelatorio},
        {"401, renovação, 404",
         [&](const QString& a) {
             api.Servico().Falha(Status(a, 401));
             api.Servico().Falha(Status(a, 404, naoAchou, 1));
         },
         TSessaoEnum::ssOffLineComToken, "404 => " + Texto(naoAchou), 1},
        {"401, renovação, 401",
         [&](const QString& a) {
             api.Servico().Falha(Status(a, 401));
             // A second 401 after the refresh gives off line with the body in the message, and the
             // renewal count stays at 1, so no second refresh is counted.
             api.Servico().Falha(Status(a, 401, naoAchou, 1));
         },
         TSessaoEnum::ssOffLineComToken, "401 => " + Texto(naoAchou), 1},
        {"401, renovação, 503",
         [&](const QString& a) {
             api.Servico().Falha(Status(a, 401));
             api.Servico().Falha(Status(a, 503, {}, 1));
         },
         TSessaoEnum::ssOffLineComToken, "HTTP/1.1 503 Service Unavailable", 1},
        {"renovação recusada",
         [&](const QString& a) {
             api.Servico().Falha(Status(a, 401));
             api.Servico().Falha(Status("^/api/token$", 400, {{"error", "invalid_grant"}}));
         },
         TSessaoEnum::ssOnlineTokenInvalido, "", 1, TRecusaSessao::rsRenovacao},
        {"renovação com o serviço fora",
         [&](const QString& a) {
             api.Servico().Falha(Status(a, 401));
             // The token endpoint fails with 502. The state is off line with the transport status
             // line, and the expected count here is 0.
             api.Servico().Falha(Status("^/api/token$", 502));
         },
         TSessaoEnum::ssOffLineComToken, "HTTP/1.1 502 Bad Gateway", 0},
        {"503 com token", [&](const QString& a) { api.Servico().Falha(Status(a, 503)); },
         TSessaoEnum::ssOffLineComToken, "HTTP/1.1 503 Service Unavailable", 0},
        {"503 sem token",
         [&](const QString& a) {
             // With the stored pair cleared, a 503 gives ssOffLineSemToken instead of
             // ssOffLineComToken.
             TParametrosBD::GravarToken(*oParametros, api.Player().login, "", "", api.BD());
             api.Servico().Falha(Status(a, 503));
         },
         TSessaoEnum::ssOffLineSemToken, "HTTP/1.1 503 Service Unavailable", 0},
        {"403", [&](const QString& a) { api.Servico().Falha(Status(a, 403, naoAchou)); },
         TSessaoEnum::ssOffLineComToken, "403 => " + Texto(naoAchou), 0},
    };
    // Each case runs once per alive endpoint. LimparFalhas and Entrar before each one drop the
    // previous rules and restore a token pair, so a cleared pair or leftover rule cannot leak into
    // the next case.
    for (const QString& alive : {constAlive, constAliveSinc})
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(c.nome) + " em " + alive.toStdString());
            api.Servico().LimparFalhas();
            api.Entrar();
            c.preparar(alive);
            // Created after Entrar and preparar, so Renovacoes counts only the lines from this
            // validation and not those from Entrar.
            TMarcaLog log;
            TSessao sessao;
            // Starts non-empty, so the isEmpty check proves that a failed validation clears json.
            QString json = "antes";
            const TSessaoEnum estado = alive == constAlive
                                           ? sessao.ValidarSessao(api.Player().login, json, api.BD())
                                           : sessao.ValidarSessaoSinc(api.Player().login, json, api.BD());
            EXPECT_EQ(int(estado), int(c.estado));
            EXPECT_EQ(sessao.ResultadoErro(), c.mensagem);
            EXPECT_EQ(int(sessao.Recusa()), int(c.recusa));
            EXPECT_EQ(Renovacoes(log), c.renovacoes);
            // The body only with a valid token; the cdPlayer of the answer is the service's.
            if (estado == TSessaoEnum::ssOnlineTokenValido)
                EXPECT_TRUE(json.contains(QStringLiteral("\"cdPlayer\":%1").arg(api.CodigoPlayer())));
            else
                EXPECT_TRUE(json.isEmpty());
        }
    // A refused refresh is only in the log.
    api.Servico().LimparFalhas();
    // With only this failure injected, exactly one error line must carry the whole chain down to
    // the invalid_grant exception.
    api.Servico().Falha(Status(constAlive, 401));
    api.Servico().Falha(Status("^/api/token$", 400, {{"error", "invalid_grant"}}));
    TMarcaLog log;
    QString json;
    TSessao().ValidarSessao(api.Player().login, json, api.BD());
    EXPECT_EQ(log.Com("ERRO => TSessao.ValidarSessao => ObterTokenRefresh => REST => ELoginException => "
                      "invalid_grant")
                  .size(),
              1)
        << log.Mensagens().join('\n').toStdString();
}

TEST(Sessao, ServicoParadoDaEstadoOffLineComAMensagemDoTransporte) {
    TApiTeste api;
    TLogLigado silencio(false, false);
    // With the service stopped, only the transport can fail. The result is off line with a token,
    // and the message starts with the request failure text.
    api.Servico().Parar();
    QString json;
    TSessao sessao;
    EXPECT_EQ(int(sessao.ValidarSessao(api.Player().login, json, api.BD())),
              int(TSessaoEnum::ssOffLineComToken));
    EXPECT_TRUE(sessao.ResultadoErro().startsWith("REST request failed: "))
        << sessao.ResultadoErro().toStdString();
}

TEST(Sessao, SincronizarMontaASessaoEGuardaOPlayer) {
    TApiTeste api;
    TLogLigado silencio(false, false);
    // Installed before the first Sincronizar, so the player-started activity is captured instead
    // of going to the usual recorder.
    TAtividades atividades;
    const int p = api.CodigoPlayer();
    TLoginNegocio negocio;

    // Full report after a 401 and a refresh: the new pair is in the row, the row is the active one.
    api.Servico().Falha(Status(constAlive, 401));
    const QString acessoAntes = oParametros->GetTokenAcesso();
    auto s = negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlLogin, api.BD(), true);
    EXPECT_EQ(int(s->EstadoSessao()), int(TSessaoEnum::ssOnlineTokenValido));
    EXPECT_EQ(s->CodigoPlayer(), p);
    EXPECT_EQ(s->CodigoUsuario(), int(api.Player().cdUsuario));
    EXPECT_EQ(s->NomeUsuario(), api.Player().login);
    EXPECT_TRUE(s->MensagemLogin().isEmpty());
    auto linha = LinhaPlayer(api.BD(), p);
    ASSERT_EQ(linha->RecordCount(), 1);
    EXPECT_NE(oParametros->GetTokenAcesso(), acessoAntes);
    EXPECT_EQ(linha->Valor(0, "dc_token_acesso").AsString(), oParametros->GetTokenAcesso());
    EXPECT_EQ(linha->Valor(0, "dc_token_refresh").AsString(), oParametros->GetTokenRefresh());
    // A value of 1 marks this row as the active player.
    EXPECT_EQ(linha->Valor(0, "id_ultimo_ativo").AsInteger(), 1);
    EXPECT_EQ(linha->Valor(0, "cd_usuario").AsInteger(), int(api.Player().cdUsuario));
    // The service's player has neither line of business nor economic group.
    EXPECT_EQ(linha->Valor(0, "id_tem_ramo_atividade").AsInteger(), 0);
    EXPECT_TRUE(linha->Valor(0, "cd_ramo_atividade").IsNull());
    EXPECT_TRUE(linha->Valor(0, "dc_ramo_atividade").IsNull());
    EXPECT_EQ(linha->Valor(0, "id_tem_grupo_economico").AsInteger(), 0);
    EXPECT_TRUE(linha->Valor(0, "nm_regiao").IsNull());
    // The vlLogin call with true requests exactly one activity, taPlayerIniciado, flagged
    // execThread. The vlSincronizacao call with false below must leave the count at 1.
    ASSERT_EQ(atividades.Pedidos().size(), 1u);
    EXPECT_EQ(int(atividades.Pedidos()[0].tipo), int(TTipoAtividade::taPlayerIniciado));
    EXPECT_EQ(atividades.Pedidos()[0].codPlayer, p);
    EXPECT_TRUE(atividades.Pedidos()[0].execThread);

    // Short report of a synchronization run: same session, no activity.
    s = negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlSincronizacao, api.BD(), false);
    EXPECT_EQ(int(s->EstadoSessao()), int(TSessaoEnum::ssOnlineTokenValido));
    EXPECT_EQ(s->CodigoPlayer(), p);
    EXPECT_EQ(atividades.Pedidos().size(), 1u);

    // 503 with a stored token: the session of the marked row, no message; the row's pair is the
    // settings' pair again.
    const QString acessoGuardado = oParametros->GetTokenAcesso();
    // The stored pair is overwritten with "outro"; finding acessoGuardado again after the call
    // shows Sincronizar brought back the earlier pair.
    TParametrosBD::GravarToken(*oParametros, api.Player().login, "outro", "outro", api.BD());
    api.Servico().Falha(Status(constAlive, 503));
    s = negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlLogin, api.BD(), true);
    EXPECT_EQ(int(s->EstadoSessao()), int(TSessaoEnum::ssOffLineComToken));
    EXPECT_EQ(s->CodigoPlayer(), p);
    EXPECT_EQ(s->NomeUsuario(), api.Player().login);
    EXPECT_FALSE(s->SessaoOnline());
    EXPECT_TRUE(s->MensagemLogin().isEmpty());
    EXPECT_EQ(oParametros->GetTokenAcesso(), acessoGuardado);

    // A refusal: codes 0, the service's text.
    api.Servico().Falha(Status(constAlive, 400, {{"error_description", "Player bloqueado"}}));
    s = negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlLogin, api.BD(), true);
    EXPECT_EQ(int(s->EstadoSessao()), int(TSessaoEnum::ssOnlineTokenInvalido));
    EXPECT_EQ(s->CodigoPlayer(), 0);
    EXPECT_TRUE(s->NomeUsuario().isEmpty());
    EXPECT_EQ(s->MensagemLogin(), "Player bloqueado");

    // A token without a marked row (a login whose report never arrived): no player, and the reason.
    api.BD().ExecutarSql(QStringLiteral("update tb_player set id_ultimo_ativo = 0"));
    api.Entrar();
    api.Servico().Falha(Status(constAlive, 503));
    s = negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlLogin, api.BD(), true);
    EXPECT_EQ(int(s->EstadoSessao()), int(TSessaoEnum::ssOffLineComToken));
    EXPECT_EQ(s->CodigoPlayer(), 0);
    EXPECT_EQ(s->MensagemLogin(), "HTTP/1.1 503 Service Unavailable");

    // A short report for a player without a row writes nothing.
    api.BD().ExecutarSql(QStringLiteral("delete from tb_player"));
    s = negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlSincronizacao, api.BD(), false);
    EXPECT_EQ(s->CodigoPlayer(), p);
    EXPECT_EQ(TBancoTeste::Contar(api.BD(), "tb_player"), 0);
}

// Rows of the same login that belong to another player or another user go, with what hangs on
// them; everything else stays, and only the new player keeps the mark.
TEST(Sessao, GravarPlayerApagaLinhasDoMesmoLoginDeOutroPlayerOuUsuario) {
    TBancoTeste banco(10, false, "loja");
    TLogLigado silencio(false, false);
    auto& bd = banco.BD();
    // The table is emptied so only the rows inserted below exist, which makes the expected tuple
    // list exact.
    bd.ExecutarSql(QStringLiteral("delete from tb_player"));
    TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);
    struct Linha {
        int player, usuario;
        const char* nome;
    };
    const std::vector<Linha> linhas = {
        {20, 200, "loja"},  // same login, another player: goes
        {10, 999, "loja"},  // same login and player, another user: goes, and the row is written anew
        {30, 300, "outra"}, // another login: stays
        {40, 100, "outra"}, // the same user under another login and player: stays
    };
    for (const Linha& l : linhas) {
        bd.ExecutarSql(
            TFDQuery(QStringLiteral("insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, "
                                    "id_tem_ramo_atividade, id_tem_grupo_economico, cd_status_cadastro, "
                                    "id_ultimo_ativo) values (:p, :u, :n, 'e', 0, 0, 1, 1)"))
                .Param("p", l.player)
                .Param("u", l.usuario)
                .Param("n", QString::fromUtf8(l.nome)));
        // Each player gets one compilation, so qt_coletaneas shows whether a deleted row took its
        // dependents with it.
        bd.ExecutarSql(
            TFDQuery(QStringLiteral("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, "
                                    "id_status) values (:p, 1, 'c', 1)"))
                .Param("p", l.player));
    }
    // The new player is 10, user 100, login "loja". It collides with player 20 by login and with
    // the old row 10 by user.
    TDadosPlayerSessao d;
    d.codigoPlayer = 10;
    d.codigoUsuario = 100;
    d.nomeUsuario = "loja";
    d.email = "loja@exemplo.com.br";
    d.temGrupoEconomico = true;
    d.codigoGrupoEconomico = 5;
    d.nomeGrupoEconomico = "Grupo";
    d.codigoRegiao = 6;
    d.nomeRegiao = "Sul";
    TObjSessaoBD::GravarBancoMarcarAtivo(d, bd);

    // The subquery counts the compilations left per player next to its row.
    const auto restantes = bd.ObterMMTable(
        TFDQuery(QStringLiteral("select cd_player, cd_usuario, id_ultimo_ativo, (select count(*) from "
                                "tb_coletanea c where c.cd_player = "
                                "p.cd_player) qt_coletaneas from tb_player p order by cd_player")));
    std::vector<std::tuple<int, int, int, int>> obtido;
    for (const TBDLinha& l : *restantes)
        obtido.emplace_back(l["cd_player"].AsInteger(), l["cd_usuario"].AsInteger(),
                            l["id_ultimo_ativo"].AsInteger(), l["qt_coletaneas"].AsInteger());
    // Player 20 and the old row of player 10 went with their compilations; 10 came back empty.
    const std::vector<std::tuple<int, int, int, int>> esperado = {
        {10, 100, 1, 0}, {30, 300, 0, 1}, {40, 100, 0, 1}};
    EXPECT_EQ(obtido, esperado);
    const auto linha = LinhaPlayer(bd, 10);
    EXPECT_EQ(linha->Valor(0, "id_tem_grupo_economico").AsInteger(), 1);
    EXPECT_EQ(linha->Valor(0, "cd_grupo_economico").AsInteger(), 5);
    EXPECT_EQ(linha->Valor(0, "nm_grupo_economico").AsString(), "Grupo");
    EXPECT_EQ(linha->Valor(0, "cd_regiao").AsInteger(), 6);
    EXPECT_EQ(linha->Valor(0, "nm_regiao").AsString(), "Sul");
    EXPECT_EQ(linha->Valor(0, "id_tem_ramo_atividade").AsInteger(), 0);

    // The same player and user again: an update, nothing deleted.
    bd.ExecutarSql(
        QStringLiteral("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, id_status) "
                       "values (10, 1, 'c', 1)"));
    d.nomeEmpresa = "Loja Nova";
    TObjSessaoBD::GravarBancoMarcarAtivo(d, bd);
    EXPECT_EQ(LinhaPlayer(bd, 10)->Valor(0, "nm_empresa").AsString(), "Loja Nova");
    EXPECT_EQ(TBancoTeste::Contar(bd, "tb_coletanea", 10), 1);
    // Even on the update path, the call empties tb_confirmando_email.
    bd.ExecutarSql(QStringLiteral("insert into tb_confirmando_email (nm_usuario, dc_token_acesso, "
                                  "dc_token_refresh) values ('x', 'a', 'r')"));
    TObjSessaoBD::GravarBancoMarcarAtivo(d, bd);
    EXPECT_EQ(TBancoTeste::Contar(bd, "tb_confirmando_email"), 0);
}

TEST(Sessao, RelatorioComMembrosFaltandoOuDeOutroTipoNaoGravaNada) {
    TApiTeste api;
    TLogLigado silencio(false, false);
    const QJsonObject usuario{{"statusCadastro", 1}, {"nomeUsuario", "loja"}, {"email", "e@x"}};
    const QJsonObject bom{{"cdUsuario", 5},
                          {"cdPlayer", 77},
                          {"usuario", usuario},
                          {"nmEmpresa", QJsonValue()},
                          {"dcTelefone", "1"},
                          {"clRamoAtividade", QJsonValue()},
                          {"clGrupoEconomicoRegiao", QJsonValue()}};
    // Copies bom. An undefined value removes the member; any other value replaces it.
    auto com = [&](const QString& membro, const QJsonValue& valor) {
        QJsonObject o = bom;
        if (valor.isUndefined())
            o.remove(membro);
        else
            o.insert(membro, valor);
        return Texto(o);
    };
    struct Caso {
        QString corpo;
        QString mensagem;
    };
    // An empty expected message only requires that some message was thrown, while a non-empty one
    // must match exactly. A cdPlayer of 0 gives constSemCodigoPlayer.
    const std::vector<Caso> casos = {
        {com("cdPlayer", QJsonValue::Undefined), "Campo cdPlayer não encontrado"},
        {com("cdPlayer", "abc"), ""},
        {com("cdPlayer", 0), TObjSessaoBD::constSemCodigoPlayer},
        {com("usuario", "loja"), "Campo usuario não é um JSON Object"},
        {com("usuario", QJsonObject{{"statusCadastro", 1}, {"nomeUsuario", "loja"}, {"email", QJsonValue()}}),
         "Campo email é nulo"},
        {com("clRamoAtividade", QJsonObject{{"cdRamoAtividade", "x"}}), ""},
        {com("clGrupoEconomicoRegiao", 3), ""},
    };
    TLoginNegocio negocio;
    // Each bad body must throw, log the error and leave both the total row count and player 77's
    // count unchanged.
    const int antes = TBancoTeste::Contar(api.BD(), "tb_player");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.corpo.toStdString());
        api.Servico().Falha({{"padrao", constAlive},
                             {"tipo", "status"},
                             {"status", 200},
                             {"corpoTexto", c.corpo},
                             {"vezes", 1}});
        TMarcaLog log;
        QString mensagem;
        try {
            negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlLogin, api.BD(), true);
        } catch (const std::exception& e) {
            mensagem = MensagemExcecao(e);
        }
        EXPECT_FALSE(mensagem.isEmpty());
        if (!c.mensagem.isEmpty()) {
            EXPECT_EQ(mensagem, c.mensagem);
        }
        EXPECT_TRUE(log.Tem("ERRO => TLoginNegocio.Sincronizar => "));
        EXPECT_EQ(TBancoTeste::Contar(api.BD(), "tb_player", 77), 0);
        EXPECT_EQ(TBancoTeste::Contar(api.BD(), "tb_player"), antes);
    }
    // The good body is written.
    api.Servico().Falha(
        {{"padrao", constAlive}, {"tipo", "status"}, {"status", 200}, {"corpo", bom}, {"vezes", 1}});
    EXPECT_EQ(
        negocio.Sincronizar(api.Player().login, TValidacaoLogin::vlLogin, api.BD(), true)->CodigoPlayer(),
        77);
    EXPECT_EQ(LinhaPlayer(api.BD(), 77)->Valor(0, "nm_empresa").AsString(), "");
}

TEST(Sessao, ConsultaDeVersao) {
    TApiTeste api;
    TLogLigado silencio(false, false);
    // The pattern ends at the login, so it matches only the login-specific status path.
    const QString comLogin = "validar-status/" + api.Player().login + "$";
    struct Caso {
        const char* nome;
        QString login;
        QJsonObject regra; // beside padrao and vezes
        TObjStatusSessao esperado;
        QString mensagem; // ResultadoErro
        bool levanta = false;
    };
    // Builds the rule without "padrao" and "vezes"; the loop adds both per case.
    auto status = [](int s, const QJsonObject& corpo = {}) {
        QJsonObject r{{"tipo", "status"}, {"status", s}};
        if (!corpo.isEmpty())
            r.insert("corpo", corpo);
        return r;
    };
    const QJsonObject tudo{
        {"atualizar", true}, {"obrigatorio", true}, {"codigoVersao", 12}, {"codigoVersaoAtual", 9}};
    // Blank members give a default TObjStatusSessao with no error. An empty login goes to
    // verificar-atualizacao. A value of the wrong type, such as "talvez" or 1.5, must throw.
    const std::vector<Caso> casos = {
        {"200 completo", api.Player().login, status(200, tudo), {true, true, 12, 9}, ""},
        {"200 com membros em branco",
         api.Player().login,
         status(200, {{"atualizar", QJsonValue()}, {"codigoVersao", ""}}),
         {},
         ""},
        {"sem login vai para verificar-atualizacao", "", status(200, tudo), {true, true, 12, 9}, ""},
        {"401", api.Player().login, status(401), {}, "Erro no processo de login => 401 no ValidarToken"},
        {"400",
         api.Player().login,
         status(400, {{"message", "Usuário não encontrado"}}),
         {},
         "Usuário não encontrado"},
        {"404", api.Player().login, status(404, {{"m", 1}}), {}, "404 => {\"m\":1}"},
        {"503", api.Player().login, status(503), {}, "HTTP/1.1 503 Service Unavailable"},
        {"booleano que não é", api.Player().login, status(200, {{"atualizar", "talvez"}}), {}, "", true},
        {"inteiro que não é", api.Player().login, status(200, {{"codigoVersao", 1.5}}), {}, "", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        api.Servico().LimparFalhas();
        oParametros->SetLogin(c.login);
        QJsonObject regra = c.regra;
        // The injected pattern follows the path the login selects, so an empty login only matches
        // verificar-atualizacao.
        regra.insert("padrao", c.login.isEmpty() ? QStringLiteral("verificar-atualizacao$") : comLogin);
        regra.insert("vezes", 1);
        api.Servico().Falha(regra);
        TMarcaLog log;
        TSessao sessao;
        // Throwing cases check the two EConvertError log lines and skip the field comparisons.
        if (c.levanta) {
            EXPECT_THROW(sessao.ValidarStatus(api.BD()), Exception);
            EXPECT_TRUE(log.Tem(
                "ERRO => TSessao.ValidarStatus: TObjStatusSessao => v1/ca/usuario/ => EConvertError"));
            EXPECT_TRUE(log.Tem("ERRO => TSessao.ValidarStatus: TObjStatusSessao => EConvertError"));
            continue;
        }
        const auto r = sessao.ValidarStatus(api.BD());
        EXPECT_EQ(r->atualizar, c.esperado.atualizar);
        EXPECT_EQ(r->obrigatorio, c.esperado.obrigatorio);
        EXPECT_EQ(r->codigoVersao, c.esperado.codigoVersao);
        EXPECT_EQ(r->codigoVersaoAtual, c.esperado.codigoVersaoAtual);
        EXPECT_EQ(sessao.ResultadoErro(), c.mensagem);
    }
    // Without injected answers the service itself answers, for a login that needs encoding too.
    api.Servico().LimparFalhas();
    oParametros->SetLogin(api.Player().login);
    TSessao sessao;
    EXPECT_FALSE(sessao.ValidarStatus(api.BD())->atualizar);
    EXPECT_TRUE(sessao.ResultadoErro().isEmpty());
    oParametros->SetLogin("  não existe / ?  ");
    EXPECT_FALSE(sessao.ValidarStatus(api.BD())->atualizar);
    EXPECT_EQ(sessao.ResultadoErro(), "Usuário não encontrado");
}
