#include "TInicializacao.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include "Constantes.h"
#include "TAudio.h"
#include "TObjSessao.h"
#include "TObjTrocarMusica.h"
#include "TfrmLogin.h"
#include "TfrmQBPlayer.h"
#include "TInstanciaUnica.h"
#include "TLogging.h"
#include "TParametros.h"
#include "TRelatorioFalha.h"
#include "TThrdSincArquivos.h"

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

int TInicializacao::Executar(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Ambiqa"));
    app.setQuitOnLastWindowClosed(false);
    const QStringList argumentos = app.arguments();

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
        return 0;
    }

    // 9. How much of a file is examined to recognise its format.
    TAudio::DefinirConfig(constAudioConfigVerificar, constBytesVerificarFormato);

    // 10.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Bass.dll inicializada"));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Gerenciador de banco de dados inicializado"));

    // 11 and 12. The login window; closed without a usable session, the program ends.
    if (!MostrarLogin()) {
        nomeDiretorio.clear();
        LiberarSessaoCompartilhada();
        return 0;
    }

    // 12.
    int codigoSaida = 0;
    {
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando frmQBPlayer"));
        std::unique_ptr<TfrmQBPlayer> frmQBPlayer;
        try {
            frmQBPlayer = std::make_unique<TfrmQBPlayer>(GanchosPrograma());
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TInicializacao.Executar => frmQBPlayer"));
            nomeDiretorio.clear();
            return 0;
        }
        QObject::connect(&instancia, &TInstanciaUnica::PedidoMostrar, frmQBPlayer.get(), [&frmQBPlayer] {
            frmQBPlayer->showNormal();
            frmQBPlayer->raise();
            frmQBPlayer->activateWindow();
        });
        frmQBPlayer->show();
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Application.Run"));
        codigoSaida = app.exec();
    }

    // 13. The program body's own finalisation.
    nomeDiretorio.clear();
    LiberarSessaoCompartilhada();
    return codigoSaida;
}

bool TInicializacao::MostrarLogin() {
    auto frmLogin = std::make_unique<TfrmLogin>();
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando frmLogin.ShowModal"));
    // Only a window that closed itself on a usable session lets the program go on: one left
    // because the application was asked to quit (a signal, "Sair") ends it too.
    const bool aceita = frmLogin->exec() == QDialog::Accepted;
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("frmLogin.ShowModal inicializado"));
    return aceita && !frmLogin->TerminarAplicacao();
}

TfrmQBPlayer::TGanchos TInicializacao::GanchosPrograma() {
    TfrmQBPlayer::TGanchos ganchos;
    ganchos.criarSincronizacao = [](TfrmQBPlayer& janela, bool primeiraExec, TTipoSinc tipoSinc) {
        return new TThrdSincArquivos(primeiraExec, tipoSinc, &janela);
    };
    ganchos.trocarMusica = [](TfrmQBPlayer& janela, const TObjTocarMusica& musica) {
        TObjTrocarMusica::TrocarMusica(&musica, janela.GerenciadorBD());
    };
    ganchos.mostrarLogin = [](TfrmQBPlayer&) { return MostrarLogin(); };
    return ganchos;
}
