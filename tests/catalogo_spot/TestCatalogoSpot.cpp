/*
 * Checks how the spot catalogue is kept in step with a staged sync list and how it is read back.
 * The staged list from EncenarSpotSinc feeds two paths into tb_grupo_spot and tb_spot: an
 * incremental path that inserts, reactivates and removes, and a full path that also deactivates
 * whatever is not listed. Separate tests cover per-spot availability and removal, the listings of
 * active spots, hash validation, relative file names and paths, and the TObjTocarSpot play
 * descriptor. Each fixture gets a fresh database for player 7 with schedules 1 and 2. Results are
 * compared as '|'-joined strings built by Spots and Grupos.
 */
#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "AuxSpot.h"
#include "BDExcecoes.h"
#include "BancoTeste.h"
#include "CatalogoSpotTeste.h"
#include "Constantes.h"
#include "TFDMemTable.h"
#include "TObjGrupoSpot.h"
#include "TObjHashArquivo.h"
#include "TObjSpot.h"
#include "TObjTocarSpot.h"

namespace {

// The player under test; constOutroPlayer shares the same database file, so tests can prove that
// player 7's sync leaves player 8's rows alone.
constexpr int constPlayer = 7;
constexpr int constOutroPlayer = 8;

// A second player in the same file, with its own schedule 1, group 20 and spot 100.
void CriarOutroPlayer(TBDConexao& bd) {
    TBancoTeste::InserirPlayer(bd, constOutroPlayer, "outro", false);
    bd.ExecutarSql(
        TFDQuery("insert into tb_tipo_agendamento_spot values (:p, 1, 'Todos os dias', datetime('now'), 1)")
            .Param("p", constOutroPlayer));
    bd.ExecutarSql(
        TFDQuery("insert into tb_frequencia_spot values (:p, 1, 'Intervalo de minutos', datetime('now'), 1)")
            .Param("p", constOutroPlayer));
    // The other player reuses group and spot codes 20 and 100, so any statement missing its
    // cd_player filter would hit these rows.
    TCatalogoSpotTeste outro(bd, constOutroPlayer);
    outro.InserirAgendamento({.codigo = 1});
    outro.InserirGrupo(20, 1);
    outro.InserirSpot(100, 20);
    // Sets the player folder back to player 7, so path checks made after this call still expect
    // PLR00000007.
    DefinirPastaPlayer(constPlayer);
}

// Each row is "spot:group:name:status availability:size:hash", for example "102:10:Spot
// 102:00:-:HASH102" is inactive and unavailable, with a NULL size shown as '-'.
QString Spots(TBDConexao& bd, int player = constPlayer) {
    return Juntar(
        bd,
        "select cd_spot || ':' || cd_grupo_spot || ':' || nm_spot || ':' || id_status || id_disponivel || "
        "':' || "
        "coalesce(vl_tamanho, '-') || ':' || dc_hash x from tb_spot where cd_player = :p order by cd_spot",
        player);
}

// Each row is "group:name:client:client name:schedule:status".
QString Grupos(TBDConexao& bd, int player = constPlayer) {
    return Juntar(
        bd,
        "select cd_grupo_spot || ':' || nm_grupo_spot || ':' || cd_cliente || ':' || nm_cliente || ':' || "
        "cd_agendamento || ':' || id_status x from tb_grupo_spot where cd_player = :p order by cd_grupo_spot",
        player);
}

class CatalogoSpot : public ::testing::Test {
protected:
    TBancoTeste banco{constPlayer};
    TBDConexao& bd = banco.BD();
    TCatalogoSpotTeste catalogo{bd, constPlayer};
    TObjSpot spot;
    TObjGrupoSpot grupo;

    void SetUp() override {
        catalogo.InserirAgendamento({.codigo = 1});
        catalogo.InserirAgendamento({.codigo = 2});
    }
    // Groups are written before spots, and group status is recomputed last so it reflects the
    // spots' new state; for example, group 20 drops to 0 once its only active spot is removed.
    void Incremental() {
        grupo.InserirSpotSincDownloadSinc(bd);
        spot.InserirSpotSincDownloadSinc(bd);
        grupo.AtualizarStatus(bd);
    }
    void Completo() {
        grupo.InserirSpotSincCompleto(bd);
        spot.InserirSpotSincCompleto(bd);
    }
};

TEST_F(CatalogoSpot, IncrementalInsereAtivaEDesativaSemTocarNoResto) {
    CriarOutroPlayer(bd);
    catalogo.InserirGrupo(10, 1);
    catalogo.InserirSpot(100, 10);              // listed again with other data: keeps its own
    catalogo.InserirSpot(101, 10, true, false); // inactive, listed: switched on
    catalogo.InserirSpot(102, 10);              // removal list
    catalogo.InserirSpot(103, 10);              // in neither list: untouched
    catalogo.InserirGrupo(20, 2);
    catalogo.InserirSpot(200, 20); // last active spot of group 20, removed
    EncenarSpotSinc(bd, constPlayer,
                    {{.spot = 100, .grupo = 10, .agendamento = 1, .nomeSpot = "Outro nome", .hash = "NOVO"},
                     {.spot = 101, .grupo = 10, .agendamento = 1},
                     {.spot = 102, .grupo = 10, .agendamento = 1, .operacao = 2},
                     {.spot = 200, .grupo = 20, .agendamento = 2, .operacao = 2},
                     // a new group and its first spot in one list; names with apostrophes
                     {.spot = 300,
                      .grupo = 30,
                      .agendamento = 2,
                      .nomeSpot = "Pão d'Ouro'; drop table tb_spot; --",
                      .nomeGrupo = "Grupo d'Ávila",
                      .cliente = 5,
                      .nomeCliente = "Padaria O'Neil",
                      .musicaBackground = true,
                      .hash = "H300"}});
    // Snapshot of player 8 taken before the sync, compared at the end.
    const QString outroAntes = Spots(bd, constOutroPlayer) + Grupos(bd, constOutroPlayer);

    Incremental();

    // Spot 100 keeps "Spot 100" and HASH100 although the list carries "Outro nome" and "NOVO".
    // Spot 101 goes from 10 to 11. Removed spots 102 and 200 become 00 with their size cleared.
    // New spot 300 is active but unavailable with no size, and its hostile name is stored
    // literally.
    EXPECT_EQ(Spots(bd),
              "100:10:Spot 100:11:1000:HASH100|101:10:Spot 101:11:1000:HASH101|102:10:Spot 102:00:-:HASH102|"
              "103:10:Spot 103:11:1000:HASH103|200:20:Spot 200:00:-:HASH200|"
              "300:30:Pão d'Ouro'; drop table tb_spot; --:10:-:H300");
    EXPECT_EQ(
        Grupos(bd),
        "10:Grupo 10:1:Cliente 1:1:1|20:Grupo 20:1:Cliente 1:2:0|30:Grupo d'Ávila:5:Padaria O'Neil:2:1");
    // The relative file name comes from client 5 and spot 300, zero-padded to
    // CLI00000005\0000000300.qbf. The play count starts at 0.
    EXPECT_EQ(Juntar(bd,
                     "select nm_arquivo_relativo || ':' || id_musica_background || ':' || qt_tocada || ':' "
                     "|| dc_link_download x "
                     "from tb_spot where cd_player = :p and cd_spot = 300",
                     constPlayer),
              "CLI00000005\\0000000300.qbf:1:0:https://blob/300");
    // Another player's group 20 and spot 100 stay as they were.
    EXPECT_EQ(Spots(bd, constOutroPlayer) + Grupos(bd, constOutroPlayer), outroAntes);
}

TEST_F(CatalogoSpot, GrupoSemAgendamentoInterrompeOPasso) {
    // A staged schedule code of 0 reaches the group insert as a missing value.
    EncenarSpotSinc(bd, constPlayer, {{.spot = 100, .grupo = 10, .agendamento = 0}});
    // The group's schedule is a required column: the step stops with SQLite's own error.
    try {
        grupo.InserirSpotSincDownloadSinc(bd);
        ADD_FAILURE() << "aceitou um grupo sem agendamento";
    } catch (const ESQLiteNativeException& e) {
        EXPECT_EQ(e.Codigo(), SQLITE_CONSTRAINT_NOTNULL);
        EXPECT_TRUE(e.Message().contains("tb_grupo_spot.cd_agendamento")) << e.Message().toStdString();
    }
    // The failed step leaves no group rows behind.
    EXPECT_EQ(banco.Contar("tb_grupo_spot"), 0);
}

// When one group appears with different data, each column independently takes its smallest value.
// Name "Alfa" beats "Zeta", client 3 beats 9, and client name "B" beats "C", even though "B" came
// paired with client 9. The loop checks both an existing group (10) and a new one (50).
TEST_F(CatalogoSpot, GrupoListadoComDoisNomesRecebeOMenor) {
    catalogo.InserirGrupo(10, 1);
    catalogo.InserirSpot(100, 10);
    catalogo.InserirGrupo(40, 1); // absent from the full list: left as it is
    catalogo.InserirSpot(400, 40);
    for (bool grupoNovo : {false, true}) {
        SCOPED_TRACE(grupoNovo);
        const int g = grupoNovo ? 50 : 10;
        EncenarSpotSinc(bd, constPlayer,
                        {{.spot = 100 + g,
                          .grupo = g,
                          .agendamento = 2,
                          .nomeGrupo = "Zeta",
                          .cliente = 9,
                          .nomeCliente = "B"},
                         {.spot = 200 + g,
                          .grupo = g,
                          .agendamento = 2,
                          .nomeGrupo = "Alfa",
                          .cliente = 3,
                          .nomeCliente = "C"}});
        Completo();
        EXPECT_EQ(
            Juntar(
                bd,
                QStringLiteral(
                    "select nm_grupo_spot || ':' || cd_cliente || ':' || nm_cliente || ':' || cd_agendamento "
                    "|| ':' || id_status x from tb_grupo_spot where cd_player = :p and cd_grupo_spot = %1")
                    .arg(g),
                constPlayer),
            "Alfa:3:B:2:1");
    }
    EXPECT_EQ(Juntar(bd,
                     "select cd_grupo_spot || ':' || id_status x from tb_grupo_spot where cd_player = :p and "
                     "cd_grupo_spot = 40",
                     constPlayer),
              "40:1");
}

// Spot 101 is missing from the full list and goes to 00. Spot 102 was inactive but is listed, so
// it becomes 11. Spot 103 is new and takes the staged defaults "Spot" and "ABC".
TEST_F(CatalogoSpot, CompletoDesativaOQueNaoEstaNaLista) {
    CriarOutroPlayer(bd);
    catalogo.InserirGrupo(10, 1);
    catalogo.InserirSpot(100, 10);
    catalogo.InserirSpot(101, 10);
    catalogo.InserirSpot(102, 10, true, false);
    EncenarSpotSinc(bd, constPlayer,
                    {{.spot = 100, .grupo = 10, .agendamento = 1},
                     {.spot = 102, .grupo = 10, .agendamento = 1},
                     {.spot = 103, .grupo = 10, .agendamento = 1}});
    Completo();
    EXPECT_EQ(Spots(bd),
              "100:10:Spot 100:11:1000:HASH100|101:10:Spot 101:00:-:HASH101|102:10:Spot 102:11:1000:HASH102|"
              "103:10:Spot:10:-:ABC");
    // Player 8's spot 100 stays 11 even though player 7's full list omits nothing with that code.
    EXPECT_EQ(Spots(bd, constOutroPlayer), "100:20:Spot 100:11:1000:HASH100");
}

TEST_F(CatalogoSpot, DisponibilidadeERemocao) {
    catalogo.InserirGrupo(10, 1);
    catalogo.InserirSpot(100, 10, false, false);
    bd.ExecutarSql(TFDQuery("update tb_spot set qt_tocada = 4 where cd_player = :p").Param("p", constPlayer));

    // Moves the row from 00 to 11 and stores the given size.
    spot.FazerDisponivel(100, 12345, bd); // a downloaded spot becomes active too
    EXPECT_EQ(Spots(bd), "100:10:Spot 100:11:12345:HASH100");
    spot.IncrementarTocada(100, bd);
    EXPECT_EQ(Juntar(bd, "select qt_tocada x from tb_spot where cd_player = :p", constPlayer), "5");
    // Clears availability and size but keeps the spot active, giving "10".
    TObjSpot::FazerIndisponivelAvulso(100, bd);
    EXPECT_EQ(Spots(bd), "100:10:Spot 100:10:-:HASH100");
    TObjSpot::FazerDisponivelAvulso(100, 99, bd);
    // Removal sets status and availability to 0 and resets qt_tocada from 5 to 0.
    spot.ApagarSpot(100, bd); // unreported plays are dropped
    EXPECT_EQ(Spots(bd), "100:10:Spot 100:00:-:HASH100");
    EXPECT_EQ(Juntar(bd, "select qt_tocada x from tb_spot where cd_player = :p", constPlayer), "0");
    const QString antes = Spots(bd);
    spot.ApagarSpot(999, bd); // no such spot: nothing happens
    EXPECT_EQ(Spots(bd), antes);
}

// Spots in inactive group 30 and inactive spot 102 are left out. Unavailable spot 101 stays, with
// id_disponivel 0.
TEST_F(CatalogoSpot, RelacoesDeSpotsAtivos) {
    catalogo.InserirGrupo(10, 1, 7);
    catalogo.InserirGrupo(20, 2, 3);
    catalogo.InserirGrupo(30, 2, 1, false); // inactive group
    catalogo.InserirSpot(105, 10);
    catalogo.InserirSpot(101, 10, false);       // unavailable: still listed
    catalogo.InserirSpot(102, 10, true, false); // inactive: not listed
    catalogo.InserirSpot(201, 20);
    catalogo.InserirSpot(301, 30);

    const auto ativas = spot.TrazerRelacaoSpotsAtivas(bd);
    QStringList linhas;
    for (const TBDLinha& l : *ativas)
        linhas << QStringLiteral("%1:%2:%3")
                      .arg(l["cd_spot"].AsInteger())
                      .arg(l["cd_cliente"].AsInteger())
                      .arg(l["id_disponivel"].AsInteger());
    // Client 3 sorts before client 7, so 201 comes first even though its spot code is higher.
    EXPECT_EQ(linhas.join('|'), "201:3:1|101:7:0|105:7:1"); // by client, then spot
    // The column set and order are part of what callers read.
    EXPECT_EQ(ativas->NomesColunas(), QStringList({"cd_spot", "cd_cliente", "nm_arquivo_relativo", "dc_hash",
                                                   "dc_link_download", "vl_tamanho", "id_disponivel"}));

    // Schedule 1 yields only group 10's spots; 0 yields every schedule; an unknown schedule yields
    // nothing. Entries read as {spot, client, group}.
    EXPECT_EQ(spot.TrazerRelacaoCodigoSpots(1, bd),
              (std::vector<TObjSpotSingle>{{101, 7, 10}, {105, 7, 10}}));
    EXPECT_EQ(spot.TrazerRelacaoCodigoSpots(0, bd),
              (std::vector<TObjSpotSingle>{{101, 7, 10}, {105, 7, 10}, {201, 3, 20}}));
    EXPECT_TRUE(spot.TrazerRelacaoCodigoSpots(77, bd).empty());
}

TEST_F(CatalogoSpot, ValidarHashMarcaSoQuandoPedido) {
    catalogo.InserirGrupo(10, 1);
    catalogo.InserirSpot(100, 10, false);
    // The content is 16 bytes long, matching the size passed below.
    catalogo.CriarArquivo(100, "conteudo do spot");
    const QString caminho = catalogo.CaminhoArquivo(100);
    const QString hash = TObjHashArquivo::GerarHash(caminho);

    // A missing file fails, and so does the right hash in a different letter case, so the
    // comparison is case-sensitive.
    EXPECT_FALSE(spot.ValidarHash(100, 16, caminho + ".nao", hash, true, bd));
    EXPECT_FALSE(spot.ValidarHash(100, 16, caminho, hash.toLower(), true, bd));
    // With the last flag off, a good hash returns true but leaves the row unavailable.
    EXPECT_TRUE(spot.ValidarHash(100, 16, caminho, hash, false, bd));
    EXPECT_EQ(Spots(bd), "100:10:Spot 100:10:-:HASH100");
    EXPECT_TRUE(spot.ValidarHash(100, 16, caminho, hash, true, bd));
    // With the flag on, the spot becomes 11 and the passed size 16 is stored.
    EXPECT_EQ(Spots(bd), "100:10:Spot 100:11:16:HASH100");
}

TEST(CatalogoSpotArquivo, NomeECaminho) {
    // The client code is padded to 8 digits and the spot code to 10. With 123456789, only the last
    // 8 digits, 23456789, are kept.
    EXPECT_EQ(TObjSpot::NomeArquivoRelativo(12, 3456), "CLI00000012\\0000003456.qbf");
    EXPECT_EQ(TObjSpot::NomeArquivoRelativo(123456789, 2147483647), "CLI23456789\\2147483647.qbf");

    TPastaPrograma pasta;
    DefinirPastaPlayer(constPlayer);
    const QString pastaSpots = pasta.Caminho() + "Spots/PLR00000007/";
    // The backslash becomes a folder separator under the player's Spots folder.
    EXPECT_EQ(TObjSpot::CaminhoArquivo("CLI00000012\\0000003456.qbf"),
              pastaSpots + "CLI00000012/0000003456.qbf");
    EXPECT_EQ(TObjSpot::CaminhoArquivo(""), pastaSpots);
    TCapturaLog log;
    // Parent-folder steps, absolute paths and names without the padded pattern all fall back to
    // the bare folder, and each refusal is logged once, giving 4 entries.
    for (const char* ruim :
         {"..\\..\\Data\\BDLocal.db", "/etc/passwd", "CLI00000012\\..\\x.qbf", "CLI1\\2.qbf"})
        EXPECT_EQ(TObjSpot::CaminhoArquivo(ruim), pastaSpots) << ruim;
    EXPECT_EQ(log.Contar("TObjSpot.CaminhoArquivo => nome de arquivo recusado"), 4);
}

TEST_F(CatalogoSpot, DescritorDoBanco) {
    catalogo.InserirGrupo(10, 2, 5);
    catalogo.InserirSpot(100, 10, true, true, true);
    catalogo.CriarArquivo(100);

    // Group, client and file data come from the spot's row and its group. The schedule code is the
    // value passed in, here 2.
    const TObjTocarSpot s(100, bd, 2);
    EXPECT_EQ(s.codSpot, 100);
    EXPECT_EQ(s.codGrupoSpot, 10);
    EXPECT_EQ(s.codCliente, 5);
    EXPECT_EQ(s.codAgendamento, 2);
    EXPECT_EQ(s.nmSpot, "Spot 100");
    EXPECT_EQ(s.nmGrupoSpot, "Grupo 10");
    EXPECT_EQ(s.nmCliente, "Cliente 5");
    EXPECT_EQ(s.dcHash, "HASH100");
    EXPECT_EQ(s.dcCaminhoArquivo, "CLI00000005\\0000000100.qbf");
    EXPECT_TRUE(s.idMusicaBackground);
    EXPECT_EQ(s.CaminhoArquivo(), catalogo.CaminhoArquivo(100));
    EXPECT_TRUE(s.ArquivoExiste());

    // No such spot, or only another player's: everything empty, the schedule code too.
    CriarOutroPlayer(bd);
    bd.ExecutarSql(
        TFDQuery("delete from tb_spot where cd_player = :p and cd_spot = 100").Param("p", constPlayer));
    // Code 999 does not exist, and 100 now exists only for player 8. Both must give the empty
    // descriptor, whose path is the bare player folder.
    for (int codigo : {999, 100}) {
        const TObjTocarSpot vazio(codigo, bd, 2);
        EXPECT_EQ(vazio.codSpot, 0);
        EXPECT_EQ(vazio.codAgendamento, 0);
        EXPECT_TRUE(vazio.nmSpot.isEmpty() && vazio.dcCaminhoArquivo.isEmpty() && vazio.dcHash.isEmpty());
        EXPECT_FALSE(vazio.idMusicaBackground);
        EXPECT_EQ(vazio.CaminhoArquivo(), constPastaExe() + "Spots/PLR00000007/");
        EXPECT_FALSE(vazio.ArquivoExiste());
    }
}

} // namespace
