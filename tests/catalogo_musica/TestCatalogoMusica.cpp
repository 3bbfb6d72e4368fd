/*
 * Tests the music catalogue kept per player in the database: the relative file name and path of a
 * track, the incremental and the full synchronisation from staged tb_musica_sinc rows into
 * artists, albums, tracks and memberships, removal of memberships, availability and size flags,
 * play counts and the list of active tracks. Each test builds its catalogue with
 * TCatalogoMusicaTeste, often with a second player using the same codes to show that only player 7
 * changes. Rows are inspected through the small query helpers in the anonymous namespace. The
 * synchronisation tests run the artist step, then album, then track, and then the status updates.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "TObjAlbum.h"
#include "TObjArtista.h"
#include "TObjMusica.h"

namespace {

// One staged entry of tb_musica_sinc.
struct TSinc {
    int sinc;
    int coletanea;
    int musica;
    QString nmMusica;
    int album;
    QString nmAlbum;
    int artista;
    QString nmArtista;
    int operacao; // 1 download, 2 remove
};

// Every row gets the year 1999, the current time, a link and a hash built from the track code, and
// the relative name from TObjMusica::NomeArquivoRelativo, so staged rows match the names the
// catalogue computes. Finalizar must run to send the rows still held by the batch.
void Preparar(TBDConexao& bd, int player, const std::vector<TSinc>& linhas) {
    TBDInsercaoLote lote(
        bd,
        "insert into tb_musica_sinc (cd_player, cd_sincronizacao, cd_coletanea, cd_musica, nm_musica, "
        "vl_ano, "
        "cd_album, nm_album, cd_artista, nm_artista, cd_tipo_operacao, dc_link_download, dc_hash, "
        "nm_arquivo_relativo, dt_criacao)",
        "(?, ?, ?, ?, ?, 1999, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))");
    for (const TSinc& s : linhas)
        lote.Adicionar({player, s.sinc, s.coletanea, s.musica, s.nmMusica, s.album, s.nmAlbum, s.artista,
                        s.nmArtista, s.operacao, QStringLiteral("link/%1").arg(s.musica),
                        QStringLiteral("H%1").arg(s.musica),
                        TObjMusica::NomeArquivoRelativo(s.coletanea, s.musica)});
    lote.Finalizar();
}

// "status|disponivel|tamanho" of a track ("-" when the row does not exist).
QString EstadoMusica(TBDConexao& bd, int player, int musica) {
    // The three columns are joined into one string, and coalesce writes a null size as "null", so
    // one comparison checks status, availability and size. With no matching row the value is null
    // and the result is "-".
    TFDQuery q(
        "select id_status || '|' || id_disponivel || '|' || coalesce(vl_tamanho, 'null') from tb_musica");
    q.Add("where cd_player = :p and cd_musica = :m");
    q.Param("p", player).Param("m", musica);
    const TBDValor v = bd.ObterValor(q);
    return v.IsNull() ? QStringLiteral("-") : v.AsString();
}

int StatusMembro(TBDConexao& bd, int player, int musica, int coletanea) {
    // max over no rows is null, so the coalesce makes -1 mean that the pair has no membership row
    // at all, which differs from an inactive row (0).
    TFDQuery q("select coalesce(max(id_status), -1) from tb_musica_coletanea where cd_player = :p and "
               "cd_musica = :m and cd_coletanea = :c");
    q.Param("p", player).Param("m", musica).Param("c", coletanea);
    return bd.ObterValor(q).AsInteger();
}

// The SQL must use :p for the player and :c for the code, because those are the only parameters
// bound.
QString Valor(TBDConexao& bd, const QString& sql, int player, int codigo) {
    TFDQuery q(sql);
    q.Param("p", player).Param("c", codigo);
    return bd.ObterValor(q).AsString();
}

} // namespace

TEST(CatalogoMusica, NomeECaminhoDoArquivo) {
    struct Caso {
        qint64 coletanea, musica;
        const char* esperado;
    };
    // The name is COL, 8 digits, a backslash, 10 digits and .qbf. Longer codes are cut from the
    // left: 123456789 becomes 23456789 and 12345678901 becomes 2345678901.
    const Caso casos[] = {
        {12, 3456, "COL00000012\\0000003456.qbf"},
        {0, 0, "COL00000000\\0000000000.qbf"},
        {123456789, 12345678901LL, "COL23456789\\2345678901.qbf"}, // longer codes keep their last digits
        {99999999, 9999999999LL, "COL99999999\\9999999999.qbf"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TObjMusica::NomeArquivoRelativo(c.coletanea, c.musica), QString::fromLatin1(c.esperado));

    TPastaPrograma pasta;
    DefinirPastaPlayer(7);
    const QString base = pasta.Caminho() + "Musicas/PLR00000007/";
    // The path joins the player folder Musicas/PLR00000007/ with the relative name and turns the
    // backslash into a slash; an empty name gives the folder itself.
    EXPECT_EQ(TObjMusica::CaminhoArquivo("COL00000012\\0000003456.qbf"), base + "COL00000012/0000003456.qbf");
    EXPECT_EQ(TObjMusica::CaminhoArquivo(""), base);
    TMarcaLog log;
    // Parent references, absolute paths, a drive letter and an empty segment are each rejected
    // with an empty QString and a log line, which makes the five lines counted below.
    for (const char* ruim :
         {"..\\..\\etc\\passwd", "COL1\\..\\..\\x.qbf", "/etc/passwd", "C:\\x.qbf", "COL1\\\\x.qbf"})
        EXPECT_EQ(TObjMusica::CaminhoArquivo(ruim), QString()) << ruim;
    EXPECT_EQ(log.Com("TObjMusica.CaminhoArquivo => Nome de arquivo inválido").size(), 5);
}

// The incremental list: new music arrives unavailable, existing rows keep their data, removals
// switch memberships off and the music only when no active membership is left; names with
// apostrophes stay intact and another player's rows never change.
TEST(CatalogoMusica, AtualizacaoIncremental) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    // Player 8 uses the same compilation and track codes, so a statement missing its player filter
    // would show up in the checks on player 8.
    TBancoTeste::InserirPlayer(bd, 8, "outro", false);
    TCatalogoMusicaTeste outro(bd, 8);
    outro.Coletanea(10);
    outro.Musica(200, {10});
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Coletanea(10);
    cat.Coletanea(20);
    cat.Musica(100, {10, 20});
    // Track 150 is created unavailable and then made inactive, so the list below re-activates an
    // existing row instead of inserting it.
    cat.Musica(150, {10}, false);
    bd.ExecutarSql("update tb_musica set id_status = 0 where cd_player = 7 and cd_musica = 150");
    cat.Musica(200, {10});
    cat.Musica(300, {10});

    // The staging holds two new tracks, track 150 listed again with new names, track 100 removed
    // from compilation 20 and track 200 removed from its only compilation 10. Artist 4 appears
    // twice with different names, and the later row's name is the one kept.
    Preparar(
        bd, 7,
        {{1, 20, 400, "Canção d'Água", 40, "Álbum d'Ouro", 4, "Santana", 1},
         {2, 10, 401, "Outra", 40, "Álbum d'Ouro", 4, "Sant'Anna", 1}, // the artist renamed within the list
         {3, 10, 150, "Nome Novo", 150, "Álbum Novo", 150, "Artista Novo", 1},
         {4, 20, 100, "", 100, "", 100, "", 2},
         {5, 10, 200, "", 200, "", 200, "", 2}});
    // The artist and album rows must exist before the tracks that point to them, and the status
    // updates run last so they see the final memberships.
    TObjArtista::InserirMusicaSincDownloadSinc(bd);
    TObjAlbum::InserirMusicaSincDownloadSinc(bd);
    TObjMusica::InserirMusicaSincDownloadSinc(bd);
    TObjAlbum::AtualizarStatus(bd);
    TObjArtista::AtualizarStatus(bd);

    EXPECT_EQ(EstadoMusica(bd, 7, 400), "1|0|null");
    EXPECT_EQ(EstadoMusica(bd, 7, 401), "1|0|null");
    EXPECT_EQ(Valor(bd, "select nm_musica from tb_musica where cd_player = :p and cd_musica = :c", 7, 400),
              "Canção d'Água");
    EXPECT_EQ(Valor(bd, "select nm_album from tb_album where cd_player = :p and cd_album = :c", 7, 40),
              "Álbum d'Ouro");
    EXPECT_EQ(Valor(bd, "select nm_artista from tb_artista where cd_player = :p and cd_artista = :c", 7, 4),
              "Sant'Anna");
    EXPECT_EQ(
        Valor(bd,
              "select nm_arquivo_relativo || '|' || qt_tocada || '|' || id_status from tb_musica_coletanea "
              "where cd_player = :p and cd_musica = :c",
              7, 400),
        "COL00000020\\0000000400.qbf|0|1");
    // Listed again: active, its data as it was, availability unchanged until validated.
    EXPECT_EQ(EstadoMusica(bd, 7, 150), "1|0|null");
    EXPECT_EQ(Valor(bd, "select nm_musica from tb_musica where cd_player = :p and cd_musica = :c", 7, 150),
              "Música 150");
    EXPECT_EQ(Valor(bd, "select nm_artista from tb_artista where cd_player = :p and cd_artista = :c", 7, 150),
              "Artista 150");
    // Removed from one of its two compilations: still plays in the other.
    EXPECT_EQ(EstadoMusica(bd, 7, 100), "1|1|1000");
    EXPECT_EQ(StatusMembro(bd, 7, 100, 20), 0);
    EXPECT_EQ(StatusMembro(bd, 7, 100, 10), 1);
    // Removed from its only compilation: out of the catalogue, with its album and artist.
    EXPECT_EQ(EstadoMusica(bd, 7, 200), "0|0|null");
    EXPECT_EQ(StatusMembro(bd, 7, 200, 10), 0);
    EXPECT_EQ(Valor(bd, "select id_status from tb_album where cd_player = :p and cd_album = :c", 7, 200),
              "0");
    EXPECT_EQ(Valor(bd, "select id_status from tb_artista where cd_player = :p and cd_artista = :c", 7, 200),
              "0");
    // Absent from both lists: untouched.
    EXPECT_EQ(EstadoMusica(bd, 7, 300), "1|1|1000");
    // Another player with the same codes: untouched.
    EXPECT_EQ(EstadoMusica(bd, 8, 200), "1|1|1000");
    EXPECT_EQ(Valor(bd, "select id_status from tb_album where cd_player = :p and cd_album = :c", 8, 200),
              "1");
    EXPECT_EQ(Valor(bd, "select id_status from tb_artista where cd_player = :p and cd_artista = :c", 8, 200),
              "1");

    // The same list again changes nothing (no key errors, no new rows).
    const int musicas = banco.Contar("tb_musica"), membros = banco.Contar("tb_musica_coletanea");
    TObjArtista::InserirMusicaSincDownloadSinc(bd);
    TObjAlbum::InserirMusicaSincDownloadSinc(bd);
    TObjMusica::InserirMusicaSincDownloadSinc(bd);
    EXPECT_EQ(banco.Contar("tb_musica"), musicas);
    EXPECT_EQ(banco.Contar("tb_musica_coletanea"), membros);
}

// In a full replacement the list is the whole catalogue: pairs it omits are switched off and
// tracks that keep no membership become inactive, while listed tracks that already exist keep
// their availability and size.
TEST(CatalogoMusica, SubstituicaoCompleta) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Coletanea(10);
    cat.Coletanea(20);
    cat.Musica(100, {10, 20});
    cat.Musica(500, {10});
    const QString arquivo = cat.GravarArquivoMusica(500, 10);
    ASSERT_TRUE(QFile::exists(arquivo));

    Preparar(bd, 7,
             {{1, 10, 100, "Cem", 100, "Álbum 100", 100, "Artista 100", 1},
              {2, 20, 600, "D'Ávila", 60, "Sessenta", 6, "O'Brien", 1}});
    // The same order as the incremental case: artist, album, then track.
    TObjArtista::InserirMusicaSincCompleto(bd);
    TObjAlbum::InserirMusicaSincCompleto(bd);
    TObjMusica::InserirMusicaSincCompleto(bd);

    EXPECT_EQ(EstadoMusica(bd, 7, 100), "1|1|1000");
    EXPECT_EQ(StatusMembro(bd, 7, 100, 10), 1);
    EXPECT_EQ(StatusMembro(bd, 7, 100, 20), 0); // the pair is not in the list
    EXPECT_EQ(EstadoMusica(bd, 7, 500), "0|0|null");
    EXPECT_TRUE(QFile::exists(arquivo)); // files are the reconciliation's business
    EXPECT_EQ(StatusMembro(bd, 7, 500, 10), 0);
    EXPECT_EQ(EstadoMusica(bd, 7, 600), "1|0|null");
    EXPECT_EQ(StatusMembro(bd, 7, 600, 20), 1);
    EXPECT_EQ(Valor(bd,
                    "select nm_artista || id_status from tb_artista where cd_player = :p and cd_artista = :c",
                    7, 6),
              "O'Brien1");
    // Track 500 was the only user of album and artist 500, so both are switched off, while album
    // 100 stays on.
    EXPECT_EQ(Valor(bd, "select id_status from tb_artista where cd_player = :p and cd_artista = :c", 7, 500),
              "0");
    EXPECT_EQ(Valor(bd, "select id_status from tb_album where cd_player = :p and cd_album = :c", 7, 500),
              "0");
    EXPECT_EQ(Valor(bd, "select id_status from tb_album where cd_player = :p and cd_album = :c", 7, 100),
              "1");
}

// Removing a membership keeps the music while another active membership remains, also when the
// batch update already switched this membership off.
TEST(CatalogoMusica, ApagarMusica) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Coletanea(10);
    cat.Coletanea(20);
    cat.Musica(100, {10, 20});
    cat.Musica(700, {10, 20});

    // The first removal leaves the membership in 20 active, so the track keeps its status,
    // availability and size; the second removes the last active membership and the row becomes
    // 0|0|null.
    TObjMusica::ApagarMusica(100, 10, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 100), "1|1|1000");
    EXPECT_EQ(StatusMembro(bd, 7, 100, 10), 0);
    TObjMusica::ApagarMusica(100, 20, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 100), "0|0|null");

    // The membership in 10 is switched off before ApagarMusica runs; the track must still stay,
    // since compilation 20 remains active.
    bd.ExecutarSql("update tb_musica_coletanea set id_status = 0 where cd_player = 7 and cd_musica = 700 and "
                   "cd_coletanea = 10");
    TObjMusica::ApagarMusica(700, 10, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 700), "1|1|1000");

    TObjMusica::ApagarMusica(999, 10, bd); // unknown: nothing to change, no error
    EXPECT_EQ(EstadoMusica(bd, 7, 999), "-");
}

TEST(CatalogoMusica, DisponibilidadeTrocaEContagem) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    TBancoTeste::InserirPlayer(bd, 8, "outro", false);
    TCatalogoMusicaTeste outro(bd, 8);
    outro.Coletanea(10);
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Coletanea(10);
    {
        // The 700 inserts run in one transaction and are committed together.
        TBDTransacao t(bd);
        for (int m = 1; m <= 700; ++m)
            cat.Musica(m, {10}, false);
        outro.Musica(5, {10}, false);
        t.Commit();
    }

    // An empty list must change nothing and raise no error.
    TObjMusica::MarcarDisponivelLote({}, bd);
    // Only the listed track changes; track 2 stays unavailable with a null size.
    TObjMusica::MarcarDisponivelLote({{1, 111}}, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 1), "1|1|111");
    EXPECT_EQ(EstadoMusica(bd, 7, 2), "1|0|null");
    std::vector<TObjMusicaDisponivel> lista;
    for (int m = 2; m <= 700; ++m)
        lista.push_back({m, 1000 + m});
    // The count checks all 700 rows at once: track 1 keeps 111 from the first call and every other
    // track has 1000 plus its code.
    TObjMusica::MarcarDisponivelLote(lista, bd);
    EXPECT_EQ(
        bd.ObterValor(TFDQuery("select count(*) from tb_musica where cd_player = 7 and id_disponivel = 1 "
                               "and vl_tamanho = case when cd_musica = 1 then 111 else 1000 + cd_musica end"))
            .AsInteger(),
        700);
    // Player 8's track 5 was not touched by the batch calls.
    EXPECT_EQ(EstadoMusica(bd, 8, 5), "1|0|null");

    // Making an already unavailable track unavailable keeps 1|0|null; the next call sets
    // availability together with the given size.
    TObjMusica::FazerIndisponivelAvulso(3, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 3), "1|0|null");
    TObjMusica::FazerDisponivelAvulso(3, 42, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 3), "1|1|42");

    // TrocarMusica marks the track unavailable, clears its size and raises id_trocar_musica;
    // MarcarTrocada only lowers the flag.
    TObjMusica::TrocarMusica(4, bd);
    EXPECT_EQ(EstadoMusica(bd, 7, 4), "1|0|null");
    EXPECT_EQ(
        Valor(bd, "select id_trocar_musica from tb_musica where cd_player = :p and cd_musica = :c", 7, 4),
        "1");
    TObjMusica::MarcarTrocada(4, bd);
    EXPECT_EQ(
        Valor(bd, "select id_trocar_musica from tb_musica where cd_player = :p and cd_musica = :c", 7, 4),
        "0");

    TObjMusica::IncrementarTocada(6, 10, bd);
    TObjMusica::IncrementarTocada(6, 10, bd);
    // Compilation 99 has no membership for track 6, so the count stays at the two increments from
    // compilation 10.
    TObjMusica::IncrementarTocada(6, 99, bd); // not a membership: nothing
    EXPECT_EQ(
        Valor(bd, "select qt_tocada from tb_musica_coletanea where cd_player = :p and cd_musica = :c", 7, 6),
        "2");
}

// The file on disk is real, so ValidarTamanho is compared against an actual size;
// FazerIndisponivel starts the track unavailable.
TEST(CatalogoMusica, ValidarTamanhoComArquivoReal) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Coletanea(10);
    cat.Musica(1, {10}, false);
    const QString arquivo = cat.GravarArquivoMusica(1, 10);
    const qint64 tamanho = QFile(arquivo).size();
    ASSERT_GT(tamanho, 0);
    TObjMusica::FazerIndisponivel(1, bd);

    // A wrong size or a missing file gives false. A match with the fourth argument false returns
    // true but leaves the row unchanged; with true, it also marks the track available with that
    // size.
    EXPECT_FALSE(TObjMusica::ValidarTamanho(1, tamanho + 1, arquivo, true, bd));
    EXPECT_FALSE(TObjMusica::ValidarTamanho(1, tamanho, arquivo + ".nao", true, bd));
    EXPECT_TRUE(TObjMusica::ValidarTamanho(1, tamanho, arquivo, false, bd));
    EXPECT_EQ(EstadoMusica(bd, 7, 1), "1|0|null");
    EXPECT_TRUE(TObjMusica::ValidarTamanho(1, tamanho, arquivo, true, bd));
    EXPECT_EQ(EstadoMusica(bd, 7, 1), QStringLiteral("1|1|%1").arg(tamanho));
}

// Only player 7's active memberships of active tracks are listed: unavailable track 2 is included,
// while inactive track 4, the inactive membership of 5 and player 8's track 1 are left out. Rows
// are sorted by compilation and then by track, whatever the order of creation.
TEST(CatalogoMusica, RelacaoMusicasAtivasEmOrdem) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    TBancoTeste::InserirPlayer(bd, 8, "outro", false);
    TCatalogoMusicaTeste outro(bd, 8);
    outro.Coletanea(10);
    outro.Musica(1, {10});
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Coletanea(10);
    cat.Coletanea(20);
    cat.Musica(3, {20, 10});
    cat.Musica(1, {20});
    cat.Musica(2, {10}, false);
    cat.Musica(4, {10});
    cat.Musica(5, {});
    cat.Membro(5, 10, false);
    bd.ExecutarSql("update tb_musica set id_status = 0 where cd_player = 7 and cd_musica = 4");

    const auto tabela = TObjMusica::TrazerRelacaoMusicasAtivas(bd);
    QStringList linhas;
    for (const TBDLinha& l : *tabela)
        linhas << QStringLiteral("%1/%2/%3/%4")
                      .arg(l["cd_coletanea"].AsString(), l["cd_musica"].AsString(),
                           l["id_disponivel"].AsString(), l["nm_arquivo_relativo"].AsString());
    EXPECT_EQ(linhas,
              QStringList({"10/2/0/COL00000010\\0000000002.qbf", "10/3/1/COL00000010\\0000000003.qbf",
                           "20/1/1/COL00000020\\0000000001.qbf", "20/3/1/COL00000020\\0000000003.qbf"}));
    // The three extra columns must be present in the result even though the rows above do not read
    // them.
    for (const char* coluna : {"dc_hash", "dc_link_download", "vl_tamanho"})
        EXPECT_GE(tabela->IndiceColuna(coluna), 0) << coluna;
}
