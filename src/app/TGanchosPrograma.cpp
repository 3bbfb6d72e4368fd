#include "TGanchosPrograma.h"

#include <utility>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "Constantes.h"
#include "TGanchosAtualizacao.h"
#include "TLogging.h"
#include "TObjAtualizacao.h"
#include "TObjMusicaPlaylist.h"
#include "TObjSuporte.h"
#include "TObjTrocarMusica.h"
#include "TRelatorioFalha.h"
#include "TRelatorioPendente.h"
#include "TThrdBaixarVersao.h"
#include "TThrdSincArquivos.h"
#include "TThrdSuporte.h"
#include "TfrmBaixarVersao.h"
#include "TfrmConfiguracoes.h"
#include "TfrmAgendamento.h"
#include "TfrmLogin.h"
#include "TfrmSelecColetaneas.h"

TGanchosPrograma::TGanchosPrograma() {
    passosAnteriores = TSincronizacaoNegocio::DefinirPassosExternos(PassosSincronizacao());
    // The run's reconciliation of files and clean-up of backups, logs and old activities.
    manutencao.emplace();
    // The support report the service asks for; its acceptance acknowledges the request.
    geradorRelatorioAnterior = TObjPlayer::DefinirGeradorRelatorio([](const QString& texto, bool remoto,
                                                                      TObjPlayer::TAoAceitar aoAceitar) {
        return TObjSuporte::GerarRelatorioSuporteAsync(
            texto, true, remoto ? TTipoRelatorio::trRemoto : TTipoRelatorio::trBotao, std::move(aoAceitar));
    });
    // A crash leaves its report for the next start to send.
    arquivoPendenteAnterior = TRelatorioFalha::DefinirArquivoPendente(TRelatorioPendente::ArquivoPendente());
    // The version the service announces, recorded (or forgotten) at every run.
    registroVersaoAnterior = TObjPlayerSinc::DefinirRegistroVersao(&TGanchosAtualizacao::RegistrarVersao);

    // A schedule changed: the controller draws from a new playlist, keeping the track it handed out.
    geradorPlaylistAnterior =
        TObjAgendamentoGeren::DefinirGeradorPlaylist([atual = execucaoAtual](TBDConexao& gerenciadorBD) {
            QCoreApplication* app = QCoreApplication::instance();
            if (app && QThread::currentThread() != app->thread()) {
                // The engine lives on the main thread: it regenerates at its next tick.
                QMetaObject::invokeMethod(
                    app,
                    [atual] {
                        if (*atual)
                            (*atual)->MarcarForcarGerarPlaylist();
                    },
                    Qt::QueuedConnection);
                return;
            }
            if (*atual)
                (*atual)->ForcarGerarPlaylistMusica(gerenciadorBD);
            else
                TObjMusicaPlaylist().ForcarGerarPlaylist(gerenciadorBD);
        });
}

TGanchosPrograma::~TGanchosPrograma() {
    // An installer's download still at work ends with the program.
    TThrdBaixarVersao::Parar();
    TObjAgendamentoGeren::DefinirGeradorPlaylist(std::move(geradorPlaylistAnterior));
    TRelatorioFalha::DefinirArquivoPendente(arquivoPendenteAnterior);
    TObjPlayerSinc::DefinirRegistroVersao(std::move(registroVersaoAnterior));
    TObjPlayer::DefinirGeradorRelatorio(std::move(geradorRelatorioAnterior));
    // Reports under way use the process-wide objects that go after this: they stop first.
    TThrdSuporte::Encerrar(int(constSegundosEsperarThread * 1000));
    // Its steps go first (waiting for an activity clean-up still running), then the run's others.
    manutencao.reset();
    TSincronizacaoNegocio::DefinirPassosExternos(std::move(passosAnteriores));
}

void TGanchosPrograma::DefinirExecucao(TExecucaoPlayer* execucao) {
    *execucaoAtual = execucao;
}

TSincronizacaoNegocio::TPassosExternos TGanchosPrograma::PassosSincronizacao() {
    // The files on disk and the clean-ups are installed over these by TPassosManutencao.
    TSincronizacaoNegocio::TPassosExternos passos;
    passos.validarAtualizacao = &TGanchosAtualizacao::ValidarAtualizacao;
    return passos;
}

TAtualizacaoTocar TGanchosPrograma::AtualizacaoTocar() {
    return TGanchosAtualizacao::Tocar();
}

TAtualizacaoLogin TGanchosPrograma::Login() {
    TAtualizacaoLogin a;
    a.precisaAtualizar = [](TBDConexao& bd, TAtualizacaoLogin::TDados& d) {
        return TObjAtualizacao().PrecisaAtualizar(d.atualizar, d.obrigatorio, d.codigoVersao,
                                                  d.codigoVersaoAtual, bd);
    };
    a.atualizacaoDisponivel = [](TBDConexao& bd, bool& obrigatoria) {
        return TObjAtualizacao().AtualizacaoDisponivel(bd, obrigatoria);
    };
    a.executarAtualizacao = [](TBDConexao& bd) {
        try {
            return TObjAtualizacao().ExecutarAtualizacao(bd, true);
        } catch (const std::exception& e) {
            // A version that cannot be installed now does not stop the start.
            oLog->GravarLog(e, QStringLiteral("TObjAtualizacao.ExecutarAtualizacao"));
            return false;
        }
    };
    a.limparAtualizacao = [](TBDConexao& bd) { TObjAtualizacao().LimparAtualizacao(bd); };
    a.mostrarDownload = [](TfrmLogin& janela, TBDConexao& bd, const TAtualizacaoLogin::TDados& d) {
        return TfrmBaixarVersao::Executar(&janela, bd, d);
    };
    return a;
}

TExecucaoPlayer::TGanchos TGanchosPrograma::Execucao() {
    TExecucaoPlayer::TGanchos ganchos;
    ganchos.criarSincronizacao = [](TExecucaoPlayer& execucao, bool primeiraExec, TTipoSinc tipoSinc) {
        return new TThrdSincArquivos(primeiraExec, tipoSinc, &execucao);
    };
    ganchos.trocarMusica = [](TExecucaoPlayer& execucao, const TObjTocarMusica& musica) {
        TObjTrocarMusica::TrocarMusica(&musica, execucao.GerenciadorBD());
    };
    ganchos.dependenciasControlador = [](TExecucaoPlayer&) {
        TObjTocarMusicaExec::TDependencias dependencias;
        dependencias.atualizacao = AtualizacaoTocar();
        return dependencias;
    };
    return ganchos;
}

TfrmQBPlayer::TGanchos TGanchosPrograma::Janela() {
    TfrmQBPlayer::TGanchos ganchos;
    ganchos.execucao = Execucao();
    ganchos.mostrarLogin = [](TfrmQBPlayer&) { return TfrmLogin::MostrarModal(Login()); };
    ganchos.mostrarConfiguracoes = [](TfrmQBPlayer& janela) {
        TfrmConfiguracoes frmConfiguracoes(&janela);
        frmConfiguracoes.EnviarBDConexao(janela.GerenciadorBD());
        frmConfiguracoes.exec();
        return frmConfiguracoes.logOut;
    };
    ganchos.mostrarColetaneas = [](TfrmQBPlayer& janela) {
        return TfrmSelecColetaneas::Mostrar(janela.GerenciadorBD(), &janela);
    };
    ganchos.mostrarAgendamentos = [](TfrmQBPlayer& janela) {
        TfrmAgendamento::Mostrar(janela.GerenciadorBD(), &janela);
    };
    return ganchos;
}

namespace {
void VerificarPendente() {
    try {
        TRelatorioPendente::Verificar();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TGanchosPrograma.VerificarRelatorioPendente"));
    }
}
} // namespace

void TGanchosPrograma::VigiarRelatorioPendente(QObject* dono) {
    auto* timer = new QTimer(dono);
    timer->setInterval(constIntervaloRelatorioPendenteMs);
    QObject::connect(timer, &QTimer::timeout, timer, &VerificarPendente);
    timer->start();
    QTimer::singleShot(0, timer, &VerificarPendente);
}
