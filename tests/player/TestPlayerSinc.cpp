#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ApiTeste.h"
#include "EscritaBDTeste.h"
#include "MarcaLog.h"
#include "TObjPlayerSinc.h"

namespace {

// An answer of "v1/cl/player/sincronizacao" with every counter at the given value and the
// limits as given (null when absent).
QJsonObject Resposta(int contador, const QJsonObject& extras = {}) {
    QJsonObject o{{"codigoMusicaSincronizacao", contador},
                  {"codigoColetaneaSincronizacao", contador},
                  {"codigoAssociacaoPlayerColetaneaSincronizacao", contador},
                  {"codigoSpotAgendamentoSincronizacao", contador},
                  {"codigoSpotSincronizacao", contador},
                  {"codigoAgendamentoSincronizacao", contador},
                  {"codigoPlayerSincronizacao", contador},
                  {"qtdeMaxMusicas", QJsonValue::Null},
                  {"qtdePadraoMusicasPorColetanea", QJsonValue::Null},
                  {"qtdeMaxColetaneas", QJsonValue::Null},
                  {"intervaloTempoSincronizar", QJsonValue::Null},
                  {"atualizar", false},
                  {"obrigatorioAtualizar", false},
                  {"codigoVersao", QJsonValue::Null},
                  {"codigoVersaoAtual", QJsonValue::Null}};
    for (auto it = extras.begin(); it != extras.end(); ++it)
        o[it.key()] = it.value();
    return o;
}

class PlayerSinc : public ::testing::Test {
protected:
    TApiTeste api;
    TBDConexao& bd = api.BD();
    TObjPlayerSinc sinc;

    // The next request of the counters answers this.
    void Responder(const QJsonObject& corpo) {
        api.Servico().Falha({{"padrao", "v1/cl/player/sincronizacao"},
                             {"tipo", "status"},
                             {"status", 200},
                             {"corpo", corpo},
                             {"vezes", 1}});
    }
    void LinhaSinc(std::optional<int> valor) {
        bd.ExecutarSql("delete from tb_sincronizacao");
        if (!valor)
            return;
        bd.ExecutarSql(
            TFDQuery("insert into tb_sincronizacao (cd_player, cd_musica_sinc, cd_coletanea_sinc, "
                     "cd_associacao_player_coletanea_sinc, cd_spot_agendamento_sinc, cd_spot_sinc, "
                     "cd_agendamento_sinc, cd_player_sinc) values (:p, :v, :v, :v, :v, :v, :v, :v)")
                .Param("p", api.CodigoPlayer())
                .Param("v", *valor));
    }
    QString Linha(const QString& sql) {
        const auto t = bd.ObterMMTable(TFDQuery(sql));
        QStringList r;
        for (const TBDLinha& l : *t)
            for (int c = 0; c < t->FieldCount(); ++c)
                r << l[c].AsString();
        return r.join(' ');
    }
};

TEST_F(PlayerSinc, AsOitoPerguntas) {
    // Local row against the service's counter; for the three last columns a missing row counts as 0.
    const struct {
        const char* nome;
        int servico;
        std::optional<int> local;
        bool esperado;     // questions comparing with "no row, or less"
        bool esperadoZero; // music, spot, player: "less", a missing row read as 0
    } casos[] = {
        {"sem linha, serviço em 0", 0, std::nullopt, true, false},
        {"sem linha", 5, std::nullopt, true, true},
        {"menor", 5, 4, true, true},
        {"igual", 5, 5, false, false},
        {"maior", 5, 6, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(Resposta(c.servico));
        sinc.ObterDadosSinc(false, bd);
        LinhaSinc(c.local);
        EXPECT_EQ(sinc.PrecisaAtualizarColetanea(bd), c.esperado);
        EXPECT_EQ(sinc.PrecisaAtualizarAssociacaoPlayerColetaneaRemota(bd), c.esperado);
        EXPECT_EQ(sinc.PrecisaAtualizarAgendamentosSpot(bd), c.esperado);
        EXPECT_EQ(sinc.PrecisaAtualizarAgendamentosMusicas(bd), c.esperado);
        EXPECT_EQ(sinc.PrecisaAtualizarMusica(bd), c.esperadoZero);
        EXPECT_EQ(sinc.PrecisaAtualizarSpot(bd), c.esperadoZero);
        EXPECT_EQ(sinc.PrecisaAtualizarPlayer(bd), c.esperadoZero);
    }

    // The eighth: a local song count not yet sent.
    bd.ExecutarSql(TFDQuery("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, id_status) "
                            "values (:p, 1, 'A', 1), (:p, 2, 'B', 1)")
                       .Param("p", api.CodigoPlayer()));
    EXPECT_FALSE(sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(bd));
    bd.ExecutarSql(TFDQuery("insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas_local, "
                            "qt_musicas_sinc) values (:p, 1, 10, 10)")
                       .Param("p", api.CodigoPlayer()));
    EXPECT_FALSE(sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(bd));
    bd.ExecutarSql(TFDQuery("insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas_local, "
                            "qt_musicas_sinc) values (:p, 2, 5, 0)")
                       .Param("p", api.CodigoPlayer()));
    EXPECT_TRUE(sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(bd));
}

TEST_F(PlayerSinc, RegistrarGuardaSoOsConjuntosMarcados) {
    const QString colunas = "select cd_musica_sinc, cd_coletanea_sinc, cd_associacao_player_coletanea_sinc, "
                            "cd_spot_agendamento_sinc, cd_spot_sinc, cd_agendamento_sinc, cd_player_sinc, "
                            "id_sinc_agendamento from tb_sincronizacao";
    Responder(Resposta(5));
    sinc.ObterDadosSinc(false, bd);
    // First time: the row is created, the music schedules at -1 whatever their flag, and not marked
    // to send (the service's schedules are pulled before anything local goes up).
    sinc.RegistarAtualizacaoColetanea(true, false, false, false, false, true, false, bd);
    EXPECT_EQ(Linha(colunas), "5 0 0 0 0 -1 0 0");
    EXPECT_TRUE(sinc.PrecisaAtualizarAgendamentosMusicas(bd));

    sinc.RegistarAtualizacaoColetanea(false, false, true, false, false, true, true, bd);
    EXPECT_EQ(Linha(colunas), "5 0 5 0 0 5 5 0");
    EXPECT_FALSE(sinc.PrecisaAtualizarAgendamentosMusicas(bd));

    TMarcaEscrita marca;
    sinc.RegistarAtualizacaoColetanea(true, false, true, false, false, true, true, bd);
    EXPECT_FALSE(marca.Escreveu());
}

TEST_F(PlayerSinc, LimitesDoServico) {
    const QString limites = "select qt_max_musicas, qt_padrao_musicas_categ, qt_max_coletaneas, "
                            "vl_minutos_sincronizacao from tb_parametro";
    // Without stored limits the player asks for them ("forcarEnvio" as the string the service
    // insists on) and stores all four.
    TMarcaLog log;
    sinc.ObterDadosSinc(false, bd);
    EXPECT_TRUE(log.Tem("TObjPlayerSinc.ObterDadosSinc forcarEnvio: -1"));
    EXPECT_TRUE(log.Tem("TObjPlayerSinc.AtualizarBDParametros => INSERT"));
    EXPECT_EQ(Linha(limites), "5000 50 20 15");
    EXPECT_EQ(sinc.QuantidadeMaxColetaneas(), 20);

    // Unchanged at the service: the limits come as null, nothing changes.
    log.Reiniciar();
    sinc.ObterDadosSinc(false, bd);
    EXPECT_TRUE(log.Tem("TObjPlayerSinc.ObterDadosSinc forcarEnvio: 0"));
    EXPECT_EQ(sinc.QuantidadeMaxMusicas(), 5000);

    api.Servico().Admin("definir-player", {{"cdPlayer", api.Player().cdPlayer}, {"qtdeMaxMusicas", 800}});
    sinc.ObterDadosSinc(false, bd);
    EXPECT_TRUE(log.Tem("TObjPlayerSinc.AtualizarBDParametros => UPDATE"));
    EXPECT_EQ(Linha(limites), "800 50 20 15");

    // One limit null: the others change in memory only.
    Responder(Resposta(
        1,
        {{"qtdeMaxMusicas", 100}, {"qtdePadraoMusicasPorColetanea", 10}, {"intervaloTempoSincronizar", 30}}));
    sinc.ObterDadosSinc(false, bd);
    const TLimitesPlayer l = sinc.Limites();
    EXPECT_EQ(l.qtdeMaxMusicas, 100);
    EXPECT_EQ(l.qtdePadraoMusicasPorColetanea, 10);
    EXPECT_EQ(l.qtdeMaxColetaneas, 20);
    EXPECT_EQ(l.intervaloTempoSincronizar, 30);
    EXPECT_EQ(Linha(limites), "800 50 20 15");

    // What the last run did not apply comes back from the rows at the next start.
    sinc.Inicializar(bd);
    EXPECT_EQ(sinc.QuantidadeMaxMusicas(), 800);
}

TEST_F(PlayerSinc, AnuncioDeVersaoERespostaRuim) {
    std::vector<TAnuncioVersao> anuncios;
    const auto anterior = TObjPlayerSinc::DefinirRegistroVersao(
        [&](const TAnuncioVersao& a, TBDConexao&) { anuncios.push_back(a); });
    Responder(Resposta(3, {{"atualizar", true},
                           {"obrigatorioAtualizar", true},
                           {"codigoVersao", 12},
                           {"codigoVersaoAtual", 11}}));
    sinc.ObterDadosSinc(false, bd);
    ASSERT_EQ(anuncios.size(), 1u);
    EXPECT_TRUE(anuncios[0].precisaAtualizar && anuncios[0].obrigatorioAtualizar);
    EXPECT_EQ(anuncios[0].codigoVersaoAtualizar, 12);
    EXPECT_EQ(anuncios[0].codigoVersaoAtual, 11);

    // A bad answer raises and leaves every counter as it was.
    QJsonObject sem = Resposta(9);
    sem.remove("codigoSpotSincronizacao");
    for (const QJsonObject& corpo : {sem, Resposta(9, {{"codigoMusicaSincronizacao", "9"}}),
                                     Resposta(9, {{"qtdeMaxColetaneas", 1.5}})}) {
        Responder(corpo);
        EXPECT_ANY_THROW(sinc.ObterDadosSinc(false, bd));
        EXPECT_EQ(sinc.Contadores().codMusicaSincronizacao, 3);
    }
    TObjPlayerSinc::DefinirRegistroVersao(anterior);
    EXPECT_EQ(anuncios.size(), 1u);
}

// The synchronization thread writes the limits while the main thread reads them: a reading is
// always one answer's set, never a mixture.
TEST_F(PlayerSinc, LimitesLidosDeOutraThreadVemInteiros) {
    std::atomic<bool> fim{false};
    std::thread escritor([&] {
        TBDConexao outra;
        for (int i = 0; i < 20; ++i) {
            const int v = 1 + i % 2;
            Responder(Resposta(i, {{"qtdeMaxMusicas", v},
                                   {"qtdePadraoMusicasPorColetanea", v},
                                   {"qtdeMaxColetaneas", v},
                                   {"intervaloTempoSincronizar", v}}));
            sinc.ObterDadosSinc(false, outra);
        }
        fim = true;
    });
    int leituras = 0, misturas = 0;
    while (!fim) {
        const TLimitesPlayer l = sinc.Limites();
        misturas +=
            !(l.qtdeMaxMusicas == l.qtdePadraoMusicasPorColetanea &&
              l.qtdeMaxMusicas == l.qtdeMaxColetaneas && l.qtdeMaxMusicas == l.intervaloTempoSincronizar);
        ++leituras;
    }
    escritor.join();
    EXPECT_GT(leituras, 0);
    EXPECT_EQ(misturas, 0);
    EXPECT_EQ(sinc.QuantidadeMaxMusicas(), 2);
}

} // namespace
