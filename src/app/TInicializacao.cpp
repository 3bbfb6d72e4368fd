#include "TInicializacao.h"

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFile>

#include "Constantes.h"
#include "TAudio.h"
#include "TBDConexao.h"
#include "TObjSessao.h"
#include "TfrmQBPlayer.h"
#include "TInstanciaUnica.h"
#include "TLogging.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TRelatorioFalha.h"

namespace {
// Why the program ends before any window, for whoever started it from a terminal: the log alone
// would leave them looking at a program that does nothing.
void AvisarNoTerminal(const QString& motivo) {
    std::fprintf(stderr, "ambiqa: %s\n", motivo.toLocal8Bit().constData());
}
} // namespace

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
        AvisarNoTerminal(
            QStringLiteral("Erro inicializando Audio (Código de Erro: %1): sem um dispositivo de "
                           "som o player termina.")
                .arg(TAudio::CodigoErro()));
        return 0;
    }

    // 9. How much of a file is examined to recognise its format.
    TAudio::DefinirConfig(constAudioConfigVerificar, constBytesVerificarFormato);

    // 10.
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Bass.dll inicializada"));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Gerenciador de banco de dados inicializado"));

    // 11. Until the login window exists, the session is the one stored in the database, as an
    // off-line start loads it; without one there is nothing to play for.
    if (!InstalarSessaoArmazenada()) {
        nomeDiretorio.clear();
        return 0;
    }

    // 12.
    int codigoSaida = 0;
    {
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando frmQBPlayer"));
        std::unique_ptr<TfrmQBPlayer> frmQBPlayer;
        try {
            frmQBPlayer = std::make_unique<TfrmQBPlayer>();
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

bool TInicializacao::InstalarSessaoArmazenada() {
    try {
        TBDConexao gerenciadorBD;
        TBDConexao::ValidarBancoDados(gerenciadorBD);
        TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, gerenciadorBD);
        const auto tabela = gerenciadorBD.ObterMMTable(TFDQuery(
            QStringLiteral("select cd_player, cd_usuario, nm_usuario, cd_status_cadastro from tb_player "
                           "where id_ultimo_ativo = 1")));
        if (tabela->RecordCount() == 0 || tabela->Valor(0, QStringLiteral("cd_player")).AsInteger() <= 0) {
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TInicializacao.Executar => Nenhuma sessão armazenada"));
            AvisarNoTerminal(
                QStringLiteral("nenhuma sessão de player armazenada em %1. Sem a janela de login, "
                               "que ainda não existe, não há como entrar: o player termina.")
                    .arg(TBDConexao::CaminhoArquivoBD()));
            return false;
        }
        TDadosSessao dados = TObjSessao::DadosDoEstado(
            TSessaoEnum::ssOffLineComToken, tabela->Valor(0, QStringLiteral("cd_player")).AsInteger(),
            tabela->Valor(0, QStringLiteral("cd_usuario")).AsInteger(),
            tabela->Valor(0, QStringLiteral("nm_usuario")).AsString().trimmed());
        dados.iCodigoStatusCadastro = tabela->Valor(0, QStringLiteral("cd_status_cadastro")).AsInteger();
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(dados));
        return true;
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TInicializacao.Executar => Sessão armazenada"));
        AvisarNoTerminal(QStringLiteral("a sessão armazenada não pôde ser lida (%1): o player termina.")
                             .arg(QString::fromUtf8(e.what())));
        return false;
    }
}
