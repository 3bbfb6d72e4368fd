/*
 * Checks how TObjSpotPlaylist picks the next spot for a schedule from tb_spot_playlist. The first
 * draw builds a shuffled playlist for every schedule, marks the drawn entry as played and logs
 * each step. Once one schedule's entries are all played, only that schedule is reshuffled. Changes
 * to the catalogue regenerate everything and reset the played flags. The fixture seeds TAleatorio
 * and fixes the clock, so shuffles and timestamps repeat from run to run, and log text is compared
 * exactly.
 */
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "AuxSpot.h"
#include "BancoTeste.h"
#include "CatalogoSpotTeste.h"
#include "TAleatorio.h"
#include "TObjSpotPlaylist.h"

namespace {

constexpr int constPlayer = 7;

class SpotPlaylist : public ::testing::Test {
protected:
    TBancoTeste banco{constPlayer};
    TBDConexao& bd = banco.BD();
    TCatalogoSpotTeste catalogo{bd, constPlayer};
    // Fixed clock, so dt_tocado can be checked against a known time.
    TRelogioTeste relogio{Local("2024-05-15 10:00:00")};
    TObjSpotPlaylist playlist;

    void SetUp() override { TAleatorio::Semear(20240515); }

    // Returns 0 when no spot can be drawn, which lets the tests compare draws as plain integers.
    int Sortear(int agendamento) {
        const auto spot = playlist.SortearSpot(agendamento, bd);
        return spot ? spot->codSpot : 0;
    }
    // "spot:played" of a schedule's entries in playing order.
    QString Entradas(int agendamento) {
        return Juntar(
            bd,
            QStringLiteral("select cd_spot || ':' || id_tocado x from tb_spot_playlist where cd_player = :p "
                           "and cd_agendamento = %1 order by vl_ordem")
                .arg(agendamento),
            constPlayer);
    }
    // Counts played entries across all schedules, not just one.
    int Tocados() {
        return bd
            .ObterValor(
                TFDQuery("select count(*) from tb_spot_playlist where cd_player = :p and id_tocado = 1")
                    .Param("p", constPlayer))
            .AsInteger();
    }
    int QtTocada(int spot) {
        return bd
            .ObterValor(TFDQuery("select qt_tocada from tb_spot where cd_player = :p and cd_spot = :s")
                            .Param("p", constPlayer)
                            .Param("s", spot))
            .AsInteger();
    }
};

// One draw on an empty playlist builds entries for both schedules (3 + 2 = 5), marked by the -1 in
// the log.
TEST_F(SpotPlaylist, PrimeiroSorteioGeraTodosOsAgendamentos) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 3, 100);
    catalogo.AgendamentoComSpots({.codigo = 2}, 2, 200);
    TCapturaLog log;

    const auto spot = playlist.SortearSpot(1, bd);

    ASSERT_TRUE(spot);
    EXPECT_GE(spot->codSpot, 100);
    EXPECT_LE(spot->codSpot, 102);
    EXPECT_EQ(spot->codAgendamento, 1);
    EXPECT_EQ(spot->nmSpot, QStringLiteral("Spot %1").arg(spot->codSpot));
    EXPECT_EQ(banco.Contar("tb_spot_playlist"), 5);
    EXPECT_EQ(Tocados(), 1);
    EXPECT_TRUE(Entradas(1).contains(QStringLiteral("%1:1").arg(spot->codSpot)));
    // Drawing marks the entry played but does not add to qt_tocada.
    EXPECT_EQ(QtTocada(spot->codSpot), 0); // counted when it starts playing
    const QString posicao =
        Juntar(bd,
               QStringLiteral("select vl_ordem x from tb_spot_playlist where cd_player = :p and cd_spot = %1")
                   .arg(spot->codSpot),
               constPlayer);
    // In "Passo 2 [5;100;1;]", 5 rows in batches of 100 need 1 batch. "Passo 7" then logs that
    // single batch of 5 rows.
    EXPECT_EQ(
        log.Mensagens(),
        QStringList(
            {"TObjSpotPlaylist.ValidarPlaylist => Playlist Vazia Tem Spots [5;0;]",
             "TObjSpotPlaylist.GerarPlaylist => Inicio [-1;]",
             "TObjSpotPlaylist.GerarPlaylist => Passo 1 [5;]",
             "TObjSpotPlaylist.GerarPlaylist => Passo 2 [5;100;1;]",
             "TObjSpotPlaylist.GerarPlaylist => Passo 7 [1;0;5;5;]",
             "TObjSpotPlaylist.GerarPlaylist => Fim [-1;]",
             QStringLiteral("TObjSpotPlaylist.ObterProximaSpot [%1;1;%2;]").arg(spot->codSpot).arg(posicao),
             QStringLiteral("TObjSpotPlaylist.MarcarTocada [%1;]").arg(spot->codSpot)}));
}

// Each cycle of three draws must return 100, 101 and 102 once each. From the second cycle on, the
// first draw finds schedule 1 used up and rebuilds only that schedule ("Inicio [1;]"), never all
// of them.
TEST_F(SpotPlaylist, CadaSpotUmaVezPorCicloEReembaralhaSoOAgendamento) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 3, 100);
    catalogo.AgendamentoComSpots({.codigo = 2}, 2, 200);
    const int doDois = Sortear(2);
    const QString antesDois =
        Juntar(bd,
               "select cd_spot || vl_ordem || id_tocado || dt_criacao x from tb_spot_playlist "
               "where cd_player = :p and cd_agendamento = 2 order by 1",
               constPlayer);
    std::vector<int> sorteados;
    for (int ciclo = 0; ciclo < 4; ++ciclo) {
        TCapturaLog log;
        std::set<int> ciclos;
        for (int i = 0; i < 3; ++i)
            ciclos.insert(Sortear(1));
        EXPECT_EQ(ciclos, (std::set<int>{100, 101, 102})) << ciclo;
        // The first draw of a later cycle found every entry played.
        EXPECT_EQ(log.Contar("TObjSpotPlaylist.ValidarPlaylist => Tocou todos [3;0;]"), ciclo == 0 ? 0 : 1);
        EXPECT_EQ(log.Contar("TObjSpotPlaylist.GerarPlaylist => Inicio [1;]"), ciclo == 0 ? 0 : 1);
        EXPECT_EQ(log.Contar("TObjSpotPlaylist.GerarPlaylist => Inicio [-1;]"), 0);
    }
    // Schedule 2's rows, including creation time, are untouched by schedule 1's reshuffles.
    EXPECT_EQ(Juntar(bd,
                     "select cd_spot || vl_ordem || id_tocado || dt_criacao x from tb_spot_playlist "
                     "where cd_player = :p and cd_agendamento = 2 order by 1",
                     constPlayer),
              antesDois);
    EXPECT_TRUE(Entradas(2).contains(QStringLiteral("%1:1").arg(doDois)));
    // Positions start at 1 in each generation, also of one schedule alone.
    EXPECT_EQ(
        Juntar(
            bd,
            "select vl_ordem x from tb_spot_playlist where cd_player = :p and cd_agendamento = 1 order by 1",
            constPlayer),
        "1|2|3");
    EXPECT_EQ(QtTocada(100) + QtTocada(101) + QtTocada(102), 0); // drawn, never started here
}

// The expected order is built by listing schedule 1's spots and then schedule 2's, and shuffling
// that list once with seed 99. Generation must gather spots in the same order and shuffle the same
// way.
TEST_F(SpotPlaylist, EmbaralhamentoSemeado) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 6, 100);
    catalogo.AgendamentoComSpots({.codigo = 2}, 5, 200);
    std::vector<TObjSpotIndivPlaylist> esperado;
    for (int s = 100; s < 106; ++s)
        esperado.push_back({s, 1});
    for (int s = 200; s < 205; ++s)
        esperado.push_back({s, 2});
    TAleatorio::Semear(99);
    TAleatorio::Embaralhar(esperado);
    QStringList ordem;
    for (const auto& e : esperado)
        ordem << QStringLiteral("%1:%2").arg(e.codigoSpot).arg(e.codigoAgendamento);

    for (int vez = 0; vez < 2; ++vez) {
        TAleatorio::Semear(99);
        playlist.ForcarGerarPlaylist(-1, bd);
        EXPECT_EQ(Juntar(bd,
                         "select cd_spot || ':' || cd_agendamento x from tb_spot_playlist where cd_player = "
                         ":p order by vl_ordem",
                         constPlayer),
                  ordem.join('|'));
        // The second pass replaces the rows instead of adding to them, so there are still 11
        // positions starting at 1.
        EXPECT_EQ(Juntar(bd, "select vl_ordem x from tb_spot_playlist where cd_player = :p order by vl_ordem",
                         constPlayer),
                  "1|2|3|4|5|6|7|8|9|10|11");
    }
}

TEST_F(SpotPlaylist, InsercaoEmLotesDeCem) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 250, 1000);
    TCapturaLog log;
    playlist.ForcarGerarPlaylist(0, bd);
    // 250 rows go in batches of 100, 100 and 50. Each "Passo 7" line shows the batches left, the
    // batch index, the rows in this batch and the rows still to write, for example [2;1;100;150;].
    EXPECT_EQ(log.Mensagens(), QStringList({"TObjSpotPlaylist.ForcarGerarPlaylist",
                                            "TObjSpotPlaylist.GerarPlaylist => Inicio [0;]",
                                            "TObjSpotPlaylist.GerarPlaylist => Passo 1 [250;]",
                                            "TObjSpotPlaylist.GerarPlaylist => Passo 2 [250;100;3;]",
                                            "TObjSpotPlaylist.GerarPlaylist => Passo 7 [3;0;100;250;]",
                                            "TObjSpotPlaylist.GerarPlaylist => Passo 7 [2;1;100;150;]",
                                            "TObjSpotPlaylist.GerarPlaylist => Passo 7 [1;2;50;50;]",
                                            "TObjSpotPlaylist.GerarPlaylist => Fim [0;]"}));
    // 250 distinct positions from 1 to 250 and 250 distinct spots, so no batch overlaps or skips a
    // row.
    EXPECT_EQ(
        bd.ObterValor(
              TFDQuery(
                  "select count(distinct vl_ordem) || ':' || min(vl_ordem) || ':' || max(vl_ordem) || ':' || "
                  "count(distinct cd_spot) from tb_spot_playlist where cd_player = :p")
                  .Param("p", constPlayer))
            .AsString(),
        "250:1:250:250");
}

TEST_F(SpotPlaylist, MudancasNosSpotsRegeramTudo) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 3, 100);
    catalogo.AgendamentoComSpots({.codigo = 2}, 2, 200);
    // One entry in each schedule is played before any change, so the reset of played flags can be
    // seen.
    Sortear(1);
    Sortear(2);
    auto sql = [&](const char* texto) { bd.ExecutarSql(TFDQuery(texto).Param("p", constPlayer)); };
    // Three changes, each detected differently. A higher spot count gives [6;5;]. A swap keeps the
    // count but changes the set. A group moving schedule is the third case. Each change rebuilds
    // every schedule.
    const struct {
        const char* nome;
        std::function<void()> mudanca;
        const char* log;
    } casos[] = {
        {"spot novo", [&] { catalogo.InserirSpot(300, 2); },
         "TObjSpotPlaylist.ValidarPlaylist => Spots novos Atualizar [6;5;]"},
        {"um sai e outro entra",
         [&] {
             sql("update tb_spot set id_status = 0 where cd_player = :p and cd_spot = 100");
             catalogo.InserirSpot(301, 2);
         },
         "TObjSpotPlaylist.ValidarPlaylist => Gerar Playlist 1 [1;]"},
        {"grupo muda de agendamento",
         [&] {
             sql("update tb_grupo_spot set cd_agendamento = 1 where cd_player = :p and cd_grupo_spot = 2");
         },
         "TObjSpotPlaylist.ValidarPlaylist => Gerar Playlist 2 [4;]"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        c.mudanca();
        EXPECT_GE(Tocados(), 1);
        TCapturaLog log;
        const int spot = Sortear(1);
        EXPECT_TRUE(log.Tem(c.log)) << log.Mensagens().join('\n').toStdString();
        EXPECT_TRUE(log.Tem("TObjSpotPlaylist.GerarPlaylist => Inicio [-1;]"));
        // Only the entry drawn after the rebuild is played; the earlier flags are gone.
        EXPECT_EQ(Tocados(), 1); // every played flag reset; the one drawn now is marked
        EXPECT_NE(spot, 0);
    }
    // Spot 100 is out; group 2 now plays under schedule 1.
    EXPECT_EQ(Juntar(bd,
                     "select cd_spot || ':' || cd_agendamento x from tb_spot_playlist where cd_player = :p "
                     "order by cd_spot",
                     constPlayer),
              "101:1|102:1|200:1|201:1|300:1|301:1");
}

// A spot that could not play is passed over without a play counted; one that started is counted.
TEST_F(SpotPlaylist, DescartadoNaoContaETocadoConta) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 2, 100);
    // Builds the order without drawing, so the first entry can be read and discarded.
    playlist.ForcarGerarPlaylist(-1, bd);
    const QString primeiro = Entradas(1).section('|', 0, 0).section(':', 0, 0);
    relogio.Definir(Local("2024-05-15 11:22:33"));
    // Discarding marks the entry played with the clock's time but leaves qt_tocada at 0.
    playlist.DescartarSpot(primeiro.toInt(), bd);
    EXPECT_EQ(Juntar(bd, "select dt_tocado x from tb_spot_playlist where cd_player = :p and id_tocado = 1",
                     constPlayer),
              "2024-05-15 11:22:33");
    EXPECT_EQ(QtTocada(primeiro.toInt()), 0);
    const int proximo = Sortear(1);
    EXPECT_NE(proximo, primeiro.toInt());
    EXPECT_NE(proximo, 0);
    EXPECT_EQ(QtTocada(proximo), 0);
    // The play count rises only through this explicit call.
    playlist.ContarTocada(proximo, bd);
    EXPECT_EQ(QtTocada(proximo), 1);
}

TEST_F(SpotPlaylist, SemSpotsNadaMuda) {
    TCapturaLog log;
    // With no spots at all, the draw returns nothing and no generation is attempted.
    EXPECT_EQ(Sortear(1), 0); // empty catalogue
    EXPECT_EQ(log.Contar("TObjSpotPlaylist.GerarPlaylist"), 0);

    catalogo.AgendamentoComSpots({.codigo = 1}, 2, 100);
    catalogo.InserirAgendamento({.codigo = 2});
    Sortear(1);
    const QString antes = Juntar(
        bd, "select cd_spot || vl_ordem || id_tocado x from tb_spot_playlist where cd_player = :p order by 1",
        constPlayer);
    // Neither an existing schedule without spots nor an unknown schedule may rebuild or mark
    // anything in the other schedules' rows.
    EXPECT_EQ(Sortear(2), 0);  // a schedule without spots
    EXPECT_EQ(Sortear(99), 0); // no such schedule
    EXPECT_EQ(
        Juntar(
            bd,
            "select cd_spot || vl_ordem || id_tocado x from tb_spot_playlist where cd_player = :p order by 1",
            constPlayer),
        antes);
}

// Spot 110 is unavailable, 111 is inactive and schedule 3 is inactive. None of them may enter the
// playlist.
TEST_F(SpotPlaylist, SoEntramSpotsQuePodemTocar) {
    catalogo.AgendamentoComSpots({.codigo = 1}, 3, 100);
    catalogo.InserirSpot(110, 1, false);       // waiting for its file
    catalogo.InserirSpot(111, 1, true, false); // withdrawn
    catalogo.AgendamentoComSpots({.codigo = 3, .ativo = false}, 1, 300);
    TCapturaLog log;
    std::set<int> ciclo;
    for (int i = 0; i < 3; ++i)
        ciclo.insert(Sortear(1));
    EXPECT_EQ(ciclo, (std::set<int>{100, 101, 102}));
    EXPECT_EQ(log.Contar("TObjSpotPlaylist.GerarPlaylist => Inicio"), 1); // built once, not at every draw
    EXPECT_EQ(Sortear(3), 0);

    // Everything withdrawn: the leftover order goes, so nothing withdrawn plays.
    bd.ExecutarSql(TFDQuery("update tb_spot set id_status = 0 where cd_player = :p").Param("p", constPlayer));
    TCapturaLog depois;
    EXPECT_EQ(Sortear(1), 0);
    // Validation sees 0 spots that can play against 3 entries, empties the table, and the draw
    // returns nothing.
    EXPECT_TRUE(depois.Tem("TObjSpotPlaylist.ValidarPlaylist => Spots novos Atualizar [0;3;]"));
    EXPECT_EQ(banco.Contar("tb_spot_playlist"), 0);
    EXPECT_EQ(Sortear(1), 0);
}

} // namespace
