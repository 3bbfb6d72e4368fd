// The service's change lists of music and spots: stored, applied to the catalogue and queued; bad
// rows left out with an error line; the rebuild from the complete lists.

#include <QJsonDocument>

#include "AuxSinc.h"
#include "MarcaLog.h"
#include "TListaSinc.h"
#include "TObjAtualizarMusica.h"

namespace {

QJsonObject Musica(int sinc, int coletanea, int musica, int operacao = 1, const QString& nome = QString()) {
    return {{"cdSincronizacao", sinc},
            {"cdColetanea", coletanea},
            {"cdMusica", musica},
            {"nomeMusica", nome.isEmpty() ? QStringLiteral("Música %1").arg(musica) : nome},
            {"vlAno", 2020},
            {"cdAlbum", musica},
            {"nomeAlbum", QStringLiteral("Álbum %1").arg(musica)},
            {"cdArtista", musica},
            {"nomeArtista", QStringLiteral("Artista %1").arg(musica)},
            {"cdTipoSinc", operacao},
            {"dcLinkDownload", QStringLiteral("http://127.0.0.1:1/blob/musicas/%1.qbf").arg(musica)},
            {"dcHash", QStringLiteral("HASH%1").arg(musica)},
            {"DtCriacao", "2024-01-31T10:00:00"}};
}

QJsonObject Spot(int sinc, int spot, int grupo, const QJsonValue& agendamento, int operacao = 1,
                 int cliente = 3) {
    return {{"cdSincronizacao", sinc},
            {"cdSpot", spot},
            {"nomeSpot", QStringLiteral("Spot %1").arg(spot)},
            {"idMusicaBackground", spot % 2 == 0},
            {"cdCliente", cliente},
            {"nomeCliente", "Padaria"},
            {"cdGrupoSpot", grupo},
            {"nomeGrupoSpot", QStringLiteral("Grupo %1").arg(grupo)},
            {"cdAgendamento", agendamento},
            {"cdTipoSinc", operacao},
            {"dcLinkDownload", QStringLiteral("http://127.0.0.1:1/blob/spots/%1.qbf").arg(spot)},
            {"dcHash", QStringLiteral("HASH%1").arg(spot)},
            {"DtCriacao", "2024-01-31T10:00:00"}};
}

// Parses the array as the service's music list would arrive, through its JSON text, using the
// music member list; the label passed here is the text the tests later filter log lines by.
std::unique_ptr<TFDMemTable> ListaMusicas(const QJsonArray& a) {
    return TListaSinc::LerCorpo(QJsonDocument(a).toJson(), TObjMusicaSincronizacao::Membros(),
                                QStringLiteral("TObjMusicaSincronizacao"));
}
// Same as ListaMusicas but with the spot member list and the spot label.
std::unique_ptr<TFDMemTable> ListaSpots(const QJsonArray& a) {
    return TListaSinc::LerCorpo(QJsonDocument(a).toJson(), TObjSpotSinc::Membros(),
                                QStringLiteral("TObjSpotSincronizacao"));
}

// Returns the first column of every row, as text or as a null QVariant, so integer columns compare
// as strings such as "5" and a null stays distinguishable from an empty value.
QVariantList Coluna(TBDConexao& bd, const QString& sql) {
    QVariantList r;
    const auto tabela = bd.ObterMMTable(TFDQuery(sql));
    for (const TBDLinha& l : *tabela)
        r << (l[0].IsNull() ? QVariant() : QVariant(l[0].AsString()));
    return r;
}

int Valor(TBDConexao& bd, const QString& sql) {
    return bd.ObterValor(TFDQuery(sql)).AsInteger();
}

// banco is declared before cat, so it is built first and cat's initializer can use banco.BD(); the
// fixture gives player 7 the compilations 10 and 11.
class ListaMusica : public ::testing::Test {
protected:
    ListaMusica() : cat(banco.BD(), banco.CodigoPlayer()) {
        cat.Coletanea(10);
        cat.Coletanea(11);
    }
    TBancoTeste banco{7};
    TCatalogoMusicaTeste cat;
    TBDConexao& bd = banco.BD();
    TObjMusicaSincronizacao musicas;
};

// 250 rows, all for compilation 10, with music codes 1001 to 1250 and sync codes 1 to 250.
TEST_F(ListaMusica, ListaGuardadaNoCatalogoENaFila) {
    QJsonArray a;
    for (int i = 1; i <= 250; ++i)
        a.append(Musica(i, 10, 1000 + i));
    // Texts that would break a statement built from text are stored as they came.
    const QString comAspas = QStringLiteral("Olhos d'Água'); delete from tb_musica; --");
    // Row index 3 keeps sync code 4 and music 1004 and only changes the name; row index 4 (music
    // 1005) gets quotes in artist and album.
    a[3] = Musica(4, 10, 1004, 1, comAspas);
    QJsonObject o = a[4].toObject();
    o["nomeArtista"] = "Sant'Anna";
    o["nomeAlbum"] = "x' || (select 1) || '";
    a[4] = o;
    musicas.GravarFilaDownload(ListaMusicas(a).get(), bd);

    EXPECT_EQ(banco.Contar("tb_musica_sinc"), 250);
    EXPECT_EQ(banco.Contar("tb_musica"), 250);
    // Every catalogue row must come in with status 1 and available 0.
    EXPECT_EQ(Valor(bd, "select count(*) from tb_musica where id_status = 1 and id_disponivel = 0"), 250);
    // Each music row must be queued once as download type 1 and operation 1, with the compilation
    // in cd_aux_1, no cd_aux_2, and zero attempts, error and done flags.
    EXPECT_EQ(Valor(bd,
                    "select count(*) from tb_download_sinc where cd_player = 7 and cd_tipo_download = 1 and "
                    "cd_tipo_operacao = 1 and cd_aux_1 = 10 and cd_aux_2 is null and qt_tentantivas = 0 and "
                    "id_erro = 0 and id_concluido = 0"),
              250);
    EXPECT_EQ(Coluna(bd, "select nm_musica from tb_musica where cd_musica = 1004"), QVariantList{comAspas});
    EXPECT_EQ(Coluna(bd, "select nm_artista from tb_artista where cd_artista = 1005"),
              QVariantList{"Sant'Anna"});
    EXPECT_EQ(Coluna(bd, "select nm_album from tb_album where cd_album = 1005"),
              QVariantList{"x' || (select 1) || '"});
    // The relative name joins COL, the compilation padded to 8 digits, a backslash and the music
    // padded to 10 digits: compilation 10 and music 1001 give COL00000010\0000001001.qbf.
    EXPECT_EQ(Coluna(bd, "select nm_arquivo_relativo from tb_download_sinc where cd_chave = 1001"),
              QVariantList{"COL00000010\\0000001001.qbf"});
}

TEST_F(ListaMusica, MesmaMusicaDuasVezesEFilaSubstituida) {
    musicas.GravarFilaDownload(ListaMusicas({Musica(1, 10, 100), Musica(2, 10, 200)}).get(), bd);
    // Marks the queue row of sync 2 as finished after 3 attempts, so the test can see whether
    // sending sync 2 again resets it.
    bd.ExecutarSql(
        "update tb_download_sinc set id_concluido = 1, qt_tentantivas = 3 where cd_sincronizacao = 2");

    // Music 100 for two compilations, newest first in the body; sync code 2 comes again.
    musicas.GravarFilaDownload(
        ListaMusicas({Musica(5, 11, 100), Musica(3, 10, 100), Musica(2, 10, 200, 3)}).get(), bd);
    // Only one stored row is kept per music, and it is the first one in the body (sync 5), not the
    // later sync 3.
    EXPECT_EQ(Coluna(bd, "select cd_sincronizacao from tb_musica_sinc where cd_musica = 100"),
              QVariantList{"5"});
    // The queue still gets a row for every sync code of music 100, including the one dropped from
    // the stored list.
    EXPECT_EQ(Coluna(bd, "select cd_sincronizacao from tb_download_sinc where cd_chave = 100 order by 1"),
              (QVariantList{"1", "3", "5"}));
    // The repeated sync code replaces its queue row: operation 3 from the new list, with done and
    // attempts set back to 0.
    EXPECT_EQ(Coluna(bd, "select cd_tipo_operacao || ',' || id_concluido || ',' || qt_tentantivas from "
                         "tb_download_sinc where cd_sincronizacao = 2"),
              QVariantList{"3,0,0"});
    // Music 100 ends up active in both compilations 10 and 11.
    EXPECT_EQ(Valor(bd, "select count(*) from tb_musica_coletanea where cd_musica = 100 and id_status = 1"),
              2);
}

TEST_F(ListaMusica, ListaVaziaSoEsvaziaAListaGuardada) {
    musicas.GravarFilaDownload(ListaMusicas({Musica(1, 10, 100)}).get(), bd);
    // An empty list clears the stored list but leaves the catalogue row and the queue row of the
    // first call.
    musicas.GravarFilaDownload(ListaMusicas({}).get(), bd);
    EXPECT_EQ(banco.Contar("tb_musica_sinc"), 0);
    EXPECT_EQ(banco.Contar("tb_musica"), 1);
    EXPECT_EQ(banco.Contar("tb_download_sinc"), 1);
    // A null table is refused with an exception instead of being treated as an empty list.
    EXPECT_THROW(musicas.GravarFilaDownload(nullptr, bd), Exception);
}

TEST_F(ListaMusica, LinhasRuinsFicamDeForaComLinhaDeErro) {
    auto sem = [](QJsonObject o, const char* membro) {
        o.remove(QLatin1String(membro));
        return o;
    };
    auto com = [](QJsonObject o, const char* membro, const QJsonValue& v) {
        o[QLatin1String(membro)] = v;
        return o;
    };
    // Ten rows are bad and must be left out: missing, text, fractional or negative code, a number
    // as name, a null hash, a non-object, a repeated sync code, an unknown operation, and a
    // compilation not held by the player. The repeat drops the later row, so music 100 with sync 1
    // stays.
    const QJsonArray a{
        Musica(1, 10, 100),
        sem(Musica(2, 10, 101), "cdMusica"),
        com(Musica(3, 10, 102), "cdMusica", "102"),
        com(Musica(4, 10, 103), "nomeMusica", 5),
        com(Musica(5, 10, 104), "cdMusica", 1.5),
        com(Musica(6, 10, 105), "dcHash", QJsonValue()),
        QJsonValue("não é objeto"),
        Musica(1, 10, 106),                              // repeats sync code 1
        Musica(7, 10, 107, 9),                           // unknown operation
        Musica(8, 10, -108),                             // code that is not positive
        Musica(9, 99, 109),                              // compilation the player does not have
        com(Musica(10, 11, 110), "vlAno", QJsonValue()), // no year: kept
        Musica(11, 99, 111, 2),                          // a removal needs no compilation row
    };
    // marca is created just before the call, so the lines it returns are those written by this
    // list.
    TMarcaLog marca;
    const auto lista = ListaMusicas(a);
    musicas.GravarFilaDownload(lista.get(), bd);
    // Kept rows sorted by sync code 1, 10 and 11 give music 100, 110 and 111; the removal is kept
    // and queued although compilation 99 is unknown.
    EXPECT_EQ(Coluna(bd, "select cd_musica from tb_musica_sinc order by cd_sincronizacao"),
              (QVariantList{"100", "110", "111"}));
    EXPECT_EQ(Coluna(bd, "select cd_chave from tb_download_sinc order by cd_sincronizacao"),
              (QVariantList{"100", "110", "111"}));
    // A missing year is stored as 0.
    EXPECT_EQ(Coluna(bd, "select vl_ano from tb_musica where cd_musica = 110"), QVariantList{"0"});
    const QStringList linhas = marca.Com("TObjMusicaSincronizacao");
    // One error line per bad row: 10 lines.
    EXPECT_EQ(linhas.size(), 10) << linhas.join('\n').toStdString();
    for (const QString& l : linhas)
        EXPECT_TRUE(l.contains("linha recusada")) << l.toStdString();
}

TEST_F(ListaMusica, VinteMilEntradasSemLinhaDeMais) {
    // Adds compilations 12 to 29, so with the fixture's 10 and 11 the player holds all 20 that i %
    // 20 can reach.
    for (int c = 12; c < 30; ++c)
        cat.Coletanea(c);
    QJsonArray a;
    for (int i = 1; i <= 20000; ++i)
        a.append(Musica(i, 10 + i % 20, i));
    TMarcaLog marca;
    musicas.GravarFilaDownload(ListaMusicas(a).get(), bd);
    EXPECT_EQ(banco.Contar("tb_musica_sinc"), 20000);
    EXPECT_EQ(banco.Contar("tb_download_sinc"), 20000);
    EXPECT_EQ(banco.Contar("tb_musica_coletanea"), 20000);
    EXPECT_TRUE(marca.Com("TObjMusicaSincronizacao").isEmpty());

    // Thousands of bad rows: a few lines and a count, not one line each.
    QJsonArray ruins;
    for (int i = 1; i <= 5000; ++i)
        ruins.append(Musica(i, 10, -i));
    // Drops the lines of the previous call so only this list's lines are counted.
    marca.Reiniciar();
    musicas.GravarFilaDownload(ListaMusicas(ruins).get(), bd);
    // Only constLinhasDetalhadas rows get their own line, plus one summary line instead of one
    // line for each of the 5000 rows.
    EXPECT_EQ(marca.Com("TObjMusicaSincronizacao").size(), TRecusasLista::constLinhasDetalhadas + 1);
}

// A failure while the list is applied leaves everything as the previous list left it.
TEST_F(ListaMusica, FalhaNoMeioNaoDeixaMetade) {
    // Stores music 100 first, as the state the failed call must leave untouched.
    musicas.GravarFilaDownload(ListaMusicas({Musica(1, 10, 100)}).get(), bd);
    // The trigger aborts any insert into tb_musica whose name is BOOM, so the failure comes after
    // music 200 was already written in the same call.
    bd.ExecutarSql("create trigger tr_falha before insert on tb_musica when new.nm_musica = 'BOOM' "
                   "begin select raise(abort, 'falha provocada'); end");
    EXPECT_THROW(musicas.GravarFilaDownload(
                     ListaMusicas({Musica(2, 10, 200), Musica(3, 10, 300, 1, "BOOM")}).get(), bd),
                 EDatabaseError);
    // None of the three tables may keep music 200, so the writes before the failing row must be
    // undone with it.
    EXPECT_EQ(Coluna(bd, "select cd_musica from tb_musica_sinc"), QVariantList{"100"});
    EXPECT_EQ(Coluna(bd, "select cd_chave from tb_download_sinc"), QVariantList{"100"});
    EXPECT_EQ(Coluna(bd, "select cd_musica from tb_musica"), QVariantList{"100"});
}

// ---------------------------------------------------------------------------------------------

class ListaSpot : public ::testing::Test {
protected:
    // Gives the player schedule 1 and group 50 under that schedule.
    ListaSpot() : cat(banco.BD(), banco.CodigoPlayer()) {
        cat.InserirAgendamento({.codigo = 1});
        cat.InserirGrupo(50, 1, 3); // a group the player has
    }
    TBancoTeste banco{7};
    TCatalogoSpotTeste cat;
    TBDConexao& bd = banco.BD();
    TObjSpotSinc spots;
};

// A spot without schedule is stored with a null schedule where the catalogue can take it; a spot
// that would bring a group without a known schedule stays out and blocks nothing.
TEST_F(ListaSpot, AgendamentoNuloGuardadoOuLinhaDeixadaDeFora) {
    TMarcaLog marca;
    // Of the five spots only 501 and 503 stay out: a new group needs a schedule that is known, and
    // a removal needs neither.
    spots.GravarFilaDownload(ListaSpots({Spot(1, 500, 50, QJsonValue()),     // known group: kept
                                         Spot(2, 501, 60, QJsonValue()),     // new group, no schedule
                                         Spot(3, 502, 70, 1),                // new group, known schedule
                                         Spot(4, 503, 80, 99),               // new group, unknown schedule
                                         Spot(5, 504, 80, QJsonValue(), 2)}) // a removal
                                 .get(),
                             bd);
    EXPECT_EQ(Coluna(bd, "select cd_spot from tb_spot_sinc order by cd_sincronizacao"),
              (QVariantList{"500", "502", "504"}));
    EXPECT_EQ(Coluna(bd, "select cd_agendamento from tb_spot_sinc where cd_spot = 500"),
              QVariantList{QVariant()});
    // The removal 504 is stored and queued but never reaches tb_spot; group 70 is created with
    // schedule 1.
    EXPECT_EQ(Coluna(bd, "select cd_spot from tb_spot order by 1"), (QVariantList{"500", "502"}));
    EXPECT_EQ(Coluna(bd, "select cd_grupo_spot || ':' || cd_agendamento from tb_grupo_spot order by 1"),
              (QVariantList{"50:1", "70:1"}));
    // Spot downloads are queued as type 2 with both auxiliary codes null.
    EXPECT_EQ(
        Coluna(bd,
               "select cd_chave from tb_download_sinc where cd_tipo_download = 2 and cd_aux_1 is null and "
               "cd_aux_2 is null order by 1"),
        (QVariantList{"500", "502", "504"}));
    // Only even spot codes get the background flag, and all three kept spots (500, 502, 504) are
    // even.
    EXPECT_EQ(Coluna(bd, "select id_musica_background from tb_spot_sinc order by cd_spot"),
              (QVariantList{"1", "1", "1"}));
    // One error line for each spot left out: 501 and 503.
    EXPECT_EQ(marca.Com("TObjSpotSincronizacao").size(), 2);
}

TEST_F(ListaSpot, PrecisaForcarSincronizacaoPorTotalEPorAgendamento) {
    cat.InserirAgendamento({.codigo = 2});
    cat.InserirGrupo(51, 2, 3);
    // Spots 1, 2 and 3 go in group 50 (schedule 1) and spot 4 in group 51 (schedule 2), so the
    // real counts are 3 and 1, 4 in total.
    for (int s : {1, 2, 3})
        cat.InserirSpot(s, 50);
    cat.InserirSpot(4, 51);
    // Sets the expected count of spots of one schedule, through bound parameters.
    auto qt = [&](int agendamento, int quantidade) {
        TFDQuery q("update tb_agendamento_spot set qt_spots = :q where cd_agendamento = :a");
        bd.ExecutarSql(q.Param("q", quantidade).Param("a", agendamento));
    };
    const struct {
        const char* caso;
        int qt1, qt2;
        bool esperado;
    } casos[] = {{"iguais", 3, 1, false},
                 {"total diferente", 3, 2, true},
                 {"mesmo total, spots noutro agendamento", 2, 2, true}};
    // Against real counts 3 and 1: expected 3 and 1 match; 3 and 2 give 5 against 4; 2 and 2 give
    // the same total of 4 but not per schedule, which must still force the rebuild.
    for (const auto& c : casos) {
        qt(1, c.qt1);
        qt(2, c.qt2);
        EXPECT_EQ(spots.PrecisaForcarSincronizacao(bd), c.esperado) << c.caso;
    }
    // An active schedule without any active spot asks for the rebuild in every run.
    qt(1, 3);
    qt(2, 1);
    // With the expected counts equal again, only the new schedule 3, which has no spots, is left
    // to force the rebuild.
    cat.InserirAgendamento({.codigo = 3});
    EXPECT_TRUE(spots.PrecisaForcarSincronizacao(bd));
}

// ---------------------------------------------------------------------------------------------
// The complete lists and the music information, against the stand-in service.

// The complete list is asked for only when the counts disagree, and then rebuilds the catalogue
// without queueing anything.
TEST(ListaCompleta, MusicasSoQuandoAsContagensDiferem) {
    TSincTeste t;
    t.Coletanea(3);
    // Any request to musicas-ativa now answers status 500, so a request shows up as an
    // ERESTException.
    t.Servico().Falha({{"padrao", "musicas-ativa"}, {"tipo", "status"}, {"status", 500}});
    TObjMusicaSincronizacao musicas;
    EXPECT_FALSE(musicas.PrecisaForcarSincronizacao(t.BD())); // 0 songs asked, 0 active
    // With the counts agreeing, the rebuild must not ask the service and so must not throw.
    EXPECT_NO_THROW(musicas.PreencherBDMusicasAtivas(t.BD()));

    // Raising the local count to 3 makes the counts differ, so the next rebuild asks the service.
    t.BD().ExecutarSql("update tb_player_coletanea set qt_musicas_local = 3");
    EXPECT_THROW(musicas.PreencherBDMusicasAtivas(t.BD()), ERESTException); // it did ask
    t.Servico().LimparFalhas();
    // With the failures cleared the rebuild succeeds, activates 3 songs and leaves the download
    // queue empty; afterwards the counts agree again.
    musicas.PreencherBDMusicasAtivas(t.BD());
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_status = 1"), 3);
    EXPECT_EQ(t.Contar("tb_download_sinc"), 0);
    EXPECT_FALSE(musicas.PrecisaForcarSincronizacao(t.BD()));
}

// A group without schedule in the complete list of spots stays out instead of failing the
// rebuild of every run.
TEST(ListaCompleta, SpotsComGrupoSemAgendamentoNaoBloqueiam) {
    TSincTeste t;
    // Schedule 1 expects 1 spot while none is active, so a rebuild is needed.
    TCatalogoSpotTeste(t.BD(), t.Player()).InserirAgendamento({.codigo = 1});
    t.BD().ExecutarSql("update tb_agendamento_spot set qt_spots = 1");
    const QJsonArray ativa{Spot(1, 500, 50, 1), Spot(2, 501, 60, QJsonValue())};
    // Here the registered reply answers spot-ativa with status 200 and the given body, not an
    // error.
    t.Servico().Falha({{"padrao", "spot-ativa"},
                       {"tipo", "status"},
                       {"status", 200},
                       {"corpoTexto", QString::fromUtf8(QJsonDocument(ativa).toJson())}});
    TObjSpotSinc spots;
    ASSERT_TRUE(spots.PrecisaForcarSincronizacao(t.BD()));
    TMarcaLog marca;
    spots.PreencherBDSpotsAtivas(t.BD());
    // Spot 501, whose group 60 has no schedule, stays out and only 500 becomes active; exactly one
    // line is written under the rebuild's label.
    EXPECT_EQ(Coluna(t.BD(), "select cd_spot from tb_spot where id_status = 1"), QVariantList{"500"});
    EXPECT_EQ(marca.Com("TObjSpotSincronizacao.PreencherBDSpotsAtivas").size(), 1);
    // With 500 active the count of schedule 1 agrees, so the next run does not rebuild again.
    EXPECT_FALSE(spots.PrecisaForcarSincronizacao(t.BD()));
}

TEST(ListaCompleta, InformacaoDaMusicaNulaOuCompleta) {
    TSincTeste t;
    const QJsonObject m = t.Coletanea(1)[0].toObject();
    const int musica = int(m.value("cdMusica").toInteger()),
              coletanea = int(m.value("cdColetanea").toInteger());
    // The service's default reply for the music info must be accepted.
    EXPECT_NO_THROW(TObjAtualizarMusica::AtualizarInfo(coletanea, musica, t.BD()));
    const struct {
        const char* corpo;
        const char* erro; // nullptr: accepted
    } casos[] = {{"NULL", nullptr},
                 {" null ", nullptr},
                 {"{}", "Campo msMusicaColetanea não encontrado"},
                 {"{\"msMusicaColetanea\": {\"msMusica\": 3}}", "Campo msMusica não é um JSON Object"},
                 {"{\"msMusicaColetanea\": {\"msMusica\": {\"nmMusica\": null}}}", "Campo nmMusica é nulo"}};
    for (const auto& c : casos) {
        // Clears the previous case's reply so only this case's body is served.
        t.Servico().LimparFalhas();
        t.Servico().Falha(
            {{"padrao", "musica/info/"}, {"tipo", "status"}, {"status", 200}, {"corpoTexto", c.corpo}});
        if (!c.erro) {
            EXPECT_NO_THROW(TObjAtualizarMusica::AtualizarInfo(coletanea, musica, t.BD())) << c.corpo;
            continue;
        }
        try {
            TObjAtualizarMusica::AtualizarInfo(coletanea, musica, t.BD());
            // Reached only if a body that should be refused was accepted.
            ADD_FAILURE() << c.corpo;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.erro));
        }
    }
}

} // namespace
