// A whole synchronization run on its own thread against the stand-in service: what the window is
// told and in which order, what arrives, the play reports, and how a run ends when the service
// fails, answers badly, goes away, or when the run is asked to stop.

#include <stdexcept>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include "AuxSinc.h"
#include "IJanelaSincronizacao.h"
#include "MarcaLog.h"
#include "TGravadorAtividade.h"
#include "TLoginNegocio.h"
#include "TObjAtividade.h"
#include "TObjAtividadeSync.h"
#include "TObjHashArquivo.h"
#include "TObjAgendSinc.h"
#include "TObjAgendamentoGeren.h"
#include "TObjPlayerColetaneas.h"
#include "TObjPlayerSinc.h"
#include "TObjTocadosSinc.h"
#include "TPassosManutencao.h"
#include "TThrdSincArquivos.h"
#include "TObjBaixarMp3.h"

namespace {

// The window as the run sees it: every call in the order it arrives on the main thread.
class TJanelaFalsa : public QObject, public IJanelaSincronizacao {
public:
    void TravarUI() override { Anotar(QStringLiteral("TravarUI")); }
    void DestravarUI() override { Anotar(QStringLiteral("DestravarUI")); }
    void AtualizarIcone() override { Anotar(QStringLiteral("AtualizarIcone")); }
    void IniciarDownload() override { Anotar(QStringLiteral("IniciarDownload")); }
    void AtualizarDownload(int) override { Anotar(QStringLiteral("AtualizarDownload")); }
    void FinalizarDownload() override { Anotar(QStringLiteral("FinalizarDownload")); }
    void SolicitarAtualizacaoListaAudios() override {
        Anotar(QStringLiteral("SolicitarAtualizacaoListaAudios"));
    }
    void SortearPlaylistSpots() override { Anotar(QStringLiteral("SortearPlaylistSpots")); }
    void MarcarForcarGerarPlaylist() override { Anotar(QStringLiteral("MarcarForcarGerarPlaylist")); }
    void objThrdSincronizacaoTerminate(quint64, bool precisa) override {
        precisaSelecionar = precisa;
        terminou = true;
        Anotar(QStringLiteral("Terminou"));
    }

    QStringList chamadas;
    bool terminou = false, precisaSelecionar = false;
    std::function<void(const QString&)> aoChamar;

private:
    void Anotar(const QString& nome) {
        chamadas << nome;
        if (aoChamar)
            aoChamar(nome);
    }
};

bool Esperar(const std::function<bool()>& condicao, int ms = 120000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condicao();
}

// One run to its end (the thread object gone too); the window's calls.
QStringList Rodar(TJanelaFalsa& janela, bool primeiraExec = false, TTipoSinc tipo = TTipoSinc::tsManual) {
    janela.chamadas.clear();
    janela.terminou = false;
    QPointer<TThrdSincArquivos> thread = new TThrdSincArquivos(primeiraExec, tipo, &janela);
    thread->start();
    EXPECT_TRUE(Esperar([&] { return janela.terminou && !thread; }))
        << janela.chamadas.join(' ').toStdString();
    return janela.chamadas;
}

// What every run owes the window, however it ended: locked first, unlocked after the last lock,
// the download bar closed after it opened, the end reported once and last.
void ConferirFim(const QStringList& c) {
    const std::string texto = c.join(' ').toStdString();
    ASSERT_FALSE(c.isEmpty());
    EXPECT_EQ(c.first(), "TravarUI") << texto;
    EXPECT_EQ(c.last(), "Terminou") << texto;
    EXPECT_EQ(c.count("Terminou"), 1) << texto;
    EXPECT_LT(c.lastIndexOf("TravarUI"), c.lastIndexOf("DestravarUI")) << texto;
    if (c.contains("IniciarDownload")) {
        EXPECT_LT(c.lastIndexOf("IniciarDownload"), c.lastIndexOf("FinalizarDownload")) << texto;
    }
}

// The session as a log-in leaves it: the player's row holds the tokens that an off-line start
// falls back on.
void Entrar(TSincTeste& t) {
    TFDQuery q("update tb_player set dc_token_acesso = :a, dc_token_refresh = :r where id_ultimo_ativo = 1");
    t.BD().ExecutarSql(
        q.Param("a", oParametros->GetTokenAcesso()).Param("r", oParametros->GetTokenRefresh()));
}

int Valor(TBDConexao& bd, const QString& sql) {
    return bd.ObterValor(TFDQuery(sql)).AsInteger();
}

class Sincronizacao : public ::testing::Test {
protected:
    Sincronizacao() { Entrar(t); }
    // Every track and spot in place with the service's hash.
    void ConferirArquivos(const QJsonArray& musicas, const QJsonArray& spots) {
        for (const QJsonValue& m : musicas)
            EXPECT_TRUE(TObjHashArquivo::ValidarHash(t.CaminhoMusica(m.toObject()),
                                                     m.toObject().value("dcHash").toString()))
                << t.CaminhoMusica(m.toObject()).toStdString();
        for (const QJsonValue& s : spots)
            EXPECT_TRUE(TObjHashArquivo::ValidarHash(t.CaminhoSpot(s.toObject()),
                                                     s.toObject().value("dcHash").toString()))
                << t.CaminhoSpot(s.toObject()).toStdString();
    }

    TSincTeste t;
    TJanelaFalsa janela;
};

TEST_F(Sincronizacao, RodadaCompletaNotificaNaOrdemETrazOsArquivosConferidos) {
    const QJsonArray musicas = t.Coletanea(3);
    const QJsonArray spots = t.Spots(2);
    TAtividadesGravadas atividades;

    const QStringList c = Rodar(janela, true, TTipoSinc::tsAutomatica);
    ConferirFim(c);
    const std::string texto = c.join(' ').toStdString();
    // Locked while the catalogue changes, unlocked once before the downloads.
    EXPECT_EQ(c.indexOf("AtualizarIcone"), 1) << texto;
    EXPECT_EQ(c.count("DestravarUI"), 1) << texto;
    EXPECT_LT(c.indexOf("DestravarUI"), c.indexOf("IniciarDownload")) << texto;
    for (const char* pedido :
         {"AtualizarDownload", "SolicitarAtualizacaoListaAudios", "SortearPlaylistSpots"}) {
        EXPECT_GT(c.indexOf(pedido), c.indexOf("IniciarDownload")) << pedido << " " << texto;
        EXPECT_LT(c.lastIndexOf(pedido), c.indexOf("FinalizarDownload")) << pedido << " " << texto;
    }
    EXPECT_FALSE(janela.precisaSelecionar);
    ConferirArquivos(musicas, spots);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_disponivel = 1"), 3);
    // The start-up run records no synchronization of its own.
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taSincronizacaoAutomatica), 0);

    // Nothing moved at the service: a later run pulls nothing, and counts as the user's.
    TMarcaLog marca;
    ConferirFim(Rodar(janela, false, TTipoSinc::tsManual));
    EXPECT_FALSE(marca.Tem("Chamada objMusicaSincronizacao.ExecutarSincronizacao"));
    EXPECT_FALSE(marca.Tem("Chamada objSpotSincronizacao.ExecutarSincronizacao"));
    EXPECT_TRUE(marca.Tem("Fim do TSincronizacaoNegocio.Sincronizar"));
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taSincronizacaoManual), 1);
}

TEST_F(Sincronizacao, SemColetaneaAssociadaPedeEscolha) {
    const QStringList c = Rodar(janela);
    ConferirFim(c);
    EXPECT_TRUE(janela.precisaSelecionar);
}

// Plays and activities counted between two runs reach the service with the next one, exactly.
TEST_F(Sincronizacao, TocadasEAtividadesChegamAoServicoNaProximaRodada) {
    const QJsonArray musicas = t.Coletanea(2);
    const QJsonArray spots = t.Spots(1);
    TGravadorAtividade gravador;
    ConferirFim(Rodar(janela, true));

    const int m0 = musicas[0].toObject().value("cdMusica").toInt(),
              c0 = musicas[0].toObject().value("cdColetanea").toInt();
    const int m1 = musicas[1].toObject().value("cdMusica").toInt(),
              c1 = musicas[1].toObject().value("cdColetanea").toInt();
    const int s0 = spots[0].toObject().value("cdSpot").toInt();
    for (int i = 0; i < 3; ++i) {
        TObjMusica::IncrementarTocada(m0, c0, t.BD());
        TObjAtividadeExec::Registrar(t.Player(), TTipoAtividade::taMusicaTocada, c0, m0, t.BD(), false);
    }
    TObjMusica::IncrementarTocada(m1, c1, t.BD());
    TObjSpot().IncrementarTocada(s0, t.BD());
    TObjSpot().IncrementarTocada(s0, t.BD());
    ConferirFim(Rodar(janela));

    const QJsonObject r = t.api.Relatorio();
    QMap<int, int> tocadas;
    for (const QJsonValue& v : r.value("musicasTocadas").toArray())
        tocadas[v.toObject().value("cd_musica").toInt()] = v.toObject().value("qt_tocada").toInt();
    EXPECT_EQ(tocadas, (QMap<int, int>{{m0, 3}, {m1, 1}}));
    const QJsonArray spotsTocados = r.value("spotsTocados").toArray();
    ASSERT_EQ(spotsTocados.size(), 1);
    EXPECT_EQ(spotsTocados[0].toObject().value("qt_tocado").toInt(), 2);
    int atividadesTocada = 0;
    for (const QJsonValue& v : r.value("atividades").toArray())
        atividadesTocada +=
            v.toObject().value("cd_tipo_atividade").toInt() == int(TTipoAtividade::taMusicaTocada);
    EXPECT_EQ(atividadesTocada, 3);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica_coletanea where qt_tocada > 0"), 0);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_spot where qt_tocada > 0"), 0);
}

// Service down: the run ends without an error of its own and unlocks; back at the same address,
// the next run brings what was added meanwhile.
TEST_F(Sincronizacao, ForaDoArTerminaQuietoEAProximaRecupera) {
    const QJsonArray antes = t.Coletanea(1);
    ConferirFim(Rodar(janela, true));
    const QJsonArray depois = t.Coletanea(1);

    t.Servico().Parar();
    TMarcaLog marca;
    ConferirFim(Rodar(janela));
    EXPECT_FALSE(marca.Tem("ERRO => TThrdSincArquivos.Execute => FIM"))
        << marca.Mensagens().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(t.CaminhoMusica(depois[0].toObject())));

    t.Servico().ReiniciarNaMesmaPorta();
    ConferirFim(Rodar(janela));
    ConferirArquivos(antes, {});
    ConferirArquivos(depois, {});
}

// A gateway answering 502 to everything for a run: the run asks a handful of times, not once or
// twice per pending file, reports no error of any file, and counts nothing; the next run brings all.
TEST_F(Sincronizacao, Servico502EmTudoFazPoucosPedidos) {
    const QJsonArray musicas = t.Coletanea(30, 0.3);
    const QJsonArray spots = t.Spots(5);
    // The catalogue is stored, the files are not downloaded yet.
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "status"}, {"status", 503}, {"vezes", 1}});
    ConferirFim(Rodar(janela, true));
    ASSERT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where id_concluido = 0"), 35);

    t.Servico().LimparFalhas();
    t.Servico().Falha({{"padrao", "."},
                       {"tipo", "status"},
                       {"status", 502},
                       {"corpoTexto", "<html>502 Bad Gateway</html>"}});
    t.Servico().Trafego(true);
    ConferirFim(Rodar(janela));
    const auto trafego = t.Servico().Trafego();
    EXPECT_LE(trafego.Requisicoes(), 4)
        << trafego.Requisicoes() << " " << QStringList(trafego.requisicoes.keys()).join(' ').toStdString();
    EXPECT_EQ(trafego.Requisicoes(QStringLiteral("/api/v1/ms/sincronizacao/erro/")) +
                  trafego.Requisicoes(QStringLiteral("/api/v1/sp/sincronizacao/erro/")),
              0);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_download_sinc where qt_tentantivas > 0 or id_erro = 1"),
              0);

    t.Servico().LimparFalhas();
    ConferirFim(Rodar(janela));
    ConferirArquivos(musicas, spots);
}

// The session through one bad renewal: an alive report answered 400, or with a body that is not
// the service's, or a refresh refused once, keeps the player (no logout: the music goes on), says
// once that a login is needed where the service refused, and the next run recovers. Refused for
// certain (the account deactivated, the refresh refused in two runs in a row): the session loses
// its player, and the window logs out.
TEST_F(Sincronizacao, SessaoSoCaiQuandoOServicoDizSemDuvida) {
    const QJsonObject alive400{{"padrao", "registrar-alive-sinc"},
                               {"tipo", "status"},
                               {"status", 400},
                               {"corpo", QJsonObject{{"message", "Requisição inválida"}}},
                               {"vezes", 1}};
    const QJsonObject aliveLixo{{"padrao", "registrar-alive-sinc"},
                                {"tipo", "status"},
                                {"status", 200},
                                {"corpoTexto", "<html>Entre na rede do hotel</html>"},
                                {"vezes", 1}};
    const QJsonObject alive401{
        {"padrao", "registrar-alive-sinc"}, {"tipo", "status"}, {"status", 401}, {"vezes", 1}};
    const QJsonObject refreshRecusado{{"padrao", "^/api/token$"},
                                      {"tipo", "status"},
                                      {"status", 400},
                                      {"corpo", QJsonObject{{"error", "invalid_grant"}}},
                                      {"vezes", 1}};
    const auto sessao = [] { return objSessaoCompartilhada(); };
    const auto loginNecessario = [&] {
        return Valor(t.BD(), "select id_login_necessario from tb_player where id_ultimo_ativo = 1");
    };
    const QJsonArray musicas = t.Coletanea(1);
    ConferirFim(Rodar(janela, true));
    const int player = t.Player();

    struct TPasso {
        const char* nome;
        QList<QJsonObject> falhas;
        bool precisaLogin; // kept off line, saying a login is needed
    };
    for (const TPasso& p :
         {TPasso{"alive 400", {alive400}, true}, TPasso{"alive com lixo", {aliveLixo}, false},
          TPasso{"refresh recusado uma vez", {alive401, refreshRecusado}, true}}) {
        SCOPED_TRACE(p.nome);
        for (const QJsonObject& f : p.falhas)
            t.Servico().Falha(f);
        TMarcaLog marca;
        ConferirFim(Rodar(janela));
        EXPECT_EQ(CodigoPlayerSessao(), player);
        EXPECT_FALSE(sessao()->SessaoOnline());
        EXPECT_EQ(sessao()->PrecisaLogin(), p.precisaLogin);
        EXPECT_EQ(loginNecessario(), p.precisaLogin ? 1 : 0);
        EXPECT_EQ(marca.Com("TLoginNegocio.Sincronizar => Login necessário").size(), p.precisaLogin ? 1 : 0)
            << marca.Mensagens().join('\n').toStdString();
        // The download phase still ran (its files wait for a session the service accepts).
        EXPECT_TRUE(janela.chamadas.contains("IniciarDownload"));

        ConferirFim(Rodar(janela));
        EXPECT_TRUE(sessao()->SessaoOnline());
        EXPECT_FALSE(sessao()->PrecisaLogin());
        EXPECT_EQ(loginNecessario(), 0);
    }
    ConferirArquivos(musicas, {});

    // Nobody could log in again (no window, no login in the environment): refused twice in a row,
    // and more, the session is kept and said once; the next accepted run recovers it.
    {
        SCOPED_TRACE("sem novo login possível");
        TLoginNegocio::DefinirSemNovoLogin(true);
        TMarcaLog marca;
        for (int vez = 1; vez <= 3; ++vez) {
            t.Servico().Falha(alive401);
            t.Servico().Falha(refreshRecusado);
            ConferirFim(Rodar(janela));
            EXPECT_EQ(CodigoPlayerSessao(), player) << vez;
            EXPECT_TRUE(sessao()->PrecisaLogin()) << vez;
        }
        TLoginNegocio::DefinirSemNovoLogin(false);
        EXPECT_EQ(marca.Com("TLoginNegocio.Sincronizar => o serviço encerrou a sessão; sem um login").size(),
                  1)
            << marca.Mensagens().join('\n').toStdString();
        ConferirFim(Rodar(janela));
        EXPECT_TRUE(sessao()->SessaoOnline());
        EXPECT_EQ(loginNecessario(), 0);
    }

    // Refused twice in a row: the second run ends the session.
    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez);
        t.Servico().Falha(alive401);
        t.Servico().Falha(refreshRecusado);
        ConferirFim(Rodar(janela));
        EXPECT_EQ(CodigoPlayerSessao(), vez == 1 ? player : 0);
    }
}

TEST_F(Sincronizacao, PlayerDesativadoSaiNaPrimeiraRodada) {
    ConferirFim(Rodar(janela, true));
    t.Servico().Admin(QStringLiteral("definir-player"), {{"cdPlayer", t.Player()}, {"usuarioAtivo", false}});
    ConferirFim(Rodar(janela));
    EXPECT_EQ(CodigoPlayerSessao(), 0);
    EXPECT_FALSE(objSessaoCompartilhada()->SessaoOnline() && objSessaoCompartilhada()->TokenValido());
}

// The program ends while a run is inside a wait that no request to end cuts short: it is waited
// for a bounded time (the program then ends without releasing what the run uses), and a run that
// comes out of its wait sees the end and stops.
TEST_F(Sincronizacao, FimDoProgramaEsperaARodadaComLimite) {
    std::atomic<bool> dentro{false}, soltar{false};
    TSincronizacaoNegocio::TPassosExternos passos;
    passos.executarLimpeza = [&](TBDConexao&) {
        dentro = true;
        while (!soltar)
            QThread::msleep(10);
    };
    const auto anteriores = TSincronizacaoNegocio::DefinirPassosExternos(passos);
    QPointer<TThrdSincArquivos> thread = new TThrdSincArquivos(true, TTipoSinc::tsAutomatica, &janela);
    thread->start();
    ASSERT_TRUE(Esperar([&] { return bool(dentro); }));
    EXPECT_FALSE(TThrdSincArquivos::EncerrarTodas(300));
    soltar = true;
    EXPECT_TRUE(TThrdSincArquivos::EncerrarTodas(60000));
    EXPECT_TRUE(Esperar([&] { return janela.terminou && !thread; }));
    ConferirFim(janela.chamadas);
    TSincronizacaoNegocio::DefinirPassosExternos(anteriores);
}

// A file cut by the network in one run is resumed by the next, the reconciliation of the folders
// between them included: only the rest crosses the network, and no piece stays.
TEST_F(Sincronizacao, CorteNumaRodadaRetomadoNaSeguinte) {
    TPassosManutencao manutencao;
    const QJsonArray musicas = t.Coletanea(1, 20.0);
    const qint64 tamanho = t.Blob(musicas[0].toObject()).size();
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "corte"}, {"bytes", tamanho / 2}, {"vezes", 1}});
    TMarcaLog marca;
    ConferirFim(Rodar(janela, true));
    const QString arquivo = t.CaminhoMusica(musicas[0].toObject());
    EXPECT_FALSE(QFileInfo::exists(arquivo));
    const QDir pedacos(QFileInfo(arquivo).absolutePath() + QLatin1Char('/') +
                       TObjBaixarMp3::constPastaTemporaria);
    const QFileInfoList antes = pedacos.entryInfoList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(antes.size(), 1) << marca.Mensagens().filter("Baixar").join('\n').toStdString();
    const qint64 pedaco = antes[0].size();
    EXPECT_GT(pedaco, 0);

    t.Servico().Trafego(true);
    ConferirFim(Rodar(janela));
    ConferirArquivos(musicas, {});
    EXPECT_EQ(t.Servico().Trafego().Bytes(QStringLiteral("/blob/")), tamanho - pedaco);
    EXPECT_FALSE(pedacos.exists());
    EXPECT_EQ(Valor(t.BD(), "select sum(qt_tentantivas) from tb_download_sinc"), 0);
}

// A failing music list ends the run before any download and keeps the music counter; the next
// run starts over and brings the music.
TEST_F(Sincronizacao, FalhaNaListaDeMusicasGuardaOContadorEAProximaRecupera) {
    const QJsonArray musicas = t.Coletanea(2);
    t.Servico().Falha(
        {{"padrao", "v1/ms/sincronizacao/lista"}, {"tipo", "status"}, {"status", 500}, {"vezes", 1}});
    TMarcaLog marca;
    const QStringList c = Rodar(janela, true);
    ConferirFim(c);
    EXPECT_FALSE(c.contains("IniciarDownload")) << c.join(' ').toStdString();
    EXPECT_TRUE(marca.Tem("ERRO => TThrdSincArquivos.Execute => FIM"));
    EXPECT_EQ(Valor(t.BD(), "select coalesce(max(cd_musica_sinc), 0) from tb_sincronizacao"), 0);
    EXPECT_FALSE(QFileInfo::exists(t.CaminhoMusica(musicas[0].toObject())));

    ConferirFim(Rodar(janela));
    EXPECT_GT(Valor(t.BD(), "select max(cd_musica_sinc) from tb_sincronizacao"), 0);
    ConferirArquivos(musicas, {});
}

// Asked to end during a slow transfer, the run aborts it at once, closes the download bar and
// ends; the half file is not kept.
TEST_F(Sincronizacao, CancelarDuranteODownloadTerminaLogo) {
    const QJsonArray musicas = t.Coletanea(1, 3.0);
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "lento"}, {"bytesPorSegundo", 2000}});
    janela.chamadas.clear();
    QPointer<TThrdSincArquivos> thread = new TThrdSincArquivos(true, TTipoSinc::tsAutomatica, &janela);
    thread->start();
    ASSERT_TRUE(Esperar([&] { return janela.chamadas.contains("AtualizarDownload"); }))
        << janela.chamadas.join(' ').toStdString();
    EXPECT_TRUE(thread->ExecutandoSincronizacao());
    thread->requestInterruption();
    // What the window waits at most when it closes.
    EXPECT_TRUE(thread->wait(QDeadlineTimer(qint64(constSegundosEsperarThread * 1000))));
    EXPECT_FALSE(thread->ExecutandoSincronizacao());
    ASSERT_TRUE(Esperar([&] { return janela.terminou && !thread; }));
    ConferirFim(janela.chamadas);
    EXPECT_GT(janela.chamadas.indexOf("FinalizarDownload"), janela.chamadas.indexOf("AtualizarDownload"));
    EXPECT_FALSE(QFileInfo::exists(t.CaminhoMusica(musicas[0].toObject())));
}

// The schedules and associations changed here go up before the run pulls the service's: a schedule
// deleted here does not come back, an association chosen here is not undone. A send the service
// refuses (or never answers) ends nothing: the rest of the run goes on, the changes stay here and
// marked, and the next run sends them.
TEST_F(Sincronizacao, MudancasLocaisSobemAntesDaPuxada) {
    const QJsonArray musicas = t.Coletanea(2);
    const int coletanea = musicas[0].toObject().value("cdColetanea").toInt();
    const auto nomes = [](const QJsonArray& lista) {
        QStringList r;
        for (const QJsonValue& v : lista)
            r << QString::number(v["cdAgendamento"].toInt()) + " " + v["nmAgendamento"].toString();
        r.sort();
        return r.join(", ");
    };
    const auto servico = [&] { return nomes(t.api.Relatorio()["agendamentosMusica"].toArray()); };
    const auto local = [&] {
        return nomes(QJsonDocument::fromJson(TObjAgendSinc::GerarLista(t.BD())).array());
    };
    const auto associacaoNoServico = [&] {
        const QJsonArray a = t.api.Relatorio()["associacoes"].toArray();
        return a.isEmpty() ? -1 : a[0]["qt_musicas"].toInt();
    };
    t.Servico().Admin(
        "criar-agendamento-musica",
        {{"cdPlayer", t.Player()},
         {"nome", "Manhã"},
         {"dias",
          QJsonArray{QJsonObject{{"cdDiaSemana", 1}, {"hrInicio", "08:00:00"}, {"hrFinal", "12:00:00"}}}}});
    ConferirFim(Rodar(janela, true));
    ASSERT_EQ(local(), servico());
    ASSERT_TRUE(local().contains("Manhã"));

    const struct {
        const char* nome;
        QJsonObject falha;  // of the two sends; none: they go through
        bool servicoRecebe; // the service took them, the answer was lost
    } casos[] = {
        {"aceito", {}, true},
        {"400",
         {{"tipo", "status"}, {"status", 400}, {"corpo", QJsonObject{{"message", "Recusado"}}}},
         false},
        {"500", {{"tipo", "status"}, {"status", 500}}, false},
        {"conexão cortada", {{"tipo", "corte"}, {"bytes", 0}}, true},
    };
    int musicasAssociadas = 2;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Here: the last non-default schedule deleted, one more song chosen less. At the service
        // meanwhile: a new schedule of its own (its counter moves).
        const auto ultimo = TObjAgendamentoGeren::ObterTodos(true, t.BD()).rbegin()->second->codAgendamento;
        ASSERT_GT(ultimo, 1);
        TObjAgendamentoGeren::Apagar(ultimo, false, t.BD());
        TObjAgendSinc::MarcarPrecisaSincronizar(t.BD());
        TObjAgendMusica novo(0, QStringLiteral("Aqui %1").arg(c.nome), false, true,
                             std::make_unique<TListaAgendMusicaDia>(),
                             std::make_unique<TObjAgendMusicaColetanea>(0, std::vector<int>{coletanea}));
        TObjAgendamentoGeren::Inserir(novo, false, t.BD());
        musicasAssociadas = musicasAssociadas == 1 ? 2 : 1;
        TObjPlayerColetaneas().AtualizarAssociacao(coletanea, musicasAssociadas, -1, t.BD());
        t.Servico().Admin("criar-agendamento-musica", {{"cdPlayer", t.Player()},
                                                       {"nome", QStringLiteral("Serviço %1").arg(c.nome)},
                                                       {"dias", QJsonArray{}}});
        const QString aqui = local();
        if (!c.falha.isEmpty()) {
            for (const char* padrao : {"player-agendamento/false", "auto-vinculo"}) {
                QJsonObject regra = c.falha;
                regra.insert("padrao", padrao);
                regra.insert("vezes", 1);
                t.Servico().Falha(regra);
            }
        }
        TMarcaLog marca;
        ConferirFim(Rodar(janela));
        EXPECT_TRUE(marca.Tem("Fim do TSincronizacaoNegocio.Sincronizar"));
        if (!c.falha.isEmpty()) {
            // Nothing lost here, still marked; the service's own list waits.
            EXPECT_TRUE(
                marca.Tem("ERRO => TSincronizacaoNegocio.Sincronizar => TObjAgendSinc.EnviarAgendamento"));
            EXPECT_TRUE(marca.Tem(
                "ERRO => TSincronizacaoNegocio.Sincronizar => TObjPlayerColetaneas.RegistrarAutoVinculo"));
            EXPECT_EQ(local(), aqui);
            if (!c.servicoRecebe) {
                EXPECT_TRUE(TObjAgendSinc::PrecisaSincronizar(t.BD()));
                EXPECT_NE(servico(), aqui);
                EXPECT_NE(associacaoNoServico(), musicasAssociadas);
            }
            ConferirFim(Rodar(janela));
        }
        EXPECT_EQ(local(), aqui);
        EXPECT_EQ(servico(), aqui);
        EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(t.BD()));
        EXPECT_EQ(associacaoNoServico(), musicasAssociadas);
        EXPECT_FALSE(objPlayerSincCompartilhada().PrecisaAtualizarAssociacaoPlayerColetaneaLocal(t.BD()));
        t.Servico().LimparFalhas();
    }
}

// A step after the catalogue that raises, or that the program left empty, is one line in the
// log: the later steps still run, and so do the downloads.
TEST_F(Sincronizacao, PassoDepoisDoCatalogoQueFalhaNaoImpedeOsDownloads) {
    const struct {
        const char* passo;
        bool vazio;
    } casos[] = {{"objSincronizarArqMusicas", false},    {"objSincronizarArqSpots", false},
                 {"TObjLimpeza.ExecutarLimpeza", false}, {"objAtualizacao.ValidarAtualizacao", false},
                 {"TThrdLimparAtividade", false},        {"TObjLimpeza.ExecutarLimpeza", true}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.passo) + (caso.vazio ? " vazio" : ""));
        QStringList chamados;
        const auto passo = [&](const char* nome) {
            chamados << nome;
            if (QByteArray(nome) == caso.passo)
                throw std::runtime_error("falha de teste");
        };
        TSincronizacaoNegocio::TPassosExternos passos;
        passos.sincronizarArquivosMusicas = [&](TBDConexao&) { passo("objSincronizarArqMusicas"); };
        passos.sincronizarArquivosSpots = [&](TBDConexao&) { passo("objSincronizarArqSpots"); };
        passos.executarLimpeza = [&](TBDConexao&) { passo("TObjLimpeza.ExecutarLimpeza"); };
        passos.validarAtualizacao = [&](TBDConexao&) { passo("objAtualizacao.ValidarAtualizacao"); };
        passos.limparAtividades = [&](int) { passo("TThrdLimparAtividade"); };
        if (caso.vazio)
            passos.executarLimpeza = nullptr;
        const auto anteriores = TSincronizacaoNegocio::DefinirPassosExternos(passos);
        const QJsonArray musicas = t.Coletanea(1);

        TMarcaLog marca;
        const QStringList c = Rodar(janela);
        TSincronizacaoNegocio::DefinirPassosExternos(anteriores);

        ConferirFim(c);
        EXPECT_TRUE(c.contains("IniciarDownload")) << c.join(' ').toStdString();
        ConferirArquivos(musicas, {});
        // An empty step is said by its slot's name; a failing one by the step's.
        const QStringList linhas =
            caso.vazio
                ? marca.Com(QStringLiteral("TSincronizacaoNegocio.Sincronizar => passo não instalado => "
                                           "executarLimpeza"))
                : marca.Com(QStringLiteral("ERRO => TSincronizacaoNegocio.Sincronizar => ") + caso.passo);
        ASSERT_EQ(linhas.size(), 1) << marca.Mensagens().join('\n').toStdString();
        if (!caso.vazio) {
            EXPECT_TRUE(linhas[0].endsWith("falha de teste")) << linhas[0].toStdString();
        }
        EXPECT_FALSE(marca.Tem("ERRO => TThrdSincArquivos.Execute => FIM"));
        EXPECT_TRUE(marca.Tem("Fim do TSincronizacaoNegocio.Sincronizar"));
        EXPECT_EQ(chamados.size(), caso.vazio ? 4 : 5) << chamados.join(' ').toStdString();
    }
}

// The local associations refused by the service (sent again by every run until accepted) no
// longer hold back the downloads.
TEST_F(Sincronizacao, AssociacaoRecusadaNaoImpedeOsDownloads) {
    TPassosManutencao manutencao; // the missing file is queued by the reconciliation
    const QJsonArray musicas = t.Coletanea(2);
    ConferirFim(Rodar(janela, true));
    QFile::remove(t.CaminhoMusica(musicas[0].toObject()));
    t.BD().ExecutarSql(TFDQuery("update tb_player_coletanea set qt_musicas_local = qt_musicas_local + 1"));
    t.Servico().Falha({{"padrao", "auto-vinculo"}, {"tipo", "status"}, {"status", 400}});

    TMarcaLog marca;
    ConferirFim(Rodar(janela));
    EXPECT_EQ(
        marca.Com("ERRO => TSincronizacaoNegocio.Sincronizar => TObjPlayerColetaneas.RegistrarAutoVinculo")
            .size(),
        1)
        << marca.Mensagens().join('\n').toStdString();
    ConferirArquivos(musicas, {});
}

// A bad answer at any step: that step fails, the run ends cleanly with the window unlocked, and
// once the service behaves the next run brings everything.
TEST(SincronizacaoRespostasRuins, CadaPassoComCadaRespostaRuim) {
    const QByteArray grande(10 * 1024 * 1024, '[');
    const struct {
        const char* nome;
        QJsonObject falha;
    } falhas[] = {
        {"lixo", {{"tipo", "status"}, {"status", 200}, {"corpoTexto", "<html>não é json"}}},
        {"10 MB", {{"tipo", "status"}, {"status", 200}, {"corpoTexto", QString::fromLatin1(grande)}}},
        {"conexão cortada", {{"tipo", "corte"}, {"bytes", 7}}},
        {"demora", {{"tipo", "atraso"}, {"atrasoMs", 6000}}},
    };
    const char* passos[] = {"registrar-alive-sinc",        "v1/cl/player/sincronizacao",
                            "v1/ms/coletanea/sincronizar", "v1/ms/sincronizacao/lista",
                            "v1/ms/player-agendamento",    "v1/sp/sincronizacao/lista",
                            "v1/ms/musica/tocado",         "sas/download"};
    for (const auto& f : falhas)
        for (const char* passo : passos) {
            SCOPED_TRACE(std::string(passo) + " / " + f.nome);
            TSincTeste t;
            Entrar(t);
            const QJsonArray musicas = t.Coletanea(1);
            const QJsonArray spots = t.Spots(1);
            // A play counted before the run: its report is one of the steps.
            const int musica = musicas[0].toObject().value("cdMusica").toInt();
            const int coletanea = musicas[0].toObject().value("cdColetanea").toInt();
            TCatalogoMusicaTeste(t.BD(), t.Player()).Musica(musica, {coletanea}, false);
            TObjMusica::IncrementarTocada(musica, coletanea, t.BD());
            QJsonObject regra = f.falha;
            regra.insert("padrao", passo);
            regra.insert("vezes", 1);
            t.Servico().Falha(regra);
            TJanelaFalsa janela;
            {
                // Short only for the faulty run (a delayed answer ends it soon); the clean run has the
                // usual ones, as a slow machine (a sanitizer build) needs them.
                TTemposCurl tempos(2000, 2500);
                ConferirFim(Rodar(janela, true));
            }

            t.Servico().LimparFalhas();
            ConferirFim(Rodar(janela));
            for (const QJsonValue& m : musicas)
                EXPECT_TRUE(QFileInfo::exists(t.CaminhoMusica(m.toObject())));
            for (const QJsonValue& s : spots)
                EXPECT_TRUE(QFileInfo::exists(t.CaminhoSpot(s.toObject())));
            // The play reaches the service once: a 200 that is not the service's answer delivered
            // nothing, and the next run sends it.
            EXPECT_EQ(t.api.Relatorio().value("musicasTocadas").toArray().size(), 1);
            EXPECT_EQ(Valor(t.BD(), "select sum(qt_tocada) from tb_musica_coletanea"), 0);
        }
}

// The play reports on their own: batches of at most 50, the counters lowered by what was sent.
class Tocadas : public ::testing::Test {
protected:
    Tocadas() : musicas(t.BD(), t.Player()), spots(t.BD(), t.Player()) {}

    // 60 tracks in two compilations (120 memberships), each with plays; 60 spots with plays.
    void Preencher() {
        musicas.Coletanea(10);
        musicas.Coletanea(20);
        for (int m = 1; m <= 60; ++m)
            musicas.Musica(m, {10, 20});
        t.BD().ExecutarSql(TFDQuery("update tb_musica_coletanea set qt_tocada = cd_musica % 4 + 1"));
        spots.InserirAgendamento({.codigo = 5});
        spots.InserirGrupo(5, 5, 5);
        for (int s = 1; s <= 60; ++s)
            spots.InserirSpot(100 + s, 5);
        t.BD().ExecutarSql(TFDQuery("update tb_spot set qt_tocada = 2"));
    }
    QMap<QPair<int, int>, int> TocadasNoServico() {
        QMap<QPair<int, int>, int> r;
        for (const QJsonValue& v : t.api.Relatorio().value("musicasTocadas").toArray())
            r[{v.toObject().value("cd_musica").toInt(), v.toObject().value("cd_coletanea").toInt()}] =
                v.toObject().value("qt_tocada").toInt();
        return r;
    }

    TSincTeste t;
    TCatalogoMusicaTeste musicas;
    TCatalogoSpotTeste spots;
};

TEST_F(Tocadas, LotesDeCinquentaEContadoresZerados) {
    // Nothing played: no request at all.
    TMarcaLog marca;
    EXPECT_EQ(TObjTocadosSinc::SincronizarMusicasTocadas(t.BD()), 0);
    EXPECT_EQ(TObjTocadosSinc::SincronizarSpotsTocados(t.BD()), 0);
    EXPECT_TRUE(TocadasNoServico().isEmpty());

    Preencher();
    EXPECT_EQ(TObjTocadosSinc::SincronizarMusicasTocadas(t.BD()), 3); // 50, 50, 20
    EXPECT_EQ(TObjTocadosSinc::SincronizarSpotsTocados(t.BD()), 2);   // 50, 10
    const auto servico = TocadasNoServico();
    ASSERT_EQ(servico.size(), 120);
    for (int m = 1; m <= 60; ++m)
        for (int c : {10, 20}) // the same music in two compilations: two rows
            EXPECT_EQ(servico.value({m, c}), m % 4 + 1) << m << " " << c;
    int spotsNoServico = 0;
    for (const QJsonValue& v : t.api.Relatorio().value("spotsTocados").toArray())
        spotsNoServico += v.toObject().value("qt_tocado").toInt();
    EXPECT_EQ(spotsNoServico, 120);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica_coletanea where qt_tocada <> 0"), 0);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_spot where qt_tocada <> 0"), 0);
    // The batch tables hold the keys of the last batch sent.
    EXPECT_EQ(t.Contar("tb_lote_musica_tocada"), 20);
    EXPECT_EQ(t.Contar("tb_lote_spot_tocado"), 10);
}

TEST_F(Tocadas, PedidoRecusadoGuardaAsContagens) {
    Preencher();
    t.Servico().Falha({{"padrao", "musica/tocado"}, {"tipo", "status"}, {"status", 500}, {"pular", 1}});
    EXPECT_THROW(TObjTocadosSinc::SincronizarMusicasTocadas(t.BD()), std::exception);
    // The accepted first batch is lowered, the refused second one is kept whole.
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica_coletanea where qt_tocada > 0"), 70);
    EXPECT_EQ(
        Valor(t.BD(), "select sum(qt_tocada) from tb_musica_coletanea"),
        Valor(t.BD(), "select sum(cd_musica % 4 + 1) from tb_musica_coletanea") - [&] {
            int s = 0;
            for (int v : TocadasNoServico())
                s += v;
            return s;
        }());
}

// A 200 that is not the service's answer (a captive portal's page, JSON cut short, 50 MB) delivers
// nothing: no play subtracted, no activity marked sent; the next clean send delivers each once.
TEST(EnviosComRespostaQueNaoEDoServico, NadaDescontadoETudoEntregueUmaVezDepois) {
    const struct {
        const char* nome;
        QByteArray corpo;
    } respostas[] = {
        {"página de um portal", "<html><body><form action=\"/login\">Entre na rede</form></body></html>"},
        {"JSON cortado", "{\"sucesso\":tr"},
        {"50 MB", QByteArray(50 * 1024 * 1024, ' ') + "{}"},
    };
    for (const auto& r : respostas) {
        SCOPED_TRACE(r.nome);
        TSincTeste t;
        TCatalogoMusicaTeste musicas(t.BD(), t.Player());
        musicas.Coletanea(10);
        musicas.Musica(1, {10});
        musicas.Musica(2, {10});
        t.BD().ExecutarSql(TFDQuery("update tb_musica_coletanea set qt_tocada = cd_musica + 2"));
        TCatalogoSpotTeste spots(t.BD(), t.Player());
        spots.InserirAgendamento({.codigo = 5});
        spots.InserirGrupo(5, 5, 5);
        spots.InserirSpot(101, 5);
        t.BD().ExecutarSql(TFDQuery("update tb_spot set qt_tocada = 2"));
        for (int i = 0; i < 3; ++i)
            TObjAtividade(t.Player(), TTipoAtividade::taMusicaTocada, {10, 1}).RegistrarBD(t.BD());
        for (const char* padrao : {"musica/tocado", "spot/tocado", "atividade/varios"})
            t.Servico().Falha({{"padrao", padrao},
                               {"tipo", "status"},
                               {"status", 200},
                               {"corpoTexto", QString::fromLatin1(r.corpo)},
                               {"vezes", 1}});

        EXPECT_THROW(TObjTocadosSinc::SincronizarMusicasTocadas(t.BD()), ERESTException);
        EXPECT_THROW(TObjTocadosSinc::SincronizarSpotsTocados(t.BD()), ERESTException);
        EXPECT_THROW(TObjAtividadeSync::EnviarAtividadesLote(t.Player(), t.BD()), ERESTException);
        EXPECT_EQ(Valor(t.BD(), "select sum(qt_tocada) from tb_musica_coletanea"), 3 + 4);
        EXPECT_EQ(Valor(t.BD(), "select sum(qt_tocada) from tb_spot"), 2);
        EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_atividade where id_sincronizado = 0"), 3);

        TObjTocadosSinc::SincronizarMusicasTocadas(t.BD());
        TObjTocadosSinc::SincronizarSpotsTocados(t.BD());
        TObjAtividadeSync::EnviarAtividadesLote(t.Player(), t.BD());
        const QJsonObject relatorio = t.api.Relatorio();
        QMap<int, int> tocadas;
        for (const QJsonValue& v : relatorio.value("musicasTocadas").toArray())
            tocadas[v.toObject().value("cd_musica").toInt()] += v.toObject().value("qt_tocada").toInt();
        EXPECT_EQ(tocadas, (QMap<int, int>{{1, 3}, {2, 4}}));
        int spotsTocados = 0;
        for (const QJsonValue& v : relatorio.value("spotsTocados").toArray())
            spotsTocados += v.toObject().value("qt_tocado").toInt();
        EXPECT_EQ(spotsTocados, 2);
        EXPECT_EQ(relatorio.value("atividades").toArray().size(), 3);
        EXPECT_EQ(Valor(t.BD(), "select sum(qt_tocada) from tb_musica_coletanea"), 0);
        EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_atividade where id_sincronizado = 0"), 0);
    }
}

// Plays counted by the play tick while a batch is on its way are kept for the next report, and
// plays that keep coming do not keep the send going forever.
TEST_F(Tocadas, TocadasDuranteOEnvioNaoSePerdemEOEnvioTemFim) {
    musicas.Coletanea(10);
    for (int m = 1; m <= 400; ++m)
        musicas.Musica(m, {10});
    t.BD().ExecutarSql(TFDQuery("update tb_musica_coletanea set qt_tocada = 1 where cd_musica <= 30"));
    // The play tick's own connection; it writes during every request (the transfer's progress
    // calls come while the request is out), one play more for a track of the batch and a new
    // track with a play.
    auto outra = t.api.Banco().NovaConexao();
    int proxima = 31, pedidos = 0;
    QString pedidoAtual;
    TCancelamentoRest durante([&] {
        // Once per request: the batch's first music tells them apart.
        const QString pedido =
            QString::number(Valor(t.BD(), "select coalesce(max(cd_lote), 0) from tb_lote_musica_tocada"));
        if (pedido != pedidoAtual) {
            pedidoAtual = pedido;
            ++pedidos;
            TObjMusica::IncrementarTocada(1, 10, *outra);
            for (int i = 0; i < 60; ++i)
                TObjMusica::IncrementarTocada(proxima++, 10, *outra);
        }
        return false;
    });
    t.Servico().Falha({{"padrao", "musica/tocado"}, {"tipo", "atraso"}, {"atrasoMs", 300}});
    TMarcaLog marca;
    const int lotes = TObjTocadosSinc::SincronizarMusicasTocadas(t.BD());
    // 30 rows at the start: one batch and one more for what came meanwhile, then it stops.
    EXPECT_EQ(lotes, 2);
    EXPECT_TRUE(marca.Tem("TObjTocadosSinc.SincronizarMusicasTocadas => limite de lotes atingido"));
    const auto servico = TocadasNoServico();
    int enviadas = 0;
    for (int v : servico)
        enviadas += v;
    const int restantes = Valor(t.BD(), "select sum(qt_tocada) from tb_musica_coletanea");
    // Every play is either at the service or still counted here.
    EXPECT_EQ(enviadas + restantes, 30 + pedidos * 61);
    EXPECT_EQ(servico.value({1, 10}) +
                  Valor(t.BD(), "select qt_tocada from tb_musica_coletanea where cd_musica = 1"),
              1 + pedidos);
}

} // namespace
