#include "TGanchosPrograma.h"

#include <utility>

#include <QCoreApplication>
#include <QThread>

#include "TObjMusicaPlaylist.h"
#include "TObjTrocarMusica.h"
#include "TRelatorioFalha.h"
#include "TThrdSincArquivos.h"
#include "TfrmLogin.h"

TGanchosPrograma::TGanchosPrograma() {
    passosAnteriores = TSincronizacaoNegocio::DefinirPassosExternos(PassosSincronizacao());
    // The run's reconciliation of files and clean-up of backups, logs and old activities.
    manutencao.emplace();
    // Not yet implemented: the support report (on a remote request and after a crash) and the
    // records of an announced version. Their users log that they are missing.
    geradorRelatorioAnterior = TObjPlayer::DefinirGeradorRelatorio({});
    registroVersaoAnterior = TObjPlayerSinc::DefinirRegistroVersao({});
    ganchoFalhaAnterior = TRelatorioFalha::DefinirGancho({});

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
    TObjAgendamentoGeren::DefinirGeradorPlaylist(std::move(geradorPlaylistAnterior));
    TRelatorioFalha::DefinirGancho(std::move(ganchoFalhaAnterior));
    TObjPlayerSinc::DefinirRegistroVersao(std::move(registroVersaoAnterior));
    TObjPlayer::DefinirGeradorRelatorio(std::move(geradorRelatorioAnterior));
    // Its steps go first (waiting for an activity clean-up still running), then the run's others.
    manutencao.reset();
    TSincronizacaoNegocio::DefinirPassosExternos(std::move(passosAnteriores));
}

void TGanchosPrograma::DefinirExecucao(TExecucaoPlayer* execucao) {
    *execucaoAtual = execucao;
}

TSincronizacaoNegocio::TPassosExternos TGanchosPrograma::PassosSincronizacao() {
    // Not yet implemented: the preparation of an announced version. The files on disk and the
    // clean-ups are installed over these by TPassosManutencao.
    return {};
}

TAtualizacaoTocar TGanchosPrograma::AtualizacaoTocar() {
    // Not yet implemented: the self-update's checks between two tracks.
    return {};
}

TAtualizacaoLogin TGanchosPrograma::Login() {
    // Not yet implemented: the self-update's steps of the start-up check.
    return {};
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
    // Not yet implemented: the compilation chooser, the schedule editor, the settings window.
    return ganchos;
}
