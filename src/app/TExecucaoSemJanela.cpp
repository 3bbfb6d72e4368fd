/*
 * Decides whether the player must run without a window, and runs it that way. Pedida honours the
 * explicit argument; otherwise it asks TelaDisponivel, which probes the Wayland and X display
 * sockets, or the platforms listed in QT_QPA_PLATFORM, by connecting to them. Executar then works
 * in order on a QCoreApplication: single-instance lock, logs and settings, audio check and device
 * (retried on a timer), the windowless login feeding the status file, and the engine presented by
 * TVisaoSemJanela, whose callback runs a later login. A termination signal sets a flag read before
 * each login and before the message loop.
 */
#include "TExecucaoSemJanela.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "Constantes.h"
#include "TArquivoEstado.h"
#include "TAudio.h"
#include "TExecucaoPlayer.h"
#include "TGanchosPrograma.h"
#include "TInicializacao.h"
#include "TInstanciaUnica.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TLoginNegocio.h"
#include "TLoginSemJanela.h"
#include "TObjSessao.h"
#include "TParametros.h"
#include "TRelatorioFalha.h"
#include "TSinaisEncerramento.h"
#include "TVisaoSemJanela.h"

namespace {

// Whether a server listens on the Unix socket (abstract: in Linux's abstract namespace).
bool SocketResponde(const QByteArray& caminho, bool abstrato) {
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    // One byte is held back: an abstract name needs the leading zero byte at sun_path[0], and a
    // file path needs a terminating zero, which the {} initialisation already supplies.
    const size_t maximo = sizeof(endereco.sun_path) - 1;
    if (caminho.isEmpty() || size_t(caminho.size()) > maximo)
        return false;
    std::memcpy(endereco.sun_path + (abstrato ? 1 : 0), caminho.constData(), size_t(caminho.size()));
    // For "/tmp/.X11-unix/X0" (17 bytes), the file form counts offset + 17 + 1, including the
    // terminating zero. The abstract form counts offset + 1 + 17, including the leading zero but
    // no trailing one.
    const socklen_t tamanho =
        socklen_t(offsetof(sockaddr_un, sun_path) + (abstrato ? 1 : 0) + caminho.size() + (abstrato ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Only a successful connect shows a listening server; a socket file with no listener refuses.
    // Nothing is sent, and the descriptor is closed at once.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&endereco), tamanho) == 0;
    ::close(fd);
    return ok;
}

bool TelaX(QString& motivo) {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        motivo = QStringLiteral("DISPLAY não definida");
        return false;
    }
    const qsizetype doisPontos = display.lastIndexOf(':');
    // ":0.1" gives position 0 and an empty host; "unix:1" gives "unix"; "host:0" names another
    // machine and returns true below.
    const QByteArray maquina = doisPontos > 0 ? display.left(doisPontos) : QByteArray();
    // A display on another machine (or over TCP) is left to Qt to reach.
    if (doisPontos < 0 || (!maquina.isEmpty() && maquina != "unix"))
        return true;
    // ":1.0" gives "1" and the socket /tmp/.X11-unix/X1. The file form and the abstract form of
    // that name are both tried, because a server may listen on either.
    const QByteArray numero = display.mid(doisPontos + 1).split('.').value(0);
    const QByteArray socket = "/tmp/.X11-unix/X" + numero;
    if (SocketResponde(socket, false) || SocketResponde(socket, true))
        return true;
    motivo = QStringLiteral("a tela %1 não responde").arg(QString::fromLocal8Bit(display));
    return false;
}

bool TelaWayland(QString& motivo) {
    const QByteArray nome = qgetenv("WAYLAND_DISPLAY");
    if (nome.isEmpty()) {
        motivo = QStringLiteral("WAYLAND_DISPLAY não definida");
        return false;
    }
    // A relative name lives under XDG_RUNTIME_DIR: "wayland-0" with /run/user/1000 gives
    // /run/user/1000/wayland-0. Wayland is probed only as a file socket.
    const QByteArray caminho = nome.startsWith('/') ? nome : qgetenv("XDG_RUNTIME_DIR") + '/' + nome;
    if (SocketResponde(caminho, false))
        return true;
    motivo = QStringLiteral("a tela Wayland %1 não responde").arg(QString::fromLocal8Bit(nome));
    return false;
}

} // namespace

bool TExecucaoSemJanela::TelaDisponivel(QString* motivo) {
    QString porque;
    const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    bool disponivel = false;
    if (plataforma.isEmpty()) {
        QString semX, semWayland;
        // Wayland is tried first, and X only when Wayland fails. The joined reasons are read only
        // when neither answers.
        disponivel = TelaWayland(semWayland) || TelaX(semX);
        porque = semX + QStringLiteral(", ") + semWayland;
    } else {
        // Qt tries the platforms of the list in turn; those that need no display server open.
        for (const QString& item : plataforma.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // "wayland-egl:opts" gives "wayland-egl"; options after the first ':' do not change
            // the check.
            const QString nome = item.section(QLatin1Char(':'), 0, 0).trimmed();
            QString m;
            if (nome == QLatin1String("xcb"))
                disponivel = TelaX(m);
            else if (nome.startsWith(QLatin1String("wayland")))
                disponivel = TelaWayland(m);
            else
                disponivel = true;
            if (disponivel)
                break;
            // Only failed entries add their reason. If "xcb;wayland" fails on both, the reason
            // reads "DISPLAY não definida, WAYLAND_DISPLAY não definida". A list with no entries
            // leaves disponivel false and the parentheses empty.
            porque += (porque.isEmpty() ? QString() : QStringLiteral(", ")) + m;
        }
    }
    if (!disponivel && motivo)
        *motivo = QStringLiteral("nenhuma tela disponível (") + porque + QLatin1Char(')');
    return disponivel;
}

bool TExecucaoSemJanela::Pedida(const QStringList& argumentos, QString* motivo) {
    if (argumentos.contains(QLatin1String(constArgumento))) {
        if (motivo)
            *motivo = QStringLiteral("pedido por ") + QLatin1String(constArgumento);
        return true;
    }
    // The explicit argument wins even when a display answers; otherwise motivo receives
    // TelaDisponivel's reason.
    return !TelaDisponivel(motivo);
}

int TExecucaoSemJanela::Executar(int argc, char** argv, TGanchosPrograma& ganchos, const QString& motivo) {
    // QCoreApplication, not QApplication: no platform plugin or widget library is loaded.
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Ambiqa"));
    const QStringList argumentos = app.arguments();

    // A stop asked by the system ends the login's waits, or the message loop; the engine closes
    // once the loop has returned.
    TLoginSemJanela* loginAtual = nullptr;
    bool encerrarPedido = false;
    // The handler captures locals by reference. loginAtual is set only while a login's Entrar
    // runs, so the handler can end its waits. encerrarPedido is checked before each Entrar and
    // before exec, so a signal that arrives before the loop starts still stops the run.
    TSinaisEncerramento sinais([&loginAtual, &encerrarPedido](int sinal) {
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("TInicializacao.Executar => Sinal recebido => ") +
                                               QLatin1String(TSinaisEncerramento::NomeSinal(sinal)));
        encerrarPedido = true;
        if (loginAtual)
            loginAtual->Encerrar();
        QCoreApplication::quit();
    });

    // 1. Single instance. Nobody sees a window come forward: standard error says why it left.
    TInstanciaUnica instancia;
    const bool reinicio = argumentos.contains(QLatin1String(constArgumentoReinicio));
    // With the restart argument, the call waits up to constEsperaReinicioMs for the previous copy
    // to let go of the lock; otherwise it fails at once, asks the running copy to show itself, and
    // leaves with code 0.
    if (!instancia.Adquirir(reinicio ? TInicializacao::constEsperaReinicioMs : 0)) {
        TInstanciaUnica::PedirParaMostrar();
        std::fprintf(stderr, "Ambiqa: outra cópia do player já roda na pasta %s\n",
                     constPastaExe().toLocal8Bit().constData());
        return 0;
    }

    // 2. Nothing is drawn: no style. Said once.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TExecucaoSemJanela => Rodando sem janela => ") + motivo);

    // 3. Log folder.
    QDir().mkpath(constPastaExe() + constNomePastaLogs);
    // A non-empty SemTrava means the run goes on without the lock; the reason goes to both the log
    // and standard error.
    if (!instancia.SemTrava().isEmpty()) {
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TInicializacao.Executar => Sem trava de instância única => ") +
                            instancia.SemTrava());
        std::fprintf(stderr, "Ambiqa: seguindo sem a trava de instância única => %s\n",
                     instancia.SemTrava().toLocal8Bit().constData());
    }
    // With no window, a request from another copy to show itself is only logged.
    QObject::connect(&instancia, &TInstanciaUnica::PedidoMostrar, &app, [] {
        oLog->GravarLog(TTipoLog::tlLog,
                        QStringLiteral("TExecucaoSemJanela => pedido para mostrar a janela: sem janela"));
    });

    // 4 to 6. Crash reporter setting, report file, debug switch.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Ativação do EurekaLog"),
                    {QStringLiteral("Status"),
                     oParametros->LerAtivarEurekaLog() ? QStringLiteral("-1") : QStringLiteral("0")});
    TRelatorioFalha::DefinirArquivo(constPastaExe() + constNomePastaLogs + QStringLiteral("Ambiqa.mad"));
    oParametros->SetDebug(false);
    // Debug is cleared first and then set only from this run's arguments.
    oParametros->SetDebug(TInicializacao::DebugNosArgumentos(argumentos));

    // 7. Audio layer version.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicialização Bass.dll"));
    // The upper 16 bits of the version must equal 0x0204; any other value logs an error and leaves
    // with code 0.
    if ((TAudio::ObterVersao() >> 16) != 0x0204) {
        oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("Uma versão incorreta do BASS.DLL foi carregado"));
        return 0;
    }

    // 8. Output device. Without one the site still synchronizes and is ready: the device is looked
    // for every few seconds (said once a minute) and music starts when it appears.
    TLogLimitado limiteAudio;
    // On success it closes the limited warning with its closing message and returns true; on
    // failure the warning goes through TLogLimitado, which keeps it from repeating every attempt.
    const auto abrirAudio = [&limiteAudio] {
        if (TAudio::Inicializar(-1, TInicializacao::constFrequenciaAudio)) {
            limiteAudio.Encerrar(QStringLiteral("TExecucaoSemJanela => Sem dispositivo de áudio"),
                                 QStringLiteral("TExecucaoSemJanela => Dispositivo de áudio disponível"));
            return true;
        }
        limiteAudio.GravarLog(TTipoLog::tlAviso,
                              QStringLiteral("TExecucaoSemJanela => Sem dispositivo de áudio"),
                              {QString::number(TAudio::CodigoErro()),
                               QStringLiteral("procurado a cada %1 s").arg(constIntervaloAudioMs / 1000)});
        return false;
    };
    QTimer tmrAudio;
    tmrAudio.setInterval(constIntervaloAudioMs);
    // The timer stops as soon as the device is open, whether it was opened here or already
    // reported as initialised.
    QObject::connect(&tmrAudio, &QTimer::timeout, &app, [&] {
        if (TAudio::Inicializado() || abrirAudio())
            tmrAudio.stop();
    });
    // The first failure is logged in full. abrirAudio then starts the limited warnings, and the
    // timer retries every constIntervaloAudioMs.
    if (!TAudio::Inicializar(-1, TInicializacao::constFrequenciaAudio)) {
        oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("Erro inicializando Audio\r\n(Código de Erro: ") +
                                              QString::number(TAudio::CodigoErro()) + QLatin1Char(')'));
        abrirAudio();
        tmrAudio.start();
    }

    // 9 and 10.
    TAudio::DefinirConfig(constAudioConfigVerificar, TInicializacao::constBytesVerificarFormato);
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Bass.dll inicializada"));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Gerenciador de banco de dados inicializado"));

    // 11. The login, with the status file saying what it waits for.
    const QJsonObject processo{{QStringLiteral("semJanela"), true}};
    TLoginNegocio::DefinirSemNovoLogin(!TLoginSemJanela::LoginNoAmbiente());
    TLoginSemJanela login(TGanchosPrograma::Login());
    // The login's members overlay semJanela. executando = true and tocando = false are inserted
    // last, so they win over anything the login reports.
    const auto estadoLogin = [&login, &processo] {
        QJsonObject r = processo;
        const QJsonObject l = login.Estado();
        for (auto it = l.begin(); it != l.end(); ++it)
            r.insert(it.key(), it.value());
        r.insert(QStringLiteral("executando"), true);
        r.insert(QStringLiteral("tocando"), false);
        return r;
    };
    int codigoSaida = 0;
    {
        TArquivoEstado arquivo(estadoLogin);
        login.DefinirAoMudar([&arquivo] { arquivo.Marcar(); });
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando login sem janela"));
        loginAtual = &login;
        const TLoginSemJanela::TResultado resultado =
            encerrarPedido ? TLoginSemJanela::TResultado::trEncerrado : login.Entrar();
        // Both are cleared once Entrar returns, so neither the signal handler nor the change
        // callback reaches the login or arquivo afterwards; arquivo goes out of scope with the
        // block.
        loginAtual = nullptr;
        login.DefinirAoMudar({});
        // Anything but a session, or a stop asked during the login, ends the run here: the status
        // is written at once and the shared session released. trSemBanco returns the start-failure
        // code, and every other case returns 0.
        if (resultado != TLoginSemJanela::TResultado::trSessao || encerrarPedido) {
            arquivo.GravarAgora();
            LiberarSessaoCompartilhada();
            if (resultado == TLoginSemJanela::TResultado::trSemBanco) {
                TInicializacao::AvisarFalhaInicio(login.FalhaInicio());
                return TInicializacao::constCodigoFalhaInicio;
            }
            return 0;
        }
    }

    // 12. The engine, presented by nobody. A new login after the session ended is the same flow.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando execução sem janela"));
    TExecucaoPlayer execucao(TGanchosPrograma::Execucao());
    // The view calls this for each new login. Only the login's "sessao" member is merged into
    // processo and written through the engine, and the callback returns true only for trSessao.
    TVisaoSemJanela visao([&] {
        loginAtual = &login;
        login.DefinirAoMudar([&] {
            QJsonObject r = processo;
            r.insert(QStringLiteral("sessao"), login.Estado().value(QStringLiteral("sessao")));
            execucao.GravarArquivoEstado(r);
        });
        const TLoginSemJanela::TResultado resultado =
            encerrarPedido ? TLoginSemJanela::TResultado::trEncerrado : login.Entrar();
        loginAtual = nullptr;
        login.DefinirAoMudar({});
        execucao.GravarArquivoEstado(processo);
        if (resultado == TLoginSemJanela::TResultado::trSemBanco) {
            TInicializacao::AvisarFalhaInicio(login.FalhaInicio());
            // Setting codigoSaida here keeps app.exec's return value from replacing it below.
            codigoSaida = TInicializacao::constCodigoFalhaInicio;
        }
        return resultado == TLoginSemJanela::TResultado::trSessao;
    });
    execucao.DefinirVisao(&visao);
    ganchos.DefinirExecucao(&execucao);
    // The timer belongs to execucao: it checks once as soon as the loop runs, then every
    // constIntervaloRelatorioPendenteMs.
    TGanchosPrograma::VigiarRelatorioPendente(&execucao); // earlier crashes, as with the window
    execucao.GravarArquivoEstado(processo);
    execucao.Iniciar();
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Application.Run"));
    // A signal that came during start-up skips the loop entirely.
    if (!encerrarPedido) {
        const int codigo = app.exec();
        if (codigoSaida == 0)
            codigoSaida = codigo;
    }
    // The engine closes after the loop has returned. The hooks are then pointed away from it
    // before execucao goes out of scope, and the audio retries stop.
    execucao.Fechar();
    ganchos.DefinirExecucao(nullptr);
    tmrAudio.stop();

    // 13.
    LiberarSessaoCompartilhada();
    return codigoSaida;
}
