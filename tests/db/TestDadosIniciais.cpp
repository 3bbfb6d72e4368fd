/*
 * Tests for the per-player reference data written by TBDConexao::InicializarDominio and for the
 * foreign keys that tie each table to a player. The checks cover exact rows and counts, a second
 * call, filling what an older database lacks, two players, a call with no session, a music row
 * whose album does not exist, and a player delete that reaches every table. The helper sessions
 * matter because InicializarDominio writes for the player of the installed shared session: a
 * second player is inserted, then its session is installed with Inicializar, and only then is
 * InicializarDominio called.
 */
#include <gtest/gtest.h>

#include <sqlcipher/sqlite3.h>

#include "BancoTeste.h"
#include "TLogging.h"

namespace {

// Reference tables and the rows a new player gets in each.
struct TabelaReferencia {
    // Table name, also used unquoted inside SQL by TBancoTeste::Contar.
    const char* tabela;
    // Rows a fresh player must have there; for tb_tipo_atividade it is 24 because codes jump from
    // 20 to 24.
    int linhas;
};
// Also the set that TotalReferencias sums and that DoisPlayersCadaUmComAsSuas checks for each
// player.
const TabelaReferencia constReferencias[] = {
    {"tb_tipo_download", 2},          {"tb_tipo_operacao", 3},   {"tb_frequencia_spot", 2},
    {"tb_tipo_agendamento_spot", 2},  {"tb_dia_semana", 8},      {"tb_agendamento_musica", 1},
    {"tb_agendamento_musica_dia", 1}, {"tb_tipo_atividade", 24},
};

// Wraps sql as a subquery and joins its column x with '|', so sql must name its column x and may
// use :p, bound to player; callers put the order by in the inner query so the joined string is
// compared in that order.
QString Juntar(TBDConexao& bd, const QString& sql, int player) {
    return bd.ObterValor(TFDQuery("select group_concat(x, '|') from (" + sql + ")").Param("p", player))
        .AsString();
}

// Sum of the eight reference counts for player, so a single extra row anywhere changes the result.
int TotalReferencias(TBDConexao& bd, int player) {
    int total = 0;
    for (const auto& r : constReferencias)
        total += TBancoTeste::Contar(bd, r.tabela, player);
    return total;
}

// Makes player the one in the shared session, which is the player InicializarDominio fills.
void Inicializar(int player) {
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, player, 1, "u")));
}

} // namespace

TEST(DadosIniciais, NovoPlayerRecebeTodasAsLinhas) {
    // The fixture for player 5 already holds the reference rows, so counts are checked with no
    // call here.
    TBancoTeste banco(5);
    TBDConexao& bd = banco.BD();
    for (const auto& r : constReferencias)
        EXPECT_EQ(banco.Contar(r.tabela), r.linhas) << r.tabela;
    // Each reference table as "code=name", in code order.
    struct Listagem {
        const char* tabela;
        const char* codigo;
        const char* nome; // a column, or an expression of the row
        const char* esperado;
    };
    // The tb_dia_semana entry appends id_status to the name, so each day must be active, e.g.
    // "1=Segunda1".
    const Listagem listagens[] = {
        {"tb_tipo_atividade", "cd_tipo_atividade", "nm_tipo_atividade",
         "1=Player iniciado|2=Logout|3=Player fechado|4=Sincronização Automática|5=Sem agendamento|"
         "6=Sem música|7=Música tocada|8=Spot tocado|9=Próxima música clicado|10=Música baixada|"
         "11=Spot baixado|12=Agendamento criado|13=Agendamento apagado|14=Agendamento alterado|15=Login|"
         "16=Sincronização Manual|17=Música apagada|18=Spot apagado|19=Solicitada Troca Música|"
         "20=Música Trocada|24=Playlist Gerada início|25=Playlist Gerada após conclusão|"
         "26=Playlist Gerada após alteração agendamento|27=Playlist Alterada"},
        {"tb_dia_semana", "cd_dia_semana", "nm_dia_semana || id_status",
         "1=Segunda1|2=Terça1|3=Quarta1|4=Quinta1|5=Sexta1|6=Sábado1|7=Domingo1|8=Todos1"},
        {"tb_tipo_operacao", "cd_tipo_operacao", "dc_tipo_operacao",
         "1=Download|2=Apagar|3=Atualizar Informações"},
        {"tb_tipo_download", "cd_tipo_download", "dc_tipo_download", "1=Música|2=Spot"},
        {"tb_frequencia_spot", "cd_frequencia", "nm_frequencia",
         "1=Intervalo de minutos|2=Intervalo de músicas"},
        {"tb_tipo_agendamento_spot", "cd_tipo_agendamento", "nm_tipo_agendamento",
         "1=Todos os dias|2=Intervalo de dias"},
    };
    // One arg call fills %1 table, %2 code and %3 name; for tb_tipo_download this gives "select
    // cd_tipo_download || '=' || dc_tipo_download x from tb_tipo_download where cd_player = :p
    // order by cd_tipo_download", joined as "1=Música|2=Spot".
    for (const Listagem& l : listagens)
        EXPECT_EQ(Juntar(bd,
                         QStringLiteral("select %2 || '=' || %3 x from %1 where cd_player = :p order by %2")
                             .arg(QLatin1String(l.tabela), QLatin1String(l.codigo), QLatin1String(l.nome)),
                         5),
                  QString::fromUtf8(l.esperado))
            << l.tabela;

    // The single default music schedule: code 1, flagged as the default, with a valid change date.
    auto padrao = bd.ObterMMTable(TFDQuery("select * from tb_agendamento_musica where cd_player = 5"));
    ASSERT_EQ(padrao->RecordCount(), 1);
    EXPECT_EQ(padrao->Valor(0, "cd_agendamento").AsInteger(), 1);
    EXPECT_EQ(padrao->Valor(0, "nm_agendamento").AsString(), "Agendamento Padrão");
    EXPECT_TRUE(padrao->Valor(0, "id_padrao").AsBoolean());
    EXPECT_TRUE(padrao->Valor(0, "dt_alteracao").AsDate().isValid());
    auto dia = bd.ObterMMTable(TFDQuery("select * from tb_agendamento_musica_dia where cd_player = 5"));
    ASSERT_EQ(dia->RecordCount(), 1);
    EXPECT_EQ(dia->Valor(0, "cd_dia_semana").AsInteger(), 8);
    EXPECT_EQ(dia->Valor(0, "dt_horario_inicio").AsString(), "08:00:00");
    EXPECT_EQ(dia->Valor(0, "dt_horario_final").AsTime(), QTime(21, 0));

    // Both markers must be in the in-memory log, showing the run went from start to end.
    bool inicio = false, fim = false;
    for (const TLogIndividual& e : oLog->CopiaMemoria()) {
        inicio |= e.Mensagem() == "Início do InicializarDominio";
        fim |= e.Mensagem() == "Fim do InicializarDominio";
    }
    EXPECT_TRUE(inicio && fim);
}

// A second run on a filled database must add no row to any reference table.
TEST(DadosIniciais, SegundaExecucaoNaoInsereNada) {
    TBancoTeste banco(5);
    const int antes = TotalReferencias(banco.BD(), 5);
    TBDConexao::InicializarDominio(banco.BD());
    EXPECT_EQ(TotalReferencias(banco.BD(), 5), antes);
}

TEST(DadosIniciais, PlayerDeVersaoAntigaRecebeSoOQueFalta) {
    TBancoTeste banco(5);
    TBDConexao& bd = banco.BD();
    // An older version left 20 activity kinds, two operations and a schedule of the user's own.
    bd.ExecutarSql("delete from tb_tipo_atividade where cd_tipo_atividade > 20");
    bd.ExecutarSql("delete from tb_tipo_operacao where cd_tipo_operacao = 3");
    bd.ExecutarSql("delete from tb_agendamento_musica");
    // A schedule of the user's own, code 7, takes the place of the default one.
    bd.ExecutarSql("insert into tb_agendamento_musica values (5, 7, 'Meu', date('now'), 0, 1)");
    // Missing activity kinds and operation 3 are added back, while the user's schedule is kept and
    // no default schedule or day row is added beside it.
    TBDConexao::InicializarDominio(bd);
    EXPECT_EQ(Juntar(bd,
                     "select cd_tipo_atividade x from tb_tipo_atividade where cd_player = :p and "
                     "cd_tipo_atividade > 18 order by 1",
                     5),
              "19|20|24|25|26|27");
    EXPECT_EQ(banco.Contar("tb_tipo_operacao"), 3);
    EXPECT_EQ(Juntar(bd, "select cd_agendamento x from tb_agendamento_musica where cd_player = :p", 5), "7");
    EXPECT_EQ(banco.Contar("tb_agendamento_musica_dia"), 0);
    // A half-filled table (neither empty nor at a count a step expects) is left as it is.
    bd.ExecutarSql("delete from tb_tipo_atividade where cd_tipo_atividade > 10");
    // With 10 rows in tb_tipo_atividade the table is neither empty nor at 20, so nothing is added
    // and it stays at 10.
    TBDConexao::InicializarDominio(bd);
    EXPECT_EQ(banco.Contar("tb_tipo_atividade"), 10);
}

TEST(DadosIniciais, DoisPlayersCadaUmComAsSuas) {
    TBancoTeste banco(1);
    // Player 2 starts with no reference rows of its own.
    TBancoTeste::InserirPlayer(banco.BD(), 2, "outro", false);
    // The session switch makes the next call fill player 2 while leaving player 1's rows as they
    // were.
    Inicializar(2);
    TBDConexao::InicializarDominio(banco.BD());
    for (int player : {1, 2})
        for (const auto& r : constReferencias)
            EXPECT_EQ(TBancoTeste::Contar(banco.BD(), r.tabela, player), r.linhas)
                << r.tabela << " " << player;
}

TEST(DadosIniciais, SemSessaoNadaEhGravado) {
    // With false the fixture leaves tb_dia_semana empty, so a count of 0 after the throw shows
    // nothing was written.
    TBancoTeste banco(1, false);
    // With no session InicializarDominio has no player to write for, and it must throw.
    LiberarSessaoCompartilhada();
    EXPECT_THROW(TBDConexao::InicializarDominio(banco.BD()), Exception);
    EXPECT_EQ(TBancoTeste::Contar(banco.BD(), "tb_dia_semana"), 0);
}

// Foreign keys are enforced: album 999 does not exist for player 1.
TEST(DadosIniciais, MusicaDeAlbumInexistenteERecusada) {
    TBancoTeste banco(1, false);
    TFDQuery q("insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
               "dc_link_download, id_status)");
    q.Add("values (1, 1, 999, 'Órfã', 2000, 'H', 'L', 1)");
    try {
        banco.BD().ExecutarSql(q);
        FAIL() << "aceitou uma música sem álbum";
    } catch (const ESQLiteNativeException& E) {
        // The extended result code distinguishes a foreign key failure from other constraint
        // failures.
        EXPECT_EQ(E.Codigo(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    EXPECT_EQ(TBancoTeste::Contar(banco.BD(), "tb_musica"), 0);
}

TEST(DadosIniciais, ApagarPlayerApagaSuasLinhasEmTodaTabela) {
    TBancoTeste banco(9);
    TBDConexao& bd = banco.BD();
    TBancoTeste::InserirPlayer(bd, 10, "vizinho", false);
    Inicializar(10);
    TBDConexao::InicializarDominio(bd);
    // One row per dependent table for each player, in an order that satisfies the foreign keys:
    // artist before album before music, collection before its links, spot group before spot, and
    // so on.
    for (int p : {9, 10}) {
        const QStringList comandos = {
            "insert into tb_sincronizacao (cd_player, cd_musica_sinc, cd_coletanea_sinc, "
            "cd_associacao_player_coletanea_sinc) values (:p, 1, 1, 1)",
            "insert into tb_parametro (cd_player, vl_minutos_sincronizacao, qt_max_musicas, "
            "qt_padrao_musicas_categ, qt_max_coletaneas) values (:p, 15, 100, 10, 5)",
            "insert into tb_artista (cd_player, cd_artista, nm_artista, id_status) values (:p, 1, 'A', 1)",
            "insert into tb_album (cd_player, cd_album, cd_artista, nm_album, id_status) values (:p, 1, 1, "
            "'B', 1)",
            "insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
            "dc_link_download, id_status) values (:p, 1, 1, 'M', 2000, 'H', 'L', 1)",
            "insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, id_status) values (:p, 1, 'C', "
            "1)",
            "insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status) values (:p, 1, "
            "1, 1)",
            "insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas_local, qt_musicas_sinc) "
            "values (:p, 1, 10, 10)",
            "insert into tb_agendamento_musica_coletanea values (:p, 1, 1, date('now'))",
            "insert into tb_agendamento_spot (cd_player, cd_agendamento, nm_agendamento, "
            "cd_tipo_agendamento, cd_frequencia, vl_intervalo, qt_spots, dt_criacao, id_status) values (:p, "
            "1, 'S', 2, 1, 10, 1, datetime('now'), 1)",
            "insert into tb_agendamento_spot_dia values (:p, 1, 1, '2024-01-01 00:00:00', '2024-12-31 "
            "00:00:00', datetime('now'))",
            "insert into tb_grupo_spot values (:p, 1, 'G', 1, 'Cli', 1, datetime('now'), 1)",
            "insert into tb_spot (cd_player, cd_spot, cd_grupo_spot, nm_spot, dc_hash, dc_link_download, "
            "nm_arquivo_relativo, id_musica_background, id_disponivel, dt_criacao, id_status) values (:p, 1, "
            "1, 'S', 'H', 'L', 'R', 0, 1, datetime('now'), 1)",
            "insert into tb_musica_playlist (cd_player, cd_musica, cd_coletanea, cd_agendamento, vl_ordem) "
            "values (:p, 1, 1, 1, 1)",
            "insert into tb_spot_playlist (cd_player, cd_spot, cd_agendamento, vl_ordem) values (:p, 1, 1, "
            "1)",
            "insert into tb_musica_sinc (cd_player, cd_sincronizacao, cd_coletanea, cd_musica, nm_musica, "
            "vl_ano, cd_album, nm_album, cd_artista, nm_artista, cd_tipo_operacao, dc_link_download, "
            "dc_hash, nm_arquivo_relativo, dt_criacao) values (:p, 1, 1, 1, 'M', 2000, 1, 'B', 1, 'A', 1, "
            "'L', 'H', 'R', datetime('now'))",
            "insert into tb_spot_sinc (cd_player, cd_sincronizacao, cd_spot, nm_spot, id_musica_background, "
            "cd_cliente, nm_cliente, cd_grupo_spot, nm_grupo_spot, cd_tipo_operacao, dc_link_download, "
            "dc_hash, nm_arquivo_relativo, dt_criacao) values (:p, 1, 1, 'S', 0, 1, 'C', 1, 'G', 1, 'L', "
            "'H', 'R', datetime('now'))",
            "insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, cd_tipo_operacao, "
            "cd_chave, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido) values (:p, 1, 1, 1, 1, "
            "'R', 0, 0, 0)",
            "insert into tb_download_sinc_log (cd_player, cd_tipo_download, cd_sincronizacao, cd_log, "
            "dc_erro) values (:p, 1, 1, 1, 'E')",
            "insert into tb_download_avulso (cd_player, cd_tipo_download, cd_chave, nm_arquivo_relativo, "
            "qt_tentantivas, id_erro, id_concluido) values (:p, 2, 1, 'R', 0, 0, 0)",
            "insert into tb_download_avulso_log (cd_player, cd_tipo_download, cd_chave, cd_log, dc_erro) "
            "values (:p, 2, 1, 1, 'E')",
            "insert into tb_atividade (cd_player, cd_atividade, cd_tipo_atividade) values (:p, 1, 7)",
            "insert into tb_arquivo_conferido (cd_player, cd_tipo_download, cd_pasta, cd_arquivo, "
            "vl_tamanho, "
            "vl_modificacao, dc_hash) values (:p, 1, 1, 1, 1, 1, 'H')",
            "insert into tb_lote_musica_tocada (cd_player, cd_musica, cd_coletanea) values (:p, 1, 1)",
            "insert into tb_lote_spot_tocado (cd_player, cd_spot) values (:p, 1)",
            "insert into tb_lote_atividade_sincronizaca (cd_player, cd_atividade) values (:p, 1)",
        };
        // Binds :p to the current player for each command.
        for (const QString& c : comandos)
            bd.ExecutarSql(TFDQuery(c).Param("p", p));
    }
    // Every table with a player column holds rows of both players.
    QStringList comPlayer;
    auto tabelas =
        bd.ObterMMTable(TFDQuery("select name from sqlite_master where type = 'table' order by name"));
    for (const TBDLinha& t : *tabelas) {
        auto colunas = bd.ObterMMTable(TFDQuery("pragma table_info(" + t["name"].AsString() + ")"));
        for (const TBDLinha& c : *colunas)
            if (c["name"].AsString() == "cd_player")
                comPlayer << t["name"].AsString();
    }
    // 35 is the 26 tables filled above, the 8 reference tables and tb_player itself; a new table
    // with cd_player changes this count until the insert list covers it.
    ASSERT_EQ(comPlayer.size(), 35);
    for (const QString& t : comPlayer)
        for (int p : {9, 10})
            ASSERT_GT(TBancoTeste::Contar(bd, t, p), 0) << t.toStdString() << " " << p;

    // Only this one delete runs, so the schema's foreign keys must carry it to the rows of player
    // 9 in every other table.
    bd.ExecutarSql("delete from tb_player where cd_player = 9");
    for (const QString& t : comPlayer) {
        // Player 10's rows in every table must survive the delete of player 9.
        EXPECT_EQ(TBancoTeste::Contar(bd, t, 9), 0) << t.toStdString();
        EXPECT_GT(TBancoTeste::Contar(bd, t, 10), 0) << t.toStdString();
    }
}
