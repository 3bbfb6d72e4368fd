/*
 * Tests of TObjMusicaPlaylist on a fresh database for player 7. Each test builds a catalogue
 * through TCatalogoMusicaTeste and draws with SortearMusica for a set of schedule codes. It then
 * reads tb_musica_playlist back in position order through Playlist and checks the rows, the
 * TMarcaLog lines and the requests gathered by TAtividadesGravadas. The random source is seeded in
 * SetUp, and reseeded where a test must replay a shuffle, so expected orders can be rebuilt with
 * TAleatorio::Embaralhar.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QFile>

#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "TAleatorio.h"
#include "TObjMusica.h"
#include "TObjMusicaPlaylist.h"
#include "TObjTocarMusica.h"

namespace {

// One row of tb_musica_playlist as Playlist reads it; the defaulted == lets whole lists be
// compared with EXPECT_EQ, and tocado holds the raw id_tocado integer.
struct TEntrada {
    int musica, coletanea, agendamento, ordem, tocado;
    bool operator==(const TEntrada&) const = default;
};
// Used by gtest to print entries in failure messages: track 3, compilation 10, schedule 1,
// position 2, played prints as {3,10,1,#2,t}; unplayed entries end without ",t".
std::ostream& operator<<(std::ostream& os, const TEntrada& e) {
    return os << "{" << e.musica << "," << e.coletanea << "," << e.agendamento << ",#" << e.ordem
              << (e.tocado ? ",t}" : "}");
}

// Every entry of one player ordered by vl_ordem, so index 0 is the lowest position; columns are
// taken by index in select order, and player defaults to the fixture's 7.
std::vector<TEntrada> Playlist(TBDConexao& bd, int player = 7) {
    TFDQuery q("select cd_musica, cd_coletanea, cd_agendamento, vl_ordem, id_tocado from tb_musica_playlist");
    q.Add("where cd_player = :p order by vl_ordem");
    q.Param("p", player);
    std::vector<TEntrada> r;
    const auto tabela = bd.ObterMMTable(q);
    for (const TBDLinha& l : *tabela)
        r.push_back(
            {l[0].AsInteger(), l[1].AsInteger(), l[2].AsInteger(), l[3].AsInteger(), l[4].AsInteger()});
    return r;
}

// Track codes only, in the given order, for comparing which tracks a part of the list holds
// whatever their compilation or position.
std::vector<int> Musicas(const std::vector<TEntrada>& entradas) {
    std::vector<int> r;
    for (const auto& e : entradas)
        r.push_back(e.musica);
    return r;
}

// Compilation 10 with tracks 1..n (available), played by the default schedule 1.
void CatalogoSimples(TCatalogoMusicaTeste& cat, int n) {
    // The compilation is created before its tracks since each track is made a member of
    // compilation 10; everything is committed together.
    TBDTransacao t(cat.BD());
    cat.Coletanea(10);
    for (int m = 1; m <= n; ++m)
        cat.Musica(m, {10});
    t.Commit();
}

// Play count of one track in one compilation for player 7; the tests expect it to rise by one for
// each track counted as played and to stay put for tracks only flagged.
int Tocada(TBDConexao& bd, int musica, int coletanea) {
    TFDQuery q("select qt_tocada from tb_musica_coletanea where cd_player = 7 and cd_musica = :m and "
               "cd_coletanea = :c");
    q.Param("m", musica).Param("c", coletanea);
    return bd.ObterValor(q).AsInteger();
}

// banco must be declared before cat, which is built from banco.BD(); atividades and log collect
// what the code under test requests and logs while the test runs.
class MusicaPlaylist : public ::testing::Test {
protected:
    // A fixed seed makes the shuffles and draws repeat from run to run.
    void SetUp() override { TAleatorio::Semear(20240531); }
    TBancoTeste banco{7};
    TBDConexao& bd() { return banco.BD(); }
    TCatalogoMusicaTeste cat{banco.BD(), 7};
    TAtividadesGravadas atividades;
    TMarcaLog log;
};

} // namespace

// First use: a fresh list of every eligible entry in the seeded shuffle order; the draw returns
// its first entry.
TEST_F(MusicaPlaylist, PrimeiroUsoGeraListaEmbaralhada) {
    CatalogoSimples(cat, 8);
    TObjMusicaPlaylist playlist;
    // The same seed is set again before shuffling the expected list, so the test expects the
    // draw's shuffle to be the first use of the random source after this point.
    TAleatorio::Semear(99);
    const auto musica = playlist.SortearMusica({1}, bd());

    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Playlist Vazia Tem Música [8;0;]"));
    std::vector<TObjMusicaIndivPlaylist> esperado;
    for (int m = 1; m <= 8; ++m)
        esperado.push_back({m, 10, 1});
    TAleatorio::Semear(99);
    TAleatorio::Embaralhar(esperado);
    const auto lista = Playlist(bd());
    ASSERT_EQ(lista.size(), 8u);
    for (size_t i = 0; i < lista.size(); ++i)
        EXPECT_EQ(lista[i], (TEntrada{esperado[i].codigoMusica, 10, 1, int(i) + 1, 0}));

    ASSERT_TRUE(musica);
    EXPECT_EQ(musica->codMusica, lista[0].musica);
    EXPECT_EQ(musica->codColetanea, 10);
    EXPECT_EQ(musica->codAgendamento, 1);
    EXPECT_EQ(musica->nmMusica, QStringLiteral("Música %1").arg(lista[0].musica));
    ASSERT_TRUE(playlist.MusicaUltima());
    EXPECT_EQ(playlist.MusicaUltima()->codMusica, musica->codMusica);
    // One request only: list generated at start, for player 7, run on a thread.
    ASSERT_EQ(atividades.Pedidos().size(), 1u);
    EXPECT_EQ(atividades.Pedidos()[0].tipo, TTipoAtividade::taPlaylistGeradaInicio);
    EXPECT_EQ(atividades.Pedidos()[0].codPlayer, 7);
    EXPECT_TRUE(atividades.Pedidos()[0].execThread);
}

// Every track plays once before any repeats, also across a restart (the track that was
// playing then plays again: nothing had counted it), and the rebuild keeps the halves apart.
TEST_F(MusicaPlaylist, CicloCompletoAtravesDeReinicio) {
    CatalogoSimples(cat, 12);
    std::vector<int> antes, depois;
    {
        TObjMusicaPlaylist playlist;
        for (int i = 0; i < 7; ++i)
            antes.push_back(playlist.SortearMusica({1}, bd())->codMusica);
    }
    // The second object starts with nothing in memory, so where it continues from can only come
    // from the table on the reopened connection.
    banco.ReabrirConexao(true);
    TObjMusicaPlaylist playlist;
    // Thirteen draws: the track that was playing at the restart once more, then twelve more.
    for (int i = 0; i < 13; ++i) {
        auto m = playlist.SortearMusica({1}, bd());
        ASSERT_TRUE(m);
        depois.push_back(m->codMusica);
    }
    // The last track drawn before the restart had not been counted, so it comes back first.
    EXPECT_EQ(depois[0], antes.back());
    std::vector<int> ciclo = antes;
    // depois[0] is left out as the repeat; the seven from before plus depois[1..5] must then be
    // all twelve tracks exactly once.
    ciclo.insert(ciclo.end(), depois.begin() + 1, depois.begin() + 6);
    std::sort(ciclo.begin(), ciclo.end());
    EXPECT_EQ(ciclo, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(log.Com("TObjMusicaPlaylist.ValidarPlaylist => Nova Playlist").value(0),
              "TObjMusicaPlaylist.ValidarPlaylist => Nova Playlist [12;12;5;]");
    // The next cycle plays the seven of the first part again: the three that came first in the
    // old list before the four that came last.
    const std::set<int> cedo(antes.begin(), antes.begin() + 3), tarde(antes.begin() + 3, antes.end());
    for (int i = 6; i < 9; ++i)
        EXPECT_TRUE(cedo.count(depois[size_t(i)])) << i;
    for (int i = 9; i < 13; ++i)
        EXPECT_TRUE(tarde.count(depois[size_t(i)])) << i;
    // Only the first object generated from scratch; the second found a stored list and produced
    // completion activities when it rebuilt.
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaInicio), 1);
    EXPECT_GE(atividades.Contar(TTipoAtividade::taPlaylistGeradaConclusao), 1);
}

TEST_F(MusicaPlaylist, NovaPlaylistConservaCincoLivresNaFrente) {
    CatalogoSimples(cat, 10);
    TObjMusicaPlaylist primeira;
    primeira.SortearMusica({1}, bd());
    const auto original = Playlist(bd());
    // Marking the fifth entry also flags the four before it.
    primeira.MarcarTocada(original[4].musica, 10, bd()); // positions 1..5 played
    // Clears the first object's requests so the counts below cover only the new object's draw.
    atividades.Limpar();

    TObjMusicaPlaylist playlist;
    const auto musica = playlist.SortearMusica({1}, bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Nova Playlist [10;10;5;]"));
    const auto lista = Playlist(bd());
    ASSERT_EQ(lista.size(), 10u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lista[size_t(i)], (TEntrada{original[size_t(i) + 5].musica, 10, 1, i + 1, 0}));
    std::vector<int> resto = Musicas(std::vector<TEntrada>(lista.begin() + 5, lista.end()));
    std::vector<int> jaTocadas = Musicas(std::vector<TEntrada>(original.begin(), original.begin() + 5));
    std::sort(resto.begin(), resto.end());
    std::sort(jaTocadas.begin(), jaTocadas.end());
    EXPECT_EQ(resto, jaTocadas);
    ASSERT_TRUE(musica);
    // The draw hands out the first of them, the old position 6.
    EXPECT_EQ(musica->codMusica, original[5].musica);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaConclusao), 1);
    // A list already existed, so the rebuild counts as a completion, not a start.
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaInicio), 0);
}

TEST_F(MusicaPlaylist, ListaPequena) {
    CatalogoSimples(cat, 3);
    TObjMusicaPlaylist playlist;
    const int primeira = playlist.SortearMusica({1}, bd())->codMusica;
    const auto original = Playlist(bd());
    // This draw counts the first track (its count becomes 1) and reorders the three-entry list:
    // the played track goes to position 3, the rest move up, and every flag is cleared.
    const auto segunda = playlist.SortearMusica({1}, bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Lista Pequena [3;3;2;]"));
    ASSERT_TRUE(segunda);
    EXPECT_EQ(segunda->codMusica, original[1].musica);
    EXPECT_EQ(Playlist(bd()), (std::vector<TEntrada>{{original[1].musica, 10, 1, 1, 0},
                                                     {original[2].musica, 10, 1, 2, 0},
                                                     {primeira, 10, 1, 3, 0}}));
    EXPECT_EQ(Tocada(bd(), primeira, 10), 1);
}

// Catalogue changes adjust the list at the next draw: gone tracks leave it, new ones are
// appended after the highest position, played flags stay.
TEST_F(MusicaPlaylist, MudancaDeQuantidadeAcrescentaNoFim) {
    // Another player in the same file: its rows count for nothing here and stay as they are.
    TBancoTeste::InserirPlayer(bd(), 8, "outro", false);
    TCatalogoMusicaTeste outro(bd(), 8);
    outro.Coletanea(10);
    outro.Agendamento(1, {}, {});
    for (int m = 1; m <= 3; ++m) {
        outro.Musica(m, {10}, m != 2);
        // Rows written directly, with each track's position equal to its code.
        TFDQuery q("insert into tb_musica_playlist (cd_player, cd_musica, cd_coletanea, cd_agendamento, "
                   "vl_ordem, id_tocado)");
        q.Add("values (8, :m, 10, 1, :m, 0)");
        q.Param("m", m);
        bd().ExecutarSql(q);
    }
    const auto doOutro = Playlist(bd(), 8);
    DefinirPastaPlayer(7);
    CatalogoSimples(cat, 6);
    TObjMusicaPlaylist playlist;
    playlist.SortearMusica({1}, bd());
    const auto original = Playlist(bd());
    // The count of available tracks stays at 6: one leaves, one arrives.
    TObjMusica::FazerIndisponivelAvulso(original[2].musica, bd()); // one leaves, one arrives
    cat.Musica(7, {10});
    atividades.Limpar();

    const auto musica = playlist.SortearMusica({1}, bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 2 [1;]"));
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.GerarPlaylist => Passo 11 [6;]"));
    auto lista = Playlist(bd());
    ASSERT_EQ(lista.size(), 6u);
    // The first track stays at position 1, flagged by this draw; the gone entry's position 3 is
    // left as a gap, so original[3] keeps position 4.
    EXPECT_EQ(lista[0], (TEntrada{original[0].musica, 10, 1, 1, 1}));
    EXPECT_EQ(lista[2], (TEntrada{original[3].musica, 10, 1, 4, 0}));
    // Track 7 takes position 7, one after the highest position 6.
    EXPECT_EQ(lista[5], (TEntrada{7, 10, 1, 7, 0}));
    // The draw returns the next unplayed entry, the old position 2.
    EXPECT_EQ(musica->codMusica, original[1].musica);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistAlterada), 1);

    // Two more tracks (the counts now differ): both appended, in shuffled order, after 7.
    cat.Musica(8, {10});
    cat.Musica(9, {10});
    playlist.SortearMusica({1}, bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 1 [8;6;]"));
    lista = Playlist(bd());
    ASSERT_EQ(lista.size(), 8u);
    // Tracks 8 and 9 take positions 8 and 9 in shuffled order, so only the set is checked.
    std::set<int> fim{lista[6].musica, lista[7].musica};
    EXPECT_EQ(fim, (std::set<int>{8, 9}));
    EXPECT_EQ(lista[7].ordem, 9);
    EXPECT_EQ(Playlist(bd(), 8), doOutro);
}

// Between draws the catalogue checks are skipped while nothing wrote to the database; writes of
// another connection (the synchronization's) and of this one are both seen by the next draw.
TEST_F(MusicaPlaylist, MudancasEntreSorteiosSaoVistas) {
    CatalogoSimples(cat, 8);
    TObjMusicaPlaylist playlist;
    playlist.SortearMusica({1}, bd());
    playlist.SortearMusica({1}, bd());
    playlist.SortearMusica({1}, bd());
    {
        // A second connection writes track 9 and is closed at the end of the block before the next
        // draw.
        const auto outra = banco.NovaConexao();
        TCatalogoMusicaTeste sinc(*outra, 7);
        sinc.Musica(9, {10});
    }
    // Clears the captured lines so the checks below see only the next draw.
    log.Reiniciar();
    playlist.SortearMusica({1}, bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 1 [9;8;]"));
    EXPECT_EQ(Playlist(bd()).back().musica, 9);

    playlist.SortearMusica({1}, bd());
    // This time both writes go through the playlist's own connection: track 9 leaves and track 10
    // arrives.
    TObjMusica::FazerIndisponivelAvulso(9, bd());
    cat.Musica(10, {10});
    log.Reiniciar();
    playlist.SortearMusica({1}, bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 2 [1;]"));
    EXPECT_EQ(Playlist(bd()).back().musica, 10);
    log.Reiniciar();
    // Nothing was written since the previous draw, so no catalogue change may be logged.
    playlist.SortearMusica({1}, bd());
    EXPECT_FALSE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Mudou"));
}

TEST_F(MusicaPlaylist, MudancaDeAgendamentoMantemAMusicaAtualNaFrente) {
    CatalogoSimples(cat, 8);
    TObjMusicaPlaylist playlist;
    const int tocando = playlist.SortearMusica({1}, bd())->codMusica;
    // This draw flags the first track, counts it, and makes a second track the current one.
    playlist.SortearMusica({1}, bd());
    const int atual = playlist.MusicaUltima()->codMusica;
    atividades.Limpar();

    // The rebuild puts the current track at position 1 and clears every flag.
    playlist.ForcarGerarPlaylist(bd());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ForcarGerarPlaylist"));
    auto lista = Playlist(bd());
    ASSERT_EQ(lista.size(), 8u);
    EXPECT_EQ(lista[0], (TEntrada{atual, 10, 1, 1, 0}));
    EXPECT_TRUE(std::all_of(lista.begin(), lista.end(), [](const TEntrada& e) { return e.tocado == 0; }));
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaAgendamento), 1);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaConclusao), 0);

    // The next draw flags position 1 and returns position 2; each of the two tracks was counted
    // once, so the rebuild neither lost nor repeated a count.
    const auto proxima = playlist.SortearMusica({1}, bd());
    lista = Playlist(bd());
    EXPECT_EQ(lista[0].tocado, 1);
    EXPECT_EQ(proxima->codMusica, lista[1].musica);
    EXPECT_EQ(Tocada(bd(), tocando, 10), 1);
    EXPECT_EQ(Tocada(bd(), atual, 10), 1);
}

TEST_F(MusicaPlaylist, MarcarTocadaMarcaAsAnteriores) {
    CatalogoSimples(cat, 10);
    TObjMusicaPlaylist playlist;
    playlist.SortearMusica({1}, bd());
    const auto original = Playlist(bd());
    playlist.MarcarTocada(original[3].musica, 10, bd());
    log.Reiniciar();
    // Marking position 8 flags positions 1..8, including the unplayed 5..7, but raises the count
    // of the marked track only.
    playlist.MarcarTocada(original[7].musica, 10, bd());
    EXPECT_EQ(log.Com("TObjMusicaPlaylist.MarcarTocada"),
              QStringList(
                  {QStringLiteral("TObjMusicaPlaylist.MarcarTocada [%1;10;8;-1;]").arg(original[7].musica)}));
    const auto lista = Playlist(bd());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lista[size_t(i)].tocado, i < 8 ? 1 : 0) << i;
    EXPECT_EQ(Tocada(bd(), original[7].musica, 10), 1);
    EXPECT_EQ(Tocada(bd(), original[5].musica, 10), 0); // skipped over: played, not counted

    playlist.MarcarTocada(999, 10, bd()); // no such entry: only the (missing) count
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.MarcarTocada [999;10;0;0;]"));
    // An unknown track leaves every entry as it was.
    EXPECT_EQ(Playlist(bd()), lista);
}

// With nothing unplayed in the schedules in force the draw returns none and leaves the
// entries of the other schedules as they were.
TEST_F(MusicaPlaylist, SemMusicaLivreNosAgendamentosEmVigor) {
    cat.Coletanea(10);
    cat.Coletanea(20);
    for (int m = 1; m <= 3; ++m)
        cat.Musica(m, {10});
    for (int m = 4; m <= 6; ++m)
        cat.Musica(m, {20});
    cat.Agendamento(2, {10});
    cat.Agendamento(3, {20});
    TObjMusicaPlaylist playlist;
    // Drawing under both schedules builds entries for both compilations.
    ASSERT_TRUE(playlist.SortearMusica({2, 3}, bd()));
    // Only schedule 2's entries become played; schedule 3's stay free.
    bd().ExecutarSql(
        "update tb_musica_playlist set id_tocado = 1 where cd_player = 7 and cd_agendamento = 2");
    const auto antes = Playlist(bd());

    TObjMusicaPlaylist outra;
    EXPECT_FALSE(outra.SortearMusica({2}, bd()));
    EXPECT_EQ(Playlist(bd()), antes);
    // TemMusica is true while entries exist for the schedule, played or not.
    EXPECT_TRUE(outra.TemMusica({2}, bd()));
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.TemMusica [2;3;]"));
    // An empty schedule set or an unknown schedule has no entries, and a draw for either hands out
    // nothing.
    EXPECT_FALSE(outra.TemMusica({}, bd()));
    EXPECT_FALSE(outra.TemMusica({9}, bd()));
    EXPECT_FALSE(outra.SortearMusica({9}, bd()));
    EXPECT_FALSE(outra.SortearMusica({}, bd()));
    EXPECT_EQ(Playlist(bd()), antes);
}

// A compilation in two active schedules has one entry per track (the table's key allows no
// more); it plays under either schedule and is reported under the one in force.
TEST_F(MusicaPlaylist, ColetaneaEmDoisAgendamentos) {
    for (int c : {10, 20, 30, 40})
        cat.Coletanea(c);
    for (int m = 1; m <= 3; ++m)
        cat.Musica(m, {10});
    cat.Musica(4, {20});
    cat.Musica(5, {20});
    cat.Musica(6, {30});
    cat.Musica(7, {40});
    cat.Agendamento(2, {10}, {{1, "08:00:00", "18:00:00"}});
    cat.Agendamento(3, {10, 20}, {{2, "08:00:00", "18:00:00"}});
    // Created inactive: its compilation 40 gets no entries.
    cat.Agendamento(4, {40}, {{8, "00:00:00", "23:59:59"}}, false);

    TObjMusicaPlaylist playlist;
    std::set<int> vistas;
    for (int i = 0; i < 5; ++i) {
        const auto m = playlist.SortearMusica({3}, bd());
        ASSERT_TRUE(m) << i;
        EXPECT_EQ(m->codAgendamento, 3);
        vistas.insert(m->codMusica);
    }
    EXPECT_EQ(vistas, (std::set<int>{1, 2, 3, 4, 5}));
    std::vector<TEntrada> lista = Playlist(bd());
    std::sort(lista.begin(), lista.end(),
              [](const TEntrada& a, const TEntrada& b) { return a.musica < b.musica; });
    ASSERT_EQ(lista.size(), 6u); // nothing for the inactive schedule's compilation
    // By track 1..6: compilation 10 under schedule 2, compilation 20 under 3, compilation 30, in
    // no listed schedule, under the default schedule 1.
    const int esperado[] = {2, 2, 2, 3, 3, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lista[size_t(i)].agendamento, esperado[i]) << lista[size_t(i)];

    // The sixth draw flags the fifth track and finds nothing free under schedule 3, though its
    // entries remain.
    EXPECT_FALSE(playlist.SortearMusica({3}, bd()));
    EXPECT_TRUE(playlist.TemMusica({3}, bd()));
    bd().ExecutarSql("update tb_musica_playlist set id_tocado = 0 where cd_player = 7");
    TObjMusicaPlaylist outra;
    // With the flags cleared, a new object drawing under schedule 2 alone gets a compilation 10
    // track, reported under 2.
    const auto m = outra.SortearMusica({2}, bd());
    ASSERT_TRUE(m);
    EXPECT_LE(m->codMusica, 3);
    EXPECT_EQ(m->codAgendamento, 2);
}

// A track in two compilations has an entry in each and plays once in each per cycle; its two
// entries are no change of the catalogue.
TEST_F(MusicaPlaylist, FaixaEmDuasColetaneas) {
    cat.Coletanea(10);
    cat.Coletanea(20);
    for (int m = 1; m <= 6; ++m)
        cat.Musica(m, {10});
    // Track 1 also joins compilation 20, so six tracks have seven entries.
    cat.Membro(1, 20);
    TObjMusicaPlaylist playlist;
    std::set<std::pair<int, int>> tocadas;
    for (int i = 0; i < 7; ++i) {
        const auto m = playlist.SortearMusica({1}, bd());
        ASSERT_TRUE(m);
        tocadas.insert({m->codMusica, m->codColetanea});
    }
    // Seven draws give seven distinct track and compilation pairs, one of them track 1 in
    // compilation 20.
    EXPECT_EQ(tocadas.size(), 7u);
    EXPECT_TRUE(tocadas.count({1, 20}));
    EXPECT_FALSE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => Mudou"));
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistAlterada), 0);
}

// Without the default schedule's row, compilations of no schedule have no entries (they could
// never play) instead of breaking the whole list.
TEST_F(MusicaPlaylist, SemAgendamentoPadrao) {
    cat.Coletanea(10);
    cat.Coletanea(30);
    for (int m = 1; m <= 4; ++m)
        cat.Musica(m, {m <= 2 ? 10 : 30});
    cat.Agendamento(2, {10});
    // Deletes the default schedule's row, so compilation 30, in no other schedule, has no schedule
    // at all.
    bd().ExecutarSql("delete from tb_agendamento_musica where cd_player = 7 and cd_agendamento = 1");
    TObjMusicaPlaylist playlist;
    const auto m = playlist.SortearMusica({2}, bd());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->codColetanea, 10);
    const auto lista = Playlist(bd());
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_TRUE(std::all_of(lista.begin(), lista.end(), [](const TEntrada& e) { return e.coletanea == 10; }));
}

TEST_F(MusicaPlaylist, CatalogoVazioOuSemAgendamentos) {
    TObjMusicaPlaylist playlist;
    EXPECT_FALSE(playlist.SortearMusica({1}, bd()));
    // With an empty catalogue the draw returns nothing and writes no rows.
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ValidarPlaylist => QtdeMusica 0 [0;]"));
    EXPECT_TRUE(Playlist(bd()).empty());

    CatalogoSimples(cat, 4);
    EXPECT_FALSE(playlist.SortearMusica({}, bd())); // validated and built, nothing handed out
    EXPECT_EQ(Playlist(bd()).size(), 4u);
    // Nothing was handed out, so there is no last track.
    EXPECT_FALSE(playlist.MusicaUltima());
}

TEST_F(MusicaPlaylist, DescritorDoCatalogo) {
    cat.Coletanea(10, "Rock d'Ouro");
    cat.Musica(5, {10}, true, "it's my life");
    const QString arquivo = cat.GravarArquivoMusica(5, 10);

    const TObjTocarMusica m(10, 5, 3, bd());
    EXPECT_EQ(m.codColetanea, 10);
    EXPECT_EQ(m.codMusica, 5);
    // The codes and names of album and artist follow the track code, as the catalogue helper
    // writes them.
    EXPECT_EQ(m.codAlbum, 5);
    EXPECT_EQ(m.codArtista, 5);
    EXPECT_EQ(m.codAgendamento, 3);
    EXPECT_EQ(m.nmColetanea, "Rock d'Ouro");
    EXPECT_EQ(m.nmMusica, "it's my life");
    EXPECT_EQ(m.nmAlbum, "Álbum 5");
    EXPECT_EQ(m.nmArtista, "Artista 5");
    EXPECT_EQ(m.dcHash, "HASH5");
    // The relative path uses a backslash; the full path must be the file the helper wrote, and
    // that file must exist.
    EXPECT_EQ(m.dcCaminhoArquivo, "COL00000010\\0000000005.qbf");
    EXPECT_EQ(m.CaminhoArquivoCompleto(), arquivo);
    EXPECT_TRUE(QFile::exists(m.CaminhoArquivoCompleto()));

    const QString pastaPlayer = banco.Pasta() + "Musicas/PLR00000007/";
    // A track missing from its compilation and a compilation that does not exist both give an
    // empty descriptor whose full path is only the player's music folder.
    for (const auto& [coletanea, musica] : {std::pair{10, 6}, std::pair{20, 5}}) {
        const TObjTocarMusica vazio(coletanea, musica, 3, bd());
        EXPECT_EQ(vazio.codMusica, 0);
        EXPECT_EQ(vazio.codColetanea, 0);
        EXPECT_EQ(vazio.codAlbum + vazio.codArtista, 0);
        EXPECT_TRUE(
            (vazio.nmMusica + vazio.nmColetanea + vazio.nmAlbum + vazio.nmArtista + vazio.dcHash).isEmpty());
        EXPECT_EQ(vazio.CaminhoArquivoCompleto(), pastaPlayer);
    }
}

// A draw hands out the descriptor the catalogue gives for its entry; when the catalogue has lost
// a row the entry needs, the entry's codes without details, and the error in the log.
TEST_F(MusicaPlaylist, SorteioTrazODescritorDoCatalogo) {
    cat.Coletanea(10, "Rock d'Ouro");
    cat.Musica(5, {10}, true, "it's my life");
    cat.Musica(6, {10}, true, "Canção");
    TObjMusicaPlaylist playlist;
    const auto m = playlist.SortearMusica({1}, bd());
    ASSERT_TRUE(m);
    // A descriptor read directly from the catalogue must match the drawn one field by field.
    const TObjTocarMusica c(m->codColetanea, m->codMusica, 1, bd());
    ASSERT_EQ(c.codMusica, m->codMusica);
    EXPECT_EQ(std::tie(m->codColetanea, m->codAlbum, m->codArtista, m->codAgendamento),
              std::tie(c.codColetanea, c.codAlbum, c.codArtista, c.codAgendamento));
    EXPECT_EQ(
        (QStringList{m->nmColetanea, m->nmMusica, m->nmAlbum, m->nmArtista, m->dcHash, m->dcCaminhoArquivo}),
        (QStringList{c.nmColetanea, c.nmMusica, c.nmAlbum, c.nmArtista, c.dcHash, c.dcCaminhoArquivo}));

    const int outra = m->codMusica == 5 ? 6 : 5;
    // Foreign keys are switched off so the other track's album row can be deleted while its track
    // row stays.
    bd().ExecutarSql("pragma foreign_keys = off");
    bd().ExecutarSql(
        TFDQuery("delete from tb_album where cd_player = 7 and cd_album = :a").Param("a", outra));
    bd().ExecutarSql("pragma foreign_keys = on");
    // With two tracks and the first flagged, this draw returns the other one.
    const auto sem = playlist.SortearMusica({1}, bd());
    ASSERT_TRUE(sem);
    EXPECT_EQ((std::vector<int>{sem->codMusica, sem->codColetanea, sem->codAgendamento, sem->codAlbum,
                                sem->codArtista}),
              (std::vector<int>{outra, 10, 1, 0, 0}));
    EXPECT_TRUE((sem->nmMusica + sem->nmColetanea + sem->dcCaminhoArquivo).isEmpty());
    EXPECT_TRUE(log.Tem("TObjMusicaPlaylist.ObterProximaMusica => Música sem cadastro"));
}
