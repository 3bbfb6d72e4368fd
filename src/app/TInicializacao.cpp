#include "TInicializacao.h"

#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "Constantes.h"
#include "Excecoes.h"
#include "TAudio.h"
#include "TBDConexao.h"
#include "TComandoEstado.h"
#include "TGanchosPrograma.h"
#include "TObjSessao.h"
#include "TfrmLogin.h"
#include "TfrmQBPlayer.h"
#include "TInstanciaUnica.h"
#include "TLogging.h"
#include "TParametros.h"
#include "TRelatorioFalha.h"
#include "TSinaisEncerramento.h"

// Q_INIT_RESOURCE may not be used inside a namespace.
bool TInicializacao::AplicarEstilo(QApplication& app) {
    Q_INIT_RESOURCE(recursos);
    QFile estilo(QStringLiteral(":/QBPlayer2"));
    if (!estilo.open(QIODevice::ReadOnly))
        return false;
    app.setStyleSheet(QString::fromUtf8(estilo.readAll()));
    return true;
}

bool TInicializacao::DebugNosArgumentos(const QStringList& argumentos) {
    bool debug = false;
    for (int contador = 1; contador < argumentos.size(); ++contador)
        if (argumentos[contador] == QLatin1String(constArgumentoDebug))
            debug = true;
    return debug;
}

int TInicializacao::Executar(int argc, char** argv, TGanchosPrograma& ganchos) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Ambiqa"));
    app.setQuitOnLastWindowClosed(false);
    const QStringList argumentos = app.arguments();

    // A stop asked by the system closes as "Sair" does, once the message loop runs.
    TfrmQBPlayer* janelaPrincipal = nullptr;
    bool encerrarPedido = false;
    TSinaisEncerramento sinais([&janelaPrincipal, &encerrarPedido](int sinal) {
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("TInicializacao.Executar => Sinal recebido => ") +
                                               QLatin1String(TSinaisEncerramento::NomeSinal(sinal)));
        encerrarPedido = true;
        if (janelaPrincipal) {
            janelaPrincipal->Encerrar();
            return;
        }
        // Before the main window there is no application loop for quit() to end: the login
        // window's loop (and a message's over it) is ended by closing it.
        for (QWidget* janela : QApplication::topLevelWidgets())
            if (auto* dialogo = qobject_cast<QDialog*>(janela); dialogo && dialogo->isVisible())
                dialogo->reject();
    });

    // 1. Single instance; a second copy leaves without a trace in the log.
    TInstanciaUnica instancia;
    const bool reinicio = argumentos.contains(QLatin1String(constArgumentoReinicio));
    if (!instancia.Adquirir(reinicio ? constEsperaReinicioMs : 0)) {
        TInstanciaUnica::PedirParaMostrar();
        return 0;
    }

    // 2. Style.
    if (!AplicarEstilo(app))
        oLog->GravarLog(
            QStringLiteral("TInicializacao.Executar => Não foi possível aplicar o estilo QBPlayer2"));

    // 3. Log folder.
    QString nomeDiretorio = constPastaExe() + constNomePastaLogs;
    QDir().mkpath(nomeDiretorio);

    if (!instancia.SemTrava().isEmpty()) {
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TInicializacao.Executar => Sem trava de instância única => ") +
                            instancia.SemTrava());
        std::fprintf(stderr, "Ambiqa: seguindo sem a trava de instância única => %s\n",
                     instancia.SemTrava().toLocal8Bit().constData());
    }

    // 4. Crash reporter setting: only logged.
    const bool ativarEurekaLog = oParametros->LerAtivarEurekaLog();
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Ativação do EurekaLog"),
                    {QStringLiteral("Status"), ativarEurekaLog ? QStringLiteral("-1") : QStringLiteral("0")});

    // 5. Crash report file.
    TRelatorioFalha::DefinirArquivo(nomeDiretorio + QStringLiteral("Ambiqa.mad"));

    // 6. Debug switch.
    oParametros->SetDebug(false);
    oParametros->SetDebug(DebugNosArgumentos(argumentos));

    // 7. Audio layer version.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicialização Bass.dll"));
    if ((TAudio::ObterVersao() >> 16) != 0x0204) {
        oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("Uma versão incorreta do BASS.DLL foi carregado"));
        return 0;
    }

    // 8. Default output device.
    if (!TAudio::Inicializar(-1, constFrequenciaAudio)) {
        oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("Erro inicializando Audio\r\n(Código de Erro: ") +
                                              QString::number(TAudio::CodigoErro()) + QLatin1Char(')'));
        AvisarFalhaInicio(QStringLiteral("Erro inicializando Audio (Código de Erro: %1): sem um dispositivo "
                                         "de som o player termina.")
                              .arg(TAudio::CodigoErro()));
        return 0;
    }

    // 9. How much of a file is examined to recognise its format.
    TAudio::DefinirConfig(constAudioConfigVerificar, constBytesVerificarFormato);

    // 10.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Bass.dll inicializada"));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Gerenciador de banco de dados inicializado"));

    // 11 and 12. The login window; closed without a usable session, the program ends.
    QString falhaInicio;
    if (!MostrarLogin(&falhaInicio) || encerrarPedido) {
        nomeDiretorio.clear();
        LiberarSessaoCompartilhada();
        if (!falhaInicio.isEmpty()) {
            AvisarFalhaInicio(falhaInicio);
            return constCodigoFalhaInicio;
        }
        return 0;
    }

    // 12.
    int codigoSaida = 0;
    {
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando frmQBPlayer"));
        std::unique_ptr<TfrmQBPlayer> frmQBPlayer;
        try {
            frmQBPlayer = std::make_unique<TfrmQBPlayer>(TGanchosPrograma::Janela());
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TInicializacao.Executar => frmQBPlayer"));
            AvisarFalhaInicio(NomeClasseExcecao(e) + QStringLiteral(" => ") + MensagemExcecao(e));
            nomeDiretorio.clear();
            return constCodigoFalhaInicio;
        }
        QObject::connect(&instancia, &TInstanciaUnica::PedidoMostrar, frmQBPlayer.get(), [&frmQBPlayer] {
            frmQBPlayer->showNormal();
            frmQBPlayer->raise();
            frmQBPlayer->activateWindow();
        });
        janelaPrincipal = frmQBPlayer.get();
        ganchos.DefinirExecucao(&frmQBPlayer->Execucao());
        frmQBPlayer->Execucao().GravarArquivoEstado({{QStringLiteral("semJanela"), false}});
        TGanchosPrograma::VigiarRelatorioPendente(frmQBPlayer.get());
        if (encerrarPedido) // asked while the window was being made
            QTimer::singleShot(0, frmQBPlayer.get(), &TfrmQBPlayer::Encerrar);
        frmQBPlayer->show();
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Application.Run"));
        codigoSaida = app.exec();
        janelaPrincipal = nullptr;
        ganchos.DefinirExecucao(nullptr);
    }

    // 13. The program body's own finalisation. A synchronization that did not end in the close's
    // 5 s is waited for a little more; one that still runs then is inside a wait nothing cuts
    // short, and what it uses (the log, the settings, the session) must not go while it does:
    // the instance lock is released, the log kept, and the process ends without the release.
    nomeDiretorio.clear();
    if (!TThrdSincArquivos::EncerrarTodas(constMsEsperarSincronizacaoNoFim)) {
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("TInicializacao.Executar => a sincronização não "
                                                          "terminou; o programa termina sem esperá-la"));
        instancia.Liberar();
        std::fflush(nullptr);
        ::_exit(codigoSaida);
    }
    LiberarSessaoCompartilhada();
    return codigoSaida;
}

bool TInicializacao::MostrarLogin(QString* falhaInicio) {
    return TfrmLogin::MostrarModal(TGanchosPrograma::Login(), falhaInicio);
}

void TInicializacao::AvisarFalhaInicio(const QString& motivo) {
    // The log may be where the fault is (a full disk): the service manager keeps standard error.
    QString linha = motivo;
    linha.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // SQLite's "unable to open database file" says nothing of the cause a site can mend (a folder or
    // database of another user, a read-only file system).
    for (const QString& caminho :
         {constPastaExe(), constPastaExe() + constNomePastaData, TBDConexao::CaminhoArquivoBD()}) {
        if (!QFileInfo::exists(caminho))
            break;
        if (const QString semGravar = TComandoEstado::MotivoSemGravar(caminho); !semGravar.isEmpty()) {
            linha += QStringLiteral(" (não é possível gravar em %1: %2)").arg(caminho, semGravar);
            break;
        }
    }
    std::fprintf(stderr, "Ambiqa: o programa não pôde iniciar => %s\n", linha.toLocal8Bit().constData());
    std::fflush(stderr);
}
