// The player without a window, as a process, and `ambiqa --estado` read from another process, as
// a site's administrator (or its service manager) sees them.

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "AmbienteTeste.h"
#include "ColetaneaGerada.h"
#include "PlayerProcesso.h"
#include "ProcessoFilho.h"
#include "ServicoTeste.h"
#include "TExecucaoSemJanela.h"
#include "VariavelTeste.h"

namespace {

const QString programa = QStringLiteral(AMBIQA_BIN_DIR "/ambiqa");

// No display of any kind: the program must find out by itself.
const QStringList constSemTela{QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY="),
                               QStringLiteral("WAYLAND_DISPLAY=")};

QJsonValue Em(const QJsonObject& objeto, const QString& caminho) {
    QJsonValue v = objeto;
    for (const QString& chave : caminho.split('.'))
        v = v.toObject().value(chave);
    return v;
}

struct TEstado {
    int codigo = -1;
    QJsonObject json;
    QByteArray saida;
    qint64 ms = 0;
    std::string Texto() const { return saida.toStdString(); }
};

// `ambiqa --estado` for the folder, as another process; or run through another program (as
// another user: `setpriv ... ambiqa`).
TEstado Estado(const QString& pasta, const QString& executor = programa, const QStringList& antes = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AMBIQA_PASTA"), pasta);
    TEstado r;
    TProcessoFilho p;
    QElapsedTimer relogio;
    relogio.start();
    if (!p.Iniciar(executor, antes + QStringList{QStringLiteral("--estado")}, env))
        return r;
    r.saida = p.LerTudo(30000);
    if (p.EsperarTerminar(30000) && p.SaidaNormal())
        r.codigo = p.Codigo();
    r.ms = relogio.elapsed();
    r.json = QJsonDocument::fromJson(r.saida).object();
    return r;
}

// Asks until the condition holds (or a generous bound passes); the last answer.
TEstado EstadoAte(const QString& pasta, const std::function<bool(const TEstado&)>& condicao,
                  int limiteMs = 90000) {
    QDeadlineTimer prazo(limiteMs);
    TEstado r = Estado(pasta);
    while (!condicao(r) && !prazo.hasExpired()) {
        QThread::msleep(500);
        r = Estado(pasta);
    }
    return r;
}

// What SQLite's own locking takes for a writer that holds the file: readers get "database is
// locked" meanwhile (held by this process, not the one that reads).
class TTravaBanco {
public:
    explicit TTravaBanco(const QString& arquivo)
        : fd(::open(QFile::encodeName(arquivo).constData(), O_RDWR)) {
        struct flock f {};
        f.l_type = F_WRLCK;
        f.l_whence = SEEK_SET;
        f.l_start = 0x40000000; // the pending byte, the reserved one and the shared range
        f.l_len = 512;
        travada = fd >= 0 && ::fcntl(fd, F_SETLK, &f) == 0;
    }
    ~TTravaBanco() {
        if (fd >= 0)
            ::close(fd);
    }
    bool travada = false;

private:
    int fd;
};

int TocadasNoServico(TServicoTeste& servico, qint64 player) {
    int soma = 0;
    for (const QJsonValue& v : servico.Relatorio(player).value("musicasTocadas").toArray())
        soma += v.toObject().value("qt_tocada").toInt();
    return soma;
}

// A site installed from nothing: the login from the environment, the catalogue downloaded, music
// played on the disk driver (heard in the mix it writes) and reported to the service, then a
// service stop.
TEST(SemJanela, PastaNovaLoginDoAmbienteBaixaTocaRelataETerminaComZero) {
    TServicoTeste servico;
    const auto player = servico.CriarPlayer();
    servico.Admin("definir-player", {{"cdPlayer", player.cdPlayer}, {"idLogArquivo", true}});
    ColetaneaGerada(servico, player.cdPlayer, "Tarde", 2);

    QTemporaryDir pasta;
    const QString raiz = pasta.path() + "/";
    TPastaPrograma::EscreverArquivo(raiz + "ambiqa.ini",
                                    ("[Parametros]\r\nLogArquivo=1\r\nIntervaloSincronizacao=10\r\n"
                                     "CaminhoAPI=" +
                                     servico.UrlApi() + "\r\n")
                                        .toUtf8());
    const QString mistura = raiz + "mistura.raw";
    TPlayerProcesso processo(raiz);
    processo.Iniciar({"--sem-janela"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + mistura,
                                        "AMBIQA_USUARIO=" + player.login, "AMBIQA_SENHA=" + player.senha});

    // Played, then reported by a later run.
    QDeadlineTimer prazo(120000);
    while (TocadasNoServico(servico, player.cdPlayer) == 0 && !prazo.hasExpired() && processo.Rodando())
        QThread::msleep(500);
    EXPECT_GT(TocadasNoServico(servico, player.cdPlayer), 0) << processo.Log().toStdString();
    EXPECT_GT(TPlayerProcesso::SegundosComSom(mistura), 1.0);

    const QString log = processo.Log();
    EXPECT_EQ(log.count("TExecucaoSemJanela => Rodando sem janela => pedido por --sem-janela"), 1);
    EXPECT_TRUE(log.contains("TLoginSemJanela.LoginAutomatico => " + player.login)) << log.toStdString();
    EXPECT_FALSE(log.contains("frmLogin"));
    EXPECT_FALSE(log.contains("Inicializando frmQBPlayer"));
    EXPECT_FALSE(log.contains(player.senha));

    QElapsedTimer relogio;
    relogio.start();
    processo.Sinal(SIGTERM);
    const TPlayerProcesso::TFim fim = processo.EsperarFim(30000);
    const qint64 ms = relogio.elapsed();
    ASSERT_TRUE(fim.terminou);
    EXPECT_FALSE(fim.morto);
    EXPECT_EQ(fim.codigo, 0) << fim.saidaErro.toStdString();
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(processo.Log().contains("TObjAtividadeExec.Registrar [3;")); // taPlayerFechado
}

// No audio device at all when it starts (the disk driver's file cannot be made): it keeps running,
// says why, and plays once the device can be opened.
TEST(SemJanela, SemDispositivoDeAudioSegueETocaQuandoEleAparece) {
    TPastaPlayer pasta({.faixas = 2, .segundosFaixa = 30.0});
    const QString saida = pasta.Caminho() + "saida/";
    const QString mistura = saida + "mistura.raw";
    TPlayerProcesso processo(pasta.Caminho());
    processo.Iniciar({"--sem-janela"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + mistura});
    ASSERT_TRUE(processo.EsperarLog("TExecucaoSemJanela => Sem dispositivo de áudio", 60000))
        << processo.Log().toStdString();
    const TEstado sem = EstadoAte(pasta.Caminho(), [](const TEstado& r) { return r.codigo == 1; });
    EXPECT_EQ(sem.codigo, 1) << sem.Texto();
    EXPECT_FALSE(Em(sem.json, "motivo").toString().isEmpty()) << sem.Texto();
    EXPECT_TRUE(processo.Rodando());

    ASSERT_TRUE(QDir().mkpath(saida));
    const TEstado com = EstadoAte(pasta.Caminho(), [](const TEstado& r) { return r.codigo == 0; });
    EXPECT_EQ(com.codigo, 0) << com.Texto() << processo.Log().toStdString();
    QDeadlineTimer prazo(30000);
    while (TPlayerProcesso::SegundosComSom(mistura) < 1.0 && !prazo.hasExpired())
        QThread::msleep(200);
    EXPECT_GE(TPlayerProcesso::SegundosComSom(mistura), 1.0);
    const QString log = processo.Log();
    EXPECT_TRUE(log.contains("TExecucaoSemJanela => Dispositivo de áudio disponível")) << log.toStdString();
    EXPECT_EQ(log.count("TObjTocarMusicaExec.IniciarMusica => Arquivo de música inválido"), 0);
    processo.Sinal(SIGTERM);
    EXPECT_EQ(processo.EsperarFim(30000).codigo, 0);
}

// A second copy on the same folder (a service started twice, a copy started by hand beside it)
// leaves at once, says why on standard error, and the first one plays on.
TEST(SemJanela, SegundaCopiaNaMesmaPastaSaiDizendoPorQue) {
    TPastaPlayer pasta({.faixas = 2, .segundosFaixa = 30.0});
    TPlayerProcesso primeira(pasta.Caminho());
    primeira.Iniciar({"--sem-janela"});
    ASSERT_EQ(EstadoAte(pasta.Caminho(), [](const TEstado& r) { return r.codigo == 0; }).codigo, 0);
    TPlayerProcesso segunda(pasta.Caminho());
    segunda.Iniciar({"--sem-janela"});
    const TPlayerProcesso::TFim fim = segunda.EsperarFim(30000);
    ASSERT_TRUE(fim.terminou);
    EXPECT_EQ(fim.codigo, 0);
    EXPECT_TRUE(fim.saidaErro.contains("outra cópia do player já roda na pasta"))
        << fim.saidaErro.toStdString();
    EXPECT_TRUE(primeira.Rodando());
    const TEstado e = Estado(pasta.Caminho());
    EXPECT_EQ(e.codigo, 0) << e.Texto();
    EXPECT_EQ(Em(e.json, "pid").toInteger(), primeira.Pid());
    primeira.Sinal(SIGTERM);
    EXPECT_EQ(primeira.EsperarFim(30000).codigo, 0);
}

// `--estado` through a player's life: before its first start, playing (started with no display at
// all, so without a window by itself), with every track file gone, and stopped.
TEST(Estado, TabelaDoNuncaIniciadoAoParado) {
    {
        SCOPED_TRACE("nunca iniciado");
        QTemporaryDir vazia;
        const TEstado e = Estado(vazia.path());
        EXPECT_EQ(e.codigo, 2) << e.Texto();
        EXPECT_FALSE(Em(e.json, "executando").toBool());
        EXPECT_EQ(Em(e.json, "motivo").toString(), "o player nunca iniciou nesta pasta");
        EXPECT_TRUE(QDir(vazia.path()).isEmpty()); // it wrote nothing
    }

    struct Caso {
        const char* nome;
        bool semArquivos;
        int codigo;
    };
    for (const Caso& c : {Caso{"rodando e tocando", false, 0}, Caso{"rodando sem nenhum arquivo", true, 1}}) {
        SCOPED_TRACE(c.nome);
        TPastaPlayer pasta({.faixas = 2, .segundosFaixa = 30.0});
        for (int m = 1; c.semArquivos && m <= 2; ++m)
            ASSERT_TRUE(QFile::remove(pasta.CaminhoMusica(m)));
        TPlayerProcesso processo(pasta.Caminho());
        processo.Iniciar({}, constSemTela);
        // Once the player has written its state (before, it runs and says only that) and, without
        // files, has tried to play (before, it waits for its first synchronization).
        const TEstado e = EstadoAte(pasta.Caminho(), [&](const TEstado& r) {
            return r.codigo == c.codigo && r.json.contains(QStringLiteral("semJanela")) &&
                   (!c.semArquivos ||
                    Em(r.json, "motivo").toString().startsWith(QStringLiteral("Sem Música")));
        });
        EXPECT_EQ(e.codigo, c.codigo) << e.Texto() << processo.Log().toStdString();
        EXPECT_TRUE(Em(e.json, "executando").toBool());
        EXPECT_EQ(Em(e.json, "pid").toInteger(), processo.Pid());
        EXPECT_TRUE(Em(e.json, "semJanela").toBool());
        EXPECT_EQ(Em(e.json, "sessao.estado").toString(), "ssOffLineComToken");
        EXPECT_EQ(Em(e.json, "codigoPlayer").toInt(), 7);
        // Said by the running player and by the stored database alike (a missing member is a fault).
        EXPECT_TRUE(Em(e.json, "sessao.loginNecessario").isBool()) << e.Texto();
        EXPECT_FALSE(e.saida.contains("acesso.teste") || e.saida.contains("refresh.teste")); // no token
        if (c.semArquivos) {
            EXPECT_FALSE(Em(e.json, "tocando").toBool());
            // The files are missing, not marked unavailable (no synchronization has run): the
            // player says why it is silent.
            EXPECT_EQ(Em(e.json, "motivo").toString(), "Sem Música: arquivos das músicas não encontrados")
                << e.Texto();
            EXPECT_FALSE(e.json.contains("faixa"));
            continue;
        }
        EXPECT_TRUE(Em(e.json, "tocando").toBool());
        EXPECT_FALSE(Em(e.json, "faixa.nome").toString().isEmpty());
        EXPECT_EQ(Em(e.json, "faixa.coletanea").toString(), "Teste");
        EXPECT_EQ(Em(e.json, "arquivos.musicas.disponiveis").toInt(), 2);
        EXPECT_EQ(Em(e.json, "horizonte.faixasDisponiveis").toInt(), 2) << e.Texto();
        EXPECT_EQ(Em(e.json, "horizonte.horasSemMusica").toArray().size(), 0);
        EXPECT_EQ(Em(e.json, "incidentesAudio.total").toInt(), 0);
        EXPECT_TRUE(
            processo.Log().contains("TExecucaoSemJanela => Rodando sem janela => nenhuma tela disponível"));

        processo.Sinal(SIGTERM);
        ASSERT_EQ(processo.EsperarFim(30000).codigo, 0);
        SCOPED_TRACE("parado");
        const TEstado parado = Estado(pasta.Caminho());
        EXPECT_EQ(parado.codigo, 2) << parado.Texto();
        EXPECT_FALSE(Em(parado.json, "executando").toBool());
        EXPECT_FALSE(Em(parado.json, "ultimaExecucao.encerradoEm").toString().isEmpty()) << parado.Texto();
        EXPECT_EQ(Em(parado.json, "sessao.estado").toString(), "armazenada");
        EXPECT_EQ(Em(parado.json, "sessao.usuario").toString(), "usuario.teste");
        EXPECT_TRUE(Em(parado.json, "sessao.loginNecessario").isBool()) << parado.Texto();
        EXPECT_FALSE(Em(parado.json, "sessao.loginNecessario").toBool());
        EXPECT_EQ(Em(parado.json, "arquivos.musicas.disponiveis").toInt(), 2);
        EXPECT_EQ(Em(parado.json, "horizonte.faixasDisponiveis").toInt(), 2)
            << parado.Texto(); // worked out afresh
        EXPECT_TRUE(parado.json.contains("incidentesAudio"));
    }
}

// A stored session the service no longer accepts, and no login in the environment: the player goes
// on without a window, and the status (from the running player, then from the database once it
// stopped) says a login is needed and how to give it.
TEST(Estado, SessaoRecusadaSemLoginNoAmbienteDizQueOLoginENecessario) {
    TServicoTeste servico;
    TPastaPlayer pasta({.faixas = 2, .segundosFaixa = 30.0});
    TPastaPrograma::EscreverArquivo(
        pasta.Caminho() + "ambiqa.ini",
        ("[Parametros]\r\nLogArquivo=1\r\nCaminhoAPI=" + servico.UrlApi() + "\r\n").toUtf8());
    TPlayerProcesso processo(pasta.Caminho());
    processo.Iniciar({"--sem-janela"}, {"AMBIQA_USUARIO=", "AMBIQA_SENHA="});
    const TEstado e = EstadoAte(pasta.Caminho(), [](const TEstado& r) {
        return Em(r.json, "sessao.loginNecessario").toBool() && r.codigo == 0;
    });
    EXPECT_TRUE(Em(e.json, "sessao.loginNecessario").toBool()) << e.Texto() << processo.Log().toStdString();
    EXPECT_EQ(e.codigo, 0) << e.Texto(); // the music goes on
    // Refused again by the runs that follow: nobody could log in, so the session is kept.
    ASSERT_TRUE(processo.EsperarLog("sem um login para refazê-la, o player segue tocando o que tem", 60000))
        << processo.Log().toStdString();
    const TEstado depois = EstadoAte(pasta.Caminho(), [](const TEstado& r) { return r.codigo == 0; });
    EXPECT_EQ(depois.codigo, 0) << depois.Texto();
    EXPECT_TRUE(Em(depois.json, "sessao.loginNecessario").toBool()) << depois.Texto();
    EXPECT_FALSE(processo.Log().contains("TLoginSemJanela.Entrar")) << processo.Log().toStdString();
    processo.Sinal(SIGTERM);
    ASSERT_EQ(processo.EsperarFim(30000).codigo, 0);
    const TEstado parado = Estado(pasta.Caminho());
    EXPECT_EQ(parado.codigo, 2);
    EXPECT_TRUE(Em(parado.json, "sessao.loginNecessario").toBool()) << parado.Texto();
}

// A database held by a long write, or damaged: the answer comes at once, says why, and, while the
// player runs, comes from its status file.
TEST(Estado, BancoTravadoOuDanificadoRespondeLogoComOMotivo) {
    TPastaPlayer pasta({.faixas = 2, .segundosFaixa = 30.0});
    {
        SCOPED_TRACE("travado, parado");
        TTravaBanco trava(pasta.ArquivoBD());
        ASSERT_TRUE(trava.travada);
        const TEstado e = Estado(pasta.Caminho());
        EXPECT_EQ(e.codigo, 2) << e.Texto();
        EXPECT_TRUE(Em(e.json, "banco.ocupado").toBool()) << e.Texto();
        EXPECT_LT(e.ms, 5000); // not the connection's usual 10 s wait for a lock
    }
    {
        TPlayerProcesso processo(pasta.Caminho());
        processo.Iniciar({"--sem-janela"});
        ASSERT_EQ(EstadoAte(pasta.Caminho(), [](const TEstado& r) { return r.codigo == 0; }).codigo, 0);
        SCOPED_TRACE("travado, tocando");
        TEstado e;
        {
            TTravaBanco trava(pasta.ArquivoBD());
            ASSERT_TRUE(trava.travada);
            e = Estado(pasta.Caminho());
        }
        EXPECT_EQ(e.codigo, 0) << e.Texto();
        EXPECT_TRUE(Em(e.json, "banco.ocupado").toBool());
        EXPECT_FALSE(Em(e.json, "faixa.nome").toString().isEmpty());
        EXPECT_EQ(Em(e.json, "arquivos.musicas.disponiveis").toInt(), 2); // the status file's count
        EXPECT_LT(e.ms, 5000);
        processo.Sinal(SIGTERM);
        ASSERT_EQ(processo.EsperarFim(30000).codigo, 0);
    }
    {
        SCOPED_TRACE("danificado");
        TPastaPrograma::EscreverArquivo(pasta.ArquivoBD(), QByteArray(65536, 'x'));
        const TEstado e = Estado(pasta.Caminho());
        EXPECT_EQ(e.codigo, 2) << e.Texto();
        EXPECT_FALSE(Em(e.json, "banco.ok").toBool());
        EXPECT_FALSE(Em(e.json, "banco.ocupado").toBool());
        EXPECT_FALSE(Em(e.json, "banco.motivo").toString().isEmpty());
    }
}

// A program folder the player's user may not write (a service's folder owned by root, or made by
// another user), or not even read. Read-only: it keeps running (its login cannot be stored, so it
// tries again every minute), says why on standard error, and the status says it runs but cannot
// write; unreadable: it ends at once saying which path and why (its service manager starts it
// again). `--estado` answers within its bound, never with a wrong reason.
// As root, both run as an unprivileged user (root writes anywhere); otherwise the folder's modes do.
TEST(SemJanela, PastaDeOutroUsuarioDizPorQueSemCair) {
    const bool root = ::geteuid() == 0;
    const QStringList comoOutro =
        root ? QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", programa} : QStringList{};
    const QString executor = root ? QStringLiteral("/usr/bin/setpriv") : programa;
    if (root && !QFileInfo(executor).isExecutable())
        GTEST_SKIP() << "setpriv não está instalado (pacote util-linux)";
    const QFile::Permissions leitura = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const struct {
        const char* nome;
        QFile::Permissions modo;
        bool segue;
        QStringList motivosSaida; // on standard error; %1 is the folder
        const char* motivoEstado;
    } casos[] = {
        {"somente leitura",
         leitura,
         true,
         {"a pasta %1Log não pôde ser criada", "sem permissão para criar %1Ambiqa.lock"},
         nullptr},
        {"de outro usuário, sem leitura",
         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner,
         false,
         {"o programa não pôde iniciar", "(não é possível gravar em %1: "},
         "sem permissão para ler a pasta do programa"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TPastaPlayer pasta({.faixas = 1, .segundosFaixa = 5.0});
        const QString caminho = pasta.Caminho();
        ASSERT_TRUE(QFile::setPermissions(caminho, c.modo));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AMBIQA_PASTA"), caminho);
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        const auto EstadoComoOutro = [&] { return Estado(caminho, executor, comoOutro); };

        TProcessoFilho player;
        ASSERT_TRUE(player.Iniciar(executor, comoOutro + QStringList{"--sem-janela"}, env,
                                   TProcessoFilho::TErroPadrao::junto));
        if (c.segue) {
            QDeadlineTimer prazo(60000);
            TEstado e = EstadoComoOutro();
            while (e.codigo != 1 && !prazo.hasExpired()) {
                QThread::msleep(500);
                e = EstadoComoOutro();
            }
            ASSERT_TRUE(player.Rodando());
            // Its status file cannot be written: it runs, and why it cannot tell more.
            EXPECT_EQ(e.codigo, 1) << e.Texto();
            EXPECT_TRUE(Em(e.json, "executando").toBool()) << e.Texto();
            EXPECT_TRUE(Em(e.json, "motivo").toString().contains("não consegue gravar")) << e.Texto();
            player.Terminar();
        }
        const QByteArray texto = player.LerTudo(60000);
        ASSERT_TRUE(player.EsperarTerminar(60000)) << texto.toStdString();
        EXPECT_TRUE(player.SaidaNormal()) << "sinal " << player.Codigo() << "\n" << texto.toStdString();
        EXPECT_EQ(player.Codigo() == 0, c.segue) << texto.toStdString();
        for (const QString& motivo : c.motivosSaida)
            EXPECT_TRUE(texto.contains(motivo.arg(caminho).toUtf8())) << texto.toStdString();

        const TEstado e = EstadoComoOutro();
        EXPECT_LT(e.ms, 5000); // no wait on the folder (its own bound is 2 s; slack for a loaded machine)
        EXPECT_EQ(e.codigo, 2) << e.Texto();
        EXPECT_FALSE(Em(e.json, "tocando").toBool(true));
        if (c.motivoEstado) {
            EXPECT_TRUE(Em(e.json, "motivo").toString().startsWith(c.motivoEstado)) << e.Texto();
        }
        EXPECT_FALSE(Em(e.json, "motivo").toString().contains("não existe")) << e.Texto();
        QFile::setPermissions(caminho, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace

namespace {

// Whether the window could open, told from the environment and whether its display server
// answers; a display that does not answer means running without a window.
TEST(SemJanela, TelaDisponivelSoQuandoOServidorDaTelaResponde) {
    QTemporaryDir pasta;
    QLocalServer wayland;
    ASSERT_TRUE(wayland.listen(pasta.filePath("wayland-9")));
    QLocalServer x;
    x.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    ASSERT_TRUE(x.listen("/tmp/.X11-unix/X987"));
    const QByteArray caminhoWayland = QFile::encodeName(pasta.filePath("wayland-9"));
    struct Caso {
        QByteArray plataforma, display, wayland;
        bool disponivel;
    };
    const Caso casos[] = {
        {"offscreen", "", "", true},
        {"", "", "", false},
        {"", ":986", "", false},
        {"", ":987", "", true},
        {"", "unix:987.0", "", true},
        {"", "outra-maquina:0", "", true},
        {"", "", caminhoWayland, true},
        {"", ":986", pasta.filePath("nada").toUtf8(), false},
        {"xcb", ":986", caminhoWayland, false},
        {"wayland;xcb", "", caminhoWayland, true},
        {"wayland;xcb", ":987", "", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(("[" + c.plataforma + "] [" + c.display + "] [" + c.wayland + "]").toStdString());
        TVariavel plataforma("QT_QPA_PLATFORM", c.plataforma);
        TVariavel display("DISPLAY", c.display);
        TVariavel tela("WAYLAND_DISPLAY", c.wayland);
        QString motivo;
        EXPECT_EQ(TExecucaoSemJanela::TelaDisponivel(&motivo), c.disponivel) << motivo.toStdString();
        EXPECT_EQ(TExecucaoSemJanela::Pedida({"ambiqa"}), !c.disponivel);
        EXPECT_TRUE(TExecucaoSemJanela::Pedida({"ambiqa", "--sem-janela"}));
        if (!c.disponivel) {
            EXPECT_TRUE(motivo.startsWith("nenhuma tela disponível")) << motivo.toStdString();
        }
    }
}

} // namespace
