/*
 * Tests that the player's compilations and its compilation associations come to match a service,
 * both by merging a list already in hand and by real requests to a test service. Coletaneas and
 * Associacoes turn the two tables into strings, so each check compares one string with an
 * expectation or with the service turned into the same form. TMarcaEscrita checks that repeating a
 * sync with nothing changed writes nothing. The service's Falha injects a delay or an odd body for
 * a given number of calls. An association row holds a local count and an agreed count; in these
 * tests a choice not yet sent shows them differing.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QDeadlineTimer>
#include <QJsonDocument>

#include "ApiTeste.h"
#include "EscritaBDTeste.h"
#include "MarcaLog.h"
#include "TObjColetaneaGeren.h"
#include "TObjPlayerColetaneas.h"
#include "TObjPlayerSinc.h"
#include "TRequisicaoRest.h"
#include "TThrdEnvioAssociacao.h"

namespace {

// "code name description count status" per compilation, "-" for a null count.
QString Coletaneas(TBDConexao& bd) {
    // coalesce turns a null qt_musicas into '-', so a count the service left out shows as "2 B d -
    // 1". Ordering by code makes the string independent of insertion order.
    const auto t = bd.ObterMMTable(
        TFDQuery("select cd_coletanea, nm_coletanea, dc_coletanea, coalesce(qt_musicas, '-'), id_status "
                 "from tb_coletanea order by cd_coletanea"));
    QStringList r;
    for (const TBDLinha& l : *t)
        r << QStringList{l[0].AsString(), l[1].AsString(), l[2].AsString(), l[3].AsString(), l[4].AsString()}
                 .join(' ');
    return r.join(", ");
}

// "code local agreed" per association.
QString Associacoes(TBDConexao& bd) {
    const auto t = bd.ObterMMTable(TFDQuery("select cd_coletanea, qt_musicas_local, qt_musicas_sinc from "
                                            "tb_player_coletanea order by cd_coletanea"));
    QStringList r;
    // Ordered by code as well; an empty table yields "", which the cases expect wherever no
    // association exists.
    for (const TBDLinha& l : *t)
        r << l[0].AsString() + " " + l[1].AsString() + " " + l[2].AsString();
    return r.join(", ");
}

// The description is fixed to 'd', the same default Remota uses, so an unchanged remote entry
// compares equal to the local row.
void Local(TBDConexao& bd, int codigoPlayer, int codigo, const char* nome, int qt, bool ativa) {
    bd.ExecutarSql(TFDQuery("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, dc_coletanea, "
                            "qt_musicas, id_status) values (:p, :c, :n, 'd', :q, :s)")
                       .Param("p", codigoPlayer)
                       .Param("c", codigo)
                       .Param("n", nome)
                       .Param("q", qt)
                       .Param("s", ativa));
}

// std::nullopt for qt stands for a count the service did not give, stored as null and shown as
// '-'.
TColetaneaRemota Remota(int codigo, const char* nome, std::optional<int> qt, bool ativa = true,
                        const char* descricao = "d") {
    return {codigo, nome, descricao, ativa, qt};
}

TEST(Coletaneas, MesclaComOServico) {
    struct TLocal {
        int codigo;
        const char* nome;
        int qt;
        bool ativa;
    };
    // Read together, the cases show the merge rules: a local compilation missing from the service
    // stays but is set inactive (status 0); a new one is inserted; name and description follow the
    // service; inactive at the service is stored as 0. For "removida no fim e no meio", locals 1
    // to 4 against remotes 1 and 3 leave 2 and 4 inactive, and compilation 2's association drops
    // to local 0 while its agreed count stays 5 ("2 0 5").
    const struct {
        const char* nome;
        std::vector<TLocal> locais;
        std::vector<TColetaneaRemota> remotas;
        QString esperado;
        QString associacoes; // the association of compilation 2 starts as "2 5 5"
    } casos[] = {
        {"igual", {{1, "A", 10, true}}, {Remota(1, "A", 10)}, "1 A d 10 1", ""},
        {"removida no fim e no meio",
         {{1, "A", 10, true}, {2, "B", 5, true}, {3, "C", 5, true}, {4, "D", 5, true}},
         {Remota(1, "A", 10), Remota(3, "C", 5)},
         "1 A d 10 1, 2 B d 5 0, 3 C d 5 1, 4 D d 5 0",
         "2 0 5"},
        {"nova", {{1, "A", 10, true}}, {Remota(3, "C", 7), Remota(1, "A", 10)}, "1 A d 10 1, 3 C d 7 1", ""},
        {"voltou", {{2, "B", 5, false}}, {Remota(2, "B", 5)}, "2 B d 5 1", "2 5 5"},
        {"renomeada", {{1, "A", 10, true}}, {Remota(1, "Nova", 10, true, "outra")}, "1 Nova outra 10 1", ""},
        {"quantidade mudou ou sumiu",
         {{1, "A", 10, true}, {2, "B", 5, true}, {3, "C", 5, true}},
         {Remota(1, "A", 12), Remota(2, "B", std::nullopt), Remota(3, "C", std::nullopt)},
         "1 A d 12 1, 2 B d - 1, 3 C d - 1",
         "2 5 5"},
        {"local vazio", {}, {Remota(1, "A", 1), Remota(2, "B", 2)}, "1 A d 1 1, 2 B d 2 1", ""},
        {"serviço vazio", {{1, "A", 10, true}, {2, "B", 5, true}}, {}, "1 A d 10 0, 2 B d 5 0", "2 0 5"},
        {"inativa no serviço",
         {{1, "A", 10, true}, {2, "B", 5, true}},
         {Remota(1, "A", 10, false), Remota(2, "B", 5, false), Remota(4, "D", 3, false)},
         "1 A d 10 0, 2 B d 5 0, 4 D d 3 0",
         "2 5 5"},
    };
    TBancoTeste banco(31);
    TBDConexao& bd = banco.BD();
    TMarcaEscrita marca;
    // Both tables are emptied before each case so no row from an earlier case leaks into the
    // expected strings.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        bd.ExecutarSql("delete from tb_player_coletanea");
        bd.ExecutarSql("delete from tb_coletanea");
        for (const TLocal& l : c.locais)
            Local(bd, 31, l.codigo, l.nome, l.qt, l.ativa);
        // The association "2 5 5" is set up only when the case has a local compilation 2, so cases
        // without it expect "".
        const bool comAssociacao =
            std::any_of(c.locais.begin(), c.locais.end(), [](auto& l) { return l.codigo == 2; });
        if (comAssociacao)
            TObjPlayerColetaneas().InserirAssociacao(2, 5, 5, bd);

        TObjColetaneaGeren geren;
        geren.AplicarColetaneas(c.remotas, bd);
        EXPECT_EQ(Coletaneas(bd), c.esperado);
        EXPECT_EQ(Associacoes(bd), c.associacoes);

        // The same answer again: nothing to write.
        marca.Reiniciar();
        geren.AplicarColetaneas(c.remotas, bd);
        EXPECT_FALSE(marca.Escreveu());
    }
}

// The members initialize in declaration order: api first, then bd taken from it, then three
// compilations created at the service, so c1, c2 and c3 hold the service's codes for Rock, Jazz
// and MPB before each test.
class ColetaneasServico : public ::testing::Test {
protected:
    TApiTeste api;
    TBDConexao& bd = api.BD();
    qint64 c1 = api.Servico().CriarColetanea("Rock"), c2 = api.Servico().CriarColetanea("Jazz"),
           c3 = api.Servico().CriarColetanea("MPB");

    QString Token() { return api.Servico().Login("loja", "segredo").acesso; }
    // The service's catalogue and the player's associations there, in the forms of Coletaneas()
    // and Associacoes().
    QString CatalogoServico() {
        // Field names are mapped onto the same five columns as Coletaneas, with IdStatus as 1 or
        // 0, so the two strings are equal exactly when the local catalogue mirrors the service.
        const QJsonArray lista =
            api.Servico().Api("GET", "v1/ms/coletanea/sincronizar", Token()).Objeto()["Coletaneas"].toArray();
        QStringList r;
        for (const QJsonValue& v : lista) {
            const QJsonObject o = v.toObject();
            r << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(o["CdColetanea"].toInteger())
                     .arg(o["NmColetanea"].toString(), o["DcColetanea"].toString())
                     .arg(o["QtdeReg"].toInteger())
                     .arg(o["IdStatus"].toBool() ? 1 : 0);
        }
        return r.join(", ");
    }
    QString AssociacoesServico() {
        QStringList r;
        for (const QJsonValue& v : api.Relatorio()["associacoes"].toArray()) {
            const QJsonObject o = v.toObject();
            // qt_musicas is written twice because the service holds one count; equality with
            // Associacoes therefore means the local and agreed counts both equal the service's
            // count.
            r << QStringLiteral("%1 %2 %2")
                     .arg(o["cd_coletanea"].toInteger())
                     .arg(o["qt_musicas"].toInteger());
        }
        return r.join(", ");
    }
};

TEST_F(ColetaneasServico, UmaPuxadaIgualaOServicoEASegundaNaoEscreve) {
    api.Servico().Admin("alterar-coletanea",
                        {{"cdColetanea", c2}, {"idStatus", false}, {"descricao", "Só à noite"}});
    TObjColetaneaGeren geren;
    geren.AtualizarColetaneas(bd);
    EXPECT_EQ(Coletaneas(bd), CatalogoServico());
    // Jazz was made inactive and given a new description at the service before the first pull; its
    // row arrives with status 0.
    EXPECT_TRUE(Coletaneas(bd).contains(QStringLiteral("%1 Jazz Só à noite 0 0").arg(c2)));
    // Gives 2 of the 3 compilations, matching the two still active.
    EXPECT_EQ(geren.ObterColetaneas(false, bd).size(), 2u);

    // The marker is taken after the first pull, so only the second pull is watched for writes.
    TMarcaEscrita marca;
    geren.AtualizarColetaneas(bd);
    EXPECT_FALSE(marca.Escreveu());

    // A reactivation and a rename, both picked up by one more pull.
    api.Servico().Admin("alterar-coletanea", {{"cdColetanea", c2}, {"idStatus", true}});
    api.Servico().Admin("alterar-coletanea", {{"cdColetanea", c3}, {"nome", "MPB Clássica"}});
    geren.AtualizarColetaneas(bd);
    EXPECT_EQ(Coletaneas(bd), CatalogoServico());
}

TEST_F(ColetaneasServico, AssociacoesNosDoisSentidos) {
    const qint64 c4 = api.Servico().CriarColetanea("Samba");
    // The catalogue is pulled first so Samba exists locally before any association names it.
    TObjColetaneaGeren().AtualizarColetaneas(bd);
    api.Servico().Associar(api.Player().cdPlayer, c1, 5);
    api.Servico().Associar(api.Player().cdPlayer, c3, 7);

    TObjPlayerColetaneas associacoes;
    associacoes.SincronizarRemotoParaLocal(bd);
    EXPECT_EQ(Associacoes(bd), AssociacoesServico());
    TMarcaEscrita marca;
    associacoes.SincronizarRemotoParaLocal(bd);
    EXPECT_FALSE(marca.Escreveu());

    // The user keeps Rock with 8 songs, drops MPB, adds Samba: pending until sent.
    TListaColetaneas escolha;
    for (auto [codigo, qt] : {std::pair{c1, 8}, std::pair{c4, 3}}) {
        escolha.push_back(std::make_unique<TObjColetanea>());
        escolha.back()->CodColetanea = int(codigo);
        escolha.back()->QtdeMusicasAssoc = qt;
    }
    associacoes.GravarNovaAssociacao(&escolha, bd);
    // Rock has local 8 against agreed 5, MPB's row is gone, and Samba is new with agreed 0; the
    // mismatch makes the sync report pending work.
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 8 5, %2 3 0").arg(c1).arg(c4));
    TObjPlayerSinc sinc;
    EXPECT_TRUE(sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(bd));
    EXPECT_ANY_THROW(associacoes.GravarNovaAssociacao(nullptr, bd));

    // After the send the rows equal the service's, local and agreed alike, so nothing is pending.
    EXPECT_TRUE(associacoes.RegistrarAutoVinculo(bd));
    EXPECT_EQ(Associacoes(bd), AssociacoesServico());
    EXPECT_FALSE(sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(bd));

    // Samba becomes inactive at the service, which still lists its association: the copy down
    // updates the existing row instead of inserting it a second time.
    api.Servico().Admin("alterar-coletanea", {{"cdColetanea", c4}, {"idStatus", false}});
    TObjColetaneaGeren().AtualizarColetaneas(bd);
    associacoes.SincronizarRemotoParaLocal(bd);
    // The copy down sets both counts of each row to the service's count, Rock to 8 and Samba to 3.
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 8 8, %2 3 3").arg(c1).arg(c4));
    // One of the two rows is returned, with Samba now inactive.
    EXPECT_EQ(associacoes.ObterColetaneasAssociasdas(bd).size(), 1u);

    // A compilation gone from the catalogue keeps its association with 0 songs until the next
    // successful send deletes it.
    TObjColetaneaGeren().AplicarColetaneas({Remota(int(c4), "Samba", 0, false)}, bd);
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 0 8, %2 3 3").arg(c1).arg(c4));
    EXPECT_TRUE(associacoes.RegistrarAutoVinculo(bd));
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 3 3").arg(c4));
}

// A change the user makes while the send is out is not marked as sent.
TEST_F(ColetaneasServico, MudancaDuranteOEnvioFicaPendente) {
    TObjColetaneaGeren().AtualizarColetaneas(bd);
    TObjPlayerColetaneas associacoes;
    // Agreed 0 against local 5 and 4 makes both rows pending to send.
    associacoes.InserirAssociacao(int(c1), 5, 0, bd);
    associacoes.InserirAssociacao(int(c2), 4, 0, bd);
    // A second connection writes the change as another party would, while the send holds bd.
    auto outra = api.Banco().NovaConexao();
    bool mudou = false;
    {
        // Runs during the transfer, after the body was built.
        TCancelamentoRest durante([&] {
            if (!mudou) {
                mudou = true;
                // -1 leaves the agreed count as it was: Rock ends "9 0", not marked with the 5
                // that was sent, while Jazz is marked "4 4".
                TObjPlayerColetaneas().AtualizarAssociacao(int(c1), 9, -1, *outra);
            }
            return false;
        });
        EXPECT_TRUE(associacoes.RegistrarAutoVinculo(bd));
    }
    ASSERT_TRUE(mudou);
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 9 0, %2 4 4").arg(c1).arg(c2));
    EXPECT_TRUE(TObjPlayerSinc().PrecisaAtualizarAssociacaoPlayerColetaneaLocal(bd));
}

// The send on a thread of its own, with its own connection: it arrives; asked to end while the
// service keeps it waiting, it gives up at once and says so, and the choice stays pending.
TEST_F(ColetaneasServico, EnvioEmSegundoPlano) {
    TObjColetaneaGeren().AtualizarColetaneas(bd);
    TObjPlayerColetaneas().InserirAssociacao(int(c1), 5, 0, bd);
    {
        TThrdEnvioAssociacao envio;
        envio.start();
        ASSERT_TRUE(envio.wait(QDeadlineTimer(30000)));
        EXPECT_TRUE(envio.Resultado().enviado);
        EXPECT_EQ(AssociacoesServico(), QStringLiteral("%1 5 5").arg(c1));
    }
    TObjPlayerColetaneas().AtualizarAssociacao(int(c1), 6, -1, bd);
    // The service delays the next auto-vinculo call once by 6 s, longer than the 4 s deadline
    // below.
    api.Servico().Falha({{"padrao", "auto-vinculo"}, {"tipo", "atraso"}, {"atrasoMs", 6000}, {"vezes", 1}});
    TThrdEnvioAssociacao envio;
    envio.start();
    // The pause lets the request go out before the interruption arrives.
    QThread::msleep(300);
    envio.requestInterruption();
    ASSERT_TRUE(envio.wait(QDeadlineTimer(4000))); // the service would take 6 s
    EXPECT_TRUE(envio.Resultado().cancelado);
    EXPECT_FALSE(envio.Resultado().enviado);
    EXPECT_TRUE(envio.Resultado().erro.isEmpty());
    // Local 6 against agreed 5: the cancelled send left the choice pending.
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 6 5").arg(c1));
}

TEST_F(ColetaneasServico, RespostaRuimNaoEscreve) {
    TObjColetaneaGeren geren;
    geren.AtualizarColetaneas(bd);
    const QString antes = Coletaneas(bd);
    const QJsonObject boa{{"CdColetanea", 1}, {"NmColetanea", "X"}, {"IdStatus", true}, {"QtdeReg", 1}};
    // com copies the good entry and removes the member when given Undefined, otherwise replaces
    // it, so each case differs from a valid body by one field.
    auto com = [&](const char* membro, const QJsonValue& v) {
        QJsonObject o = boa;
        if (v.isUndefined())
            o.remove(membro);
        else
            o[membro] = v;
        return QJsonObject{{"CodigoMaxSincronizacao", 1}, {"Coletaneas", QJsonArray{o}}};
    };
    // The bodies are, in order: no Coletaneas array, no code, status as a string, null name, count
    // as a string, and array items that are not objects; each comes with status 200.
    const QJsonObject casos[] = {
        {{"CodigoMaxSincronizacao", 1}}, com("CdColetanea", QJsonValue::Undefined),
        com("IdStatus", "true"),         com("NmColetanea", QJsonValue::Null),
        com("QtdeReg", "muitas"),        {{"CodigoMaxSincronizacao", 1}, {"Coletaneas", QJsonArray{1, 2}}},
    };
    for (const QJsonObject& corpo : casos) {
        SCOPED_TRACE(QJsonDocument(corpo).toJson(QJsonDocument::Compact).toStdString());
        api.Servico().Falha({{"padrao", "coletanea/sincronizar"},
                             {"tipo", "status"},
                             {"status", 200},
                             {"corpo", corpo},
                             {"vezes", 1}});
        TMarcaEscrita marca;
        // Each body must throw before anything is written, leaving the catalogue as it was.
        EXPECT_ANY_THROW(geren.AtualizarColetaneas(bd));
        EXPECT_FALSE(marca.Escreveu());
        EXPECT_EQ(Coletaneas(bd), antes);
    }

    // An association of another player is left out with an error line; the rest is applied.
    TMarcaLog log;
    // One reply holds a row for this player and one for player 999; only the first is applied,
    // with its count of 4 as both local and agreed.
    api.Servico().Falha(
        {{"padrao", "v1/cl/player/coletanea$"},
         {"tipo", "status"},
         {"status", 200},
         {"corpoTexto", QStringLiteral(R"([{"codigoPlayer":%1,"codigoColetanea":%2,"qtdeMusicasTotal":4},
                                                          {"codigoPlayer":999,"codigoColetanea":%3,"qtdeMusicasTotal":4}])")
                            .arg(api.CodigoPlayer())
                            .arg(c1)
                            .arg(c2)},
         {"vezes", 1}});
    TObjPlayerColetaneas().SincronizarRemotoParaLocal(bd);
    EXPECT_EQ(Associacoes(bd), QStringLiteral("%1 4 4").arg(c1));
    EXPECT_TRUE(log.Tem("TObjPlayerColetaneas.ObterRelacaoColetaneasVinculadas => associação inválida"));
}

} // namespace
