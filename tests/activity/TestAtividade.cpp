// Recording activities and sending them to the stand-in service.
#include <functional>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "ApiTeste.h"
#include "MarcaLog.h"
#include "TFalhaRecorrente.h"
#include "TGravadorAtividade.h"
#include "TObjAtividade.h"
#include "TObjAtividadeExec.h"
#include "TObjAtividadeSync.h"
#include "TRequisicaoRest.h"

namespace {
// The service with one player logged in, and the real recorder installed.
class Atividades : public ::testing::Test {
protected:
    // ReiniciarFalhasRecorrentes is called before each test, and again before each case of the
    // failure test.
    void SetUp() override { ReiniciarFalhasRecorrentes(); }
    // Every test ends by waiting up to 60 s for the recorder's sends and fails if they have not
    // finished.
    void TearDown() override { EXPECT_TRUE(gravador.AguardarEnvios(60000)); }

    // Picks the Registrar overload by the count of codes. Zero, one and two codes have their own
    // overloads, and three or more pass only the first three, so {10, 20, 30} reaches the
    // three-code overload.
    void Registrar(TTipoAtividade tipo, std::vector<int> codigos, bool execThread) {
        switch (codigos.size()) {
        case 0:
            TObjAtividadeExec::Registrar(api.CodigoPlayer(), tipo, api.BD(), execThread);
            break;
        case 1:
            TObjAtividadeExec::Registrar(api.CodigoPlayer(), tipo, codigos[0], api.BD(), execThread);
            break;
        case 2:
            TObjAtividadeExec::Registrar(api.CodigoPlayer(), tipo, codigos[0], codigos[1], api.BD(),
                                         execThread);
            break;
        default:
            TObjAtividadeExec::Registrar(api.CodigoPlayer(), tipo, codigos[0], codigos[1], codigos[2],
                                         api.BD(), execThread);
        }
    }
    // Offline with a token: the tests rely on this state so that Registrar records without
    // sending. Conectar puts the player back online.
    void Desconectar() {
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
            TSessaoEnum::ssOffLineComToken, api.CodigoPlayer(), 0, api.Player().login)));
    }
    void Conectar() {
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
            TSessaoEnum::ssOnlineTokenValido, api.CodigoPlayer(), 0, api.Player().login)));
    }
    // Local rows: "numero:sincronizado".
    QStringList Locais() {
        // Ordered by number, so the comparisons are order-sensitive. For example, provisional rows
        // -2 and -1 come before positive numbers.
        TFDQuery q(
            QStringLiteral("select cd_atividade, id_sincronizado from tb_atividade where cd_player = :p "
                           "order by cd_atividade"));
        q.Param(QStringLiteral("p"), api.CodigoPlayer());
        QStringList r;
        const auto tabela = api.BD().ObterMMTable(q);
        for (const TBDLinha& l : *tabela)
            r << l["cd_atividade"].AsString() + ":" + l["id_sincronizado"].AsString();
        return r;
    }
    // Reads the activities held by the test service, in the order its report gives them.
    QJsonArray Remotas() { return api.Relatorio().value(QStringLiteral("atividades")).toArray(); }
    QList<int> NumerosRemotos() {
        QList<int> r;
        for (const QJsonValue& v : Remotas())
            r << v.toObject().value(QStringLiteral("cd_atividade")).toInt();
        return r;
    }
    void FalhaStatus(const QString& padrao, int status, const QJsonObject& corpo = {}, int vezes = -1) {
        QJsonObject regra{{"padrao", padrao}, {"tipo", "status"}, {"status", status}, {"vezes", vezes}};
        // The body is added only when one is given, so the default rule carries no body.
        if (!corpo.isEmpty())
            regra.insert(QStringLiteral("corpo"), corpo);
        api.Servico().Falha(regra);
    }

    TApiTeste api;
    TGravadorAtividade gravador;
};

// The patterns end in $, so constPost matches the single send but neither atividade/varios nor
// atividade/max.
const QString constPost = QStringLiteral("atividade$");
const QString constLote = QStringLiteral("atividade/varios$");
const QString constMax = QStringLiteral("atividade/max$");
} // namespace

TEST_F(Atividades, NumeracaoContinuaAMaiorDoServico) {
    // The first activity on a fresh database follows the service's highest number; 404 counts as none.
    const TRespostaHttp r = api.Servico().Api(
        QStringLiteral("POST"), QStringLiteral("v1/cl/player/atividade"), oParametros->GetTokenAcesso(),
        R"({"CdAtividade":130,"CdTipoAtividade":1,"DtExecucao":"2024-01-31T10:00:00.000"})");
    // The service already holds number 130 for this player, so the first local activity must
    // become 131.
    ASSERT_EQ(r.status, 200) << r.corpo.toStdString();
    Registrar(TTipoAtividade::taPlayerIniciado, {}, true);
    Registrar(TTipoAtividade::taMusicaTocada, {10, 20, 30}, true);
    ASSERT_TRUE(gravador.AguardarEnvios(60000));
    // Both activities are numbered 131 and 132 and marked sent (":1") once AguardarEnvios returns.
    EXPECT_EQ(Locais(), QStringList({"131:1", "132:1"}));
    // The service holds 130, sent directly, followed by the two from the recorder.
    EXPECT_EQ(NumerosRemotos(), QList<int>({130, 131, 132}));
    Registrar(TTipoAtividade::taProximaMusica, {}, true);
    ASSERT_TRUE(gravador.AguardarEnvios(60000));
    // The next activity continues at 133.
    EXPECT_EQ(Locais(), QStringList({"131:1", "132:1", "133:1"}));

    // Another player on the same database, the service answering 404 to the question.
    const int outro = api.CodigoPlayer() + 1;
    TBancoTeste::InserirPlayer(api.BD(), outro, QStringLiteral("outra"), false);
    // The question for the highest number answers 404, which counts as no activity on the service,
    // and offline nothing is sent.
    FalhaStatus(constMax, 404);
    Desconectar();
    TObjAtividadeExec::Registrar(outro, TTipoAtividade::taLogin, api.BD(), true);
    TObjAtividadeExec::Registrar(outro, TTipoAtividade::taLogout, api.BD(), true);
    // Numbering is per player. The other player's two provisional rows become 1 and 2, not 134 and
    // 135, and the call returns 2.
    EXPECT_EQ(TObjAtividade::NumerarProvisorias(outro, api.BD()), 2);
    TFDQuery q(QStringLiteral("select group_concat(cd_atividade) from tb_atividade where cd_player = :p"));
    q.Param(QStringLiteral("p"), outro);
    EXPECT_EQ(api.BD().ObterValor(q).AsString(), QStringLiteral("1,2"));
}

TEST_F(Atividades, EnvioUnicoLigadoEDesligado) {
    TLogLigado verbose(false, true);
    TMarcaLog log;
    // On line, on the caller's thread: sent before Registrar returns.
    Registrar(TTipoAtividade::taLogout, {}, false);
    // Sent before Registrar returns, so the row is already "1:1" with no wait.
    EXPECT_EQ(Locais(), QStringList({"1:1"}));
    EXPECT_EQ(NumerosRemotos(), QList<int>({1}));
    // Exactly one Registrar line is written for the one send.
    EXPECT_EQ(log.Com(QStringLiteral("TObjAtividadeExec.Registrar")),
              QStringList({"TObjAtividadeExec.Registrar [2;0;]"}));
    // Off line: recorded, nothing sent, no thread; the next batch sends it.
    Desconectar();
    log.Reiniciar();
    Registrar(TTipoAtividade::taSpotTocado, {5, 6}, true);
    // With execThread true but offline, no send is started, so the wait ends at once with success.
    EXPECT_TRUE(gravador.AguardarEnvios(60000));
    EXPECT_EQ(Locais(), QStringList({"1:1", "2:0"}));
    // No "POST => " line shows nothing went to the network.
    EXPECT_FALSE(log.Tem(QStringLiteral("POST => ")));
    // The batch sends only the pending row 2. Row 1, already sent, is not sent again, so the
    // service lists 1 and 2 once each.
    TObjAtividadeSync::EnviarAtividadesLote(api.CodigoPlayer(), api.BD());
    EXPECT_EQ(Locais(), QStringList({"1:1", "2:1"}));
    EXPECT_EQ(NumerosRemotos(), QList<int>({1, 2}));
}

TEST_F(Atividades, LotesDeCinquentaGuardadosComoForamRegistrados) {
    Desconectar();
    // 120 activities: types cycle through 1 to 27, and each has 0 to 3 codes (i % 4). For example,
    // i = 7 gives type 8 with codes 70, 71 and 72, so missing codes of every count are covered.
    for (int i = 0; i < 120; ++i) {
        std::vector<int> codigos;
        for (int c = 0; c < i % 4; ++c)
            codigos.push_back(i * 10 + c);
        Registrar(TTipoAtividade(1 + i % 27), codigos, true);
    }
    // Verbose logging starts only after registering, so the BODY lines seen belong to the batch
    // alone.
    TLogLigado verbose(false, true);
    TMarcaLog log;
    TObjAtividadeSync::EnviarAtividadesLote(api.CodigoPlayer(), api.BD());

    QList<int> tamanhos;
    for (const QString& corpo : log.Com(QStringLiteral("BODY => ")))
        tamanhos << int(QJsonDocument::fromJson(corpo.mid(8).toUtf8()).array().size());
    // 120 activities go out as 50 + 50 + 20.
    EXPECT_EQ(tamanhos, QList<int>({50, 50, 20}));
    EXPECT_EQ(api.Banco().Contar(QStringLiteral("tb_lote_atividade_sincronizaca")), 20);
    // A row counts as pending when either mark is missing, and none may remain.
    TFDQuery pendentes(QStringLiteral("select count(*) from tb_atividade where cd_player = :p and "
                                      "(id_sincronizado = 0 or dt_sincronizacao is null)"));
    pendentes.Param(QStringLiteral("p"), api.CodigoPlayer());
    EXPECT_EQ(api.BD().ObterValor(pendentes).AsInteger(), 0);

    // What the service holds is what was recorded, member by member.
    TFDQuery q(
        QStringLiteral("select cd_atividade, cd_tipo_atividade, cd_codigo_1, cd_codigo_2, cd_codigo_3, "
                       "dt_execucao from tb_atividade where cd_player = :p order by cd_atividade"));
    q.Param(QStringLiteral("p"), api.CodigoPlayer());
    const auto locais = api.BD().ObterMMTable(q);
    const QJsonArray remotas = Remotas();
    ASSERT_EQ(remotas.size(), locais->RecordCount());
    ASSERT_EQ(remotas.size(), 120);
    // Both lists are in number order, so element i pairs with row i, and the numbers run from 1 to
    // 120.
    for (int i = 0; i < locais->RecordCount(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject r = remotas.at(i).toObject();
        EXPECT_EQ(r.value("cd_atividade").toInt(), i + 1);
        for (const char* coluna :
             {"cd_atividade", "cd_tipo_atividade", "cd_codigo_1", "cd_codigo_2", "cd_codigo_3"}) {
            const TBDValor& local = locais->Valor(i, QString::fromLatin1(coluna));
            // A missing local code must arrive as JSON null, not as 0.
            if (local.IsNull()) {
                EXPECT_TRUE(r.value(QLatin1String(coluna)).isNull()) << coluna;
            } else {
                EXPECT_EQ(r.value(QLatin1String(coluna)).toInt(), local.AsInteger()) << coluna;
            }
        }
        // The local text has a space where the service's date has a T, so the space is swapped
        // before comparing.
        EXPECT_EQ(r.value("dt_execucao").toString(), locais->Valor(i, QStringLiteral("dt_execucao"))
                                                         .AsString()
                                                         .replace(QLatin1Char(' '), QLatin1Char('T')));
    }
}

TEST_F(Atividades, EnvioQueFalhaDeixaAsAtividadesPendentes) {
    TLogLigado verbose(false, true);
    struct Caso {
        const char* nome;
        std::function<void()> falha;
        bool lote;
        QString classe, mensagem; // of the batch's exception ("" = none)
        QString log;              // a line that must have been written
        // How many batch POST lines the log must show.
        int postsDeLote;
    };
    // A single send that fails raises nothing out of Registrar and logs the error. A failed batch
    // raises from EnviarAtividadesLote.
    const std::vector<Caso> casos = {
        {"envio único com 500", [&] { FalhaStatus(constPost, 500); }, false, "", "",
         "ERRO => TObjAtividadeSync.EnviarAtividade => ERESTException => HTTP/1.1 500 Internal Server Error",
         0},
        {"envio único com 403", [&] { FalhaStatus(constPost, 403); }, false, "", "", "403", 0},
        {"lote com 500", [&] { FalhaStatus(constLote, 500); }, true, "ERESTException",
         "HTTP/1.1 500 Internal Server Error", "", 1},
        {"lote recusado com message",
         [&] {
             // A 400 with a message becomes a plain Exception carrying the service's text.
             FalhaStatus(constLote, 400, {{"message", "Lote inválido"}});
         },
         true, "Exception", "Lote inválido", "", 1},
        {"lote nem aceito nem recusado", [&] { FalhaStatus(constLote, 403); }, true, "", "",
         "TObjAtividadeSync.EnviarAtividadesLote => lote não aceito: 403", 1},
        {"máximo que não é JSON",
         [&] {
             // A 200 whose body is not JSON fails before any batch is posted (0 batch posts),
             // since the highest number is asked first. "<html>" is the 6 bytes quoted in the
             // message.
             api.Servico().Falha({{"padrao", constMax},
                                  {"tipo", "status"},
                                  {"status", 200},
                                  {"corpoTexto", "<html>"},
                                  {"vezes", -1}});
         },
         true, "ERESTException", "REST request failed: resposta 200 que não é do serviço (6 bytes: <html>)",
         "", 0},
        {"máximo de outro tipo",
         [&] {
             // A highest number sent as a JSON string is refused for its type, again before any
             // batch.
             FalhaStatus(constMax, 200, {{"cdAtividadeMax", "130"}});
         },
         true, "Exception", "Campo cdAtividadeMax não é de classe numérica", "", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts clean: the failure state, the rules and the local rows of the previous
        // case are cleared, so rows it left unsent cannot count here.
        ReiniciarFalhasRecorrentes();
        api.Servico().LimparFalhas();
        api.BD().ExecutarSql(QStringLiteral("delete from tb_atividade"));
        c.falha();
        TMarcaLog log;
        QString classe, mensagem;
        // Batch cases record offline so that only EnviarAtividadesLote sends. Single cases record
        // online on the caller's thread.
        if (c.lote) {
            Desconectar();
            Registrar(TTipoAtividade::taSemMusica, {}, true);
            Registrar(TTipoAtividade::taMusicaBaixada, {1, 2}, true);
            try {
                TObjAtividadeSync::EnviarAtividadesLote(api.CodigoPlayer(), api.BD());
            } catch (const std::exception& e) {
                classe = NomeClasseExcecao(e);
                mensagem = MensagemExcecao(e);
            }
        } else {
            Conectar();
            Registrar(TTipoAtividade::taLogout, {}, false);
        }
        EXPECT_EQ(classe, c.classe);
        EXPECT_EQ(mensagem, c.mensagem);
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(log.Tem(c.log)) << log.Mensagens().join('\n').toStdString();
        }
        // The counted line holds the full address of the batch endpoint.
        EXPECT_EQ(
            log.Com(QStringLiteral("POST => ") + api.Servico().UrlApi() + "v1/cl/player/atividade/varios")
                .size(),
            c.postsDeLote);
        // Whatever failed, every local row must still be unsent (":0") and the service must hold
        // nothing.
        for (const QString& l : Locais())
            EXPECT_TRUE(l.endsWith(QStringLiteral(":0"))) << l.toStdString();
        EXPECT_TRUE(Remotas().isEmpty());
    }
}

TEST_F(Atividades, RegistrarNaoEsperaOServico) {
    // The service takes 8 s to answer the question of the highest number. Registrar, as the play
    // tick calls it, returns with the activity recorded while the question is still unanswered.
    api.Servico().Falha({{"padrao", constMax}, {"tipo", "atraso"}, {"atrasoMs", 8000}, {"vezes", 2}});
    Registrar(TTipoAtividade::taMusicaTocada, {1, 2, 3}, true);
    // Until it is numbered, the activity waits with a provisional negative number, unsent.
    EXPECT_EQ(Locais(), QStringList({"-1:0"}));
    EXPECT_TRUE(Remotas().isEmpty());
    Registrar(TTipoAtividade::taSpotTocado, {4, 5}, true);
    // The newer provisional row gets -2 and so lists first. Once numbered, they become 1 and 2 in
    // the order they were recorded.
    EXPECT_EQ(Locais(), QStringList({"-2:0", "-1:0"}));
    // Afterwards the senders number and send both, in the order they were recorded.
    ASSERT_TRUE(gravador.AguardarEnvios(60000));
    EXPECT_EQ(Locais(), QStringList({"1:1", "2:1"}));
    const QJsonArray remotas = Remotas();
    ASSERT_EQ(remotas.size(), 2);
    EXPECT_EQ(remotas.at(0).toObject().value("cd_tipo_atividade").toInt(),
              int(TTipoAtividade::taMusicaTocada));
    EXPECT_EQ(remotas.at(1).toObject().value("cd_tipo_atividade").toInt(), int(TTipoAtividade::taSpotTocado));
}

// A session that lost its player (a close right after the service ended it): nothing is recorded,
// and no key of the database is broken on the way.
TEST_F(Atividades, SemPlayerNadaERegistrado) {
    TMarcaLog log;
    // Player code 0 is tried both on a thread and on the caller's thread.
    for (const bool execThread : {true, false})
        TObjAtividadeExec::Registrar(0, TTipoAtividade::taPlayerFechado, api.BD(), execThread);
    ASSERT_TRUE(gravador.AguardarEnvios(60000));
    EXPECT_TRUE(Locais().isEmpty());
    // No ERRO line: a call without a player is dropped before any insert is tried.
    EXPECT_FALSE(log.Tem(QStringLiteral("ERRO"))) << log.Mensagens().join('\n').toStdString();
}

TEST_F(Atividades, RegistrarNuncaLevantaExcecao) {
    TMarcaLog log;
    {
        // A recorder that fails: the caller goes on, the failure is logged.
        const auto anterior = TObjAtividadeExec::DefinirGravador([](const TPedidoAtividade&, TBDConexao&) {
            throw EDatabaseError(QStringLiteral("disco cheio"));
        });
        EXPECT_NO_THROW(Registrar(TTipoAtividade::taSpotTocado, {1, 2}, true));
        EXPECT_TRUE(
            log.Tem(QStringLiteral("ERRO => TObjAtividadeExec.Registrar => EDatabaseError => disco cheio")));
        TObjAtividadeExec::DefinirGravador(anterior);
    }
    // The real recorder on a database that cannot take the row (the database layer flushes the
    // memory log at each of its errors: each call is looked at on its own).
    api.BD().ExecutarSql(QStringLiteral("drop table tb_lote_atividade_sincronizaca"));
    api.BD().ExecutarSql(QStringLiteral("drop table tb_atividade"));
    for (const bool execThread : {true, false}) {
        log.Reiniciar();
        EXPECT_NO_THROW(Registrar(TTipoAtividade::taSpotTocado, {1, 2}, execThread));
        EXPECT_TRUE(log.Tem(QStringLiteral("ERRO => TObjAtividade.RegistrarBD => Erro PK na atividade")));
        EXPECT_TRUE(log.Tem(QStringLiteral("TObjAtividadeExec.Registrar => codAtividade <= 0")));
    }
}
