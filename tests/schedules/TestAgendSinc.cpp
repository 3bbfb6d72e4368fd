/*
 * Tests how TObjAgendSinc pulls a player's music schedules from a test service into the local
 * tables and sends local edits back. Normalizado renders either side's JSON list as one line per
 * active schedule, so the two sides compare as plain strings. The fixture creates the sync row,
 * replaces the service's list through an admin call, and can force the body of the next GET. The
 * tests check that a pull writes only when the list differs, and that aviso is called on the first
 * pull and when a schedule disappears but not for a rename. They also check that marked edits are
 * sent and are never overwritten by a pull, that an edit made during a send stays marked, and that
 * a malformed list throws without writing.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "ApiTeste.h"
#include "EscritaBDTeste.h"
#include "MarcaLog.h"
#include "TObjAgendSinc.h"
#include "TObjAgendamentoGeren.h"
#include "TRequisicaoRest.h"

namespace {

// Builds one day entry, with the day code and both times passed through as given.
QJsonObject Dia(int dia, const char* inicio, const char* fim) {
    return {{"cdDiaSemana", dia}, {"hrInicio", inicio}, {"hrFinal", fim}};
}

// Each compilation becomes an object carrying only cdColetanea; padrao defaults to false and
// status to true.
QJsonObject AgendamentoJson(int codigo, const QString& nome, QJsonArray dias,
                            std::vector<int> coletaneas = {}, bool padrao = false, bool status = true) {
    QJsonArray cols;
    for (int c : coletaneas)
        cols.append(QJsonObject{{"cdColetanea", c}});
    return {{"cdAgendamento", codigo},
            {"nmAgendamento", nome},
            {"idPadrao", padrao},
            {"idStatus", status},
            {"msPlayerAgendamentoDias", dias},
            {"msPlayerAgendamentoColetaneas", cols}};
}

// The default schedule, code 1, as both sides hold it; most lists below include it so that it
// stays unchanged.
const QJsonObject constPadrao =
    AgendamentoJson(1, "Agendamento Padrão", {Dia(8, "00:00:00", "23:59:00")}, {}, true);

// One line per active schedule, by code: "code name P [compilations] day start-end ...", from the
// JSON of either side.
QString Normalizado(const QJsonArray& lista) {
    // Keyed by code, so lines come out in ascending code order whatever order the JSON has.
    std::map<int, QString> linhas;
    for (const QJsonValue& v : lista) {
        const QJsonObject o = v.toObject();
        // Inactive schedules are left out, so a schedule the service keeps with idStatus false
        // does not show on either side.
        if (!o["idStatus"].toBool())
            continue;
        QStringList cols, dias;
        for (const QJsonValue& c : o["msPlayerAgendamentoColetaneas"].toArray())
            cols << QString::number(c["cdColetanea"].toInt());
        // Codes are sorted as strings, so {5, 2} prints as "2,5", though "10" would sort before
        // "9".
        cols.sort();
        for (const QJsonValue& d : o["msPlayerAgendamentoDias"].toArray())
            dias << QStringLiteral("%1 %2-%3")
                        .arg(d["cdDiaSemana"].toInt())
                        .arg(d["hrInicio"].toString(), d["hrFinal"].toString());
        dias.sort();
        const int codigo = o["cdAgendamento"].toInt();
        // Example: code 3, Manhã, not default, compilations 5 and 2, days 2 and 1 gives "3 Manhã -
        // [2,5] 1 08:00:00-12:30:00 2 08:00:00-12:00:00".
        linhas[codigo] = QStringLiteral("%1 %2 %3 [%4] %5")
                             .arg(codigo)
                             .arg(o["nmAgendamento"].toString(), o["idPadrao"].toBool() ? "P" : "-",
                                  cols.join(','), dias.join(' '));
    }
    QStringList r;
    for (const auto& [codigo, linha] : linhas)
        r << linha;
    return r.join('\n');
}

class AgendSinc : public ::testing::Test {
protected:
    TApiTeste api;
    TBDConexao& bd = api.BD();
    int avisos = 0;
    // Counts the calls ObterAgendamento makes to the callback it is given.
    std::function<void()> aviso = [this] { ++avisos; };

    void SetUp() override {
        // The run records its counters before this step: the row exists.
        bd.ExecutarSql(TFDQuery("insert into tb_sincronizacao (cd_player, cd_musica_sinc, cd_coletanea_sinc, "
                                "cd_associacao_player_coletanea_sinc) values (:p, 0, 0, 0)")
                           .Param("p", api.CodigoPlayer()));
    }
    void DefinirNoServico(const QJsonArray& lista) {
        api.Servico().Admin("definir-agendamentos-musica",
                            {{"cdPlayer", api.Player().cdPlayer}, {"agendamentos", lista}});
    }
    // Service reads the list from the service's report and Local renders the local tables through
    // GerarLista, both in the same normalized form.
    QString Servico() { return Normalizado(api.Relatorio()["agendamentosMusica"].toArray()); }
    QString Local() { return Normalizado(QJsonDocument::fromJson(TObjAgendSinc::GerarLista(bd)).array()); }
    // The next GET of the schedules answers this text.
    void Responder(const QString& corpo) {
        // The $ restricts this to the list path; the forced body is used once.
        api.Servico().Falha({{"padrao", "v1/ms/player-agendamento$"},
                             {"tipo", "status"},
                             {"status", 200},
                             {"corpoTexto", corpo},
                             {"vezes", 1}});
    }
};

TEST_F(AgendSinc, PuxadaComLacunasEInativoMantemOsCodigos) {
    DefinirNoServico(
        {constPadrao,
         AgendamentoJson(3, "Manhã", {Dia(2, "08:00:00", "12:00:00"), Dia(1, "08:00:00", "12:30:00")},
                         {5, 2}),
         AgendamentoJson(7, "Desligado", {Dia(8, "00:00:00", "23:59:00")}, {1}, false, false),
         AgendamentoJson(12, "Noite", {Dia(8, "18:00:00", "23:59:59")}, {4})});
    // The first pull writes, returns true, calls aviso once and leaves nothing marked to send.
    EXPECT_TRUE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_EQ(Local(), Servico());
    EXPECT_EQ(Local(), "1 Agendamento Padrão P [] 8 00:00:00-23:59:00\n"
                       "3 Manhã - [2,5] 1 08:00:00-12:30:00 2 08:00:00-12:00:00\n"
                       "12 Noite - [4] 8 18:00:00-23:59:59");
    EXPECT_EQ(avisos, 1);
    EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(bd));

    // The same list again: nothing is written and nothing is regenerated.
    TMarcaEscrita marca;
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_FALSE(marca.Escreveu());
    EXPECT_EQ(avisos, 1);

    // Renamed, one gone, the inactive one back: the names and days follow, the removal regenerates.
    DefinirNoServico({constPadrao, AgendamentoJson(3, "Manhã cedo", {Dia(1, "07:00:00", "12:30:00")}, {2, 5}),
                      AgendamentoJson(7, "Ligado", {Dia(8, "00:00:00", "23:59:00")}, {1})});
    EXPECT_TRUE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_EQ(Local(), Servico());
    EXPECT_EQ(avisos, 2);

    // Only a name changes: stored, but the playlist stays.
    DefinirNoServico({constPadrao, AgendamentoJson(3, "Manhã", {Dia(1, "07:00:00", "12:30:00")}, {2, 5}),
                      AgendamentoJson(7, "Ligado", {Dia(8, "00:00:00", "23:59:00")}, {1})});
    // Returns false even though Local still matches the renamed Servico, so the return value
    // reports regeneration rather than whether rows changed.
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_EQ(Local(), Servico());
    EXPECT_EQ(avisos, 2);
}

TEST_F(AgendSinc, EdicoesLocaisChegamAoServicoComoEnviadas) {
    DefinirNoServico({constPadrao, AgendamentoJson(3, "Manhã", {Dia(1, "08:00:00", "12:00:00")}, {2})});
    TObjAgendSinc::ObterAgendamento(aviso, bd);
    EXPECT_FALSE(TObjAgendSinc::EnviarAgendamento(bd)); // nothing marked

    auto dias = std::make_unique<TListaAgendMusicaDia>();
    dias->push_back(std::make_unique<TObjAgendMusicaDia>(0, 6, QTime(14, 0), QTime(18, 30, 15)));
    TObjAgendMusica tarde(0, "Tarde de sábado", false, true, std::move(dias),
                          std::make_unique<TObjAgendMusicaColetanea>(0, std::vector<int>{9, 7}));
    // Code 0 asks Inserir to assign one; 4 is expected here, with codes 1 and 3 already taken.
    EXPECT_EQ(TObjAgendamentoGeren::Inserir(tarde, false, bd), 4);
    auto manha = TObjAgendamentoGeren::Obter(3, bd);
    manha->nmAgendamento = "Manhã \"especial\"";
    // Clearing the days means the version sent for Manhã has none.
    manha->ListaAgendamentoDia()->clear();
    TObjAgendamentoGeren::Modificar(*manha, false, bd);
    // The edits are followed by an explicit mark, and EnviarAgendamento sends only when marked.
    TObjAgendSinc::MarcarPrecisaSincronizar(bd);

    EXPECT_TRUE(TObjAgendSinc::EnviarAgendamento(bd));
    EXPECT_EQ(Servico(), Local());
    // Compilations appear sorted as [7,9], since Normalizado sorts them.
    EXPECT_TRUE(Servico().contains("4 Tarde de sábado - [7,9] 6 14:00:00-18:30:15"));
    EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(bd));
    // Sending cleared the mark, so a second send has nothing to do.
    EXPECT_FALSE(TObjAgendSinc::EnviarAgendamento(bd));

    // What was sent comes back unchanged: the next pull writes nothing.
    TMarcaEscrita marca;
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_FALSE(marca.Escreveu());
}

TEST_F(AgendSinc, ListaVaziaRecriaOPadraoParaEnviar) {
    TObjAgendMusica extra(0, "Extra", false, true, std::make_unique<TListaAgendMusicaDia>(),
                          std::make_unique<TObjAgendMusicaColetanea>(0, std::vector<int>{}));
    TObjAgendamentoGeren::Inserir(extra, false, bd);
    // The service's list is empty: the pull replaces the local list, Extra included, with the
    // default alone and marks it to be sent.
    DefinirNoServico({});
    EXPECT_TRUE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_EQ(Local(), "1 Agendamento Padrão P [] 8 00:00:00-23:59:00");
    EXPECT_TRUE(TObjAgendSinc::PrecisaSincronizar(bd));
    EXPECT_EQ(avisos, 1);

    EXPECT_TRUE(TObjAgendSinc::EnviarAgendamento(bd));
    EXPECT_EQ(Servico(), Local());
}

// An edit made while the list is on its way stays marked for the next synchronization.
TEST_F(AgendSinc, EdicaoDuranteOEnvioContinuaMarcada) {
    TObjAgendSinc::MarcarPrecisaSincronizar(bd);
    // A second connection, so the edit reaches the database through a different connection than
    // the send.
    auto outra = api.Banco().NovaConexao();
    bool editou = false;
    {
        // The callback runs while the request is in progress; the first time it edits and marks
        // the default schedule through the other connection, and it always returns false.
        TCancelamentoRest durante([&] {
            if (!editou) {
                editou = true;
                auto padrao = TObjAgendamentoGeren::Obter(1, *outra);
                padrao->nmAgendamento = "Sempre";
                TObjAgendamentoGeren::Modificar(*padrao, false, *outra);
                TObjAgendSinc::MarcarPrecisaSincronizar(*outra);
            }
            return false;
        });
        EXPECT_TRUE(TObjAgendSinc::EnviarAgendamento(bd));
    }
    ASSERT_TRUE(editou);
    // The mark set during the send survives it, and the service still holds the old name until the
    // second send delivers "Sempre".
    EXPECT_TRUE(TObjAgendSinc::PrecisaSincronizar(bd));
    EXPECT_TRUE(Servico().startsWith("1 Agendamento Padrão"));
    EXPECT_TRUE(TObjAgendSinc::EnviarAgendamento(bd));
    EXPECT_TRUE(Servico().startsWith("1 Sempre"));
    EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(bd));
}

// Edits waiting to be sent are never overwritten by the service's list: the pull says so and
// waits; once they are sent the lists agree and the next pull writes nothing.
TEST_F(AgendSinc, EdicoesAguardandoEnvioNaoSaoSobrescritas) {
    DefinirNoServico({constPadrao, AgendamentoJson(3, "Manhã", {Dia(1, "08:00:00", "12:00:00")}, {2})});
    TObjAgendSinc::ObterAgendamento(aviso, bd);
    // Here: Manhã deleted, Tarde added. At the service meanwhile: Manhã renamed, Noite added.
    TObjAgendamentoGeren::Apagar(3, false, bd);
    TObjAgendMusica tarde(0, "Tarde", false, true, std::make_unique<TListaAgendMusicaDia>(),
                          std::make_unique<TObjAgendMusicaColetanea>(0, std::vector<int>{2}));
    TObjAgendamentoGeren::Inserir(tarde, false, bd);
    TObjAgendSinc::MarcarPrecisaSincronizar(bd);
    DefinirNoServico({constPadrao, AgendamentoJson(3, "Manhã cedo", {Dia(1, "07:00:00", "12:00:00")}, {2}),
                      AgendamentoJson(9, "Noite", {Dia(8, "18:00:00", "23:00:00")})});
    // Snapshot of the local edits, which must survive the pull and end up at the service.
    const QString editado = Local();

    TMarcaLog log;
    TMarcaEscrita marca;
    bool adiada = false;
    // With local edits pending, the pull returns false, sets adiada, writes nothing and logs the
    // difference.
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd, &adiada));
    EXPECT_TRUE(adiada);
    EXPECT_FALSE(marca.Escreveu());
    EXPECT_EQ(Local(), editado);
    EXPECT_TRUE(TObjAgendSinc::PrecisaSincronizar(bd));
    EXPECT_TRUE(log.Tem("TObjAgendSinc.ObterAgendamento => lista do serviço difere dos agendamentos locais"))
        << log.Mensagens().join('\n').toStdString();

    // After the send the service holds the edited list, so the next pull neither defers nor
    // changes it.
    EXPECT_TRUE(TObjAgendSinc::EnviarAgendamento(bd));
    EXPECT_EQ(Servico(), editado);
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd, &adiada));
    EXPECT_FALSE(adiada);
    EXPECT_EQ(Local(), editado);

    // Marked while the service already holds the same list: the mark is cleared, nothing else.
    TObjAgendSinc::MarcarPrecisaSincronizar(bd);
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd, &adiada));
    EXPECT_FALSE(adiada);
    EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(bd));
    // aviso still counts only the first pull.
    EXPECT_EQ(avisos, 1);
}

// A player that never synchronized has no row to mark: an edit made then creates it, marked, and
// with the schedules still to be pulled.
TEST(AgendSincSemLinha, MarcaAntesDaPrimeiraSincronizacao) {
    // No fixture here, so tb_sincronizacao has no row before the mark.
    TApiTeste api;
    TObjAgendSinc::MarcarPrecisaSincronizar(api.BD());
    EXPECT_TRUE(TObjAgendSinc::PrecisaSincronizar(api.BD()));
    // The row created by the mark holds -1 here, leaving the schedules still to be pulled.
    EXPECT_EQ(api.BD().ObterValor(TFDQuery("select cd_agendamento_sinc from tb_sincronizacao")).AsInteger(),
              -1);
}

TEST_F(AgendSinc, RespostaRuimNaoEscreveNada) {
    DefinirNoServico({constPadrao, AgendamentoJson(3, "Manhã", {Dia(1, "08:00:00", "12:00:00")}, {2})});
    TObjAgendSinc::ObterAgendamento(aviso, bd);
    const QString antes = Local();
    // Wraps the default and one altered schedule into compact JSON text, the form Responder sends.
    auto lista = [](QJsonObject o) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{constPadrao, o}).toJson(QJsonDocument::Compact));
    };
    // Both helpers start from a valid code-5 schedule; "código repetido" reuses the default's code
    // 1 and "dois padrões" makes it a second default.
    auto sem = [&](const char* membro) {
        QJsonObject o = AgendamentoJson(5, "Novo", {Dia(1, "08:00:00", "09:00:00")});
        o.remove(membro);
        return lista(o);
    };
    auto com = [&](const char* membro, const QJsonValue& v) {
        QJsonObject o = AgendamentoJson(5, "Novo", {Dia(1, "08:00:00", "09:00:00")});
        o[membro] = v;
        return lista(o);
    };
    const struct {
        const char* nome;
        QString corpo;
    } casos[] = {
        {"sem nome", sem("nmAgendamento")},
        {"sem dias", sem("msPlayerAgendamentoDias")},
        {"status como texto", com("idStatus", "true")},
        {"código como texto", com("cdAgendamento", "5")},
        {"código zero", com("cdAgendamento", 0)},
        {"código repetido", com("cdAgendamento", 1)},
        {"dia 9", com("msPlayerAgendamentoDias", QJsonArray{Dia(9, "08:00:00", "09:00:00")})},
        {"dia repetido", com("msPlayerAgendamentoDias",
                             QJsonArray{Dia(2, "08:00:00", "09:00:00"), Dia(2, "10:00:00", "11:00:00")})},
        {"hora fora da forma", com("msPlayerAgendamentoDias", QJsonArray{Dia(1, "8h", "09:00:00")})},
        {"hora impossível", com("msPlayerAgendamentoDias", QJsonArray{Dia(1, "25:00:00", "09:00:00")})},
        {"coletânea sem código", com("msPlayerAgendamentoColetaneas", QJsonArray{QJsonObject{}})},
        {"dois padrões", com("idPadrao", true)},
        {"objeto em vez de lista", R"({"agendamentos":[]})"},
        {"não é JSON", "<html>"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(c.corpo);
        TMarcaEscrita marca;
        // Every malformed body must throw before any write, leaving Local as it was.
        EXPECT_ANY_THROW(TObjAgendSinc::ObterAgendamento(aviso, bd));
        EXPECT_FALSE(marca.Escreveu());
        EXPECT_EQ(Local(), antes);
    }
    // aviso still counts only the setup pull.
    EXPECT_EQ(avisos, 1);
}

TEST_F(AgendSinc, DezMilAgendamentos) {
    QJsonArray lista{constPadrao};
    // Codes step by 3, leaving gaps; 9999 schedules plus the default make 10000 rows, each with
    // one day in 1..7 and one compilation in 1..20.
    for (int i = 2; i <= 10000; ++i)
        lista.append(AgendamentoJson(i * 3, QStringLiteral("Agendamento %1").arg(i),
                                     {Dia(1 + i % 7, "08:00:00", "18:00:00")}, {i % 20 + 1}));
    const QString corpo = QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact));
    Responder(corpo);
    EXPECT_TRUE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_EQ(api.Banco().Contar("tb_agendamento_musica"), 10000);
    EXPECT_EQ(api.Banco().Contar("tb_agendamento_musica_dia"), 10000);
    EXPECT_EQ(Local(), Normalizado(lista));

    // The same body again must produce no write at all, even at this size.
    Responder(corpo);
    TMarcaEscrita marca;
    EXPECT_FALSE(TObjAgendSinc::ObterAgendamento(aviso, bd));
    EXPECT_FALSE(marca.Escreveu());
}

} // namespace
