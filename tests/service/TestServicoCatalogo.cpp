// Counters, compilations, the music and spot sync lists, schedules, plays and activities.
#include "ServicoTesteComum.h"

#include <functional>

// Every counter and limit must be a JSON number and both update flags booleans. codigoVersao is
// null because no version is published in this test.
TEST_F(ServicoComPlayer, SincronizacaoTrazContadoresLimitesEVersao) {
    const QJsonObject c = Contadores();
    for (const char* m :
         {"codigoMusicaSincronizacao", "codigoColetaneaSincronizacao",
          "codigoAssociacaoPlayerColetaneaSincronizacao", "codigoSpotAgendamentoSincronizacao",
          "codigoSpotSincronizacao", "codigoAgendamentoSincronizacao", "codigoPlayerSincronizacao",
          "qtdeMaxMusicas", "qtdePadraoMusicasPorColetanea", "qtdeMaxColetaneas", "intervaloTempoSincronizar",
          "codigoVersaoAtual"})
        EXPECT_TRUE(c.value(QLatin1String(m)).isDouble()) << m;
    EXPECT_TRUE(c.value("atualizar").isBool());
    EXPECT_TRUE(c.value("obrigatorioAtualizar").isBool());
    EXPECT_TRUE(c.value("codigoVersao").isNull());
    // "forcarEnvio" travels as a string.
    const auto r = ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/sincronizacao"),
                           QJsonObject{{"versao", "1.0.0.1"}, {"forcarEnvio", false}});
    // The boolean false in forcarEnvio is refused with a message, because the member is read only
    // as a string.
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.Mensagem().isEmpty());
    // A limit set to null reaches the player as null.
    servico->Admin(QStringLiteral("definir-player"),
                   QJsonObject{{"cdPlayer", player.cdPlayer}, {"qtdeMaxColetaneas", QJsonValue()}});
    // The null limit set on the player is sent as null, not replaced by a number.
    EXPECT_TRUE(Contadores().value("qtdeMaxColetaneas").isNull());
}

// Each case runs one admin action and requires the counter it names to rise; the other counters
// are not checked.
TEST_F(ServicoComPlayer, CadaMudancaMoveOSeuContador) {
    // Two songs are created, so that raising the association from one song to two adds a song and
    // moves the music counter.
    const qint64 col = ColetaneaComMusicas(2);
    const qint64 cliente = servico->Admin(QStringLiteral("criar-cliente"), QJsonObject{{"nome", "Cliente"}})
                               .value("cdCliente")
                               .toInteger();
    // The spot schedule exists only so that a group can hang from it, and the group and client
    // only so that a spot can be imported.
    const qint64 agSpot =
        servico
            ->Admin(QStringLiteral("criar-agendamento-spot"),
                    QJsonObject{{"nome", "A cada 3 músicas"}, {"frequencia", 2}, {"intervalo", 3}})
            .value("cdAgendamento")
            .toInteger();
    const qint64 grupo = servico
                             ->Admin(QStringLiteral("criar-grupo-spot"),
                                     QJsonObject{{"cdAgendamento", agSpot}, {"nome", "Grupo"}})
                             .value("cdGrupoSpot")
                             .toInteger();
    const QString spot = pasta.filePath(QStringLiteral("spot.mp3"));
    EscreverMp3(spot, 0.5, 880);
    struct TCaso {
        const char* contador;
        std::function<void()> acao;
    };
    // The cases run in this order and later ones use earlier state. The first creates the
    // association whose song count the second raises. The lock set by the player case is what is
    // read back at the end.
    const QList<TCaso> casos{
        {"codigoAssociacaoPlayerColetaneaSincronizacao", [&] { servico->Associar(player.cdPlayer, col, 1); }},
        {"codigoMusicaSincronizacao", [&] { servico->Associar(player.cdPlayer, col, 2); }},
        {"codigoColetaneaSincronizacao", [&] { servico->CriarColetanea(QStringLiteral("Outra")); }},
        {"codigoPlayerSincronizacao",
         [&] {
             servico->Admin(QStringLiteral("definir-player"),
                            QJsonObject{{"cdPlayer", player.cdPlayer}, {"idTravado", true}});
         }},
        {"codigoAgendamentoSincronizacao",
         [&] {
             servico->Admin(QStringLiteral("criar-agendamento-musica"),
                            QJsonObject{{"cdPlayer", player.cdPlayer},
                                        {"nome", "Manhãs"},
                                        {"coletaneas", QJsonArray{col}},
                                        {"dias", QJsonArray{QJsonObject{{"cdDiaSemana", 2},
                                                                        {"hrInicio", "08:00:00"},
                                                                        {"hrFinal", "12:00:00"}}}}});
         }},
        {"codigoSpotAgendamentoSincronizacao",
         [&] {
             servico->Admin(QStringLiteral("vincular-agendamento-spot"),
                            QJsonObject{{"cdPlayer", player.cdPlayer}, {"cdAgendamento", agSpot}});
         }},
        {"codigoSpotSincronizacao",
         [&] {
             servico->Admin(QStringLiteral("importar-spot"),
                            QJsonObject{{"cdGrupoSpot", grupo}, {"cdCliente", cliente}, {"arquivo", spot}});
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.contador);
        // Counters are read right before and right after each action. Only a rise is required, not
        // a step of exactly one.
        const QJsonObject antes = Contadores();
        c.acao();
        const QJsonObject depois = Contadores();
        EXPECT_GT(depois.value(QLatin1String(c.contador)).toInteger(),
                  antes.value(QLatin1String(c.contador)).toInteger());
    }
    // The locked flag reaches the player record.
    const auto r = Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/%1").arg(player.cdPlayer));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.Objeto().value("idTravado").toBool());
}

TEST_F(ServicoComPlayer, RegistroDoPlayerEPedidoDeRelatorio) {
    // Three flags are set to true. idLogArquivo is left alone and must read false.
    servico->Admin(QStringLiteral("definir-player"), QJsonObject{{"cdPlayer", player.cdPlayer},
                                                                 {"idEnviarRelatorio", true},
                                                                 {"idVerbose", true},
                                                                 {"idUsarHttps", true}});
    TRespostaHttp r = Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/%1").arg(player.cdPlayer));
    ASSERT_EQ(r.status, 200);
    QJsonObject o = r.Objeto();
    for (const char* m : {"idTravado", "idEnviarRelatorio", "idVerbose", "idLogArquivo", "idUsarHttps"})
        EXPECT_TRUE(o.value(QLatin1String(m)).isBool()) << m;
    EXPECT_TRUE(o.value("idEnviarRelatorio").toBool());
    EXPECT_TRUE(o.value("idVerbose").toBool());
    EXPECT_FALSE(o.value("idLogArquivo").toBool());
    EXPECT_EQ(o.value("usuario").toObject().value("nomeUsuario").toString(), player.login);
    // Marking the report as sent clears idEnviarRelatorio and also moves the player counter, so
    // the player sees the change on its next sync.
    const qint64 antes = Contadores().value("codigoPlayerSincronizacao").toInteger();
    EXPECT_EQ(Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/relatorio-enviado")).status, 200);
    EXPECT_FALSE(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/%1").arg(player.cdPlayer))
                     .Objeto()
                     .value("idEnviarRelatorio")
                     .toBool(true));
    EXPECT_GT(Contadores().value("codigoPlayerSincronizacao").toInteger(), antes);
    // Another player's record, and a code that is not a number.
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/%1").arg(player.cdPlayer + 1)).status,
              403);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/abc")).status, 400);
}

TEST_F(ServicoComPlayer, CatalogoDeColetaneasEAssociacoes) {
    const qint64 col = ColetaneaComMusicas(3, nullptr, QStringLiteral("Clássicos da Manhã"));
    const TRespostaHttp r = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/coletanea/sincronizar"));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.Objeto().value("CodigoMaxSincronizacao").isDouble());
    const QJsonArray cols = r.Objeto().value("Coletaneas").toArray();
    ASSERT_EQ(cols.size(), 1);
    const QJsonObject c = cols[0].toObject();
    EXPECT_EQ(c.value("CdColetanea").toInteger(), col);
    EXPECT_EQ(c.value("NmColetanea").toString(), QStringLiteral("Clássicos da Manhã"));
    EXPECT_TRUE(c.value("DcColetanea").isString());
    // Both dates must be 19 characters long, the length of a date and a time to the second with no
    // fraction or zone.
    EXPECT_EQ(c.value("DtCriacao").toString().size(), 19);
    EXPECT_EQ(c.value("DtAlteracao").toString().size(), 19);
    EXPECT_TRUE(c.value("IdStatus").toBool());
    // QtdeReg counts the compilation's songs (3), while qtdeMusicasTotal below is the number the
    // association asks for (2).
    EXPECT_EQ(c.value("QtdeReg").toInt(), 3);

    servico->Associar(player.cdPlayer, col, 2);
    QJsonArray a = Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/coletanea")).Array();
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].toObject().value("codigoPlayer").toInteger(), player.cdPlayer);
    EXPECT_EQ(a[0].toObject().value("codigoColetanea").toInteger(), col);
    EXPECT_EQ(a[0].toObject().value("qtdeMusicasTotal").toInt(), 2);

    // The player's array is its complete set; refusals leave the set as it was.
    const QString vinculo = QStringLiteral("v1/cl/player/coletanea/auto-vinculo");
    // Three arrays are refused: one with another player's code, one with the unknown compilation
    // 999, and one with the count as the string "3". Afterwards the stored count is still 2.
    EXPECT_EQ(ApiJson(QStringLiteral("PUT"), vinculo,
                      QJsonArray{QJsonObject{{"codigoPlayer", player.cdPlayer + 1},
                                             {"codigoColetanea", col},
                                             {"qtdeMusicasTotal", 1}}})
                  .status,
              400);
    EXPECT_EQ(
        ApiJson(QStringLiteral("PUT"), vinculo,
                QJsonArray{QJsonObject{
                    {"codigoPlayer", player.cdPlayer}, {"codigoColetanea", 999}, {"qtdeMusicasTotal", 1}}})
            .status,
        400);
    EXPECT_EQ(
        ApiJson(QStringLiteral("PUT"), vinculo,
                QJsonArray{QJsonObject{
                    {"codigoPlayer", player.cdPlayer}, {"codigoColetanea", col}, {"qtdeMusicasTotal", "3"}}})
            .status,
        400);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/coletanea"))
                  .Array()[0]
                  .toObject()
                  .value("qtdeMusicasTotal")
                  .toInt(),
              2);
    // A valid array replaces the whole set, so sending the count 3 changes the stored count to 3,
    // and the empty array below removes every association.
    ASSERT_EQ(
        ApiJson(QStringLiteral("PUT"), vinculo,
                QJsonArray{QJsonObject{
                    {"codigoPlayer", player.cdPlayer}, {"codigoColetanea", col}, {"qtdeMusicasTotal", 3}}})
            .status,
        200);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/coletanea"))
                  .Array()[0]
                  .toObject()
                  .value("qtdeMusicasTotal")
                  .toInt(),
              3);
    ASSERT_EQ(ApiJson(QStringLiteral("PUT"), vinculo, QJsonArray()).status, 200);
    EXPECT_TRUE(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/coletanea")).Array().isEmpty());
    // A locked player cannot change its associations.
    servico->Admin(QStringLiteral("definir-player"),
                   QJsonObject{{"cdPlayer", player.cdPlayer}, {"idTravado", true}});
    // The player was locked just above, so even a well-formed array is refused.
    EXPECT_EQ(
        ApiJson(QStringLiteral("PUT"), vinculo,
                QJsonArray{QJsonObject{
                    {"codigoPlayer", player.cdPlayer}, {"codigoColetanea", col}, {"qtdeMusicasTotal", 1}}})
            .status,
        400);
}

namespace {
// Takes one integer member from each object, in list order. A missing member reads as 0 through
// toInteger's default.
QList<qint64> Codigos(const QJsonArray& lista, const char* membro) {
    QList<qint64> c;
    for (const QJsonValue& v : lista)
        c << v.toObject().value(QLatin1String(membro)).toInteger();
    return c;
}
} // namespace

TEST_F(ServicoComPlayer, ListaDeMusicasSegueAsAssociacoes) {
    QJsonArray importadas;
    const qint64 col = ColetaneaComMusicas(5, &importadas);
    // The counter is read before associating, so its rise can be checked.
    const qint64 contador0 = Contadores().value("codigoMusicaSincronizacao").toInteger();
    servico->Associar(player.cdPlayer, col, 5);
    EXPECT_GT(Contadores().value("codigoMusicaSincronizacao").toInteger(), contador0);

    QJsonArray lista = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array();
    // The association asks for all five songs, so the list has one entry per song in import order.
    ASSERT_EQ(lista.size(), 5);
    qint64 anterior = 0;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject e = lista[i].toObject();
        SCOPED_TRACE(i);
        // Sync codes rise strictly along the list, and anterior ends holding the greatest of them.
        EXPECT_GT(e.value("cdSincronizacao").toInteger(), anterior);
        anterior = e.value("cdSincronizacao").toInteger();
        // Type 1 marks songs added by an association. Lowering the count below yields type 2 and
        // renaming yields type 3.
        EXPECT_EQ(e.value("cdTipoSinc").toInt(), 1);
        EXPECT_EQ(e.value("cdColetanea").toInteger(), col);
        const QJsonObject imp = importadas[i].toObject();
        EXPECT_EQ(e.value("cdMusica").toInteger(), imp.value("cdMusica").toInteger());
        EXPECT_EQ(e.value("dcHash").toString(), imp.value("dcHash").toString());
        // The link ends in "COL", the compilation code padded to 8 digits, "/", the song code
        // padded to 10, and ".qbf". For example, compilation 7 and song 42 give
        // "COL00000007/0000000042.qbf".
        EXPECT_TRUE(e.value("dcLinkDownload")
                        .toString()
                        .endsWith(QStringLiteral("COL%1/%2.qbf")
                                      .arg(col, 8, 10, QLatin1Char('0'))
                                      .arg(e.value("cdMusica").toInteger(), 10, 10, QLatin1Char('0'))));
        for (const char* m : {"vlAno", "cdAlbum", "cdArtista"})
            EXPECT_TRUE(e.value(QLatin1String(m)).isDouble()) << m;
        for (const char* m : {"nomeMusica", "nomeAlbum", "nomeArtista", "DtCriacao"})
            EXPECT_TRUE(e.value(QLatin1String(m)).isString()) << m;
    }
    const QJsonArray ativas =
        Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/musicas-ativa")).Array();
    // The active songs are the same songs, in the same order, as the pending list.
    EXPECT_EQ(Codigos(ativas, "cdMusica"), Codigos(lista, "cdMusica"));
    EXPECT_TRUE(ativas[0].toObject().value("dtCriacao").isString());

    // Executed entries leave the list; unknown ones are refused.
    for (qint64 cd : Codigos(lista, "cdSincronizacao"))
        EXPECT_EQ(
            Api(QStringLiteral("PUT"), QStringLiteral("v1/ms/sincronizacao/executado/%1").arg(cd)).status,
            200);
    // Once every entry is marked executed, the list is empty. A code 100 above the greatest issued
    // was never issued, so it gets 404.
    EXPECT_TRUE(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array().isEmpty());
    EXPECT_EQ(
        Api(QStringLiteral("PUT"), QStringLiteral("v1/ms/sincronizacao/executado/%1").arg(anterior + 100))
            .status,
        404);

    // Lowering the count removes the last songs; the complete list matches.
    const qint64 contador1 = Contadores().value("codigoMusicaSincronizacao").toInteger();
    // Lowering the count from 5 to 2 keeps the first two songs in import order and removes the
    // other three.
    servico->Associar(player.cdPlayer, col, 2);
    EXPECT_GT(Contadores().value("codigoMusicaSincronizacao").toInteger(), contador1);
    lista = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array();
    ASSERT_EQ(lista.size(), 3);
    for (const QJsonValue& v : lista) {
        EXPECT_EQ(v.toObject().value("cdTipoSinc").toInt(), 2);
        // The removals get new codes above every earlier code, so the player sees them after the
        // entries it already executed.
        EXPECT_GT(v.toObject().value("cdSincronizacao").toInteger(), anterior);
    }
    EXPECT_EQ(Codigos(lista, "cdMusica"),
              (QList<qint64>{importadas[2].toObject().value("cdMusica").toInteger(),
                             importadas[3].toObject().value("cdMusica").toInteger(),
                             importadas[4].toObject().value("cdMusica").toInteger()}));
    EXPECT_EQ(Codigos(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/musicas-ativa")).Array(),
                      "cdMusica"),
              (QList<qint64>{importadas[0].toObject().value("cdMusica").toInteger(),
                             importadas[1].toObject().value("cdMusica").toInteger()}));
    // A failed entry is counted and stays listed.
    EXPECT_EQ(Api(QStringLiteral("PUT"), QStringLiteral("v1/ms/sincronizacao/erro/%1")
                                             .arg(lista[0].toObject().value("cdSincronizacao").toInteger()))
                  .status,
              200);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array().size(), 3);
    // Renaming a song the player holds asks it to refresh it.
    servico->Admin(
        QStringLiteral("alterar-musica"),
        QJsonObject{{"cdMusica", importadas[0].toObject().value("cdMusica")}, {"nomeMusica", "Nova Canção"}});
    lista = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array();
    ASSERT_EQ(lista.size(), 4);
    EXPECT_EQ(lista[3].toObject().value("cdTipoSinc").toInt(), 3);
}

TEST_F(ServicoComPlayer, TrocaInfoETocadas) {
    QJsonArray importadas;
    const qint64 col = ColetaneaComMusicas(3, &importadas);
    // With a count of 2 out of 3, the player holds the first two songs but not m2.
    servico->Associar(player.cdPlayer, col, 2);
    const qint64 m0 = importadas[0].toObject().value("cdMusica").toInteger(),
                 m2 = importadas[2].toObject().value("cdMusica").toInteger();
    // ultimo is the greatest code before the swap, so the entries above it are exactly those the
    // swap creates.
    const qint64 ultimo =
        Codigos(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array(),
                "cdSincronizacao")
            .last();

    // A rejected song goes and the next song of the compilation takes its place.
    ASSERT_EQ(Api(QStringLiteral("PUT"), QStringLiteral("v1/ms/musica/trocar/%1/%2").arg(m0).arg(col)).status,
              200);
    QJsonArray novas;
    for (const QJsonValue& v :
         Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array())
        if (v.toObject().value("cdSincronizacao").toInteger() > ultimo)
            novas.append(v);
    // The swap yields two entries in order: the removal of m0 (type 2) and then the addition of m2
    // (type 1), the compilation's next song the player did not hold. The report also records one
    // swap.
    ASSERT_EQ(novas.size(), 2);
    EXPECT_EQ(novas[0].toObject().value("cdMusica").toInteger(), m0);
    EXPECT_EQ(novas[0].toObject().value("cdTipoSinc").toInt(), 2);
    EXPECT_EQ(novas[1].toObject().value("cdMusica").toInteger(), m2);
    EXPECT_EQ(novas[1].toObject().value("cdTipoSinc").toInt(), 1);
    EXPECT_EQ(servico->Relatorio(player.cdPlayer).value("trocas").toArray().size(), 1);

    TRespostaHttp r = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/musica/info/%1/%2").arg(m2).arg(col));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.Objeto()
                    .value("msMusicaColetanea")
                    .toObject()
                    .value("msMusica")
                    .toObject()
                    .value("nmMusica")
                    .isString());
    // For a compilation code not created here (col + 50), the call still answers 200, but with the
    // JSON body null.
    r = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/musica/info/%1/%2").arg(m2).arg(col + 50));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, QByteArrayLiteral("null"));

    const QJsonArray tocadas{QJsonObject{{"CdMusica", m2}, {"CdColetanea", col}, {"QtTocada", 3}}};
    ASSERT_EQ(ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/ms/musica/tocado"), tocadas).status, 200);
    // The same plays are sent twice and are added up in one stored row, 3 + 3 = 6.
    ASSERT_EQ(ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/ms/musica/tocado"), tocadas).status, 200);
    // An entry without CdColetanea is refused.
    EXPECT_EQ(ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/ms/musica/tocado"),
                      QJsonArray{QJsonObject{{"CdMusica", m2}, {"QtTocada", 1}}})
                  .status,
              400);
    const QJsonArray guardadas = servico->Relatorio(player.cdPlayer).value("musicasTocadas").toArray();
    ASSERT_EQ(guardadas.size(), 1);
    EXPECT_EQ(guardadas[0].toObject().value("qt_tocada").toInt(), 6);
}

TEST_F(ServicoComPlayer, SpotsAgendamentosEListas) {
    // The schedule is of type 2 with frequency 1, interval 10, base time 07:30 applied, Sunday
    // off, one date range, and this player linked.
    const qint64 cliente =
        servico->Admin(QStringLiteral("criar-cliente"), QJsonObject{{"nome", "Farmácia São José"}})
            .value("cdCliente")
            .toInteger();
    const qint64 ag =
        servico
            ->Admin(QStringLiteral("criar-agendamento-spot"),
                    QJsonObject{{"nome", "A cada dez minutos"},
                                {"frequencia", 1},
                                {"intervalo", 10},
                                {"tipo", 2},
                                {"hrBase", "07:30:00"},
                                {"aplicarHoraBase", true},
                                {"idDomingo", false},
                                {"intervalos", QJsonArray{QJsonObject{{"dtInicio", "2026-01-01T00:00:00"},
                                                                      {"dtFinal", "2026-12-31T23:59:59"}}}},
                                {"players", QJsonArray{player.cdPlayer}}})
            .value("cdAgendamento")
            .toInteger();
    const qint64 grupo = servico
                             ->Admin(QStringLiteral("criar-grupo-spot"),
                                     QJsonObject{{"cdAgendamento", ag}, {"nome", "Ofertas"}})
                             .value("cdGrupoSpot")
                             .toInteger();
    QList<qint64> spots;
    // Two spots are imported, only the second marked as background. The list must hold them in
    // import order.
    for (int i = 0; i < 2; ++i) {
        const QString arquivo = pasta.filePath(QStringLiteral("spot%1.mp3").arg(i));
        EscreverMp3(arquivo, 0.5, 500 + 100 * i);
        spots << servico
                     ->Admin(QStringLiteral("importar-spot"),
                             QJsonObject{{"cdGrupoSpot", grupo},
                                         {"cdCliente", cliente},
                                         {"arquivo", arquivo},
                                         {"nome", "Promoção nº " + QString::number(i)},
                                         {"idMusicaBackground", i == 1}})
                     .value("cdSpot")
                     .toInteger();
    }
    const QJsonArray agendamentos =
        Api(QStringLiteral("GET"), QStringLiteral("v1/sp/agendamento/vinculados")).Array();
    ASSERT_EQ(agendamentos.size(), 1);
    const QJsonObject a = agendamentos[0].toObject();
    EXPECT_EQ(a.value("cdAgendamento").toInteger(), ag);
    EXPECT_EQ(a.value("cdTipoAgendamento").toInt(), 2);
    EXPECT_EQ(a.value("cdFrequencia").toInt(), 1);
    EXPECT_EQ(a.value("vlIntervalo").toInt(), 10);
    // qtSpotsVinculados counts both spots. idSegunda was not given and reads true, while the
    // Sunday flag that was set to false stays false.
    EXPECT_EQ(a.value("qtSpotsVinculados").toInt(), 2);
    EXPECT_EQ(a.value("hrBase").toString(), QStringLiteral("07:30:00"));
    EXPECT_TRUE(a.value("idAplicarHorabase").toBool());
    EXPECT_FALSE(a.value("idDomingo").toBool(true));
    EXPECT_TRUE(a.value("idSegunda").toBool());
    for (const char* m : {"nmAgendamento", "dcAgendamento", "dtCriacao", "dtAlteracao"})
        EXPECT_TRUE(a.value(QLatin1String(m)).isString()) << m;
    // The date range sent as "intervalos" comes back under spAgendamentoDias with a numeric
    // cdIntervalo.
    const QJsonArray dias = a.value("spAgendamentoDias").toArray();
    ASSERT_EQ(dias.size(), 1);
    EXPECT_TRUE(dias[0].toObject().value("cdIntervalo").isDouble());
    EXPECT_EQ(dias[0].toObject().value("dtInicio").toString(), QStringLiteral("2026-01-01T00:00:00"));

    QJsonArray lista = Api(QStringLiteral("GET"), QStringLiteral("v1/sp/sincronizacao/lista")).Array();
    ASSERT_EQ(lista.size(), 2);
    const QJsonObject e = lista[1].toObject();
    EXPECT_EQ(e.value("cdSpot").toInteger(), spots[1]);
    EXPECT_TRUE(e.value("idMusicaBackground").toBool());
    EXPECT_EQ(e.value("cdCliente").toInteger(), cliente);
    EXPECT_EQ(e.value("nomeCliente").toString(), QStringLiteral("Farmácia São José"));
    EXPECT_EQ(e.value("cdGrupoSpot").toInteger(), grupo);
    EXPECT_EQ(e.value("cdAgendamento").toInteger(), ag);
    EXPECT_EQ(e.value("cdTipoSinc").toInt(), 1);
    // The link ends in "CLI", the client code padded to 8 digits, "/", the spot code padded to 10,
    // and ".qbf".
    EXPECT_TRUE(e.value("dcLinkDownload")
                    .toString()
                    .endsWith(QStringLiteral("CLI%1/%2.qbf")
                                  .arg(cliente, 8, 10, QLatin1Char('0'))
                                  .arg(spots[1], 10, 10, QLatin1Char('0'))));
    // 40 characters is the length of a SHA-1 in hexadecimal.
    EXPECT_EQ(e.value("dcHash").toString().size(), 40);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/sp/sincronizacao/spot-ativa")).Array().size(), 2);

    for (qint64 cd : Codigos(lista, "cdSincronizacao"))
        EXPECT_EQ(
            Api(QStringLiteral("PUT"), QStringLiteral("v1/sp/sincronizacao/executado/%1").arg(cd)).status,
            200);
    // Once every entry is executed, disabling the first spot yields one removal entry (type 2).
    // Only the second spot stays active, and the schedule's linked count drops to 1.
    servico->Admin(QStringLiteral("alterar-spot"), QJsonObject{{"cdSpot", spots[0]}, {"idStatus", false}});
    lista = Api(QStringLiteral("GET"), QStringLiteral("v1/sp/sincronizacao/lista")).Array();
    ASSERT_EQ(lista.size(), 1);
    EXPECT_EQ(lista[0].toObject().value("cdTipoSinc").toInt(), 2);
    EXPECT_EQ(Codigos(Api(QStringLiteral("GET"), QStringLiteral("v1/sp/sincronizacao/spot-ativa")).Array(),
                      "cdSpot"),
              QList<qint64>{spots[1]});
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/sp/agendamento/vinculados"))
                  .Array()[0]
                  .toObject()
                  .value("qtSpotsVinculados")
                  .toInt(),
              1);

    // The reported play count is stored as sent, and a CdSpot that is not a number is refused.
    ASSERT_EQ(ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/sp/spot/tocado"),
                      QJsonArray{QJsonObject{{"CdSpot", spots[1]}, {"QtTocada", 4}}})
                  .status,
              200);
    EXPECT_EQ(servico->Relatorio(player.cdPlayer)
                  .value("spotsTocados")
                  .toArray()[0]
                  .toObject()
                  .value("qt_tocado")
                  .toInt(),
              4);
    EXPECT_EQ(ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/sp/spot/tocado"),
                      QJsonArray{QJsonObject{{"CdSpot", "x"}, {"QtTocada", 4}}})
                  .status,
              400);
}

// A spot group has one advertiser, whose code also names its spots' files: a spot of another
// advertiser is refused, and a group created without one takes that of its first spot.
TEST_F(ServicoComPlayer, GrupoDeSpotTemUmSoAnunciante) {
    // Creates a client with the given name and returns its code.
    auto cliente = [&](const char* nome) {
        return servico->Admin(QStringLiteral("criar-cliente"), QJsonObject{{"nome", nome}})
            .value("cdCliente")
            .toInteger();
    };
    const qint64 padaria = cliente("Padaria"), farmacia = cliente("Farmácia");
    const qint64 ag = servico
                          ->Admin(QStringLiteral("criar-agendamento-spot"),
                                  QJsonObject{{"nome", "A cada 2 músicas"},
                                              {"frequencia", 2},
                                              {"intervalo", 2},
                                              {"players", QJsonArray{player.cdPlayer}}})
                          .value("cdAgendamento")
                          .toInteger();
    // Adds the schedule and a name to whatever extra members are passed. An empty extra makes a
    // group with no advertiser.
    auto grupo = [&](const QJsonObject& extra) {
        QJsonObject a = extra;
        a.insert("cdAgendamento", ag);
        a.insert("nome", "Grupo");
        return servico->Admin(QStringLiteral("criar-grupo-spot"), a).value("cdGrupoSpot").toInteger();
    };
    const qint64 daPadaria = grupo({{"cdCliente", padaria}}), semAnunciante = grupo({});
    const QString arquivo = pasta.filePath(QStringLiteral("spot.mp3"));
    EscreverMp3(arquivo, 0.5, 660);
    struct TCaso {
        const char* nome;
        qint64 grupo;
        qint64 cliente; // 0: not given
        long status;
        qint64 anunciante; // of the spot, when accepted
    };
    // The rows run in order and depend on each other. The fifth gives semAnunciante its
    // advertiser, so the sixth gets 409. The last row makes a fresh group without an advertiser,
    // so the unknown client 999 gets 404 and not 409.
    const QList<TCaso> casos{
        {"sem cdCliente, no grupo com anunciante", daPadaria, 0, 200, padaria},
        {"o anunciante do grupo", daPadaria, padaria, 200, padaria},
        {"outro anunciante", daPadaria, farmacia, 409, 0},
        {"grupo sem anunciante, sem cdCliente", semAnunciante, 0, 400, 0},
        {"o primeiro spot dá o anunciante ao grupo", semAnunciante, farmacia, 200, farmacia},
        {"e o grupo passa a recusar os outros", semAnunciante, padaria, 409, 0},
        {"anunciante que não existe", grupo({}), 999, 404, 0},
    };
    // Maps each group to the advertiser of its accepted spots, so each list entry can be checked
    // later.
    QMap<qint64, qint64> anuncianteDoGrupo;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QJsonObject args{{"cdGrupoSpot", c.grupo}, {"arquivo", arquivo}};
        if (c.cliente)
            args.insert("cdCliente", c.cliente);
        // AdminBruto gives the full response, status and body, which the refused cases need.
        const TRespostaHttp r = servico->AdminBruto(QStringLiteral("importar-spot"), args);
        EXPECT_EQ(r.status, c.status) << r.corpo.toStdString();
        if (c.status != 200)
            continue;
        EXPECT_EQ(r.Objeto().value("cdCliente").toInteger(), c.anunciante);
        // The stored file path starts with "spots/CLI", the advertiser code padded to 8 digits,
        // and "/", as the link in the list does.
        EXPECT_TRUE(r.Objeto().value("caminho").toString().startsWith(
            QStringLiteral("spots/CLI%1/").arg(c.anunciante, 8, 10, QLatin1Char('0'))));
        anuncianteDoGrupo.insert(c.grupo, c.anunciante);
    }
    // Only the accepted spots reach the player, each with its group's advertiser, and their files open.
    const QJsonArray lista = Api(QStringLiteral("GET"), QStringLiteral("v1/sp/sincronizacao/lista")).Array();
    // Three rows were accepted, so the list holds exactly three spots.
    ASSERT_EQ(lista.size(), 3);
    // One spots signature serves every download in the loop.
    const QString sig = SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/2")).corpo);
    for (const QJsonValue& v : lista) {
        const QJsonObject e = v.toObject();
        // A group missing from the map reads as advertiser 0, which would fail the checks below.
        const qint64 anunciante = anuncianteDoGrupo.value(e.value("cdGrupoSpot").toInteger());
        EXPECT_EQ(e.value("cdCliente").toInteger(), anunciante);
        EXPECT_EQ(e.value("nomeCliente").toString(),
                  anunciante == padaria ? QStringLiteral("Padaria") : QStringLiteral("Farmácia"));
        const TRespostaHttp arquivoBaixado = THttpTeste::Get(e.value("dcLinkDownload").toString() + sig);
        EXPECT_EQ(arquivoBaixado.status, 200);
        EXPECT_EQ(Sha1(arquivoBaixado.corpo), e.value("dcHash").toString());
    }
}

// The four limits go when the player asks for them ("forcarEnvio", when it has none stored) or
// when they changed since they last went to it; otherwise as null, which it reads as unchanged.
TEST_F(ServicoComPlayer, LimitesVaoQuandoPedidosOuQuandoMudam) {
    struct TPasso {
        const char* nome;
        const char* forcarEnvio;
        QJsonObject mudanca;   // applied to the player before the request
        qint64 qtdeMaxMusicas; // 0: the limits go as null
    };
    // The steps run in order on one player, each depending on what the previous steps sent. The
    // first sync has nothing stored and gets the limits. Unchanged limits then go as null until
    // they are asked for or one changes.
    const QList<TPasso> passos{
        {"a primeira vez", "false", {}, 5000},
        {"sem mudança", "false", {}, 0},
        {"pedidos", "true", {}, 5000},
        {"sem mudança, de novo", "false", {}, 0},
        {"um limite mudou", "false", {{"qtdeMaxMusicas", 1234}}, 1234},
        {"já enviados", "false", {}, 0},
        {"pedidos outra vez", "true", {}, 1234},
    };
    // The four limits are checked together: all of them must be numbers, or none of them. A null
    // fails isDouble.
    const QStringList limites{"qtdeMaxMusicas", "qtdePadraoMusicasPorColetanea", "qtdeMaxColetaneas",
                              "intervaloTempoSincronizar"};
    for (const auto& p : passos) {
        SCOPED_TRACE(p.nome);
        if (!p.mudanca.isEmpty()) {
            QJsonObject m = p.mudanca;
            // cdPlayer is added so that definir-player changes this player.
            m.insert("cdPlayer", player.cdPlayer);
            servico->Admin(QStringLiteral("definir-player"), m);
        }
        const TRespostaHttp r = ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/sincronizacao"),
                                        QJsonObject{{"versao", "1.0.0.1"}, {"forcarEnvio", p.forcarEnvio}});
        ASSERT_EQ(r.status, 200) << r.corpo.toStdString();
        const QJsonObject o = r.Objeto();
        for (const QString& l : limites)
            EXPECT_EQ(o.value(l).isDouble(), p.qtdeMaxMusicas != 0) << l.toStdString();
        // The value is compared only in steps where the limits are sent: 5000 before the change
        // and 1234 after it.
        if (p.qtdeMaxMusicas) {
            EXPECT_EQ(o.value("qtdeMaxMusicas").toInteger(), p.qtdeMaxMusicas);
        }
        EXPECT_TRUE(o.value("codigoMusicaSincronizacao").isDouble());
    }
}

TEST_F(ServicoComPlayer, AgendamentosDeMusicaDoPlayerViramALista) {
    // Before the player sends anything, its list holds one default schedule with code 1, no
    // compilations and one day entry, day 8, from 00:00:00 to 23:59:00.
    QJsonArray lista = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/player-agendamento")).Array();
    ASSERT_EQ(lista.size(), 1);
    const QJsonObject padrao = lista[0].toObject();
    EXPECT_EQ(padrao.value("cdAgendamento").toInt(), 1);
    EXPECT_EQ(padrao.value("nmAgendamento").toString(), QStringLiteral("Agendamento Padrão"));
    EXPECT_TRUE(padrao.value("idPadrao").toBool());
    EXPECT_TRUE(padrao.value("idStatus").toBool());
    EXPECT_TRUE(padrao.value("msPlayerAgendamentoColetaneas").toArray().isEmpty());
    const QJsonObject dia = padrao.value("msPlayerAgendamentoDias").toArray()[0].toObject();
    EXPECT_EQ(dia.value("cdDiaSemana").toInt(), 8);
    EXPECT_EQ(dia.value("hrInicio").toString(), QStringLiteral("00:00:00"));
    EXPECT_EQ(dia.value("hrFinal").toString(), QStringLiteral("23:59:00"));

    // What the player sends (with cdPlayer members and without the compilations key) becomes the list.
    QJsonObject novo{{"cdPlayer", player.cdPlayer},
                     {"cdAgendamento", 2},
                     {"nmAgendamento", "Fim de Semana"},
                     {"idPadrao", false},
                     {"idStatus", true},
                     {"msPlayerAgendamentoDias", QJsonArray{QJsonObject{{"cdPlayer", player.cdPlayer},
                                                                        {"cdAgendamento", 2},
                                                                        {"cdDiaSemana", 7},
                                                                        {"hrInicio", "09:00:00"},
                                                                        {"hrFinal", "18:00:00"}}}}};
    // The default schedule is sent back as the player would send it: with cdPlayer added and
    // without its compilations key.
    QJsonObject comPlayer = padrao;
    comPlayer.insert("cdPlayer", player.cdPlayer);
    comPlayer.remove("msPlayerAgendamentoColetaneas");
    // The array sent replaces the stored list, whose order then follows the array.
    ASSERT_EQ(ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/ms/player-agendamento/false"),
                      QJsonArray{comPlayer, novo})
                  .status,
              200);
    lista = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/player-agendamento")).Array();
    ASSERT_EQ(lista.size(), 2);
    EXPECT_EQ(lista[1].toObject().value("nmAgendamento").toString(), QStringLiteral("Fim de Semana"));
    EXPECT_EQ(lista[1]
                  .toObject()
                  .value("msPlayerAgendamentoDias")
                  .toArray()[0]
                  .toObject()
                  .value("cdDiaSemana")
                  .toInt(),
              7);

    // Invalid lists are refused whole and leave the stored list as it was.
    QJsonObject horaRuim = novo;
    horaRuim.insert(
        "msPlayerAgendamentoDias",
        QJsonArray{QJsonObject{{"cdDiaSemana", 7}, {"hrInicio", "25:00:00"}, {"hrFinal", "18:00:00"}}});
    QJsonObject semDias = novo;
    semDias.remove("msPlayerAgendamentoDias");
    QJsonObject doisPadroes = novo;
    doisPadroes.insert("idPadrao", true);
    // Four lists are refused: a start hour of 25, a schedule without days, two schedules both
    // marked as default, and an element that is not an object. The stored list keeps its two
    // schedules.
    for (const QJsonArray& ruim : {QJsonArray{horaRuim}, QJsonArray{semDias}, QJsonArray{padrao, doisPadroes},
                                   QJsonArray{QJsonValue(3)}}) {
        const auto r = ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/ms/player-agendamento/false"), ruim);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.Mensagem().isEmpty());
    }
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/player-agendamento")).Array().size(), 2);
}

TEST_F(ServicoComPlayer, AtividadesGuardadasEMaximo) {
    const QString max = QStringLiteral("v1/cl/player/atividade/max");
    TRespostaHttp r = Api(QStringLiteral("GET"), max);
    ASSERT_EQ(r.status, 200);
    // A default of -1 makes a missing member fail the check instead of reading as 0.
    EXPECT_EQ(r.Objeto().value("cdAtividadeMax").toInt(-1), 0);
    auto atividade = [](int cd, int tipo) {
        return QJsonObject{{"CdAtividade", cd},
                           {"CdTipoAtividade", tipo},
                           {"CdCodigo1", 12},
                           {"CdCodigo2", 3456},
                           {"DtExecucao", "2026-01-31T14:05:09.000"}};
    };
    ASSERT_EQ(
        ApiJson(QStringLiteral("POST"), QStringLiteral("v1/cl/player/atividade"), atividade(130, 10)).status,
        200);
    EXPECT_EQ(Api(QStringLiteral("GET"), max).Objeto().value("cdAtividadeMax").toInt(), 130);
    // The batch repeats activity 130. Three rows stored in all means the repeat adds none, and the
    // maximum becomes 132.
    ASSERT_EQ(ApiJson(QStringLiteral("POST"), QStringLiteral("v1/cl/player/atividade/varios"),
                      QJsonArray{atividade(131, 1), atividade(132, 7), atividade(130, 10)})
                  .status,
              200);
    EXPECT_EQ(Api(QStringLiteral("GET"), max).Objeto().value("cdAtividadeMax").toInt(), 132);
    const QJsonArray guardadas = servico->Relatorio(player.cdPlayer).value("atividades").toArray();
    ASSERT_EQ(guardadas.size(), 3);
    EXPECT_EQ(guardadas[0].toObject().value("cd_codigo_2").toInt(), 3456);
    // The stored execution time drops the ".000" milliseconds that were sent.
    EXPECT_EQ(guardadas[0].toObject().value("dt_execucao").toString(), QStringLiteral("2026-01-31T14:05:09"));

    // Four bad activities are built: one without CdCodigo1, one with a date not in ISO form, one
    // with type 99, and one with the code as a string.
    QJsonObject semCodigo1 = atividade(140, 7);
    semCodigo1.remove("CdCodigo1");
    QJsonObject dataRuim = atividade(141, 7);
    dataRuim.insert("DtExecucao", "31/01/2026");
    QJsonObject tipoRuim = atividade(142, 99);
    QJsonObject textoNoNumero = atividade(143, 7);
    textoNoNumero.insert("CdAtividade", "143");
    for (const QJsonObject& ruim : {semCodigo1, dataRuim, tipoRuim, textoNoNumero}) {
        EXPECT_EQ(ApiJson(QStringLiteral("POST"), QStringLiteral("v1/cl/player/atividade"), ruim).status,
                  400);
        // One bad element refuses the whole batch.
        EXPECT_EQ(ApiJson(QStringLiteral("POST"), QStringLiteral("v1/cl/player/atividade/varios"),
                          QJsonArray{atividade(150, 1), ruim})
                      .status,
                  400);
    }
    // The maximum stays at 132, so the refused batches stored none of their elements, not even the
    // valid activity 150.
    EXPECT_EQ(Api(QStringLiteral("GET"), max).Objeto().value("cdAtividadeMax").toInt(), 132);
}
