// Lists from the service as in-memory tables, and bodies that are not what they should be.
#include <gtest/gtest.h>

#include "ApiTeste.h"
#include "TJsonDataSet.h"
#include "TRequisicaoRest.h"

namespace {
// Checks how TJsonDataSet turns a list answer from the simulated service into a TFDMemTable, and
// how it fails on bodies of the wrong form. Each check goes through LerLista. LerLista queues one
// answer on the service, prepares a GET through TRequisicaoRest, declares the columns and calls
// ObterCDS. It returns either the table or the exception's class and message, and the tests then
// inspect columns, rows and values, or compare the message.
const QString constLista = QStringLiteral("v1/ms/coletanea/sincronizar");

// Holds the table when ObterCDS returned. When anything threw, the table is null and the
// exception's class and message are kept instead.
struct TLeitura {
    std::unique_ptr<TFDMemTable> tabela;
    QString classe, mensagem;
};

// The list endpoint answers 'corpo' (200) once; the table has an integer, a string of at most 5
// characters and a date-time, and a column no element has.
TLeitura LerLista(TApiTeste& api, const QByteArray& corpo, const QString& raiz = QStringLiteral("lista")) {
    api.Servico().Falha({{"padrao", constLista + "$"},
                         {"tipo", "status"},
                         {"status", 200},
                         {"corpoTexto", QString::fromUtf8(corpo)},
                         {"vezes", 1}});
    TLeitura r;
    try {
        TRequisicaoRest rest;
        TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmGET);
        req.SetResource(constLista);
        TJsonDataSet ds(rest, req);
        // Only cd is marked true, and the failing cases show a missing or null cd raising. Here dt
        // may be null and ausente absent without any error.
        ds.AdicionarFieldDef(QStringLiteral("cd"), TTipoCampo::tcInteiro, 0, true);
        ds.AdicionarFieldDef(QStringLiteral("nm"), TTipoCampo::tcString, 5, false);
        ds.AdicionarFieldDef(QStringLiteral("dt"), TTipoCampo::tcDataHora, 0, false);
        ds.AdicionarFieldDef(QStringLiteral("ausente"), TTipoCampo::tcInteiro, 0, false);
        r.tabela = ds.ObterCDS(true, raiz, api.BD());
    } catch (const std::exception& e) {
        r.classe = NomeClasseExcecao(e);
        r.mensagem = MensagemExcecao(e);
    }
    return r;
}
} // namespace

TEST(JsonDataSet, UmaLinhaPorElementoComAsColunasDeclaradas) {
    TApiTeste api;
    const QByteArray corpo = R"({"lista":[{"cd":1,"nm":"Ação","dt":"2024-01-31T14:05:09.000","extra":true},)"
                             R"({"cd":2,"nm":"Um nome longo","dt":null}]})";
    // The second run passes the bare array with an empty root. mid(9, size - 10) drops the 9
    // characters of {"lista": and the final }.
    for (const auto& [raiz, texto] :
         {std::pair{QStringLiteral("lista"), corpo}, std::pair{QString(), corpo.mid(9, corpo.size() - 10)}}) {
        SCOPED_TRACE(raiz.toStdString());
        const TLeitura r = LerLista(api, texto, raiz);
        ASSERT_TRUE(r.tabela) << r.mensagem.toStdString();
        const TFDMemTable& t = *r.tabela;
        // Columns follow declaration order, and the element's extra member adds no column.
        EXPECT_EQ(t.NomesColunas(), QStringList({"cd", "nm", "dt", "ausente"}));
        ASSERT_EQ(t.RecordCount(), 2);
        EXPECT_EQ(t.Valor(0, "cd").AsInteger(), 1);
        EXPECT_EQ(t.Valor(0, "nm").AsString(), QStringLiteral("Ação"));
        EXPECT_EQ(t.Valor(0, "dt").AsDateTime(), QDateTime(QDate(2024, 1, 31), QTime(14, 5, 9)));
        EXPECT_TRUE(t.Valor(0, "ausente").IsNull());
        // The value is cut to the declared 5 characters: "Um nome longo" becomes "Um no", while
        // "Ação", with 4 characters, fits.
        EXPECT_EQ(t.Valor(1, "nm").AsString(), QStringLiteral("Um no"));
        EXPECT_TRUE(t.Valor(1, "dt").IsNull());
    }
    const TLeitura vazia = LerLista(api, R"({"lista":[]})");
    ASSERT_TRUE(vazia.tabela);
    // An empty array still gives a table, just with no rows.
    EXPECT_TRUE(vazia.tabela->IsEmpty());
}

TEST(JsonDataSet, CorposRuinsTemMensagemClaraENuncaDerrubam) {
    TApiTeste api;
    const QByteArray dezMegas(10 * 1024 * 1024, 'x');
    const QByteArray nomeDezMegas = R"({"lista":[{"cd":7,"nm":")" + dezMegas + R"("}]})";
    struct Caso {
        const char* nome;
        QByteArray corpo;
        QString mensagem; // prefix of the exception's message
    };
    // Not the service's answer: refused by the REST layer as a failure of the way there.
    const QString constNaoEDoServico =
        QStringLiteral("REST request failed: resposta 200 que não é do serviço");
    // Bodies that are not parseable JSON fail in the REST layer; this includes the empty body and
    // 10 MB of x. Well-formed bodies of the wrong shape fail in the data set, with a message
    // naming the root, the element index or the column.
    const std::vector<Caso> casos = {
        {"não é JSON", "<html>erro</html>", constNaoEDoServico},
        {"cortado", R"({"lista":[{"cd":1,"nm":"a")", constNaoEDoServico},
        {"vazio", "", constNaoEDoServico},
        {"raiz de outro tipo", R"({"lista":{"cd":1}})", "Campo lista não é um JSON Array"},
        {"sem raiz", R"({"outra":[]})", "Campo lista não encontrado"},
        {"array no lugar do objeto", R"([{"cd":1}])", "Resposta não é um JSON Object"},
        {"elemento que não é objeto", R"({"lista":[1]})", "Elemento 0 da lista não é um JSON Object"},
        {"obrigatório faltando", R"({"lista":[{"nm":"a"}]})", "Campo cd não encontrado"},
        {"obrigatório nulo", R"({"lista":[{"cd":null}]})", "Campo cd é nulo"},
        {"número como texto", R"({"lista":[{"cd":"1"}]})", "Campo cd não é de classe numérica"},
        {"data ruim", R"({"lista":[{"cd":1,"dt":"2024-13-01T00:00:00"}]})",
         "Data e hora inválidas no Campo dt"},
        {"10 MB que não são JSON", dezMegas, constNaoEDoServico},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const TLeitura r = LerLista(api, c.corpo);
        EXPECT_FALSE(r.tabela);
        // Messages are compared by prefix because one may go on past it, as the invalid date
        // message does with the offending text.
        EXPECT_TRUE(r.mensagem.startsWith(c.mensagem)) << r.mensagem.toStdString();
    }
    // A 10 MB member is read (and cut to its column's size).
    const TLeitura grande = LerLista(api, nomeDezMegas);
    ASSERT_TRUE(grande.tabela) << grande.mensagem.toStdString();
    EXPECT_EQ(grande.tabela->Valor(0, "nm").AsString(), QStringLiteral("xxxxx"));
    // A status the rule does not accept raises before anything is read.
    api.Servico().Falha({{"padrao", constLista + "$"}, {"tipo", "status"}, {"status", 403}, {"vezes", 1}});
    // The expectation depends on the 403 rule, added before the 200 that LerLista queues, being
    // the one that answers this request. The message is the status, " => " and the body.
    const TLeitura recusada = LerLista(api, "[]");
    EXPECT_EQ(recusada.mensagem, QStringLiteral("403 => {\"message\":\"Falha simulada 403\"}"));
}
