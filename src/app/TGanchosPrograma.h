#pragma once

// Every hook the program's parts offer, filled in one place. Made once at start (main, before the
// start-up sequence) and kept for the whole run: it installs the process-wide slots (the activity
// recorder, the song-change sender, the steps the synchronization run leaves to others, the
// support report, the version records, the playlist regeneration, the crash report's pending file)
// and restores the previous ones when it goes, after the support reports under way have stopped; the hooks
// handed to an object at its creation (the engine, the main window, the login window) come from the functions
// below.
//
//   TGanchosPrograma ganchos;                                   // in main, for the whole run
//   TfrmQBPlayer janela(TGanchosPrograma::Janela());
//   ganchos.DefinirExecucao(&janela.Execucao());                // the playlist regeneration's target
//
// A slot that has no implementation yet stays empty, and its user logs an error when it needs it.

#include <memory>
#include <optional>

#include <QPointer>

#include "TEnvioTrocaMusica.h"
#include "TExecucaoPlayer.h"
#include "TGravadorAtividade.h"
#include "TObjAgendamentoGeren.h"
#include "TObjPlayer.h"
#include "TObjPlayerSinc.h"
#include "TPassosManutencao.h"
#include "TSincronizacaoNegocio.h"
#include "TThrdLogin.h"
#include "TfrmQBPlayer.h"

class TGanchosPrograma {
public:
    TGanchosPrograma();
    ~TGanchosPrograma();
    TGanchosPrograma(const TGanchosPrograma&) = delete;
    TGanchosPrograma& operator=(const TGanchosPrograma&) = delete;

    // The engine's hooks: the synchronization runs, the song change, the controller's update check.
    static TExecucaoPlayer::TGanchos Execucao();
    // The main window's: the engine's, and the windows it opens.
    static TfrmQBPlayer::TGanchos Janela();
    // The login window's update steps.
    static TAtualizacaoLogin Login();
    // What the playback controller asks of the self-update subsystem.
    static TAtualizacaoTocar AtualizacaoTocar();
    // The steps the synchronization run leaves to other parts.
    static TSincronizacaoNegocio::TPassosExternos PassosSincronizacao();

    // The engine whose controller regenerates the music playlist after a schedule change (none:
    // the stored playlist is regenerated directly). Main thread.
    void DefinirExecucao(TExecucaoPlayer* execucao);

    // The report of earlier crashes: checked at once and then every constIntervaloRelatorioPendenteMs
    // while dono lives (after the login: the report needs the session).
    static void VigiarRelatorioPendente(QObject* dono);
    static constexpr int constIntervaloRelatorioPendenteMs = 5 * 60 * 1000;

private:
    // Records and sends activities, sends song changes, for the whole run.
    TGravadorAtividade gravador;
    TEnvioTrocaMusica envioTroca;
    std::shared_ptr<QPointer<TExecucaoPlayer>> execucaoAtual = std::make_shared<QPointer<TExecucaoPlayer>>();

    TSincronizacaoNegocio::TPassosExternos passosAnteriores;
    std::optional<TPassosManutencao> manutencao;
    TObjPlayer::TGeradorRelatorio geradorRelatorioAnterior;
    TObjPlayerSinc::TRegistroVersao registroVersaoAnterior;
    TObjAgendamentoGeren::TGeradorPlaylist geradorPlaylistAnterior;
    QString arquivoPendenteAnterior;
};
