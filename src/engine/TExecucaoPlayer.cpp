/*
 * Runs the player on the main thread without a window: it owns a database connection, three
 * timers, the playback controller and the synchronization run it starts through hooks, and passes
 * what should be shown to an optional view. Iniciar locks the controls and arms the one-shot
 * first-sync timer. tmrQBTimer starts a run, or unlocks at once when none can start. DestravarUI
 * starts the play tick, and each tick re-arms itself. A run's end is matched by its number in
 * objThrdSincronizacaoTerminate and handled in SincronizacaoTerminou. The captions, the sync
 * record and the flags feed Estado, which the state file reads whenever MarcarEstado marks a
 * change.
 */
#include "TExecucaoPlayer.h"

#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QThread>
#include <QTimer>

#include "Constantes.h"
#include "Excecoes.h"
#include "IVisaoPlayer.h"
#include "TArquivoEstado.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TConfirmacaoVersao.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjMusicaPlaylist.h"
#include "TObjPlayer.h"
#include "TObjSessao.h"
#include "TObjTemAtualizacao.h"
#include "TObjTocarMusica.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TRelogio.h"
#include "TThrdSincArquivos.h"

TExecucaoPlayer::TExecucaoPlayer(TGanchos g, QObject* parent)
    : QObject(parent), tmrQB(new QTimer(this)), tmrTocar(new QTimer(this)),
      tmrSincronizacao(new QTimer(this)), ganchos(std::move(g)),
      gerenciadorBD(std::make_unique<TBDConexao>()) {
    setObjectName(QStringLiteral("TExecucaoPlayer"));
    tmrQB->setInterval(constIntervaloPrimeiraSincMs);
    tmrQB->setSingleShot(true);
    tmrTocar->setInterval(constIntervaloTocarMs);
    // The automatic period is read once, here, in seconds: a value of 900 becomes 900000 ms, so a
    // later change of the parameter only takes effect in a new engine.
    tmrSincronizacao->setInterval(oParametros->LerIntervaloSincronizacao() * 1000);
    connect(tmrQB, &QTimer::timeout, this, &TExecucaoPlayer::tmrQBTimer);
    connect(tmrTocar, &QTimer::timeout, this, &TExecucaoPlayer::tmrTocarTimer);
    connect(tmrSincronizacao, &QTimer::timeout, this, [this] { Sincronizar(TTipoSinc::tsAutomatica); });
    confirmacao = std::make_unique<TConfirmacaoVersao>();
    // Started here so that the first tick's restart() reports the time elapsed since construction
    // rather than an invalid interval.
    desdeUltimoTick.start();
}

TExecucaoPlayer::~TExecucaoPlayer() {
    // A run still going is asked to end (its calls to this engine are dropped from now on).
    CancelarSinc();
    // The controller stops its channels before the connection it uses goes away.
    vigiaAudio.reset();
    // The explicit resets fix the order: watchdog, controller, then the player's record. The
    // connection is a member and goes only after this body, so every object holding a reference to
    // it is already gone.
    objTocarMusicaExec.reset();
    objPlayer.reset();
}

// Only logs the hook's name as an error; each caller picks its own fallback (no run, default
// dependencies, or no track change).
void TExecucaoPlayer::GanchoAusente(const QString& nome) {
    oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("TExecucaoPlayer => gancho não instalado => ") + nome);
}

void TExecucaoPlayer::Iniciar() {
    if (iniciada)
        return;
    iniciada = true;
    objPlayer = std::make_unique<TObjPlayer>();
    objPlayer->LerBanco(*gerenciadorBD);
    // Cleared so that a forced exit or a pending regeneration left over from the previous session
    // does not fire in this one.
    forcarSair = forcarRegerarPlaylist = executadoThreadSinc = false;

    const auto sessao = objSessaoCompartilhada();
    // Without a session both codes are 0, and the player folder is defined for code 0.
    const int codigoPlayer = sessao ? sessao->CodigoPlayer() : 0;
    const int codigoUsuario = sessao ? sessao->CodigoUsuario() : 0;
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando Form com Player => ") +
                                         QString::number(codigoPlayer) + QStringLiteral(" => ") +
                                         QString::number(codigoUsuario));

    DefinirPastaPlayer(codigoPlayer);
    const QString pasta = constPastaExe() + constNomePastaMusicas + constNomePastaPlayer();
    if (QDir(pasta).exists()) {
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Log do Player já existe => ") + pasta);
    } else {
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("Log do Player não existe. Criando => ") + pasta);
        QDir().mkpath(pasta);
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Log do Player criado"));
    }
    precisaSelecionarColetaneas = false;

    if (sessao && sessao->SessaoOnline())
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Estamos ONLINE. Iniciando time de sincronização"));
    else
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Estamos OFFLINE. Não há sincronização"));

    // Makes the next Estado count the files again, as soon as the controls are unlocked.
    contagemPendente = true;
    // The lock comes before the timers start. The play tick is not started here; only DestravarUI
    // starts it, once the first run ends or none can begin.
    TravarUI();
    AtualizarIcone();
    tmrQB->start();
    tmrSincronizacao->start();
}

void TExecucaoPlayer::Parar() {
    // Guards against a nested call while this one runs: CancelarSinc below keeps the event loop
    // turning, and queued calls may arrive during that time.
    if (parando)
        return;
    parando = true;
    // Cleared before anything else so that a tick finishing meanwhile does not re-arm tmrTocar
    // (tmrTocarTimer restarts only while iniciada is true).
    iniciada = false;
    tmrTocar->stop();
    // Stopped, the engine has no session to synchronize for: Iniciar starts both again.
    tmrQB->stop();
    tmrSincronizacao->stop();
    CancelarSinc();
    if (objTocarMusicaExec) {
        vigiaAudio.reset();
        objTocarMusicaExec.reset(); // stops music and spot
        // The view hears that music stopped only when a controller existed, because only then
        // could anything have been playing.
        if (visao)
            visao->MusicaParada();
    }
    // With no record, DestravarUI does nothing until Iniciar reads the record again.
    objPlayer.reset();
    musicaTocando = spotTocando = false;
    musicaMostrada.clear();
    spotMostrado.clear();
    // Marked after the captions are cleared, so the next state written shows neither a track nor a
    // spot.
    MarcarEstado();
    parando = false;
}

void TExecucaoPlayer::Fechar() {
    // Cancelled before the activity is recorded, so the run no longer reports to an engine that is
    // closing.
    CancelarSinc();
    if (objSessaoCompartilhada()) {
        try {
            // Sent from the recorder's threads: closing never waits on the network (a send still
            // under way when the program ends waits for the next batch).
            TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taPlayerFechado,
                                         *gerenciadorBD, true);
        } catch (const std::exception& erro) {
            oLog->GravarLog(erro, QStringLiteral("TfrmQBPlayer.FormClose"));
        }
    }
    // The run is already forgotten, so the CancelarSinc inside Parar returns at once.
    Parar();
    if (arquivoEstado) {
        // Estado starts from estadoProcesso, so this key appears in the file. GravarAgora writes
        // it immediately instead of waiting for a later write after Marcar.
        estadoProcesso.insert(QStringLiteral("encerradoEm"),
                              TArquivoEstado::HoraIso(QDateTime::currentDateTime()));
        arquivoEstado->GravarAgora();
    }
}

void TExecucaoPlayer::EncerrarPrograma() {
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TExecucaoPlayer.EncerrarPrograma"));
    Fechar();
    // quit ends the event loop only once control returns to it, after Fechar has finished.
    QCoreApplication::quit();
}

void TExecucaoPlayer::AcompanharAtualizacao(bool tocandoMusica) {
    // restart() returns the milliseconds since the previous call and restarts the clock. Tick
    // therefore gets the gap between ticks: about 500 ms normally, 2000 ms after a failure.
    confirmacao->Tick(tocandoMusica, desdeUltimoTick.restart());
    const int progresso = TObjTemAtualizacao::Progresso();
    // Nothing is changed while there is no view, so a view set later still receives the next
    // transition. For example, -1 then 30 gives IniciarDownload and AtualizarDownload(30), and 30
    // then -1 gives FinalizarDownload.
    if (progresso == progressoVersao || !visao)
        return;
    if (progressoVersao < 0)
        visao->IniciarDownload();
    if (progresso < 0)
        visao->FinalizarDownload();
    else
        visao->AtualizarDownload(progresso);
    progressoVersao = progresso;
}

void TExecucaoPlayer::TravarUI() {
    // Besides the view's lock, travado also suspends the file count in Estado while a run applies
    // its lists.
    travado = true;
    MarcarEstado();
    if (visao)
        visao->TravarUI();
}

void TExecucaoPlayer::DestravarUI() {
    // No record means stopped, or not yet started: the controls stay locked and no tick starts.
    if (!objPlayer)
        return;
    travado = false;
    MarcarEstado();
    // The view receives the lock flag stored in the player's own record, which is separate from
    // the engine's travado.
    if (visao)
        visao->DestravarUI(objPlayer->Travado());
    if (objTocarMusicaExec)
        objTocarMusicaExec->PrecisarRecarregar();
    // The ticks begin: the first one at once (music as soon as the catalogue allows it, not a
    // period later), the next ones re-armed by each tick at the usual pace.
    if (!tmrTocar->isActive()) {
        tmrTocar->setInterval(0);
        tmrTocar->start();
    }
}

void TExecucaoPlayer::AtualizarIcone() {
    const auto sessao = objSessaoCompartilhada();
    MarcarEstado();
    if (visao) {
        visao->AtualizarIcone(sessao && sessao->SessaoOnline());
        visao->LoginNecessario(sessao && sessao->PrecisaLogin());
    }
}

void TExecucaoPlayer::IniciarDownload() {
    if (visao)
        visao->IniciarDownload();
}

void TExecucaoPlayer::AtualizarDownload(int progresso) {
    if (visao)
        visao->AtualizarDownload(progresso);
}

void TExecucaoPlayer::FinalizarDownload() {
    // New files have arrived, so the count in the state must be redone.
    contagemPendente = true;
    MarcarEstado();
    if (visao)
        visao->FinalizarDownload();
}

void TExecucaoPlayer::SolicitarAtualizacaoListaAudios() {
    contagemPendente = true;
    MarcarEstado();
    if (objTocarMusicaExec)
        objTocarMusicaExec->PrecisarRecarregar();
}

void TExecucaoPlayer::SortearPlaylistSpots() {
    if (objTocarMusicaExec)
        objTocarMusicaExec->ForcarGerarPlaylistSpot(-1);
}

void TExecucaoPlayer::IniciarMusica() {
    if (visao)
        visao->IniciarMusica();
}

void TExecucaoPlayer::AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea,
                                             int posicaoMusica, const QString& tempoRestante) {
    // A negative position means nothing is playing: the failing tick sends -1 along with its "Sem
    // Música" text.
    const bool tocandoAgora = posicaoMusica >= 0;
    if (nomeMusica != musicaMostrada || nomeColetanea != coletaneaMostrada || tocandoAgora != musicaTocando) {
        // The start time is reset only when a track starts, or when a different name starts
        // playing. A change of compilation alone keeps the time, and so does a stopped track whose
        // name changes.
        if (tocandoAgora && (nomeMusica != musicaMostrada || !musicaTocando))
            inicioMusica = QDateTime::currentDateTime();
        musicaMostrada = nomeMusica;
        coletaneaMostrada = nomeColetanea;
        musicaTocando = tocandoAgora;
        // Marked only when something shown changes, so repeated identical captions do not mark the
        // state.
        MarcarEstado();
    }
    if (visao)
        visao->AtualizarCaptionMusica(nomeMusica, nomeColetanea, posicaoMusica, tempoRestante);
}

void TExecucaoPlayer::AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                                           int posicaoSpot) {
    // A spot counts as playing only with a non-negative position and a name, so an empty name with
    // position 0 is treated as stopped.
    const bool tocandoAgora = posicaoSpot >= 0 && !nomeSpot.isEmpty();
    if (nomeSpot != spotMostrado || tocandoAgora != spotTocando) {
        if (tocandoAgora)
            inicioSpot = QDateTime::currentDateTime();
        spotMostrado = nomeSpot;
        spotTocando = tocandoAgora;
        MarcarEstado();
    }
    if (visao)
        visao->AtualizarCaptionSpot(nomeSpot, tempoRestante, posicaoSpot);
}

void TExecucaoPlayer::tmrQBTimer() {
    // Stopped explicitly because SincronizacaoTerminou may start the same single-shot timer again
    // for another first run.
    tmrQB->stop();
    // Set before the domain is initialized, so the engine already reports a run under way during
    // that step.
    executadoThreadSinc = true;
    try {
        // A failure here is only logged; the run is still attempted.
        TBDConexao::InicializarDominio(*gerenciadorBD);
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.tmrQBTimer"));
    }
    // primeiraExec true marks this as a first run. If no run starts, the flag is reset and the
    // controls unlock, so music can play without one.
    if (!IniciarSincronizacao(true, TTipoSinc::tsAutomatica)) {
        // No synchronization to wait for: what it would unlock is unlocked now.
        executadoThreadSinc = false;
        DestravarUI();
    }
}

bool TExecucaoPlayer::IniciarSincronizacao(bool primeiraExec, TTipoSinc tipoSinc) {
    if (!ganchos.criarSincronizacao) {
        GanchoAusente(QStringLiteral("criarSincronizacao"));
        return false;
    }
    TThrdSincArquivos* thread = nullptr;
    try {
        thread = ganchos.criarSincronizacao(*this, primeiraExec, tipoSinc);
        // A null thread from the hook means no run: nothing is remembered and nothing is logged.
        if (!thread)
            return false;
        objThrdSincronizacao = thread;
        // The run's number is remembered so that objThrdSincronizacaoTerminate can ignore reports
        // from any other run.
        numeroSincLembrada = thread->NumeroExecucao();
        executadoThreadSinc = true;
        thread->start();
        // A new record: start time now, no end and no result yet, and only "manual" or
        // "automatica" as the type.
        ultimaSinc = {QDateTime::currentDateTime(), QDateTime(),
                      tipoSinc == TTipoSinc::tsManual ? QStringLiteral("manual")
                                                      : QStringLiteral("automatica"),
                      QString()};
        sincEmAndamento = true;
        MarcarEstado();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.IniciarSincronizacao"));
        // Only a thread that is not running is deleted here. Either way the engine forgets it, so
        // a later report from it carries a number that matches nothing.
        if (thread && !thread->isRunning())
            delete thread;
        objThrdSincronizacao = nullptr;
        numeroSincLembrada = 0;
        executadoThreadSinc = false;
        return false;
    }
    return true;
}

void TExecucaoPlayer::CancelarSinc() {
    // Forgotten first: the end it still reports while the loop runs below is not this engine's.
    const QPointer<TThrdSincArquivos> thread = objThrdSincronizacao;
    objThrdSincronizacao = nullptr;
    numeroSincLembrada = 0;
    if (!thread) {
        executadoThreadSinc = false;
        return;
    }
    // Records "cancelada" only if the run had not already been recorded as ended.
    SincronizacaoAcabou(QStringLiteral("cancelada"));
    thread->requestInterruption();
    // With a limit of 5 seconds, the loop waits in slices of at most 250 ms, about twenty of them,
    // and processes events between slices.
    QDeadlineTimer prazo(qint64(constSegundosEsperarThread * 1000));
    while (thread && !thread->wait(QDeadlineTimer(std::min<qint64>(250, prazo.remainingTime())))) {
        if (prazo.hasExpired()) {
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TfrmQBPlayer.CancelarSinc => a sincronização não terminou em ") +
                                QString::number(constSegundosEsperarThread) + QStringLiteral(" s"));
            break;
        }
        // Paints and play ticks go on; the user's clicks wait.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // An ended run goes now rather than at a later turn of the loop, which may never come.
    if (thread && thread->isFinished())
        delete thread.data();
    executadoThreadSinc = false;
}

void TExecucaoPlayer::objThrdSincronizacaoTerminate(quint64 numeroExecucao, bool precisaSelecionar) {
    // Number 0 never matches, and neither does a cancelled run, because cancelling resets the
    // remembered number. If run 7 was cancelled and run 8 started, a late report from 7 is
    // dropped.
    if (numeroExecucao == 0 || numeroExecucao != numeroSincLembrada)
        return;
    objThrdSincronizacao = nullptr;
    numeroSincLembrada = 0;
    SincronizacaoTerminou(precisaSelecionar);
}

void TExecucaoPlayer::CriarControlador() {
    TObjTocarMusicaExec::TDependencias dependencias;
    // Without the hook, default dependencies are used and the gap is logged; the controller is
    // still created.
    if (ganchos.dependenciasControlador)
        dependencias = ganchos.dependenciasControlador(*this);
    else
        GanchoAusente(QStringLiteral("dependenciasControlador"));
    const TAtualizacaoTocar& atualizacao = dependencias.atualizacao;
    // Missing update callbacks are only logged; the controller is built all the same.
    if (!atualizacao.AtualizacaoDisponivel || !atualizacao.ExecutarAtualizacao ||
        !atualizacao.TemAtualizacaoMemoria)
        GanchoAusente(QStringLiteral("atualizacao"));
    // The controller reports its captions and music start back to this engine through
    // IJanelaTocar.
    dependencias.janela = this;
    // After a switch of versions the program ends as "Sair" does, once the tick is over.
    if (!dependencias.encerrarAplicacao)
        dependencias.encerrarAplicacao = [this] {
            QTimer::singleShot(0, this, &TExecucaoPlayer::EncerrarPrograma);
        };
    // The output is watched when the controller plays on it (not on a test's channels).
    const bool canaisReais = !dependencias.canalMusica;
    objTocarMusicaExec = std::make_unique<TObjTocarMusicaExec>(std::move(dependencias));
    if (canaisReais) {
        // The watchdog holds references to the controller and to the connection, which is why the
        // destructor and Parar release it first.
        vigiaAudio = std::make_unique<TVigiaAudio>(*objTocarMusicaExec, *gerenciadorBD);
        vigiaAudio->Iniciar();
    }
}

void TExecucaoPlayer::tmrTocarTimer() {
    // A forced exit takes the whole tick. It logs out without recording a logout, and SairDaSessao
    // may start the engine again through Iniciar.
    if (forcarSair) {
        forcarSair = false;
        tmrTocar->stop();
        SairDaSessao(false);
        return;
    }
    // The timer is stopped and re-armed only at the end, so a long tick never overlaps the next
    // one; the period counts from the end of each tick.
    tmrTocar->stop();
    std::optional<TLogSilencio> silencio;
    // Holding lines is tried only after a silent tick with an existing controller. The first tick,
    // which creates the controller, always logs normally.
    if (tickSilencioso && objTocarMusicaExec)
        silencio.emplace();
    bool falhou = false;
    try {
        bool primeiro = false;
        if (!objTocarMusicaExec) {
            CriarControlador();
            // primeiro tells Atualizar that this is the controller's first update.
            primeiro = true;
        }
        if (forcarRegerarPlaylist) {
            // The flag is consumed before Atualizar. It may have been set from another thread by a
            // queued MarcarForcarGerarPlaylist.
            forcarRegerarPlaylist = false;
            objTocarMusicaExec->ForcarGerarPlaylistMusica(*gerenciadorBD);
        }
        objTocarMusicaExec->Atualizar(primeiro, *gerenciadorBD);
    } catch (const std::exception& e) {
        // A lasting fault (a damaged database) fails every tick: said once, then once a minute,
        // shown, and tried again at a calmer pace.
        falhou = true;
        const QString origem = QStringLiteral("TfrmQBPlayer.tmrTocarTimer");
        // A fault with a different key closes the previous key's limited logging before the new
        // key starts its own.
        const QString chave = TLogLimitado::ChaveExcecao(e, origem);
        if (chave != chaveFalhaTick && !chaveFalhaTick.isEmpty())
            limiteTick.Encerrar(chaveFalhaTick);
        chaveFalhaTick = chave;
        limiteTick.GravarLog(e, origem);
        // Only the first line of the message is kept, cut at CR and then at LF, and at most 100
        // characters of it are shown. Position -1 marks the track as not playing, so Estado
        // reports it as semMusica.
        const QString motivo =
            MensagemExcecao(e).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
        AtualizarCaptionMusica(QStringLiteral("Sem Música: ") + motivo.left(100), QString(), -1, QString());
    }
    // The first tick that passes after failures closes the key with a "Normalizado" line.
    if (!falhou && !chaveFalhaTick.isEmpty()) {
        limiteTick.Encerrar(chaveFalhaTick, QStringLiteral("TfrmQBPlayer.tmrTocarTimer => Normalizado"));
        chaveFalhaTick.clear();
    }
    const bool tocando =
        objTocarMusicaExec && (objTocarMusicaExec->MusicaAtual() || objTocarMusicaExec->TocandoSpot());
    try {
        AcompanharAtualizacao(objTocarMusicaExec && objTocarMusicaExec->MusicaAtual() &&
                              !objTocarMusicaExec->SemMusica());
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TExecucaoPlayer.AcompanharAtualizacao"));
    }
    // Held lines are released only when something plays; otherwise they are dropped when silencio
    // leaves scope.
    if (silencio && tocando)
        silencio->Liberar();
    // Remembered for the next tick: a silent tick makes the next one hold its routine lines.
    tickSilencioso = !tocando;
    // Marked only when playing starts or stops, not on every tick.
    if (tocando != tocandoUltimoTick) {
        tocandoUltimoTick = tocando;
        MarcarEstado();
    }
    // Re-armed whatever the tick did, unless the engine stopped meanwhile.
    tmrTocar->setInterval(falhou ? constIntervaloTocarFalhaMs : constIntervaloTocarMs);
    if (iniciada)
        tmrTocar->start();
}

void TExecucaoPlayer::SairDaSessao(bool registrarLogout) {
    try {
        // Recorded here, sent from the recorder's threads (or by the next batch): the logout never
        // waits on the network.
        if (registrarLogout)
            TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taLogout, *gerenciadorBD,
                                         true);
        // The stored login is reset even when recording the logout fails; both failures end in the
        // same log line.
        TParametrosBD::ResetLoginAtivo(*oParametros, *gerenciadorBD);
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.SairDaSessao"));
    }
    // The session is released before Parar, so the state marked here already shows no session,
    // while the view is told the session ended.
    LiberarSessaoCompartilhada();
    MarcarEstado();
    if (visao)
        visao->SessaoEncerrada();
    Parar();
    // Without a new login (none possible, or abandoned) the program ends.
    if (!visao || !visao->NovoLogin()) {
        QCoreApplication::quit();
        return;
    }
    // Parar cleared iniciada, so this Iniciar runs in full for the new login.
    Iniciar();
}

void TExecucaoPlayer::SincronizacaoTerminou(bool precisaSelecionar) {
    {
        const auto sessao = objSessaoCompartilhada();
        // The result is "sessaoPerdida" when the player code is 0 or less, otherwise "concluida"
        // when online, otherwise "semRede". It is recorded only if the run was still open.
        SincronizacaoAcabou(CodigoPlayerSessao() <= 0          ? QStringLiteral("sessaoPerdida")
                            : sessao && sessao->SessaoOnline() ? QStringLiteral("concluida")
                                                               : QStringLiteral("semRede"));
        contagemPendente = true;
    }
    if (CodigoPlayerSessao() <= 0) {
        const auto sessao = objSessaoCompartilhada();
        if (sessao && !sessao->MensagemLogin().trimmed().isEmpty() && visao)
            visao->MostrarMensagem(sessao->MensagemLogin());
        // The session is gone: the next tick performs the forced logout, and this run's results
        // are not applied.
        executadoThreadSinc = false;
        forcarSair = true;
        return;
    }
    // A new record is read, so values such as the lock flag passed to DestravarUI are the ones the
    // run left in the database.
    objPlayer = std::make_unique<TObjPlayer>();
    objPlayer->LerBanco(*gerenciadorBD);
    try {
        horizonte.Atualizar(*gerenciadorBD); // logs when it got worse
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TExecucaoPlayer.SincronizacaoTerminou => Horizonte"));
    }
    precisaSelecionarColetaneas = precisaSelecionar;
    executadoThreadSinc = false;
    // When the view reports that compilations were chosen, the controls lock again and another
    // first run follows after the first-sync delay. Otherwise the engine goes on unchanged.
    if (precisaSelecionarColetaneas && visao && visao->EscolherColetaneas()) {
        TravarUI();
        tmrQB->start();
    }
}

void TExecucaoPlayer::Sincronizar(TTipoSinc tipoSinc) {
    const bool automatica = tipoSinc == TTipoSinc::tsAutomatica;
    // A remembered run whose status check raises counts as not downloading, so the request is only
    // logged and dropped.
    if (objThrdSincronizacao) {
        bool sincronizando = false;
        try {
            sincronizando = objThrdSincronizacao->ExecutandoSincronizacao();
        } catch (const std::exception& e) {
            oLog->GravarLog(
                e, QStringLiteral("imgBotaoSincronizarClick = objThrdSincronizacao.ExecutandoSincronizacao"));
        }
        // A run before or after its downloads is left alone: a second one beside it would only
        // do the same work twice.
        if (!sincronizando) {
            oLog->GravarLog(
                TTipoLog::tlLog,
                QStringLiteral("TfrmQBPlayer.imgBotaoSincronizarClick => sincronização em andamento"));
            return;
        }
        // An automatic request never interrupts a run that is downloading.
        if (automatica)
            return;
        if (!visao ||
            !visao->Perguntar(QStringLiteral("O processo de sincronização está sendo executado\r\nDeseja "
                                             "cancelar e iniciar uma nova sincronização?"),
                              QStringLiteral("Cancelar Sincronização")))
            return;
        // The controls are locked before the wait, so nothing can be clicked while the old run
        // ends and the new one starts.
        TravarUI();
        CancelarSinc();
    }
    // With no remembered run, the request starts one at once, whether automatic or manual; a
    // failure to start is only logged inside.
    IniciarSincronizacao(false, tipoSinc);
}

bool TExecucaoPlayer::ProximaMusica() {
    if (!objTocarMusicaExec)
        return false;
    // true means only that the request reached the controller, not that another track exists.
    objTocarMusicaExec->ProximaMusica(*gerenciadorBD, true);
    return true;
}

bool TExecucaoPlayer::TrocarMusica() {
    if (!objTocarMusicaExec || !objTocarMusicaExec->MusicaAtual())
        return false;
    if (!ganchos.trocarMusica) {
        GanchoAusente(QStringLiteral("trocarMusica"));
        return false;
    }
    try {
        // A failure of the hook is logged and the next track still follows, so a rejected track
        // leaves playback even when the service could not be told.
        ganchos.trocarMusica(*this, *objTocarMusicaExec->MusicaAtual());
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.imgTrocarMusicaClick"));
    }
    objTocarMusicaExec->ProximaMusica(*gerenciadorBD, false);
    return true;
}

void TExecucaoPlayer::ForcarGerarPlaylistMusica(TBDConexao& gerenciadorBDChamador) {
    // From another thread, only the flag is set, by a call queued to the engine's thread. The next
    // tick then regenerates on the main connection, and the caller's connection is not used.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { MarcarForcarGerarPlaylist(); }, Qt::QueuedConnection);
        return;
    }
    // The controller keeps the track it handed out first; without one the stored list is renewed.
    if (objTocarMusicaExec)
        objTocarMusicaExec->ForcarGerarPlaylistMusica(gerenciadorBDChamador);
    else
        TObjMusicaPlaylist().ForcarGerarPlaylist(gerenciadorBDChamador);
}

void TExecucaoPlayer::MarcarEstado() {
    // Does nothing until GravarArquivoEstado has created the writer.
    if (arquivoEstado)
        arquivoEstado->Marcar();
}

void TExecucaoPlayer::SincronizacaoAcabou(const QString& resultado) {
    // Only the first end of a run is recorded, so a cancel followed by a late end keeps
    // "cancelada".
    if (!sincEmAndamento)
        return;
    sincEmAndamento = false;
    ultimaSinc.fim = QDateTime::currentDateTime();
    ultimaSinc.resultado = resultado;
    MarcarEstado();
}

void TExecucaoPlayer::GravarArquivoEstado(const QJsonObject& processo) {
    estadoProcesso = processo;
    // The writer is created only once and reads Estado through this engine. Later calls only
    // replace estadoProcesso and mark the state.
    if (!arquivoEstado)
        arquivoEstado = std::make_unique<TArquivoEstado>([this] { return Estado(); });
    arquivoEstado->Marcar();
}

QString TExecucaoPlayer::NomeEstadoSessao(int estado) {
    static const char* const nomes[] = {"ssInvalido",       "ssOnlineTokenValido", "ssOnlineTokenInvalido",
                                        "ssOnlineSemToken", "ssOffLineSemToken",   "ssOffLineComToken"};
    // Any index outside the six names gives "ssInvalido", the same name Estado gets through index
    // 0 when there is no session.
    if (estado < 0 || estado >= int(std::size(nomes)))
        return QStringLiteral("ssInvalido");
    return QLatin1String(nomes[estado]);
}

QJsonObject TExecucaoPlayer::ContarArquivos(TBDConexao& bd, int codigoPlayer) {
    // One statement, one read: what is on disk, what waits in the queues, what was given up.
    TFDQuery q(QStringLiteral("select"));
    // For each type, three columns follow: available files, queued items without error, and queued
    // items with error. Sync operations of type toApagar are excluded, and the union merges a key
    // found in both queues.
    for (const auto& [tabela, tipo] : {std::pair{"tb_musica", 1}, std::pair{"tb_spot", 2}}) {
        q.Add(QStringLiteral("(select count(*) from %1 where cd_player = :cd_player and id_status = 1 "
                             "and id_disponivel = 1),")
                  .arg(QLatin1String(tabela)));
        for (const char* condicao : {"id_erro = 0", "id_erro = 1"})
            q.Add(QStringLiteral(
                      "(select count(*) from (select cd_chave from tb_download_sinc where cd_player = "
                      ":cd_player and cd_tipo_download = %1 and id_concluido = 0 and %2 and "
                      "cd_tipo_operacao <> %3 union select cd_chave from tb_download_avulso where "
                      "cd_player = :cd_player and cd_tipo_download = %1 and id_concluido = 0 and %2)),")
                      .arg(tipo)
                      .arg(QLatin1String(condicao))
                      .arg(int(TSincTipoOperacao::toApagar)));
    }
    // Each subquery ends with a comma, so a constant closes the select list.
    q.Add(QStringLiteral("0"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto tabela = bd.ObterMMTable(q);
    QJsonObject r;
    int total[3] = {0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        QJsonObject tipo;
        int valores[3];
        for (int c = 0; c < 3; ++c) {
            // Column 3*i+c: for spots (i = 1), the queue without error is column 4. Without a row,
            // every count is 0.
            valores[c] = tabela->RecordCount() > 0 ? tabela->Valor(0, 3 * i + c).AsInteger() : 0;
            total[c] += valores[c];
        }
        tipo.insert(QStringLiteral("disponiveis"), valores[0]);
        tipo.insert(QStringLiteral("naFila"), valores[1]);
        tipo.insert(QStringLiteral("desistidos"), valores[2]);
        r.insert(i == 0 ? QStringLiteral("musicas") : QStringLiteral("spots"), tipo);
    }
    r.insert(QStringLiteral("disponiveis"), total[0]);
    r.insert(QStringLiteral("naFila"), total[1]);
    r.insert(QStringLiteral("desistidos"), total[2]);
    return r;
}

QJsonObject TExecucaoPlayer::Estado() {
    // Computed once per process, at the first call of Estado rather than at the engine's
    // construction.
    static const QString iniciadoEm = TArquivoEstado::HoraIso(QDateTime::currentDateTime());
    // Starts from the caller's process data; keys written below replace any of the same name.
    QJsonObject r = estadoProcesso;
    r.insert(QStringLiteral("executando"), true);
    r.insert(QStringLiteral("versao"), TAuxFuncs::ObterVersaoExe());
    r.insert(QStringLiteral("iniciadoEm"), iniciadoEm);
    const bool tocando =
        objTocarMusicaExec && (objTocarMusicaExec->MusicaAtual() || objTocarMusicaExec->TocandoSpot());
    r.insert(QStringLiteral("tocando"), tocando);

    const auto sessao = objSessaoCompartilhada();
    QJsonObject s;
    s.insert(QStringLiteral("estado"), NomeEstadoSessao(sessao ? int(sessao->EstadoSessao()) : 0));
    s.insert(QStringLiteral("online"), sessao && sessao->SessaoOnline());
    s.insert(QStringLiteral("codigoPlayer"), sessao ? sessao->CodigoPlayer() : 0);
    s.insert(QStringLiteral("usuario"), sessao ? sessao->NomeUsuario() : QString());
    // The service refused the session for good: the music goes on, someone must type the password.
    s.insert(QStringLiteral("loginNecessario"), sessao && sessao->PrecisaLogin());
    if (sessao && !sessao->MensagemLogin().trimmed().isEmpty())
        s.insert(QStringLiteral("mensagem"), sessao->MensagemLogin());
    // Between a logout and the next login, whoever presents the engine says what the login waits for.
    if (sessao || !r.contains(QStringLiteral("sessao")))
        r.insert(QStringLiteral("sessao"), s);
    r.insert(QStringLiteral("codigoPlayer"), sessao ? sessao->CodigoPlayer() : 0);

    r.insert(QStringLiteral("travado"), travado);
    r.insert(QStringLiteral("sincronizando"), sincEmAndamento);
    if (ultimaSinc.inicio.isValid()) {
        QJsonObject u;
        u.insert(QStringLiteral("inicio"), TArquivoEstado::HoraIso(ultimaSinc.inicio));
        u.insert(QStringLiteral("tipo"), ultimaSinc.tipo);
        if (ultimaSinc.fim.isValid()) {
            u.insert(QStringLiteral("fim"), TArquivoEstado::HoraIso(ultimaSinc.fim));
            u.insert(QStringLiteral("resultado"), ultimaSinc.resultado);
        }
        r.insert(QStringLiteral("ultimaSincronizacao"), u);
    }
    // A stopped track with a name left, such as a failure text, is reported as semMusica instead
    // of faixa.
    if (musicaTocando) {
        r.insert(QStringLiteral("faixa"),
                 QJsonObject{{QStringLiteral("nome"), musicaMostrada.simplified()},
                             {QStringLiteral("coletanea"), coletaneaMostrada},
                             {QStringLiteral("desde"), TArquivoEstado::HoraIso(inicioMusica)}});
    } else if (!musicaMostrada.isEmpty()) {
        r.insert(QStringLiteral("semMusica"), musicaMostrada.simplified());
    }
    if (spotTocando)
        r.insert(QStringLiteral("spot"),
                 QJsonObject{{QStringLiteral("nome"), spotMostrado.simplified()},
                             {QStringLiteral("desde"), TArquivoEstado::HoraIso(inicioSpot)}});

    // The offline horizon as the last run left it, and the watchdog's incidents of the last day.
    const auto acrescentar = [&r](const QJsonObject& o) {
        // Merged at the top level, so these keys replace any of the same name already set.
        for (auto it = o.begin(); it != o.end(); ++it)
            r.insert(it.key(), it.value());
    };
    if (const auto& ultimo = horizonte.Ultimo())
        acrescentar(TObjHorizonte::Json(*ultimo));
    if (vigiaAudio) {
        // Only incidents from the last 24 hours by TRelogio are reported.
        const QDateTime desde = TRelogio::Agora().addSecs(-24 * 3600);
        std::vector<TIncidenteAudio> recentes;
        for (const TIncidenteAudio& i : vigiaAudio->Incidentes())
            if (i.quando >= desde)
                recentes.push_back(i);
        acrescentar(TVigiaAudio::JsonIncidentes(recentes));
    }

    // Counted on this thread's connection, but not while a run applies its lists (the database
    // may then be locked for seconds), and at most every few seconds.
    const int codigoPlayer = sessao ? sessao->CodigoPlayer() : 0;
    if (contagemPendente && !travado && codigoPlayer > 0 &&
        (!desdeContagem.isValid() || desdeContagem.elapsed() >= constIntervaloContagemMs)) {
        // Started before the attempt, so a failed count also waits the full interval.
        // contagemPendente stays true, so the count is tried again after that interval.
        desdeContagem.start();
        try {
            contagemArquivos = ContarArquivos(*gerenciadorBD, codigoPlayer);
            contagemArquivos.insert(QStringLiteral("contadoEm"),
                                    TArquivoEstado::HoraIso(QDateTime::currentDateTime()));
            contagemPendente = false;
        } catch (const std::exception& e) {
            limiteTick.GravarLog(e, QStringLiteral("TExecucaoPlayer.Estado => ContarArquivos"));
        }
    }
    // The last successful count is reported even when a newer one is pending, and its contadoEm
    // tells how old it is.
    if (!contagemArquivos.isEmpty())
        r.insert(QStringLiteral("arquivos"), contagemArquivos);
    return r;
}
