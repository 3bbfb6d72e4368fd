/*
 * Launches the built player as a child process with its own folder (AMBIQA_PASTA), the offscreen
 * platform and a chosen SDL audio driver. It judges each run by the log files it writes, its exit
 * code and its standard error. The fixture writes an ini with an unreachable service before each
 * test. Rodar polls the child until it exits, a timeout passes or a wanted log line appears.
 * Mensagens turns the log files into bare messages. Other tests cover the single-instance request,
 * login from environment variables, clean-up rounds, key derivation within this process, debug
 * arguments and the crash report written through death tests.
 */
#include <algorithm>
#include <csignal>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "AmbienteTeste.h"
#include "BancoTeste.h"
#include "ApiTeste.h"
#include "Constantes.h"
#include "ProcessoFilho.h"
#include "ServicoTeste.h"
#include "TChaveBD.h"
#include "TInicializacao.h"
#include "TInstanciaUnica.h"
#include "TRelatorioFalha.h"
#include "TfrmQBPlayer.h"

namespace {

// AMBIQA_BIN_DIR comes from the build; the tests run the binary it built.
const QString programa = QStringLiteral(AMBIQA_BIN_DIR "/ambiqa");
// Appended to every ini written below, so no run can reach a service unless the test replaces the
// address.
const QByteArray constSemServico = "CaminhoAPI=http://127.0.0.1:9/api/\r\n";

// codigo stays -1 until the exit code is read; terminou is false when Rodar had to stop the child.
struct Execucao {
    int codigo = -1;
    bool terminou = false;
    QString erroPadrao;
};

class Inicializacao : public ::testing::Test {
protected:
    void SetUp() override {
        // A service address where nothing answers: the login window finds no network.
        TPastaPrograma::EscreverArquivo(pasta.Arquivo("ambiqa.ini"),
                                        "[Parametros]\r\nLogArquivo=1\r\n" + constSemServico);
    }

    // Runs the player until it ends, or until its log holds ateLinha (then it is stopped).
    Execucao Rodar(const QStringList& argumentos, const QString& driverAudio = QStringLiteral("dummy"),
                   const QString& ateLinha = QString(), const QList<QPair<QString, QString>>& ambiente = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("AMBIQA_PASTA", pasta.Caminho());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SDL_AUDIODRIVER", driverAudio);
        for (const auto& [nome, valor] : ambiente)
            env.insert(nome, valor);
        p.setProcessEnvironment(env);
        p.start(programa, argumentos);
        Execucao r;
        QDeadlineTimer prazo(60000);
        // waitForFinished(100) both waits and sets terminou. Each 100 ms the whole log is read
        // again, and the loop gives up after 60 s.
        while (!(r.terminou = p.waitForFinished(100)) && !prazo.hasExpired())
            if (!ateLinha.isEmpty() && Mensagens().contains(ateLinha))
                break;
        // Reached on a timeout or on the wanted line. Either way the child is killed and reaped,
        // with up to 10 s, so its stderr can be read in full.
        if (!r.terminou) {
            p.kill();
            p.waitForFinished(10000);
        }
        r.codigo = p.exitCode();
        r.erroPadrao = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Messages of the log, without code and time.
    QStringList Mensagens() {
        QStringList r;
        // Messages from every file matching log*.txt are joined into one list.
        for (const QFileInfo& f : QDir(pasta.Caminho() + "Log").entryInfoList({"log*.txt"}, QDir::Files)) {
            const QString texto = QString::fromUtf8(TPastaPrograma::LerArquivo(f.absoluteFilePath()));
            for (const QString& linha : texto.split("\r\n", Qt::SkipEmptyParts)) {
                // "<code> => <level>dd/mm/yyyy hh:mm:ss.zzz => message"
                const qsizetype hora = linha.indexOf(QRegularExpression(R"(\d\d/\d\d/\d{4} )"));
                if (hora >= 0)
                    r << linha.mid(hora + 23 + 4);
                else if (!r.isEmpty())
                    r.last() += "\r\n" + linha; // a message that holds CR LF itself
            }
        }
        return r;
    }

    // gtest builds a new fixture for each test, so each starts from a folder with no Log
    // subfolder.
    TPastaPrograma pasta;
};

TEST_F(Inicializacao, SequenciaDeLinhasECriaPastaDeLog) {
    // The Log folder must be absent first, so the run proves it creates it.
    ASSERT_FALSE(QDir(pasta.Caminho() + "Log").exists());
    // A fresh folder without network: the login window waits, with its page disabled.
    const Execucao r = Rodar({}, QStringLiteral("dummy"), QStringLiteral("Inicializando frmLogin.ShowModal"));
    // Not finished means the child was still waiting at the login line when it was stopped.
    EXPECT_FALSE(r.terminou);
    EXPECT_TRUE(QDir(pasta.Caminho() + "Log").exists());
    const QStringList m = Mensagens();
    // Only the first five messages are compared, in this exact order.
    EXPECT_EQ(m.mid(0, 5), (QStringList{"Ativação do EurekaLog [Status;-1;]", "Inicialização Bass.dll",
                                        "Bass.dll inicializada", "Gerenciador de banco de dados inicializado",
                                        "Inicializando frmLogin.ShowModal"}));
    EXPECT_FALSE(m.contains("Inicializando frmQBPlayer"));
}

TEST_F(Inicializacao, EurekaLogDesligadoAparecesComoZero) {
    TPastaPrograma::EscreverArquivo(pasta.Arquivo("ambiqa.ini"),
                                    "[Parametros]\r\nLogArquivo=1\r\nAtivarEurekaLog=0\r\n" +
                                        constSemServico);
    Rodar({}, QStringLiteral("dummy"), QStringLiteral("Inicializando frmLogin.ShowModal"));
    ASSERT_FALSE(Mensagens().isEmpty());
    // The status field that reads -1 by default reads 0 once AtivarEurekaLog=0 is set.
    EXPECT_EQ(Mensagens().first(), "Ativação do EurekaLog [Status;0;]");
}

TEST_F(Inicializacao, SemDispositivoDeAudioLogaOErroESaiComZero) {
    // Real drivers pointed at devices that no machine has, whatever sound card this one has.
    struct Caso {
        const char* driver;
        QList<QPair<QString, QString>> ambiente;
    };
    const QString inexistente = pasta.Caminho() + "nao-existe/";
    // Each driver is real but points at a device that does not exist.
    const Caso casos[] = {
        {"disk", {{"SDL_DISKAUDIOFILE", inexistente + "mistura.raw"}}},
        {"dsp", {{"AUDIODEV", inexistente + "dsp"}}},
        {"alsa", {{"AUDIODEV", "ambiqa_nenhum_dispositivo"}}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.driver);
        // The log is removed before each case, so Mensagens sees only this run.
        QDir(pasta.Caminho() + "Log").removeRecursively();
        const Execucao r = Rodar({}, QString::fromLatin1(c.driver), QString(), c.ambiente);
        ASSERT_TRUE(r.terminou);
        EXPECT_EQ(r.codigo, 0);
        const QStringList m = Mensagens();
        // Start-up stops right after the audio error, with exit code 0, having logged exactly
        // three messages.
        ASSERT_EQ(m.size(), 3) << m.join("|").toStdString();
        EXPECT_TRUE(m[2].startsWith("Erro inicializando Audio\r\n(Código de Erro: ")) << m[2].toStdString();
        EXPECT_TRUE(m[2].endsWith(")"));
        EXPECT_TRUE(r.erroPadrao.contains("Erro inicializando Audio")) << r.erroPadrao.toStdString();
    }
}

TEST_F(Inicializacao, SegundaCopiaPedeParaMostrarESaiSemLog) {
    // This process plays the running copy: it holds the lock and listens.
    QLockFile trava(TInstanciaUnica::ArquivoTrava());
    // The test takes the lock and the server name itself, as a running copy would. removeServer
    // clears a stale name left by an earlier run so listen can succeed.
    ASSERT_TRUE(trava.tryLock(0));
    QLocalServer servidor;
    QLocalServer::removeServer(TInstanciaUnica::NomeServidor());
    ASSERT_TRUE(servidor.listen(TInstanciaUnica::NomeServidor()));
    QByteArray recebido;
    QObject::connect(&servidor, &QLocalServer::newConnection, [&] {
        QLocalSocket* s = servidor.nextPendingConnection();
        // Data is accumulated over every readyRead, since the request may arrive in pieces.
        QObject::connect(s, &QLocalSocket::readyRead, [&, s] { recebido += s->readAll(); });
    });

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBIQA_PASTA", pasta.Caminho());
    p.setProcessEnvironment(env);
    p.start(programa, {});
    QDeadlineTimer prazo(30000);
    // Events must be pumped while the child runs, or newConnection would never be delivered.
    while (p.state() != QProcess::NotRunning && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The request is in the socket by now; delivering it takes the event loop, however busy the machine.
    QDeadlineTimer prazoPedido(30000);
    while (recebido.size() < TInstanciaUnica::constPedidoMostrar.size() && !prazoPedido.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(p.state(), QProcess::NotRunning);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(recebido, TInstanciaUnica::constPedidoMostrar);
    // The second copy quits before it creates any log.
    EXPECT_FALSE(QDir(pasta.Caminho() + "Log").exists());
}

// A fresh site installed unattended: the login comes from the environment; then a start without
// the service plays off line from the stored session, without a message.
TEST_F(Inicializacao, LoginPelasVariaveisEDepoisPartidaOffLine) {
    TServicoTeste servico;
    const auto player = servico.CriarPlayer();
    TPastaPrograma::EscreverArquivo(
        pasta.Arquivo("ambiqa.ini"),
        ("[Parametros]\r\nLogArquivo=1\r\nCaminhoAPI=" + servico.UrlApi() + "\r\n").toUtf8());
    const QString janela = QStringLiteral("Inicializando Form com Player => %1 => %2")
                               .arg(player.cdPlayer)
                               .arg(player.cdUsuario);
    const QList<QPair<QString, QString>> variaveis{{QStringLiteral("AMBIQA_USUARIO"), player.login},
                                                   {QStringLiteral("AMBIQA_SENHA"), player.senha}};
    // The player row that the window reads turns file logging off: the first run is seen up to the
    // main window's creation.
    Execucao r = Rodar({}, QStringLiteral("dummy"), QStringLiteral("Inicializando frmQBPlayer"), variaveis);
    EXPECT_FALSE(r.terminou);
    QStringList m = Mensagens();
    EXPECT_TRUE(m.contains("TfrmLogin.LoginAutomatico => " + player.login)) << m.join('\n').toStdString();
    EXPECT_TRUE(m.contains("frmLogin.ShowModal inicializado"));
    {
        // The encryption state is reset around each opening of the database in this process, both
        // after and before the child uses it.
        TBancoTeste::ReiniciarEstadoCriptografia();
        TBDConexao bd;
        const auto linha =
            bd.ObterMMTable(TFDQuery("select cd_player, cd_usuario, nm_usuario, dc_token_acesso from "
                                     "tb_player where id_ultimo_ativo = 1"));
        ASSERT_EQ(linha->RecordCount(), 1);
        EXPECT_EQ(linha->Valor(0, "cd_player").AsLargeInt(), player.cdPlayer);
        EXPECT_EQ(linha->Valor(0, "cd_usuario").AsLargeInt(), player.cdUsuario);
        EXPECT_EQ(linha->Valor(0, "nm_usuario").AsString(), player.login);
        EXPECT_FALSE(linha->Valor(0, "dc_token_acesso").AsString().isEmpty());
        // Turns file logging back on in the player row, so the second run writes a log.
        bd.ExecutarSql("update tb_player set id_log_arquivo = 1");
    }
    TBancoTeste::ReiniciarEstadoCriptografia();

    // With the service stopped, the second run can only start off line.
    servico.Parar();
    QDir(pasta.Caminho() + "Log").removeRecursively();
    r = Rodar({}, QStringLiteral("dummy"), QStringLiteral("Application.Run"));
    EXPECT_FALSE(r.terminou); // a message window would have held the start before the main window
    m = Mensagens();
    EXPECT_TRUE(m.contains(janela)) << m.join('\n').toStdString();
    EXPECT_TRUE(m.contains("Estamos OFFLINE. Não há sincronização"));
    EXPECT_TRUE(m.contains("Application.Run"));
    // The second run gets no credential variables; the stored session alone opens the window.
    EXPECT_FALSE(m.contains("TfrmLogin.LoginAutomatico => " + player.login));
}

// The program installs the run's reconciliation and clean-up: strays in the player's music and
// spot folders, a backup copy and an old log go with the first run, an old sent activity with
// the next one.
TEST_F(Inicializacao, RodadasDoProgramaReconciliamELimpam) {
    TServicoTeste servico;
    const auto player = servico.CriarPlayer();
    TPastaPrograma::EscreverArquivo(pasta.Arquivo("ambiqa.ini"),
                                    ("[Parametros]\r\nIntervaloSincronizacao=10\r\n"
                                     "CaminhoAPI=" +
                                     servico.UrlApi() + "\r\n")
                                        .toUtf8());
    const QString plr = NomePastaPlayer(int(player.cdPlayer));
    // A stray music file, a stray spot file, a database backup and a log file, all written fresh.
    const QStringList restos{pasta.Arquivo("Musicas/" + plr + "solto.qbf"),
                             pasta.Arquivo("Spots/" + plr + "COL00000001/0000000001.qbf"),
                             pasta.Arquivo("Data/BDLocal20240101120000.backup"),
                             pasta.Arquivo("Log/log20000101.txt")};
    for (const QString& r : restos) {
        QDir().mkpath(QFileInfo(r).absolutePath());
        TPastaPrograma::EscreverArquivo(r, "x");
    }
    QFile log(restos.last());
    ASSERT_TRUE(log.open(QIODevice::ReadWrite));
    // The log is dated 30 days back so it counts as old.
    ASSERT_TRUE(
        log.setFileTime(QDateTime::currentDateTimeUtc().addDays(-30), QFileDevice::FileModificationTime));
    log.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBIQA_PASTA", pasta.Caminho());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    env.insert("AMBIQA_USUARIO", player.login);
    env.insert("AMBIQA_SENHA", player.senha);
    TProcessoFilho processo;
    ASSERT_TRUE(processo.Iniciar(programa, {}, env)) << processo.Erro().toStdString();
    // Polls the condition for up to 90 s while the child runs, reading its output meanwhile. The
    // final check decides, so a child that exits early fails unless the condition already holds.
    const auto esperar = [&](const std::function<bool()>& condicao) {
        QDeadlineTimer prazo(90000);
        while (!condicao() && !prazo.hasExpired() && processo.Rodando())
            processo.LerLinha(100);
        return condicao();
    };
    EXPECT_TRUE(esperar([&] {
        return std::none_of(restos.begin(), restos.end(),
                            [](const QString& r) { return QFileInfo::exists(r); });
    }));

    TBancoTeste::ReiniciarEstadoCriptografia();
    {
        TBDConexao bd;
        // Adds an activity sent 30 days ago; the next run must delete it.
        TFDQuery q(
            "insert into tb_atividade (cd_player, cd_atividade, cd_tipo_atividade, dt_execucao, "
            "id_sincronizado, dt_sincronizacao) values (:p, 999999, 1, datetime('now', '-30 days'), 1, "
            "datetime('now'))");
        bd.ExecutarSql(q.Param("p", player.cdPlayer));
        EXPECT_TRUE(esperar([&] {
            return bd.ObterValor(TFDQuery("select count(*) from tb_atividade where cd_atividade = 999999"))
                       .AsInteger() == 0;
        }));
    }
    TBancoTeste::ReiniciarEstadoCriptografia();
    // The child is asked to end and given 30 s to do so.
    processo.Terminar();
    EXPECT_TRUE(processo.EsperarTerminar(30000));
}

TEST(InicializacaoComSessao, SessaoArmazenadaAbreAJanelaPrincipal) {
    TBancoTeste banco(7);
    // The service's setting wins over the file's once the window reads the player. The service
    // cannot be reached: the stored session (with its token) starts the player off line.
    banco.BD().ExecutarSql(
        "update tb_player set id_log_arquivo = 1, dc_token_acesso = 'a', dc_token_refresh = 'r'");
    // The connection is closed so the child can open the database.
    banco.FecharConexao();
    TPastaPrograma::EscreverArquivo(banco.Pasta() + "ambiqa.ini",
                                    "[Parametros]\r\nLogArquivo=1\r\n" + constSemServico);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBIQA_PASTA", banco.Pasta());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    p.setProcessEnvironment(env);
    p.start(programa, {});
    QString texto;
    QDeadlineTimer prazo(60000);
    // Every 100 ms the whole log is read again, until Application.Run shows, 60 s pass or the
    // child exits.
    while (!texto.contains("Application.Run") && !prazo.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForFinished(100);
        texto.clear();
        for (const QFileInfo& f : QDir(banco.Pasta() + "Log").entryInfoList({"log*.txt"}, QDir::Files))
            texto += QString::fromUtf8(TPastaPrograma::LerArquivo(f.absoluteFilePath()));
    }
    // Still running at that point means the start was not cut short; it is then killed.
    EXPECT_EQ(p.state(), QProcess::Running) << texto.toStdString();
    p.kill();
    p.waitForFinished(10000);
    const qsizetype janela = texto.indexOf("Inicializando frmQBPlayer");
    const qsizetype form = texto.indexOf("Inicializando Form com Player => 7 => 1007");
    const qsizetype run = texto.indexOf("Application.Run");
    // The window is created first, then it reads its player, then the application runs.
    EXPECT_GE(janela, 0);
    EXPECT_GT(form, janela);
    EXPECT_GT(run, form);
}

// The steps of a start from an encrypted database up to the main window (the login window's
// check, off line, then the main window) derive the key once.
TEST(InicializacaoComSessao, UmaDerivacaoDaChaveAteAPrimeiraJanela) {
    TBancoTeste banco(7);
    banco.BD().ExecutarSql("update tb_player set dc_token_acesso = 'a', dc_token_refresh = 'r'");
    banco.FecharConexao();
    // The shared session is released before and after, so no session crosses between tests.
    LiberarSessaoCompartilhada();
    TParametrosTeste parametros(QStringLiteral("http://127.0.0.1:9/api/"));
    // As in a new process: nothing verified, no key known.
    TBancoTeste::ReiniciarEstadoCriptografia();
    // Known keys are forgotten and the derivation count is taken as a baseline. MostrarLogin and
    // the window must then add exactly one derivation, so the window reuses the key derived during
    // login.
    bdsqlite::EsquecerChaves();
    const int antes = bdsqlite::QuantidadeDerivacoes();
    ASSERT_TRUE(TInicializacao::MostrarLogin());
    // The service is unreachable, so the stored tokens leave the session off line with a token.
    EXPECT_EQ(int(objSessaoCompartilhada()->EstadoSessao()), int(TSessaoEnum::ssOffLineComToken));
    {
        TfrmQBPlayer janela;
        janela.show();
        QDeadlineTimer prazo(30000);
        // Events are pumped until the window is actually visible, for up to 30 s.
        while (!janela.isVisible() && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(janela.GerenciadorBD().Criptografado());
        EXPECT_NE(janela.ObjPlayer(), nullptr); // the window read its player
        EXPECT_EQ(bdsqlite::QuantidadeDerivacoes() - antes, 1);
    }
    LiberarSessaoCompartilhada();
}

TEST(ArgumentosDebug, SomenteOTextoExato) {
    // Only the exact "/sonda718", after argument 0, turns debug on. A different case, a missing
    // slash or an extra digit does not, and argument 0 is skipped.
    const std::vector<std::pair<QStringList, bool>> casos = {
        {{"ambiqa"}, false},
        {{"ambiqa", "a", "/sonda718", "b"}, true},
        {{"ambiqa", "/SONDA718"}, false},
        {{"ambiqa", "sonda718"}, false},
        {{"ambiqa", "/sonda7180"}, false},
        {{"/sonda718"}, false}, // the program's own path is not looked at
    };
    for (const auto& [args, debug] : casos)
        EXPECT_EQ(TInicializacao::DebugNosArgumentos(args), debug) << args.join(' ').toStdString();
}

TEST(RelatorioFalha, SinalFatalEscreveORelatorio) {
    TPastaPrograma pasta;
    const QString arquivo = pasta.Arquivo("Ambiqa.mad");
    GTEST_FLAG_SET(death_test_style, "fast"); // the child writes where the parent reads
    // Installing and setting the file inside the death statement means only the child writes the
    // report, which the parent reads afterwards.
    EXPECT_DEATH(
        {
            TRelatorioFalha::Instalar();
            TRelatorioFalha::DefinirArquivo(arquivo);
            std::raise(SIGSEGV);
        },
        "");
    const QString texto = QString::fromUtf8(TPastaPrograma::LerArquivo(arquivo));
    EXPECT_TRUE(texto.contains("SIGSEGV")) << texto.toStdString();
    EXPECT_TRUE(texto.contains("Thread: ")) << texto.toStdString();
    EXPECT_TRUE(texto.contains("Pilha de chamadas:")) << texto.toStdString();
    // The report names the signal, the thread and the call stack, and holds a yyyy-mm-dd hh:mm:ss
    // time.
    EXPECT_TRUE(texto.contains(QRegularExpression(R"(Hora: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(RelatorioFalha, TerminateEscreveAExcecao) {
    TPastaPrograma pasta;
    const QString arquivo = pasta.Arquivo("Ambiqa.mad");
    GTEST_FLAG_SET(death_test_style, "fast"); // the child writes where the parent reads
    EXPECT_DEATH(
        {
            TRelatorioFalha::Instalar();
            TRelatorioFalha::DefinirArquivo(arquivo);
            try {
                throw std::runtime_error("perdida");
            } catch (...) {
                // terminate is called inside the catch, so an exception is still active. The
                // report gives its type and message joined by " => ".
                std::terminate();
            }
        },
        "");
    const QString texto = QString::fromUtf8(TPastaPrograma::LerArquivo(arquivo));
    EXPECT_TRUE(texto.contains("std::runtime_error => perdida")) << texto.toStdString();
}

} // namespace
