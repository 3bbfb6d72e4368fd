// The REST layer against the stand-in service: the status rule, transport failures and time-outs,
// the verbose log, and logins in request paths.
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include "ApiTeste.h"
#include "MarcaLog.h"
#include "TRequisicaoRest.h"

namespace {
// Runs TRequisicaoRest against the simulated service. The tests cover which statuses VerificarErro
// accepts or raises on, how a refused token is renewed once, and how transport failures surface as
// ERESTException. They also cover what the verbose log writes, whether logins with reserved
// characters reach the right player, and whether a per-thread cancellation cuts a slow request.
// Executar wraps one request in a TMarcaLog and returns success, any exception and the count of
// token renewals read from the log. Service failures are queued with Falha before each request.
const QString constMax = QStringLiteral("v1/cl/player/atividade/max");

// Compact form, so the expected text has no spaces or line breaks.
QByteArray Compacto(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Token requests: with verbose off, the token answer is the only "<status> => " line.
int Renovacoes(const TMarcaLog& log) {
    // The regex is static, so the pattern is compiled once for all calls. It matches three digits
    // and " => " at the very start of a line.
    static const QRegularExpression linha(QStringLiteral("^\\d{3} => "));
    int n = 0;
    for (const QString& m : log.Mensagens())
        n += linha.match(m).hasMatch() ? 1 : 0;
    return n;
}

struct TResultado {
    bool sucesso = false;
    QString classe, mensagem; // the exception, when one was raised
    int renovacoes = 0;
};

TResultado Executar(TApiTeste& api, TTipoRequisicao tipo, const QString& recurso, bool executarRaise,
                    bool verificar = true) {
    TResultado r;
    // The log is created before the request, so every line the request logs, token renewals
    // included, is captured. Renewals are counted even when the request threw.
    TMarcaLog log;
    try {
        TRequisicaoRest rest;
        rest.PrepararRequisicao(tipo).SetResource(recurso);
        TRESTResponse& resp = rest.ExecutarRequisicao(true);
        // With verificar false, sucesso is true as soon as ExecutarRequisicao returns, so any
        // exception comes from sending the request.
        r.sucesso = verificar ? rest.VerificarErro(resp, api.BD(), executarRaise) : true;
    } catch (const std::exception& e) {
        r.classe = NomeClasseExcecao(e);
        r.mensagem = MensagemExcecao(e);
    }
    r.renovacoes = Renovacoes(log);
    return r;
}
} // namespace

TEST(RequisicaoRest, RegraDeStatus) {
    TApiTeste api;
    // These are one-shot failures on any path ending in atividade/max. falha sends a JSON body and
    // falhaTexto sends raw text.
    auto falha = [&](int status, const QJsonObject& corpo, int vezes = 1) {
        api.Servico().Falha({{"padrao", "atividade/max$"},
                             {"tipo", "status"},
                             {"status", status},
                             {"corpo", corpo},
                             {"vezes", vezes}});
    };
    auto falhaTexto = [&](int status, const QString& texto) {
        api.Servico().Falha({{"padrao", "atividade/max$"},
                             {"tipo", "status"},
                             {"status", status},
                             {"corpoTexto", texto},
                             {"vezes", 1}});
    };
    // The stored access token is one the service does not know: the first answer is 401.
    auto tokenRecusado = [&] {
        // The refresh token is kept, so that the renewal after the 401 can succeed.
        TParametrosBD::GravarToken(*oParametros, api.Player().login, QStringLiteral("recusado"),
                                   oParametros->GetTokenRefresh(), api.BD());
    };
    const QString sincInexistente = QStringLiteral("v1/ms/sincronizacao/executado/999999");
    const QByteArray naoEncontrada =
        Compacto({{"message", QStringLiteral("Sincronização 999999 não encontrada para o player")}});

    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        TTipoRequisicao tipo;
        QString recurso;
        bool sucesso;     // VerificarErro without raising
        QString mensagem; // with raising (and without, for a 400 with a message); "" = nothing raised
        int renovacoes;
    };
    // The cases show the rule: only 200 and 204 pass, and 201 fails with status => body. A 400
    // gives its message member when that member is non-blank, and otherwise the same status text.
    // A 401 triggers one renewal and the retried answer decides; there is no second renewal after
    // a second 401.
    const std::vector<Caso> casos = {
        {"200", [] {}, TTipoRequisicao::rmGET, constMax, true, "", 0},
        {"204", [&] { falhaTexto(204, ""); }, TTipoRequisicao::rmGET, constMax, true, "", 0},
        {"201",
         [&] {
             falha(201, {{"ok", 1}});
         },
         TTipoRequisicao::rmGET, constMax, false, "201 => {\"ok\":1}", 0},
        {"400 com message",
         [&] {
             falha(400, {{"message", "Campo inválido"}});
         },
         TTipoRequisicao::rmGET, constMax, false, "Campo inválido", 0},
        {"400 sem message",
         [&] {
             falha(400, {{"erro", "x"}});
         },
         TTipoRequisicao::rmGET, constMax, false, "400 => {\"erro\":\"x\"}", 0},
        {"400 message em branco",
         [&] {
             falha(400, {{"message", "  "}});
         },
         TTipoRequisicao::rmGET, constMax, false, "400 => {\"message\":\"  \"}", 0},
        {"401, renovação, 200", tokenRecusado, TTipoRequisicao::rmGET, constMax, true, "", 1},
        {"401, renovação, 401",
         [&] {
             falha(401, {{"message", "recusado"}}, 2);
         },
         TTipoRequisicao::rmGET, constMax, false, "401 => {\"message\":\"recusado\"}", 1},
        {"401, renovação, 404", tokenRecusado, TTipoRequisicao::rmPUT, sincInexistente, false,
         "404 => " + QString::fromUtf8(naoEncontrada), 1},
    };
    for (const Caso& c : casos) {
        for (const bool executarRaise : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (executarRaise ? " com raise" : " sem raise"));
            // Order matters here. Rules from the last run are cleared, a fresh login stores a good
            // token, and only then does preparar overwrite that token or queue a failure.
            api.Servico().LimparFalhas();
            api.Entrar();
            c.preparar();
            const TResultado r = Executar(api, c.tipo, c.recurso, executarRaise);
            // A 400 with a message raises even when VerificarErro is told not to, so those cases
            // expect the exception in both runs.
            const bool raiseSempre = QString::fromUtf8(c.nome).startsWith(QLatin1String("400 com"));
            if ((executarRaise && !c.sucesso) || raiseSempre) {
                EXPECT_EQ(r.classe, QStringLiteral("Exception"));
                EXPECT_EQ(r.mensagem, c.mensagem);
            } else {
                EXPECT_EQ(r.mensagem, QString());
                EXPECT_EQ(r.sucesso, c.sucesso);
            }
            EXPECT_EQ(r.renovacoes, c.renovacoes);
        }
    }
}

TEST(RequisicaoRest, FalhasDeTransporteEServidorLevantamERESTException) {
    TApiTeste api;
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        QString inicio, contem;
    };
    std::unique_ptr<TParametrosTeste> portaFechada;
    std::unique_ptr<TTemposCurl> tempos;
    // The message is checked by a prefix and a fragment. "onnect" and "imed out" match whichever
    // case the transport's wording starts with, and an empty fragment checks only the prefix.
    const std::vector<Caso> casos = {
        {"502 com a linha de status",
         [&] {
             api.Servico().Falha(
                 {{"padrao", "atividade/max$"}, {"tipo", "status"}, {"status", 502}, {"vezes", 1}});
         },
         "HTTP/1.1 502 Bad Gateway", ""},
        {"porta fechada",
         [&] {
             // Sets a base URL on port 1 of the local host, then rereads the session parameters so
             // that the request uses it.
             portaFechada = std::make_unique<TParametrosTeste>(QStringLiteral("http://127.0.0.1:1/api/"));
             TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, api.BD());
         },
         "REST request failed: ", "onnect"},
        {"atraso além do tempo total",
         [&] {
             // With these times, a delay of 4000 ms must end in a time-out.
             tempos = std::make_unique<TTemposCurl>(5000, 1000);
             api.Servico().Falha(
                 {{"padrao", "atividade/max$"}, {"tipo", "atraso"}, {"atrasoMs", 4000}, {"vezes", 1}});
         },
         "REST request failed: ", "imed out"},
        {"corpo cortado",
         [&] {
             api.Servico().Falha(
                 {{"padrao", "atividade/max$"}, {"tipo", "corte"}, {"bytes", 5}, {"vezes", 1}});
         },
         "REST request failed: ", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        c.preparar();
        // VerificarErro is skipped, so the exception comes from sending the request itself.
        const TResultado r = Executar(api, TTipoRequisicao::rmGET, constMax, true, false);
        EXPECT_EQ(r.classe, QStringLiteral("ERESTException"));
        EXPECT_TRUE(r.mensagem.startsWith(c.inicio)) << r.mensagem.toStdString();
        EXPECT_TRUE(r.mensagem.contains(c.contem)) << r.mensagem.toStdString();
        // Both are cleared after each case, so the closed port and the times set for one case do
        // not remain for the next.
        portaFechada.reset();
        tempos.reset();
    }
}

TEST(RequisicaoRest, LogVerboseDaRequisicaoEDaResposta) {
    TApiTeste api(false);
    // chopped(1) drops the last character of the API URL, so base + "/" + resource is the full URL
    // as logged.
    const QString base = api.Servico().UrlApi().chopped(1);
    {
        TLogLigado verbose(false, true);
        TMarcaLog log;
        TRequisicaoRest rest;
        rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(constMax);
        // No token stored: no Authorization header (the service says so), yet the line says TOKEN.
        const TRESTResponse& resp = rest.ExecutarRequisicao(true);
        EXPECT_EQ(resp.StatusCode(), 401);
        EXPECT_EQ(resp.ValorSimples(QStringLiteral("message")),
                  QStringLiteral("Token de acesso não informado"));
        // The 401 line carries only the status, unlike the 200 line below, which adds the body.
        EXPECT_EQ(log.Mensagens(), QStringList({"GET => " + base + "/" + constMax + " => TOKEN", "401"}));

        api.Entrar();
        log.Reiniciar();
        TRequisicaoRest dois;
        TQBRestRequest& req = dois.PrepararRequisicao(TTipoRequisicao::rmPOST);
        req.SetResource(QStringLiteral("v1/ca/usuario/validar-status/") + api.Player().login);
        // The two AddBody calls appear as one logged BODY line.
        req.AddBody(QStringLiteral("{\"versao\":"), TQBRestRequest::constJson);
        req.AddBody(QStringLiteral("\"1.0.0.1\"}"), TQBRestRequest::constJson);
        // Passing false logs SEM TOKEN even after login, where passing true above logged TOKEN.
        const TRESTResponse& r2 = dois.ExecutarRequisicao(false);
        ASSERT_EQ(r2.StatusCode(), 200) << r2.Content().toStdString();
        EXPECT_EQ(log.Mensagens(),
                  QStringList({"POST => " + base + "/v1/ca/usuario/validar-status/loja => SEM TOKEN",
                               "BODY => {\"versao\":\"1.0.0.1\"}", "200 => " + r2.Content()}));
    }
    // With verbose off, a successful request with a valid token logs nothing at all.
    TLogLigado silencio(false, false);
    TMarcaLog log;
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(constMax);
    EXPECT_EQ(rest.ExecutarRequisicao(true).StatusCode(), 200);
    EXPECT_EQ(log.Mensagens(), QStringList());
}

TEST(RequisicaoRest, LoginNoCaminhoVaiCodificado) {
    TApiTeste api(false);
    // Each login holds a character that has a meaning in a URL path or query, or a non-ASCII one.
    // Once encoded, each must reach its own player.
    const QStringList logins = {QStringLiteral("loja central"), QStringLiteral("loja?filial=2"),
                                QStringLiteral("loja#3"), QStringLiteral("rede/loja"),
                                QStringLiteral("açaí 100%")};
    for (const QString& login : logins)
        api.Servico().CriarPlayer(login, QStringLiteral("segredo"));
    auto validar = [&](const QString& login) {
        TRequisicaoRest rest;
        TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPOST);
        // Encoding keeps rede/loja as one path segment instead of adding a level to the path.
        req.SetResource(QStringLiteral("v1/ca/usuario/validar-status/") +
                        TRequisicaoRest::CodificarSegmento(login));
        req.AddBody(QStringLiteral("{\"versao\":\"1.0.0.1\"}"), TQBRestRequest::constJson);
        rest.ExecutarRequisicao(false);
        return rest.VerificarErro(rest.Response(), api.BD(), false);
    };
    for (const QString& login : logins) {
        SCOPED_TRACE(login.toStdString());
        EXPECT_TRUE(validar(login));
        // The password grant carries the same login in a form field.
        EXPECT_NO_THROW(TToken().ObterTokenAcessoNovo(login, QStringLiteral("segredo"), api.BD()));
    }
    // The service does check the name: one it does not know is refused with its message.
    try {
        // rede is a prefix of rede/loja, so its refusal shows the whole encoded login was matched.
        // VerificarErro raises here even with false.
        validar(QStringLiteral("rede"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Usuário não encontrado"));
    }
}

TEST(RequisicaoRest, CancelamentoDaThreadInterrompeARequisicao) {
    TApiTeste api;
    // The service would answer after 8 s; the thread is asked to end at once.
    api.Servico().Falha({{"padrao", "atividade/max$"}, {"tipo", "atraso"}, {"atrasoMs", 8000}, {"vezes", 1}});
    std::atomic<bool> encerrar{false};
    QString mensagem;
    std::thread t([&] {
        // Whether encerrar is set before or after the request starts, the expected result is a
        // failed request, not an answer after 8000 ms.
        TCancelamentoRest cancelamento([&] { return encerrar.load(); });
        try {
            TRequisicaoRest rest;
            rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(constMax);
            rest.ExecutarRequisicao(true);
            mensagem = QStringLiteral("respondida: ") + QString::number(rest.Response().StatusCode());
        } catch (const ERESTException& e) {
            mensagem = e.Message();
        }
    });
    encerrar = true;
    // After join, mensagem, which was written in the thread, can be read here.
    t.join();
    EXPECT_TRUE(mensagem.startsWith(QStringLiteral("REST request failed: "))) << mensagem.toStdString();
    // The cancellation belongs to that thread only.
    EXPECT_FALSE(TCancelamentoRest::Atual());
}
