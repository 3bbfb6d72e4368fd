// The password and refresh grants against the stand-in service, and their refusals.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

#include "ApiTeste.h"
#include "MarcaLog.h"
#include "TRequisicaoRest.h"

namespace {
// Resource used to test whether a token is accepted: a 200 means the service took the bearer
// token, and a 401 means it refused it.
const QString constMax = QStringLiteral("v1/cl/player/atividade/max");

// Calls the service helper directly with the given token and returns only the HTTP status as an
// int, so callers compare plain numbers.
int StatusMax(TApiTeste& api, const QString& token) {
    return int(api.Servico().Api(QStringLiteral("GET"), constMax, token).status);
}
} // namespace

// Covers both grants end to end: the pair is stored, tokens are masked in the log, success and
// refusal get different log levels, and the pair is parked when no player is active.
TEST(Token, ConcessaoPorSenhaERenovacaoGuardamOPar) {
    TApiTeste api(false);
    // Logging is set up with both flags off. The later check relies on this: the token answer must
    // still appear exactly once.
    TLogLigado silencio(false, false);
    // Captures only messages logged from here on. The single-message assertion therefore counts
    // just the password grant below.
    TMarcaLog log;
    TToken().ObterTokenAcessoNovo(api.Player().login, api.Player().senha, api.BD());
    // The first pair is kept so the refresh grant can be shown to replace both tokens rather than
    // keep either.
    const QString acesso = oParametros->GetTokenAcesso(), refresh = oParametros->GetTokenRefresh();
    EXPECT_FALSE(acesso.isEmpty());
    EXPECT_FALSE(refresh.isEmpty());
    EXPECT_EQ(oParametros->GetLogin(), api.Player().login);
    EXPECT_EQ(StatusMax(api, acesso), 200);
    // The answer is logged even with verbose off, without its tokens.
    ASSERT_EQ(log.Mensagens().size(), 1);
    EXPECT_TRUE(log.Mensagens().at(0).startsWith(QStringLiteral("200 => {\"access_token\":\"***\"")))
        << log.Mensagens().at(0).toStdString();
    // A success is no error: the plain level; a refusal keeps the error level.
    const auto nivel = [](const QString& inicio) {
        // Returns the level of the first in-memory entry that starts with the prefix. If none
        // matches it returns tlVerbose, so a missing entry fails both the tlLog and the tlErro
        // expectations instead of passing.
        for (const TLogIndividual& e : oLog->CopiaMemoria())
            if (e.Mensagem().startsWith(inicio))
                return e.TipoLog();
        return TTipoLog::tlVerbose;
    };
    EXPECT_EQ(nivel(QStringLiteral("200 => {\"access_token\"")), TTipoLog::tlLog);
    // The wrong password must raise ELoginException. Its answer is then looked up by the prefix
    // "40"; the earlier success entry starts with "200", so it cannot match.
    EXPECT_THROW(TToken().ObterTokenAcessoNovo(api.Player().login, QStringLiteral("errada"), api.BD()),
                 ELoginException);
    EXPECT_EQ(nivel(QStringLiteral("40")), TTipoLog::tlErro); // 400 or 401, as the service refuses

    // Renews with the stored refresh token for the login. Both tokens must differ from the first
    // pair, and the new access token must be accepted.
    TToken().ObterTokenRefresh(api.Player().login, api.BD());
    EXPECT_NE(oParametros->GetTokenAcesso(), acesso);
    EXPECT_NE(oParametros->GetTokenRefresh(), refresh);
    EXPECT_EQ(StatusMax(api, oParametros->GetTokenAcesso()), 200);

    // Without a player marked active the pair waits in tb_confirmando_email for the session.
    api.BD().ExecutarSql(QStringLiteral("update tb_player set id_ultimo_ativo = 0"));
    TToken().ObterTokenAcessoNovo(api.Player().login, api.Player().senha, api.BD());
    const auto linha = api.BD().ObterMMTable(TFDQuery(
        QStringLiteral("select nm_usuario, dc_token_acesso, dc_token_refresh from tb_confirmando_email")));
    // Exactly one parked row is expected, and it must hold the login and the same pair that
    // oParametros now holds.
    ASSERT_EQ(linha->RecordCount(), 1);
    EXPECT_EQ(linha->Valor(0, QStringLiteral("nm_usuario")).AsString(), api.Player().login);
    EXPECT_EQ(linha->Valor(0, QStringLiteral("dc_token_acesso")).AsString(), oParametros->GetTokenAcesso());
    EXPECT_EQ(linha->Valor(0, QStringLiteral("dc_token_refresh")).AsString(), oParametros->GetTokenRefresh());
}

// Table-driven: each case makes the token endpoint answer once with a chosen status and body. It
// then checks the exception class and message, and whether the stored pair was replaced or left as
// it was.
TEST(Token, RespostasDoServicoDeTokens) {
    TApiTeste api;
    enum Concessao { senha, refresh };
    struct Caso {
        const char* nome;
        Concessao concessao;
        int status;
        QJsonObject corpo;
        QString classe, mensagem;                // "" = no exception
        QString acessoGuardado, refreshGuardado; // after a success
    };
    // Compact JSON of an object, the form that expected messages quote after "400 => ".
    auto corpo = [](const QJsonObject& o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    // Neither field carries usable text (a single space and an empty string). The password case
    // built on it must therefore fall back to the raw "400 => body" message.
    const QJsonObject semDescricao{{"error_description", " "}, {"message", ""}};
    const QJsonObject soDescricao{{"error_description", "Refresh expirado"}};
    // For the password grant, error_description wins over message and message is the fallback. Any
    // other status, or a 200 without access_token, quotes status and body. A 503 surfaces as
    // ERESTException with the status line. The refresh grant reads "error" and otherwise quotes
    // status and body.
    const std::vector<Caso> casos = {
        {"error_description vence message",
         senha,
         400,
         {{"error_description", "Senha errada"}, {"message", "outra"}},
         "ELoginException",
         "Senha errada",
         "",
         ""},
        {"message quando falta error_description",
         senha,
         400,
         {{"message", "Usuário bloqueado"}},
         "ELoginException",
         "Usuário bloqueado",
         "",
         ""},
        {"400 sem texto não é sucesso", senha, 400, semDescricao, "ELoginException",
         "400 => " + corpo(semDescricao), "", ""},
        {"outro status",
         senha,
         403,
         {{"message", "x"}},
         "ELoginException",
         "403 => {\"message\":\"x\"}",
         "",
         ""},
        {"200 sem access_token",
         senha,
         200,
         {{"token_type", "bearer"}},
         "ELoginException",
         "200 => {\"token_type\":\"bearer\"}",
         "",
         ""},
        {"200 sem refresh_token", senha, 200, {{"access_token", "abc"}}, "", "", "abc", ""},
        {"5xx passa como ERESTException",
         senha,
         503,
         {{"message", "fora"}},
         "ERESTException",
         "HTTP/1.1 503 Service Unavailable",
         "",
         ""},
        {"refresh recusado lê error",
         refresh,
         400,
         {{"error", "invalid_grant"}, {"message", "m"}},
         "ELoginException",
         "invalid_grant",
         "",
         ""},
        {"refresh 400 sem error", refresh, 400, soDescricao, "ELoginException",
         "400 => " + corpo(soDescricao), "", ""},
        {"refresh 401",
         refresh,
         401,
         {{"message", "n"}},
         "ELoginException",
         "401 => {\"message\":\"n\"}",
         "",
         ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case clears earlier failure rules and logs in again, so acessoAntes and
        // refreshAntes always hold a working pair.
        api.Servico().LimparFalhas();
        api.Entrar();
        const QString acessoAntes = oParametros->GetTokenAcesso(),
                      refreshAntes = oParametros->GetTokenRefresh();
        // The pattern matches only the token path. The rule answers with the case's status and
        // body, and "vezes" is 1 so it applies once.
        api.Servico().Falha({{"padrao", "^/api/token$"},
                             {"tipo", "status"},
                             {"status", c.status},
                             {"corpo", c.corpo},
                             {"vezes", 1}});
        // Empty class and message stand for "no exception", matching the "" convention in Caso.
        QString classe, mensagem;
        try {
            if (c.concessao == senha)
                TToken().ObterTokenAcessoNovo(api.Player().login, api.Player().senha, api.BD());
            else
                TToken().ObterTokenRefresh(api.Player().login, api.BD());
        } catch (const std::exception& e) {
            // Catching std::exception records any exception type by name instead of letting it
            // escape the loop and hide the remaining cases.
            classe = NomeClasseExcecao(e);
            mensagem = MensagemExcecao(e);
        }
        EXPECT_EQ(classe, c.classe);
        EXPECT_EQ(mensagem, c.mensagem);
        // On success the stored pair must be exactly what the body gave. For example, "200 sem
        // refresh_token" stores "abc" and an empty refresh token. On a refusal, the pair from
        // before the call must stay untouched.
        if (c.classe.isEmpty()) {
            EXPECT_EQ(oParametros->GetTokenAcesso(), c.acessoGuardado);
            EXPECT_EQ(oParametros->GetTokenRefresh(), c.refreshGuardado);
        } else {
            EXPECT_EQ(oParametros->GetTokenAcesso(), acessoAntes);
            EXPECT_EQ(oParametros->GetTokenRefresh(), refreshAntes);
        }
    }
    // A refresh token the service does not know, without injected faults.
    api.Servico().LimparFalhas();
    // Stores a pair whose refresh token "desconhecido" was never issued. The service itself, with
    // no failure rule, must refuse it.
    TParametrosBD::GravarToken(*oParametros, api.Player().login, QStringLiteral("a"),
                               QStringLiteral("desconhecido"), api.BD());
    try {
        TToken().ObterTokenRefresh(api.Player().login, api.BD());
        // Reached only if the refresh returned normally.
        ADD_FAILURE() << "no exception";
    } catch (const ELoginException& e) {
        // Only ELoginException is caught; any other type escapes and fails the test.
        EXPECT_EQ(e.Message(), QStringLiteral("invalid_grant"));
    }
}

TEST(Token, TokenVencidoRenovaUmaVezEARequisicaoPassa) {
    TApiTeste api(false);
    // A short validity at login makes the access token expire quickly.
    api.Servico().ValidadeToken(1);
    api.Entrar();
    const QString vencido = oParametros->GetTokenAcesso();
    // Waits until the service itself refuses the token (no guess about clocks).
    QDeadlineTimer prazo(30000);
    // Polls every 100 ms for up to 30000 ms until the service answers 401 to the old token.
    while (StatusMax(api, vencido) != 401 && !prazo.hasExpired())
        QThread::msleep(100);
    // Stops the test if the service never refused the token within the deadline.
    ASSERT_EQ(StatusMax(api, vencido), 401);
    // Restores a long validity before renewal, so the renewed token stays valid for the rest of
    // the test.
    api.Servico().ValidadeToken(3600);

    TLogLigado silencio(false, false);
    TMarcaLog log;
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(constMax);
    rest.ExecutarRequisicao(true);
    EXPECT_TRUE(rest.VerificarErro(rest.Response(), api.BD(), true));
    EXPECT_EQ(rest.Response().StatusCode(), 200);
    // The token answer is logged exactly once and nothing else is logged. So the client renewed a
    // single time, and the retried GET adds no log line.
    EXPECT_EQ(log.Com(QStringLiteral("200 => {\"access_token\"")).size(), 1);
    EXPECT_EQ(log.Mensagens().size(), 1);
    EXPECT_NE(oParametros->GetTokenAcesso(), vencido);
}
