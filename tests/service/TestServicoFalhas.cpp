// Injected faults, restarts, bad input, the admin subcommand and the demo catalogue.
#include "ServicoTesteComum.h"

#include <sndfile.h>

#include <cstring>

#include <QSet>

#include "ProcessoFilho.h"

// Each fault rule is set on the player's alive-sync endpoint through servico->Falha, and the test
// checks the faulted answer. Because every case sets "vezes" to 1, the very next call must be
// served normally. The test then covers skipped matches, a rule with no count, clearing rules, and
// the admin endpoint turning down bad rules with 400.
TEST_F(ServicoComPlayer, FalhasDeStatusEAtrasoFazemOQueDizem) {
    const QString sinc = QStringLiteral("v1/cl/player/registrar-alive-sinc/");
    // Each case pairs one rule with the status it should produce, one check on the body and a
    // lower bound on how long the call takes.
    struct TCaso {
        const char* nome;
        QJsonObject regra;
        long status;
        const char* membro; // a member the body must carry, or the whole raw body when it starts with '='
        // Lower bound for r.segundos. Only the delay case sets it: 0.7 s against an 800 ms delay,
        // which leaves 100 ms of slack. Every other case uses 0, so its check always holds.
        double minimoSegundos;
    };
    // The cases cover a status with the default body, a status with a custom body, a status with
    // no body, a 200 whose body is not valid JSON, and a delay with no change to the answer.
    const QList<TCaso> casos{
        {"401 uma vez",
         QJsonObject{{"padrao", "registrar-alive-sinc"}, {"tipo", "status"}, {"status", 401}, {"vezes", 1}},
         401, "message", 0},
        {"400 com membros",
         QJsonObject{{"padrao", "registrar-alive-sinc"},
                     {"tipo", "status"},
                     {"status", 400},
                     {"vezes", 1},
                     {"corpo", QJsonObject{{"message", "recusado"}, {"error_description", "descrição"}}}},
         400, "error_description", 0},
        {"503",
         QJsonObject{{"padrao", "registrar-alive-sinc"}, {"tipo", "status"}, {"status", 503}, {"vezes", 1}},
         503, "message", 0},
        {"204 sem corpo",
         QJsonObject{{"padrao", "registrar-alive-sinc"},
                     {"tipo", "status"},
                     {"status", 204},
                     {"vezes", 1},
                     {"corpoTexto", ""}},
         204, "=", 0},
        {"200 que não é JSON",
         QJsonObject{{"padrao", "registrar-alive-sinc"},
                     {"tipo", "status"},
                     {"status", 200},
                     {"vezes", 1},
                     {"corpoTexto", "{\"cdPlayer\": 1"}},
         200, "={\"cdPlayer\": 1", 0},
        {"atraso",
         QJsonObject{{"padrao", "registrar-alive-sinc"}, {"tipo", "atraso"}, {"atrasoMs", 800}, {"vezes", 1}},
         200, "cdPlayer", 0.7},
    };
    for (const auto& c : casos) {
        // All cases share the same assertions, so the trace tags every failure in this iteration
        // with the case name.
        SCOPED_TRACE(c.nome);
        servico->Falha(c.regra);
        const TRespostaHttp r = Api(QStringLiteral("PUT"), sinc);
        EXPECT_EQ(r.status, c.status);
        // A leading '=' switches to an exact comparison of the raw body. c.membro + 1 skips the
        // marker, so "={\"cdPlayer\": 1" expects that truncated text byte for byte. Objeto() could
        // not parse that text to look up a member.
        if (c.membro[0] == '=')
            EXPECT_EQ(r.corpo, QByteArray(c.membro + 1));
        else
            EXPECT_TRUE(r.Objeto().contains(QLatin1String(c.membro))) << r.corpo.toStdString();
        EXPECT_GE(r.segundos, c.minimoSegundos);
        // "vezes" 1: the next request is served normally.
        const TRespostaHttp depois = Api(QStringLiteral("PUT"), sinc);
        // A 200 that carries cdPlayer shows the rule with a single use was removed and did not
        // just change its behaviour.
        EXPECT_EQ(depois.status, 200);
        EXPECT_TRUE(depois.Objeto().contains(QLatin1String("cdPlayer"))) << depois.corpo.toStdString();
    }
    // "pular": the first matches pass untouched, then the rule applies (a sequence of answers).
    servico->Falha(QJsonObject{
        {"padrao", "registrar-alive-sinc"}, {"tipo", "status"}, {"status", 503}, {"vezes", 1}, {"pular", 2}});
    // With "pular" 2, calls one and two pass with 200 and call three takes the 503. The single use
    // is then spent, so call four is 200 again.
    for (long esperado : {200L, 200L, 503L, 200L})
        EXPECT_EQ(Api(QStringLiteral("PUT"), sinc).status, esperado);
    // A rule without a count stays until cleared, and only matches its pattern.
    servico->Falha(QJsonObject{{"padrao", "sincronizacao/lista$"}, {"tipo", "status"}, {"status", 500}});
    // The "$" anchor matches .../lista but not .../musicas-ativa. Two 500s in a row show that a
    // rule with no "vezes" is not used up by matching.
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).status, 500);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).status, 500);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/musicas-ativa")).status, 200);
    // Clearing removes the rule that has no count, so the same GET goes back to 200.
    servico->LimparFalhas();
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).status, 200);
    // AdminBruto returns the raw admin response, where Falha returns a rule id. "(" is an
    // unbalanced regular expression, so the rule is turned down with 400 and not stored.
    EXPECT_EQ(servico
                  ->AdminBruto(QStringLiteral("falha"),
                               QJsonObject{{"padrao", "("}, {"tipo", "status"}, {"status", 500}})
                  .status,
              400);
    // An unknown "tipo" is turned down in the same way as a bad pattern.
    EXPECT_EQ(servico->AdminBruto(QStringLiteral("falha"), QJsonObject{{"padrao", "x"}, {"tipo", "explodir"}})
                  .status,
              400);
}

// Any status from 200 to 599 answers with the body chosen for it (none for 204 and 304), for the
// number of calls asked, on the matching endpoint only. A request whose body the fault left unread
// closes its connection, so the body never reaches the parser of a next request.
TEST_F(ServicoComPlayer, QualquerStatusResponde200A599ComOCorpoEscolhido) {
    const QString atividade = QStringLiteral("v1/cl/player/atividade");
    // A valid activity body, so the normal path answers 200 once the rule's uses are spent.
    const QByteArray corpoAtividade =
        R"({"CdAtividade": 3, "CdTipoAtividade": 1, "DtExecucao": "2026-01-31T14:05:09"})";
    struct TCaso {
        int status;
        QJsonObject regra; // beside padrao, tipo, status and vezes
        QByteArray corpo;  // the body expected, exactly
    };
    // Builds the default body expected when a case gives neither "corpo" nor "corpoTexto". For
    // example, padrao(418) gives {"message":"Falha simulada 418"}.
    auto padrao = [](int status) {
        return QStringLiteral("{\"message\":\"Falha simulada %1\"}").arg(status).toUtf8();
    };
    // For 204 and 304 the expected body is empty even when the rule sets one. A "corpo" object is
    // expected in compact JSON, while "corpoTexto" comes back verbatim, even when it is broken
    // JSON.
    const QList<TCaso> casos{
        {200, {{"corpo", QJsonObject{{"cdPlayer", 77}}}}, R"({"cdPlayer":77})"},
        {201, {{"corpoTexto", "criado"}}, "criado"},
        {202, {}, padrao(202)},
        {204, {{"corpo", QJsonObject{{"message", "ignorado"}}}}, ""},
        {304, {{"corpoTexto", "ignorado"}}, ""},
        {400, {{"corpo", QJsonObject{{"message", ""}}}}, R"({"message":""})"},
        {400, {{"corpoTexto", ""}}, ""},
        {401, {}, padrao(401)},
        {404, {{"corpoTexto", "<html>não achei</html>"}}, "<html>não achei</html>"},
        {409, {{"corpo", QJsonObject{{"error", "conflito"}}}}, R"({"error":"conflito"})"},
        {418, {}, padrao(418)},
        {429, {}, padrao(429)},
        {500, {{"corpoTexto", "{\"message\": \"cort"}}, "{\"message\": \"cort"},
        {502, {}, padrao(502)},
        {503, {}, padrao(503)},
        {504, {}, padrao(504)},
        {599, {}, padrao(599)},
    };
    for (const auto& c : casos) {
        // Status 400 appears twice, so the trace adds the expected body to tell the two cases
        // apart.
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.status).arg(QString::fromUtf8(c.corpo)).toStdString());
        // The rule is copied so the case's own keys are kept and the four shared keys are added
        // beside them.
        QJsonObject regra = c.regra;
        regra.insert("padrao", "atividade$");
        regra.insert("tipo", "status");
        regra.insert("status", c.status);
        // Two uses, so both POSTs in the inner loop are faulted and the third POST after it is
        // not.
        regra.insert("vezes", 2);
        // Falha returns the new rule's id. If no rule was stored, every later expectation would be
        // meaningless, so the test stops here.
        ASSERT_GT(servico->Falha(regra), 0);
        // Another endpoint of the same prefix is not matched.
        EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/atividade/max")).status, 200);
        for (int vez = 0; vez < 2; ++vez) {
            const TRespostaHttp r = Api(QStringLiteral("POST"), atividade, corpoAtividade);
            EXPECT_EQ(r.status, c.status) << r.erro.toStdString();
            EXPECT_EQ(r.corpo, c.corpo);
            // Every faulted answer must close its connection, so any request body left unread
            // cannot leak into the next request on a reused connection.
            EXPECT_EQ(r.cabecalhos.value("connection"), QByteArray("close"));
        }
        // Both uses are spent, so the endpoint answers normally again.
        EXPECT_EQ(Api(QStringLiteral("POST"), atividade, corpoAtividade).status, 200);
    }
    // 199 and 600 sit just outside the accepted range of 200 to 599, and each must be turned down
    // with 400.
    for (int fora : {199, 600})
        EXPECT_EQ(servico
                      ->AdminBruto(QStringLiteral("falha"),
                                   QJsonObject{{"padrao", "x"}, {"tipo", "status"}, {"status", fora}})
                      .status,
                  400)
            << fora;
}

// Two MP3s are imported into one collection, and the first file's download URL is built from its
// link plus a signature. Cut, slow and hash faults are then aimed at that file by its .qbf name,
// and the test checks that each fault touches only what it matches.
TEST_F(ServicoComPlayer, FalhasDeTransferenciaCortamAtrasamEMentemOHash) {
    const QString mp3 = pasta.filePath(QStringLiteral("faixa.mp3"));
    EscreverMp3(mp3, 8, 440);
    const QString outro = pasta.filePath(QStringLiteral("outra.mp3"));
    EscreverMp3(outro, 1, 660);
    const qint64 col = servico->CriarColetanea(QStringLiteral("Coletânea"));
    const QJsonArray importadas = servico->ImportarMp3(col, {mp3, outro});
    servico->Associar(player.cdPlayer, col, 2);
    // The first sync entry is the first imported file, which is the one the "0000000001\\.qbf"
    // pattern targets.
    const QString link = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista"))
                             .Array()[0]
                             .toObject()
                             .value("dcLinkDownload")
                             .toString();
    // The signature from the SAS endpoint is appended to each download link to form a URL the
    // service will serve.
    const QString sig = SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1")).corpo);
    const qint64 tamanho = importadas[0].toObject().value("vlTamanho").toInteger();
    // A file over 20000 bytes makes sure the 1000-byte cut falls well inside it.
    ASSERT_GT(tamanho, 20000);

    // Cut after 1000 bytes: the full length is announced, the connection drops.
    const qint64 regra = servico->Falha(
        QJsonObject{{"padrao", "0000000001\\.qbf"}, {"tipo", "corte"}, {"bytes", 1000}, {"vezes", 1}});
    EXPECT_GT(regra, 0);
    TRespostaHttp r = THttpTeste::Get(link + sig, {}, 10000);
    // Status 0 with a non-empty error means the client saw a broken transfer, not an HTTP status.
    // Even so, Content-Length still announces the full size.
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.erro.isEmpty());
    EXPECT_EQ(r.cabecalhos.value("content-length").toLongLong(), tamanho);
    EXPECT_EQ(r.corpo.size(), 1000);
    // The cut had "vezes" 1, so the next download arrives whole.
    EXPECT_EQ(THttpTeste::Get(link + sig).corpo.size(), tamanho);

    // Slow: bytes per second bound the time of the whole transfer.
    const qint64 bps = tamanho; // about one second
    servico->Falha(QJsonObject{
        {"padrao", "0000000001\\.qbf"}, {"tipo", "lento"}, {"bytesPorSegundo", bps}, {"vezes", 1}});
    // The 20 s timeout leaves ample room for a transfer that has been throttled on purpose.
    r = THttpTeste::Get(link + sig, {}, 20000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo.size(), tamanho);
    EXPECT_GE(r.segundos, 0.9);

    // A cut also applies to an API body.
    servico->Falha(QJsonObject{{"padrao", "musicas-ativa"}, {"tipo", "corte"}, {"bytes", 10}, {"vezes", 1}});
    r = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/musicas-ativa"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.corpo.size(), 10);

    // Wrong hash announced for the matching file only.
    servico->Falha(QJsonObject{{"padrao", "0000000001\\.qbf"}, {"tipo", "hash"}});
    const QJsonArray lista =
        Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/musicas-ativa")).Array();
    EXPECT_NE(lista[0].toObject().value("dcHash").toString(),
              importadas[0].toObject().value("dcHash").toString());
    // The false value keeps the 40-character length of a SHA-1 hex digest, so only its content
    // differs.
    EXPECT_EQ(lista[0].toObject().value("dcHash").toString().size(), 40);
    EXPECT_EQ(lista[1].toObject().value("dcHash").toString(),
              importadas[1].toObject().value("dcHash").toString());
    // The file's bytes still hash to the real value. Only the announced hash is changed.
    EXPECT_EQ(Sha1(THttpTeste::Get(link + sig).corpo), importadas[0].toObject().value("dcHash").toString());
}

// The test builds state (an association, one activity, the sync list, counters and a download
// signature), restarts the service, and checks that all of it is still there afterwards.
TEST_F(ServicoComPlayer, EstadoSobreviveAoReinicio) {
    QJsonArray musicas;
    // ColetaneaComMusicas fills musicas with the imported entries, whose dcHash values are used
    // later.
    const qint64 col = ColetaneaComMusicas(3, &musicas);
    servico->Associar(player.cdPlayer, col, 3);
    ASSERT_EQ(ApiJson(QStringLiteral("POST"), QStringLiteral("v1/cl/player/atividade"),
                      QJsonObject{{"CdAtividade", 7},
                                  {"CdTipoAtividade", 1},
                                  {"DtExecucao", "2026-01-31T14:05:09.000"}})
                  .status,
              200);
    const QJsonArray listaAntes =
        Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array();
    // Snapshot of the counters. Only keys starting with "codigo" are compared after the restart.
    const QJsonObject contadoresAntes = Contadores();
    const QString sig = SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1")).corpo);
    const QString urlAntes = servico->Url();

    servico->Reiniciar();
    // A non-empty URL shows the restarted service came back before any request is sent.
    ASSERT_FALSE(servico->Url().isEmpty());
    // Same token, same lists and counters, and the old signature still opens the files.
    const QJsonArray listaDepois =
        Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array();
    ASSERT_EQ(listaDepois.size(), listaAntes.size());
    // The entries are compared in order by cdSincronizacao, so both the order and the ids must
    // survive the restart.
    for (int i = 0; i < listaAntes.size(); ++i)
        EXPECT_EQ(listaDepois[i].toObject().value("cdSincronizacao"),
                  listaAntes[i].toObject().value("cdSincronizacao"));
    const QJsonObject contadoresDepois = Contadores();
    for (const QString& k : contadoresAntes.keys()) {
        // The limits go only when asked for or changed (see the catalogue's tests).
        if (k.startsWith(QLatin1String("codigo"))) {
            EXPECT_EQ(contadoresDepois.value(k), contadoresAntes.value(k)) << k.toStdString();
        }
    }
    // 7 is the CdAtividade posted before the restart.
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/atividade/max"))
                  .Objeto()
                  .value("cdAtividadeMax")
                  .toInt(),
              7);
    // The signature was taken before the restart, so this checks that it still opens files.
    const TRespostaHttp arquivo =
        THttpTeste::Get(listaDepois[0].toObject().value("dcLinkDownload").toString() + sig);
    EXPECT_EQ(arquivo.status, 200);
    EXPECT_EQ(Sha1(arquivo.corpo), musicas[0].toObject().value("dcHash").toString());
    // The refresh token issued before the restart must still be accepted.
    EXPECT_EQ(servico->Refresh(refresh).status, 200);
    Q_UNUSED(urlAntes);
}

// Malformed requests are sent one by one. Each must get a 4xx with a message, and afterwards the
// player's report counts must match the snapshot taken first.
TEST_F(ServicoComPlayer, EntradaRuimDa4xxENaoEstragaOEstado) {
    const qint64 col = ColetaneaComMusicas(2);
    servico->Associar(player.cdPlayer, col, 2);
    const QJsonObject relatorioAntes = servico->Relatorio(player.cdPlayer);
    struct TCaso {
        const char* metodo;
        const char* caminho;
        QByteArray corpo;
        const char* tipo;
    };
    // 5 MiB of spaces between brackets, making a body of 5242882 bytes.
    const QByteArray enorme = "[" + QByteArray(5 * 1024 * 1024, ' ') + "]";
    // The cases include truncated JSON, wrong JSON types, non-numeric or over-long path segments,
    // unknown routes, an unsupported method, a token request with too few fields, and a path that
    // climbs with "..".
    const QList<TCaso> casos{
        {"PUT", "v1/cl/player/sincronizacao", "{\"versao\": \"1.0\", \"forcarEnvio\": ", "application/json"},
        {"PUT", "v1/cl/player/sincronizacao", "[1, 2]", "application/json"},
        {"PUT", "v1/cl/player/sincronizacao", "{\"forcarEnvio\": \"true\"}", "application/json"},
        {"PUT", "v1/cl/player/sincronizacao", "{\"versao\": 5, \"forcarEnvio\": \"true\"}",
         "application/json"},
        {"PUT", "v1/cl/player/sincronizacao", "", "application/json"},
        {"PUT", "v1/cl/player/coletanea/auto-vinculo", "{\"codigoColetanea\": 1}", "application/json"},
        {"PUT", "v1/cl/player/coletanea/auto-vinculo",
         "[{\"codigoPlayer\": 1.5, \"codigoColetanea\": 1, \"qtdeMusicasTotal\": 1}]", "application/json"},
        {"PUT", "v1/cl/player/coletanea/auto-vinculo",
         "[{\"codigoPlayer\": 1, \"codigoColetanea\": 1, \"qtdeMusicasTotal\": -1}]", "application/json"},
        {"PUT", "v1/cl/player/coletanea/auto-vinculo", enorme, "application/json"},
        {"PUT", "v1/ms/musica/tocado", "[{\"CdMusica\": 1, \"CdColetanea\": 1, \"QtTocada\": \"3\"}]",
         "application/json"},
        {"PUT", "v1/ms/musica/tocado", "\xff\xfe\x00garbage", "application/json"},
        {"PUT", "v1/ms/player-agendamento/false", "{}", "application/json"},
        {"PUT", "v1/ms/player-agendamento/talvez", "[]", "application/json"},
        {"PUT", "v1/ms/sincronizacao/executado/abc", "", ""},
        {"PUT", "v1/ms/sincronizacao/executado/99999999999999999999", "", ""},
        {"PUT", "v1/ms/musica/trocar/1/x", "", ""},
        {"GET", "v1/ms/musica/info/-1/2", "", ""},
        {"GET", "v1/nao/existe", "", ""},
        {"DELETE", "v1/cl/player/coletanea", "", ""},
        {"POST", "v1/cl/player/atividade", "null", "application/json"},
        {"POST", "token", "{\"grant_type\": \"password\"}", "application/json"},
        {"GET", "../../etc/passwd", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho + " " + c.corpo.left(60).toStdString());
        const TRespostaHttp r = THttpTeste::Executar(QString::fromLatin1(c.metodo),
                                                     servico->UrlApi() + QString::fromLatin1(c.caminho),
                                                     c.corpo, QByteArray(c.tipo), token);
        // These two checks together require a status from 400 to 499, so no 5xx and no dropped
        // connection.
        EXPECT_GE(r.status, 400);
        EXPECT_LT(r.status, 500);
        // Mensagem() must find a message in every error body. The first 200 bytes are shown when
        // it does not.
        EXPECT_FALSE(r.Mensagem().isEmpty()) << r.corpo.left(200).toStdString();
    }
    // A body above the server's limit.
    const TRespostaHttp grande =
        THttpTeste::Executar(QStringLiteral("POST"), servico->UrlApi() + QStringLiteral("v1/if/email/anexo"),
                             QByteArray(65 * 1024 * 1024, 'x'), "application/zip", token, 60000);
    // A 65 MiB body must be refused with 413. The 60 s timeout allows time to upload it.
    EXPECT_EQ(grande.status, 413);
    // The service process must still be running after all the bad input.
    ASSERT_TRUE(servico->Rodando());
    const QJsonObject relatorioDepois = servico->Relatorio(player.cdPlayer);
    // Only these six report keys are compared, since they are the stored data the requests above
    // could have changed.
    for (const char* k :
         {"associacoes", "musicas", "musicaSinc", "agendamentosMusica", "musicasTocadas", "atividades"})
        EXPECT_EQ(relatorioDepois.value(QLatin1String(k)), relatorioAntes.value(QLatin1String(k))) << k;
}

TEST_F(ServicoComPlayer, PutSemCorpoNaoEsperaPeloCorpo) {
    // A client that sends no body and no Content-Length gets its answer. A server waiting for the
    // body would hold it until its own 30 s read time-out, past this request's 20 s.
    const TRespostaHttp r = THttpTeste::Executar(
        QStringLiteral("PUT"), servico->UrlApi() + QStringLiteral("v1/cl/player/registrar-alive/"), {}, {},
        token, 20000, false);
    // Reaching 200 within the 20 s request timeout is the whole check, as the comment above
    // explains.
    EXPECT_EQ(r.status, 200) << r.erro.toStdString();
}

// AdminCli runs an admin subcommand as a separate process while the service runs, and collects its
// output in saida.
TEST_F(ServicoComPlayer, AdminPelaLinhaDeComandoComOServicoRodando) {
    QByteArray saida;
    ASSERT_EQ(servico->AdminCli(QStringLiteral("criar-coletanea"),
                                QJsonObject{{"nome", "Pela Linha de Comando"}}, &saida),
              0)
        << saida.toStdString();
    // The subcommand prints JSON, and the new collection's id is read from it.
    const qint64 col = QJsonDocument::fromJson(saida).object().value("cdColetanea").toInteger();
    EXPECT_GT(col, 0);
    // The collection must show up through the API, so the running service sees what the command
    // line wrote.
    const QJsonArray cols = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/coletanea/sincronizar"))
                                .Objeto()
                                .value("Coletaneas")
                                .toArray();
    ASSERT_EQ(cols.size(), 1);
    EXPECT_EQ(cols[0].toObject().value("NmColetanea").toString(), QStringLiteral("Pela Linha de Comando"));
    // An unknown subcommand, or a cdPlayer that is not a number, must end with a non-zero exit
    // code.
    EXPECT_NE(servico->AdminCli(QStringLiteral("nao-existe"), QJsonObject{}, &saida), 0);
    EXPECT_NE(servico->AdminCli(QStringLiteral("associar"), QJsonObject{{"cdPlayer", "um"}}, &saida), 0);
    // Through the admin HTTP endpoint, an unknown command gives 404.
    EXPECT_EQ(servico->AdminBruto(QStringLiteral("nao-existe")).status, 404);
}

// The executable's demo subcommand seeds a temporary folder. A service is then started on that
// folder, logged in as demo/demo, and its catalogue, spots, schedules and audio are checked.
TEST(ServicoDemo, SemeiaContaDemoComMusicasESpotsTocaveis) {
    QTemporaryDir dir;
    const QString pasta = dir.filePath(QStringLiteral("demo"));
    QByteArray saida;
    // Seeding runs with a 240 s limit and must exit with 0. Its output is shown if it fails.
    ASSERT_EQ(
        TProcessoFilho::Executar(TServicoTeste::Executavel(),
                                 {QStringLiteral("demo"), QStringLiteral("--dir"), pasta,
                                  QStringLiteral("--tracks"), QStringLiteral("7"),
                                  QStringLiteral("--seconds"), QStringLiteral("3"), QStringLiteral("4")},
                                 &saida, 240000),
        0)
        << saida.toStdString();
    // Progress while seeding, to its end.
    EXPECT_TRUE(saida.contains("Gerando áudio: 12/12")) << saida.toStdString();
    EXPECT_TRUE(saida.contains("Importando faixas: 7/7")) << saida.toStdString();

    // The service is started on the seeded folder, and no other options are given.
    TServicoTeste servico(pasta, {});
    const auto t = servico.Login(QStringLiteral("demo"), QStringLiteral("demo"));
    ASSERT_EQ(t.status, 200);
    const QJsonArray musicas =
        servico.Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista"), t.acesso).Array();
    EXPECT_EQ(musicas.size(), 7);
    QSet<QString> hashes;
    for (const QJsonValue& m : musicas)
        hashes.insert(m.toObject().value("dcHash").toString());
    // Seven entries with seven distinct hashes shows that every generated track has different
    // content.
    EXPECT_EQ(hashes.size(), 7);
    EXPECT_EQ(
        servico.Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/coletanea"), t.acesso).Array().size(),
        3);
    // Five spots in groups of one advertiser each.
    const QJsonArray spots =
        servico.Api(QStringLiteral("GET"), QStringLiteral("v1/sp/sincronizacao/lista"), t.acesso).Array();
    EXPECT_EQ(spots.size(), 5);
    // Maps each spot group to the set of clients found in it.
    QMap<qint64, QSet<qint64>> anunciantes;
    for (const QJsonValue& v : spots)
        anunciantes[v.toObject().value("cdGrupoSpot").toInteger()].insert(
            v.toObject().value("cdCliente").toInteger());
    // Three groups, each with exactly one client.
    EXPECT_EQ(anunciantes.size(), 3);
    for (const auto& a : anunciantes)
        EXPECT_EQ(a.size(), 1);
    const QJsonArray agendamentos =
        servico.Api(QStringLiteral("GET"), QStringLiteral("v1/sp/agendamento/vinculados"), t.acesso).Array();
    // The order is checked: the first schedule has frequency 2 and interval 2, and the second has
    // frequency 1 and interval 5.
    ASSERT_EQ(agendamentos.size(), 2);
    EXPECT_EQ(agendamentos[0].toObject().value("cdFrequencia").toInt(), 2);
    EXPECT_EQ(agendamentos[0].toObject().value("vlIntervalo").toInt(), 2);
    EXPECT_EQ(agendamentos[1].toObject().value("cdFrequencia").toInt(), 1);
    EXPECT_EQ(agendamentos[1].toObject().value("vlIntervalo").toInt(), 5);
    EXPECT_EQ(servico.Api(QStringLiteral("GET"), QStringLiteral("v1/ms/player-agendamento"), t.acesso)
                  .Array()
                  .size(),
              1);
    // The first track's name must hold at least one accented letter from the class.
    EXPECT_TRUE(musicas[0]
                    .toObject()
                    .value("nomeMusica")
                    .toString()
                    .contains(QRegularExpression(QStringLiteral("[ãçéêóôú]"))));

    // A track decodes as stereo 44.1 kHz audio of the asked length.
    const QString sig =
        SemAspas(servico.Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1"), t.acesso).corpo);
    // The downloaded bytes go through Desembaralhar before they are decoded.
    QByteArray mp3 =
        Desembaralhar(THttpTeste::Get(musicas[0].toObject().value("dcLinkDownload").toString() + sig).corpo);
    // TMemoria holds a pointer to the data and a read cursor. The callbacks below let libsndfile
    // read from the QByteArray as if it were a file.
    struct TMemoria {
        QByteArray* dados;
        sf_count_t pos = 0;
    } mem{&mp3};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) -> sf_count_t { return static_cast<TMemoria*>(u)->dados->size(); };
    io.seek = [](sf_count_t d, int w, void* u) -> sf_count_t {
        auto* m = static_cast<TMemoria*>(u);
        // SEEK_SET sets an absolute position, SEEK_CUR moves from the cursor, and anything else
        // counts from the end. For example, with a size of 1000, SEEK_END with -10 gives 990.
        m->pos = w == SEEK_SET ? d : w == SEEK_CUR ? m->pos + d : m->dados->size() + d;
        return m->pos;
    };
    io.read = [](void* p, sf_count_t n, void* u) -> sf_count_t {
        auto* m = static_cast<TMemoria*>(u);
        // Reads are clamped to the bytes left, and to 0 once the cursor is past the end. For
        // example, with a size of 1000, a cursor at 990 and a request of 4096, k is 10.
        const sf_count_t k = std::max<sf_count_t>(0, std::min<sf_count_t>(n, m->dados->size() - m->pos));
        std::memcpy(p, m->dados->constData() + m->pos, size_t(k));
        m->pos += k;
        return k;
    };
    // The file is opened only for reading, so writes report that no bytes were written.
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* u) -> sf_count_t { return static_cast<TMemoria*>(u)->pos; };
    SF_INFO info{};
    // The sf_close deleter closes the file on every exit, including a failed ASSERT.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open_virtual(&io, SFM_READ, &info, &mem), sf_close);
    // With a null handle, sf_strerror reports why the last open failed.
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    // Duration in seconds is frames / 44100 and must be between 2.9 and 4.2.
    EXPECT_GE(double(info.frames) / 44100, 2.9);
    EXPECT_LE(double(info.frames) / 44100, 4.2);
    // The service is stopped before the demo command runs again on the same folder.
    servico.Parar();

    // Seeding the same folder twice is refused, and so is a number of tracks out of 1..20000.
    for (const char* faixas : {"1", "0", "20001"}) {
        QByteArray recusa;
        EXPECT_GT(TProcessoFilho::Executar(TServicoTeste::Executavel(),
                                           {QStringLiteral("demo"), QStringLiteral("--dir"), pasta,
                                            QStringLiteral("--tracks"), QLatin1String(faixas)},
                                           &recusa, 60000),
                  0)
            << faixas << " " << recusa.toStdString();
    }
}
