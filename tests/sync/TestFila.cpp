// The download queue against the stand-in service: the catalogue arrives with its files checked;
// attempts are counted for the entry's own failures only; removals, duplicates, one-off rows.

#include <QFileInfo>

#include "AuxSinc.h"
#include "MarcaLog.h"
#include "ProcessoFilho.h"
#include "TObjBaixarMp3.h"
#include "TObjHashArquivo.h"
#include "TObjSincronizacaoAvulso.h"
#include "TParametrosBD.h"
#include "TRelogio.h"
#include "TToken.h"

namespace {

int Valor(TBDConexao& bd, const QString& sql) {
    return bd.ObterValor(TFDQuery(sql)).AsInteger();
}

// Every queue row of the kind is done, and its file is in place with the listed hash.
void ConferirArquivos(TBDConexao& bd, int player, TSincTipoDownload tipo) {
    const QString pasta =
        constPastaExe() +
        (tipo == TSincTipoDownload::tpMusica ? constNomePastaMusicas : constNomePastaSpots) +
        NomePastaPlayer(player);
    TFDQuery q("select nm_arquivo_relativo, dc_hash, id_concluido from tb_download_sinc where "
               "cd_tipo_download = :t");
    const auto linhas = bd.ObterMMTable(q.Param("t", int(tipo)));
    ASSERT_GT(linhas->RecordCount(), 0);
    for (const TBDLinha& l : *linhas) {
        const QString arquivo = pasta + CaminhoRelativoParaLocal(l["nm_arquivo_relativo"].AsString());
        EXPECT_EQ(l["id_concluido"].AsInteger(), 1) << arquivo.toStdString();
        EXPECT_TRUE(TObjHashArquivo::ValidarHash(arquivo, l["dc_hash"].AsString())) << arquivo.toStdString();
    }
}

// The demo catalogue, seeded by the service's own command: its lists stored, every file
// downloaded and checked, the entries reported executed, the window told to reload.
TEST(Fila, ListasDaDemoGuardadasEArquivosConferidos) {
    QTemporaryDir dir;
    const QString pastaDemo = dir.filePath(QStringLiteral("demo"));
    // Through posix_spawn, as the stand-in service itself: a QProcess child would leave
    // ThreadSanitizer false races in this process, which runs the download's digest thread.
    QByteArray saida;
    ASSERT_EQ(TProcessoFilho::Executar(TServicoTeste::Executavel(),
                                       {"demo", "--dir", pastaDemo, "--tracks", "7", "--seconds", "3", "4"},
                                       &saida, 240000),
              0)
        << saida.toStdString();
    TServicoTeste servico(pastaDemo, {});
    const int player = 1; // the only player of the demo
    const QJsonArray associacoes = servico.Relatorio(player).value("associacoes").toArray();
    ASSERT_EQ(associacoes.size(), 3);

    TParametrosTeste parametros(servico.UrlApi());
    TBancoTeste banco(player, true, QStringLiteral("demo"));
    TBDConexao& bd = banco.BD();
    TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);
    TToken().ObterTokenAcessoNovo(QStringLiteral("demo"), QStringLiteral("demo"), bd);
    // What the compilation and spot-schedule steps of a run would have brought.
    TCatalogoMusicaTeste musicasLocais(bd, player);
    for (const QJsonValue& a : associacoes)
        musicasLocais.Coletanea(a.toObject().value("cd_coletanea").toInt());
    TCatalogoSpotTeste spotsLocais(bd, player);
    const auto tokens = servico.Login(QStringLiteral("demo"), QStringLiteral("demo"));
    for (const QJsonValue& a :
         servico.Api(QStringLiteral("GET"), QStringLiteral("v1/sp/agendamento/vinculados"), tokens.acesso)
             .Array())
        spotsLocais.InserirAgendamento({.codigo = a.toObject().value("cdAgendamento").toInt()});

    TAtividadesGravadas atividades;
    TObjMusicaSincronizacao().ExecutarSincronizacao(bd);
    TObjSpotSinc().ExecutarSincronizacao(bd);
    EXPECT_EQ(banco.Contar("tb_musica_sinc"), 7);
    EXPECT_EQ(banco.Contar("tb_spot_sinc"), 5);
    TThreadFalsa thread;
    RodarFila(player, TSincTipoDownload::tpMusica, thread, bd);
    RodarFila(player, TSincTipoDownload::tpSpot, thread, bd);

    ConferirArquivos(bd, player, TSincTipoDownload::tpMusica);
    ConferirArquivos(bd, player, TSincTipoDownload::tpSpot);
    EXPECT_EQ(Valor(bd, "select count(*) from tb_musica where id_disponivel = 1 and vl_tamanho > 0"), 7);
    EXPECT_EQ(Valor(bd, "select count(*) from tb_spot where id_disponivel = 1 and vl_tamanho > 0"), 5);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taMusicaBaixada), 7);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taSpotBaixado), 5);
    EXPECT_GE(thread.Contar("SolicitarAtualizacaoListaAudios"), 1);
    EXPECT_GE(thread.Contar("SortearPlaylistSpots"), 1);
    // Reported executed: the service lists nothing more.
    EXPECT_EQ(TObjMusicaSincronizacao().LerListaSincronizacao(bd)->RecordCount(), 0);
    EXPECT_EQ(TObjSpotSinc().LerListaSincronizacao(bd)->RecordCount(), 0);
}

// The stand-in's faults, each for ten runs of the music queue: only the entries' own failures count
// (one per run, the sixth gives the entry up, each reported to the service), the rest counts nothing
// however long it lasts. Then the fault is lifted and one clean run (a day later where the rule
// needs it) brings every file, checked and available.
struct TCasoFalha {
    const char* nome;
    QJsonObject falha; // on the blobs, or on the signature request
    bool contada = false;
    bool naAssinatura = false;
    bool porRodada = false; // injected again before each run
    bool assinaturaVencida = false;
    bool semServico = false;
    bool nomeadaDeNovo = false; // lifted by the list naming the files again, not by the day
};

class FalhasDaRede : public ::testing::TestWithParam<TCasoFalha> {};

TEST_P(FalhasDaRede, SoAsDaEntradaContamEDepoisTudoChega) {
    const TCasoFalha& c = GetParam();
    TLimiteVelocidadeCurto limite(20000, 1); // a stalled transfer fails in a second
    TSincTeste t;
    const QJsonArray musicas = t.Coletanea(3, 1.0);
    const auto injetar = [&] {
        if (c.falha.isEmpty())
            return;
        QJsonObject falha = c.falha;
        falha.insert("padrao", c.naAssinatura ? "sas/download" : "^/blob/musicas/");
        t.Servico().Falha(falha);
    };
    injetar();
    if (c.assinaturaVencida)
        t.Servico().ValidadeAssinatura(-60);
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    if (c.semServico)
        t.Servico().Parar();
    TMarcaLog marca;
    for (int execucao = 1; execucao <= 10; ++execucao) {
        SCOPED_TRACE(execucao);
        if (c.porRodada && execucao > 1)
            injetar();
        TThreadFalsa thread;
        RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
        const int tentativas = c.contada ? std::min(execucao, constQuantidadeTentativas) : 0;
        EXPECT_EQ(
            Valor(t.BD(), QStringLiteral("select count(*) from tb_download_sinc where qt_tentantivas = %1 "
                                         "and id_erro = %2")
                              .arg(tentativas)
                              .arg(c.contada && execucao >= 6 ? 1 : 0)),
            3);
    }
    if (c.contada) {
        for (const QJsonValue& m : musicas)
            EXPECT_FALSE(QFileInfo::exists(t.CaminhoMusica(m.toObject())));
        // Reported at each counted failure and no more once given up; said once per entry.
        for (const QJsonValue& e : t.Servico().Relatorio(t.Player()).value("musicaSinc").toArray())
            EXPECT_EQ(e.toObject().value("qt_erros").toInt(), 6);
        EXPECT_EQ(marca.Com("TObjSincronizacaoFila => download desistido").size(), 3);
    } else {
        if (!c.semServico) {
            for (const QJsonValue& e : t.Servico().Relatorio(t.Player()).value("musicaSinc").toArray())
                EXPECT_EQ(e.toObject().value("qt_erros").toInt(), 0);
        }
        EXPECT_FALSE(marca.Tem("TObjSincronizacaoFila => download desistido"));
    }

    // The fault lifted.
    if (c.semServico)
        t.Servico().ReiniciarNaMesmaPorta();
    t.Servico().LimparFalhas();
    t.Servico().ValidadeAssinatura(3600);
    if (c.nomeadaDeNovo)
        TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    else if (c.contada) {
        TThreadFalsa thread;
        RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
        EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 1"), 0);
        TRelogio::DefinirCorrendo(QDateTime::currentDateTime().addSecs(24 * 3600 + 60));
    }
    TThreadFalsa thread;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
    TRelogio::Liberar();
    ConferirArquivos(t.BD(), t.Player(), TSincTipoDownload::tpMusica);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_disponivel = 1"), 3);
    for (const QJsonValue& m : musicas)
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(t.CaminhoMusica(m.toObject())).absolutePath() + "/" +
                                       TObjBaixarMp3::constPastaTemporaria));
}

INSTANTIATE_TEST_SUITE_P(
    Fila, FalhasDaRede,
    ::testing::Values(TCasoFalha{"corte", {{"tipo", "corte"}, {"bytes", 3000}}},
                      TCasoFalha{"lento", {{"tipo", "lento"}, {"bytesPorSegundo", 2000}}},
                      TCasoFalha{"sem_resposta", {{"tipo", "atraso"}, {"atrasoMs", 4000}}},
                      TCasoFalha{
                          "proxy_502",
                          {{"tipo", "status"}, {"status", 502}, {"corpoTexto", "<html>Bad Gateway</html>"}}},
                      TCasoFalha{"proxy_503", {{"tipo", "status"}, {"status", 503}}},
                      TCasoFalha{"proxy_504", {{"tipo", "status"}, {"status", 504}}},
                      TCasoFalha{"muitos_pedidos_429", {{"tipo", "status"}, {"status", 429}}},
                      TCasoFalha{"assinatura_502", {{"tipo", "status"}, {"status", 502}}, false, true},
                      TCasoFalha{"403_curado_por_assinatura_nova",
                                 {{"tipo", "status"}, {"status", 403}, {"vezes", 1}},
                                 false,
                                 false,
                                 true},
                      TCasoFalha{"403_assinatura_vencida", {}, false, false, false, true},
                      TCasoFalha{"sem_conexao", {}, false, false, false, false, true},
                      TCasoFalha{"404", {{"tipo", "status"}, {"status", 404}}, true},
                      TCasoFalha{"hash_errado", {{"tipo", "hash"}}, true, false, false, false, false, true}),
    [](const ::testing::TestParamInfo<TCasoFalha>& i) { return std::string(i.param.nome); });

// Signatures that live 2 s, files that take about as long each: the signature is renewed as it
// nears its end (or at a 403), every file arrives and none counts a failure.
TEST(Fila, AssinaturasCurtasNumaRodadaLongaTudoChega) {
    TSincTeste t;
    const QJsonArray musicas = t.Coletanea(4, 1.0);
    t.Servico().ValidadeAssinatura(2);
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "lento"}, {"bytesPorSegundo", 10000}});
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    t.Servico().Trafego(true);
    TThreadFalsa thread;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
    ConferirArquivos(t.BD(), t.Player(), TSincTipoDownload::tpMusica);
    EXPECT_EQ(Valor(t.BD(), "select sum(qt_tentantivas) from tb_download_sinc"), 0);
    const auto trafego = t.Servico().Trafego();
    EXPECT_GE(trafego.Requisicoes(QStringLiteral("/api/v1/ca/sas/download/")), 2); // renewed on the way
    EXPECT_LE(trafego.Requisicoes(QStringLiteral("/api/v1/ca/sas/download/")), 8);
}

// The report that a file arrived travels beside the next download; its faults, on the first report
// only, are judged as any failure of the report: the file stays available, a refusal of the entry
// counts and is reported, the service's or the network's fault stops the run and leaves the next
// rows untouched, a 401 is cured by a refresh. A clean run then brings everything.
struct TCasoRelato {
    const char* nome;
    QJsonObject falha;
    enum { nenhuma, contada, parou } efeito;
};

class FalhasDoRelato : public ::testing::TestWithParam<TCasoRelato> {};

TEST_P(FalhasDoRelato, JulgadasComoAntesEUmaRodadaLimpaCompleta) {
    const TCasoRelato& c = GetParam();
    TSincTeste t;
    t.Coletanea(3);
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    QJsonObject falha = c.falha;
    falha.insert("padrao", "sincronizacao/executado/");
    falha.insert("vezes", 1);
    t.Servico().Falha(falha);
    TMarcaLog marca;
    TThreadFalsa thread;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());

    const int concluidas = Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 1");
    const int disponiveis = Valor(t.BD(), "select count(*) from tb_musica where id_disponivel = 1");
    const int tentativas = Valor(t.BD(), "select coalesce(sum(qt_tentantivas), 0) from tb_download_sinc");
    int errosNoServico = 0;
    for (const QJsonValue& e : t.Servico().Relatorio(t.Player()).value("musicaSinc").toArray())
        errosNoServico += e.toObject().value("qt_erros").toInt();
    switch (c.efeito) {
    case TCasoRelato::nenhuma:
        EXPECT_EQ(concluidas, 3);
        EXPECT_EQ(disponiveis, 3);
        EXPECT_EQ(tentativas, 0);
        EXPECT_FALSE(marca.Tem("BaixarArquivos2=>"));
        break;
    case TCasoRelato::contada:
        EXPECT_EQ(concluidas, 2);
        EXPECT_EQ(disponiveis, 3);
        EXPECT_EQ(tentativas, 1);
        EXPECT_EQ(errosNoServico, 1);
        EXPECT_EQ(marca.Com("BaixarArquivos2=>").size(), 1);
        break;
    case TCasoRelato::parou:
        // The first file is good and available; the second, downloaded meanwhile, is left as if
        // never started; nothing counts.
        EXPECT_EQ(concluidas, 0);
        EXPECT_EQ(disponiveis, 1);
        EXPECT_EQ(tentativas, 0);
        EXPECT_EQ(errosNoServico, 0);
        EXPECT_EQ(marca.Com("BaixarArquivos2=>").size(), 1);
        break;
    }

    TThreadFalsa outra;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, outra, t.BD());
    ConferirArquivos(t.BD(), t.Player(), TSincTipoDownload::tpMusica);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_disponivel = 1"), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Fila, FalhasDoRelato,
    ::testing::Values(
        TCasoRelato{"proxy_502", {{"tipo", "status"}, {"status", 502}}, TCasoRelato::parou},
        TCasoRelato{"conexao_cortada", {{"tipo", "corte"}, {"bytes", 0}}, TCasoRelato::parou},
        TCasoRelato{"pagina_de_proxy_200",
                    {{"tipo", "status"}, {"status", 200}, {"corpoTexto", "<html>login</html>"}},
                    TCasoRelato::parou},
        TCasoRelato{
            "recusada_400",
            {{"tipo", "status"}, {"status", 400}, {"corpo", QJsonObject{{"message", "entrada recusada"}}}},
            TCasoRelato::contada},
        TCasoRelato{"token_vencido_401", {{"tipo", "status"}, {"status", 401}}, TCasoRelato::nenhuma}),
    [](const ::testing::TestParamInfo<TCasoRelato>& i) { return std::string(i.param.nome); });

// Asked to end while a report waits for the service: the report is cancelled and waited for, the
// file it was about stays available and pending, the next one is left alone; the next run
// completes them all.
TEST(Fila, TerminoComRelatoEmCursoNaoDeixaNadaPelaMetade) {
    TSincTeste t;
    t.Coletanea(3);
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    t.Servico().Falha({{"padrao", "sincronizacao/executado/"}, {"tipo", "atraso"}, {"atrasoMs", 3000}});
    TThreadFalsa thread;
    int arquivosCompletos = 0;
    // The second file completes while the first one's report is held by the service.
    thread.aoProgresso = [&](int progresso) {
        if (progresso == 100 && ++arquivosCompletos == 2)
            thread.terminar = true;
    };
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 1"), 0);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_disponivel = 1"), 1);
    EXPECT_EQ(Valor(t.BD(), "select coalesce(sum(qt_tentantivas), 0) from tb_download_sinc"), 0);

    t.Servico().LimparFalhas();
    TThreadFalsa outra;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, outra, t.BD());
    ConferirArquivos(t.BD(), t.Player(), TSincTipoDownload::tpMusica);
}

TEST(Fila, RemocoesApagamArquivoEPastaENuncaForaDaPastaDoPlayer) {
    TSincTeste t;
    const QJsonArray musicas = t.Coletanea(2);
    const qint64 col = musicas[0].toObject().value("cdColetanea").toInteger();
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    TThreadFalsa thread;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
    const QString arquivo1 = t.CaminhoMusica(musicas[0].toObject()),
                  arquivo2 = t.CaminhoMusica(musicas[1].toObject());
    ASSERT_TRUE(QFileInfo::exists(arquivo1) && QFileInfo::exists(arquivo2));
    const QString pastaPlayer = constPastaExe() + constNomePastaMusicas + NomePastaPlayer(t.Player());
    TPastaPrograma::EscreverArquivo(pastaPlayer + "sentinela.txt", "fica");

    // The compilation leaves the player: two removals; one file is already gone.
    t.Servico().Associar(t.Player(), col, 0);
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    QFile::remove(arquivo2);
    // Rows no list would bring, with names that would leave the player's folder.
    const QString foraDaPasta = constPastaExe() + "fora.txt";
    TPastaPrograma::EscreverArquivo(foraDaPasta, "fica");
    const QStringList nomesRuins{"",
                                 "   ",
                                 "..\\fora.txt",
                                 "..\\..\\fora.txt",
                                 "/tmp/fora.txt",
                                 "C:\\fora.txt",
                                 "COL1\\..\\..\\..\\fora.txt"};
    for (int i = 0; i < nomesRuins.size(); ++i) {
        TFDQuery q(
            "insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, cd_tipo_operacao, "
            "cd_chave, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido)");
        q.Add("values (:p, 1, :s, :op, :c, :n, 0, 0, 0)");
        t.BD().ExecutarSql(q.Param("p", t.Player())
                               .Param("s", 90000 + i)
                               .Param("op", 2 - i % 2)
                               .Param("c", 5 + i)
                               .Param("n", nomesRuins[i]));
    }
    TAtividadesGravadas atividades;
    thread.Limpar();
    TMarcaLog marca;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());

    EXPECT_FALSE(QFileInfo::exists(arquivo1));
    EXPECT_FALSE(
        QFileInfo::exists(QFileInfo(arquivo1).absolutePath())); // the compilation's folder went with it
    EXPECT_EQ(TPastaPrograma::LerArquivo(pastaPlayer + "sentinela.txt"), QByteArray("fica"));
    EXPECT_EQ(TPastaPrograma::LerArquivo(foraDaPasta), QByteArray("fica"));
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_status = 0"), 2);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taMusicaApagado), 2);
    EXPECT_EQ(Valor(t.BD(),
                    "select count(*) from tb_download_sinc where cd_tipo_operacao = 2 and id_concluido = 1"),
              2);
    // Refused names count as failed attempts of their rows; nothing was written for them.
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where cd_sincronizacao >= 90000 and "
                            "qt_tentantivas = 1 and id_concluido = 0"),
              nomesRuins.size());
    EXPECT_EQ(marca.Com("ApagarArquivos=>9000").size() + marca.Com("BaixarArquivos1=>9000").size(),
              nomesRuins.size());
    EXPECT_GE(thread.Contar("SolicitarAtualizacaoListaAudios"), 1);
    for (const QString& f : TSincTeste::Arquivos(constPastaExe()))
        EXPECT_FALSE(f.contains(TObjBaixarMp3::constPastaTemporaria)) << f.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Queue logic with recording callbacks (the downloads stay real).

class FilaLogica : public ::testing::Test {
protected:
    // Two tracks at the service, stored as the music list stores them.
    void SetUp() override {
        musicas = t.Coletanea(2);
        TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    }
    std::unique_ptr<TObjSincronizacaoExecBase> Exec() { return std::make_unique<TExecFalso>(estado); }
    QStringList Chamadas(const QString& inicio) const {
        QStringList r;
        for (const QString& c : estado->chamadas)
            if (c.startsWith(inicio))
                r << c;
        return r;
    }
    void InserirLinha(int sinc, int op, int chave, const TBDValor& aux1,
                      const QString& nome = "COL1\\1.qbf") {
        TFDQuery q(
            "insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, cd_tipo_operacao, "
            "cd_chave, nm_arquivo_relativo, dc_link_download, dc_hash, qt_tentantivas, id_erro, "
            "id_concluido, cd_aux_1)");
        q.Add("values (:p, 1, :s, :op, :c, :n, 'http://127.0.0.1:1/x', 'H', 0, 0, 0, :a)");
        t.BD().ExecutarSql(q.Param("p", t.Player())
                               .Param("s", sinc)
                               .Param("op", op)
                               .Param("c", chave)
                               .Param("n", nome)
                               .Param("a", aux1));
    }

    TSincTeste t;
    QJsonArray musicas;
    std::shared_ptr<TExecFalso::TEstado> estado = std::make_shared<TExecFalso::TEstado>();
    TThreadFalsa thread;
};

// Older pending rows of an item are reported executed and done without any work; the newest decides.
TEST_F(FilaLogica, RepetidosResolvidosPelaEntradaMaisNova) {
    InserirLinha(80001, 1, 700, 10);
    InserirLinha(80002, 1, 700, 11);
    InserirLinha(80003, 2, 800, 10);
    InserirLinha(80004, 3, 800, 10);
    TObjSincronizacaoFila fila(t.Player(), TSincTipoDownload::tpMusica, constNomePastaMusicas, Exec());
    fila.EliminarRepetidos(t.BD());
    EXPECT_EQ(estado->chamadas,
              (QStringList{"MarcarFilaExecutado 80001 1 700 10", "MarcarFilaExecutado 80003 2 800 10"}));
    // The service's own rows (two tracks) are no duplicates.
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 0"), 4);
    EXPECT_EQ(Valor(t.BD(),
                    "select count(*) from tb_download_sinc where id_concluido = 1 and cd_sincronizacao in "
                    "(80001, 80003)"),
              2);
}

// A removal whose catalogue step fails stays pending, uncounted, and is reported as failed in
// every run; a refresh takes the item out of the catalogue and leaves its file.
TEST_F(FilaLogica, RemocaoQueFalhaNoCatalogoFicaPendenteSemContar) {
    InserirLinha(80010, 2, 700, 10);
    InserirLinha(80011, 3, 701, 10);
    estado->aoChamar = [](const QString& c) {
        if (c.startsWith("RemoverItem 700"))
            throw Exception("catálogo indisponível");
    };
    for (int execucao = 0; execucao < 3; ++execucao)
        RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD(), Exec());
    EXPECT_EQ(Valor(t.BD(), "select qt_tentantivas + id_erro + id_concluido from tb_download_sinc where "
                            "cd_sincronizacao = 80010"),
              0);
    EXPECT_EQ(Chamadas("MarcarFilaErro 80010").size(), 3);
    EXPECT_EQ(Chamadas("AtualizarInfo 701 10 -1").size(), 1);
    EXPECT_EQ(Chamadas("RemoverItem 701 10 -1").size(), 1);
    EXPECT_EQ(Valor(t.BD(), "select id_concluido from tb_download_sinc where cd_sincronizacao = 80011"), 1);
}

// The marks of downloaded files are written in batches; a mark that fails takes none of the others
// of its batch with it, and its row stays for the next run.
TEST_F(FilaLogica, MarcaQueFalhaNoLoteNaoLevaAsOutras) {
    musicas.append(t.Coletanea(1)[0]);
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    ASSERT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where cd_tipo_operacao = 1"), 3);
    // The first file is written at once (the window's first reload), the last two together.
    const int ultima = Valor(t.BD(), "select max(cd_sincronizacao) from tb_download_sinc");
    const int chaveRuim = Valor(
        t.BD(),
        QStringLiteral("select cd_chave from tb_download_sinc where cd_sincronizacao = %1").arg(ultima));
    estado->aoChamar = [&](const QString& c) {
        if (c.startsWith(QStringLiteral("MarcarDisponivel %1 ").arg(chaveRuim)))
            throw EDatabaseError(QStringLiteral("disco cheio"));
    };
    TMarcaLog marca;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD(), Exec());
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 1"), 2);
    EXPECT_EQ(
        Valor(t.BD(), QStringLiteral("select id_concluido + id_erro + qt_tentantivas from tb_download_sinc "
                                     "where cd_sincronizacao = %1")
                          .arg(ultima)),
        0);
    EXPECT_EQ(marca.Com(QStringLiteral("BaixarArquivos2=>%1=>").arg(ultima)).size(), 1);
}

// The window is asked to reload at the first download, then at most every 30 s by a clock that
// never goes back (the wall clock is set back an hour on the way), and once after the loop.
TEST_F(FilaLogica, AvisoDeRecargaPorRelogioQueNaoVolta) {
    musicas.append(t.Coletanea(1)[0]);
    TObjMusicaSincronizacao().ExecutarSincronizacao(t.BD());
    qint64 agoraMs = 5'000'000;
    const qint64 passos[] = {10'000, 35'000, 0}; // after each download
    int baixados = 0;
    QStringList ordem;
    estado->aoChamar = [&](const QString& c) {
        if (!c.startsWith("InformarExecutado"))
            return;
        ordem << QStringLiteral("baixou");
        agoraMs += passos[baixados++];
        TRelogio::Definir(TRelogio::Agora().addSecs(-3600));
    };
    thread.aoProgresso = nullptr;
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD(), Exec(),
              [&](TObjSincronizacaoFila& fila) { fila.DefinirRelogio([&] { return agoraMs; }); });
    TRelogio::Liberar();
    ASSERT_EQ(baixados, 3);
    // 1st at 0 s: notifies; 2nd at 10 s: not yet; 3rd at 45 s: notifies; then the loop's end.
    EXPECT_EQ(thread.Contar("SolicitarAtualizacaoListaAudios"), 3);
}

TEST_F(FilaLogica, AvulsoBaixadoSaiDaTabelaSemIrAoServico) {
    const QJsonObject m = musicas[0].toObject();
    const auto lista = TObjMusicaSincronizacao().LerListaSincronizacao(t.BD());
    t.BD().ExecutarSql("delete from tb_download_sinc");
    const QString arquivo = t.CaminhoMusica(m);
    TObjSincronizacaoAvulso::GravarBancoAvulso(
        TSincTipoDownload::tpMusica, int(m.value("cdMusica").toInteger()), t.BD(), false, false,
        TObjMusica::NomeArquivoRelativo(m.value("cdColetanea").toInteger(), m.value("cdMusica").toInteger()),
        lista->Valor(0, "dcLinkDownload").AsString(), lista->Valor(0, "dcHash").AsString(), -1,
        int(m.value("cdColetanea").toInteger()), 0);
    EXPECT_EQ(
        TObjSincronizacaoAvulso::TrazerRelacaoOperacoesPendentesDownload(TSincTipoDownload::tpMusica, t.BD())
            ->RecordCount(),
        1);
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD(), Exec());
    EXPECT_EQ(t.Contar("tb_download_avulso"), 0);
    EXPECT_EQ(TPastaPrograma::LerArquivo(arquivo), t.Blob(m));
    EXPECT_EQ(estado->chamadas, QStringList{QStringLiteral("MarcarDisponivel %1 %2")
                                                .arg(m.value("cdMusica").toInteger())
                                                .arg(t.Blob(m).size())});
    EXPECT_EQ(thread.Contar("SolicitarAtualizacaoListaAudios"), 2);
}

// Asked to end: no row after the current one is touched.
TEST_F(FilaLogica, TerminoParaAntesDaProximaLinha) {
    estado->aoChamar = [&](const QString& c) {
        if (c.startsWith("MarcarDisponivel"))
            thread.terminar = true;
    };
    RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD(), Exec());
    EXPECT_EQ(Chamadas("MarcarDisponivel").size(), 1);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 1"), 1);
    EXPECT_EQ(Valor(t.BD(), "select sum(qt_tentantivas) from tb_download_sinc"), 0);
}

} // namespace
