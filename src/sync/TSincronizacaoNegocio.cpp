/*
 * Runs one synchronization pass on the sync thread. It renews the session, then pulls the player,
 * compilations, associations, schedules, music and spots the service flags as changed. It then
 * runs the steps that send or tidy. Each pull step records its completion through the shared
 * TObjPlayerSinc. The installable steps live in a mutex-guarded global, and each run copies it
 * once at the start. A request to stop raises ESincronizacaoInterrompida between steps.
 */
#include "TSincronizacaoNegocio.h"

#include <mutex>
#include <utility>

#include "IThreadSincronizacao.h"
#include "TBDConexao.h"
#include "TLoginNegocio.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TObjAgendSinc.h"
#include "TObjAgendSpotSinc.h"
#include "TObjAtividadeExec.h"
#include "TObjAtividadeSync.h"
#include "TObjColetaneaGeren.h"
#include "TObjMusicaSincronizacao.h"
#include "TObjPlayer.h"
#include "TObjPlayerColetaneas.h"
#include "TObjPlayerSinc.h"
#include "TObjSessao.h"
#include "TObjSpotSinc.h"
#include "TObjTocadosSinc.h"
#include "TObjTrocarMusica.h"

namespace {

// Guards passosExternos, which DefinirPassosExternos may replace from another thread.
std::mutex travaPassos;
TSincronizacaoNegocio::TPassosExternos passosExternos;

// Returns a copy, so a run keeps one consistent set and does not hold the lock while steps run.
TSincronizacaoNegocio::TPassosExternos Passos() {
    std::lock_guard trava(travaPassos);
    return passosExternos;
}

// Booleans in the run's log lines.
QString Flag(bool valor) {
    // True is written as "-1" and false as "0".
    return valor ? QStringLiteral("-1") : QStringLiteral("0");
}

void Log(TTipoLog tipo, const QString& texto) {
    oLog->GravarLog(tipo, texto);
}

// Called between steps; the raised exception ends the run there.
void Interromper(IThreadSincronizacao& thread) {
    if (thread.Terminado())
        throw ESincronizacaoInterrompida(
            QStringLiteral("TSincronizacaoNegocio.Sincronizar => sincronização interrompida"));
}

// The steps that send or tidy rather than pull (the local associations and schedules, files, reports,
// clean-up, update) stand apart: one that fails is logged in one line and the run goes on to the next, and to
// the downloads. Only the request to end goes through.
template <typename F> void PassoIsolado(const QString& nome, IThreadSincronizacao& thread, F&& passo) {
    // Only exceptions derived from std::exception are caught and logged. The stop check runs
    // afterwards even when the step failed.
    try {
        passo();
    } catch (const ESincronizacaoInterrompida&) {
        throw;
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TSincronizacaoNegocio.Sincronizar => ") + nome);
    }
    Interromper(thread);
}

// A step nobody installed did not happen: said at each run (a lasting gap, once a minute at most).
bool PassoInstalado(bool instalado, const QString& nome) {
    static TLogLimitado limite;
    if (!instalado)
        limite.GravarLog(TTipoLog::tlErro,
                         QStringLiteral("TSincronizacaoNegocio.Sincronizar => passo não instalado => ") +
                             nome);
    return instalado;
}

// An empty step function is logged and skipped instead of being called.
void PassoExterno(const std::function<void(TBDConexao&)>& passo, const QString& nome,
                  TBDConexao& gerenciadorBD) {
    if (PassoInstalado(bool(passo), nome))
        passo(gerenciadorBD);
}

} // namespace

// Returns the steps it replaced; passing an empty set takes them out.
TSincronizacaoNegocio::TPassosExternos TSincronizacaoNegocio::DefinirPassosExternos(TPassosExternos passos) {
    std::lock_guard trava(travaPassos);
    return std::exchange(passosExternos, std::move(passos));
}

// Returns true when the player has no associated compilations, and false when it stops at step 4
// or has compilations. Steps 2 to 8, 11, 13 and 14 are not isolated, so their failures end the
// run.
bool TSincronizacaoNegocio::Sincronizar(bool primeiraExec, TTipoSinc tipoSinc, IThreadSincronizacao& thread,
                                        TBDConexao& gerenciadorBD) {
    // 1.
    Log(TTipoLog::tlLog, QStringLiteral("Início do TSincronizacaoNegocio.Sincronizar"));
    bool resultado = false;
    // Copied once, so a change to the installed steps during the run applies from the next run.
    const TPassosExternos passos = Passos();
    TObjPlayerSinc& sinc = objPlayerSincCompartilhada();

    // 2. The session renewed.
    Log(TTipoLog::tlVerbose, QStringLiteral("TSincronizacaoNegocio.Sincronizar => Nova sessão"));
    {
        const auto sessao = objSessaoCompartilhada();
        // No session at all raises before anything is pulled.
        if (!sessao)
            throw Exception(QStringLiteral("TSincronizacaoNegocio.Sincronizar => sem sessão"));
        // A refusal that is not certain keeps the session: the site plays on and says a login is needed.
        const auto nova = TLoginNegocio().Sincronizar(sessao->NomeUsuario(), TValidacaoLogin::vlSincronizacao,
                                                      gerenciadorBD, false, true);
        // The session object is updated in place with the login result.
        sessao->Atualizar(*nova);
    }
    thread.AtualizarIcone();

    // 3.
    Interromper(thread);
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamando objPlayerSincCompartilhada.Inicializar"));
    // Runs before the online check, so it also runs off line.
    sinc.Inicializar(gerenciadorBD);

    // 4. Off line, or without a player: nothing to pull.
    {
        const auto sessao = objSessaoCompartilhada();
        if (!sessao || !sessao->SessaoOnline() || sessao->CodigoPlayer() <= 0) {
            // The UI is unlocked before this early return, since the later steps that would do it
            // are skipped.
            thread.DestravarUI();
            return false;
        }
    }

    // 5. The service's counters.
    Interromper(thread);
    Log(TTipoLog::tlVerbose,
        QStringLiteral("Chamando objPlayerSincCompartilhada.ObterDadosSinc primeiraExec: ") +
            Flag(primeiraExec));
    sinc.ObterDadosSinc(primeiraExec, gerenciadorBD);

    // 6. Player record.
    if (sinc.PrecisaAtualizarPlayer(gerenciadorBD)) {
        Interromper(thread);
        Log(TTipoLog::tlLog, QStringLiteral("Chamada objPlayer.ExecutarSincronizacao"));
        TObjPlayer().Sincronizar(gerenciadorBD);
        Log(TTipoLog::tlLog, QStringLiteral("Chamada objPlayer.RegistarAtualizacaoColetanea"));
        // Each pull step marks its own position among the seven flags: the player is the seventh,
        // compilations the second, remote associations the third, music the first, spot schedules
        // the sixth... no: music schedules the sixth, spot schedules the fourth, spots the fifth.
        sinc.RegistarAtualizacaoColetanea(false, false, false, false, false, false, true, gerenciadorBD);
        // Counters are read again after the player record changes.
        sinc.ObterDadosSinc(true, gerenciadorBD);
    } else {
        // A report the service asked for and that did not go out is tried again.
        TObjPlayer::RetomarPedidoRelatorio(gerenciadorBD);
    }

    // 7. Compilations.
    bool coletaneasAtualizadas = false;
    // Shared by steps 7 and 8; coletaneasAtualizadas keeps step 8 from running it a second time.
    const auto atualizarColetaneas = [&] {
        Interromper(thread);
        Log(TTipoLog::tlLog, QStringLiteral("Chamada objColetaneas.AtualizarColetaneas"));
        TObjColetaneaGeren().AtualizarColetaneas(gerenciadorBD);
        Log(TTipoLog::tlLog,
            QStringLiteral("Chamada objPlayerSincCompartilhada.RegistarAtualizacaoColetanea"));
        sinc.RegistarAtualizacaoColetanea(false, true, false, false, false, false, false, gerenciadorBD);
        coletaneasAtualizadas = true;
    };
    const bool precisaColetanea = sinc.PrecisaAtualizarColetanea(gerenciadorBD);
    Log(TTipoLog::tlVerbose, QStringLiteral("TSincronizacaoNegocio.Sincronizar PrecisaAtualizarColetanea: ") +
                                 Flag(precisaColetanea));
    if (precisaColetanea)
        atualizarColetaneas();

    // 8. The service's associations: the compilations first, so that one the service dropped is
    // left out of what goes up.
    const bool precisaRemota = sinc.PrecisaAtualizarAssociacaoPlayerColetaneaRemota(gerenciadorBD);
    Log(TTipoLog::tlVerbose,
        QStringLiteral(
            "TSincronizacaoNegocio.Sincronizar PrecisaAtualizarAssociacaoPlayerColetaneaRemota: ") +
            Flag(precisaRemota));
    if (precisaRemota && !coletaneasAtualizadas)
        atualizarColetaneas();

    // 9. The local associations go up before the service's come down, so that a pull never
    // overwrites a choice still waiting to be sent. A refused send is said and the run goes on;
    // the choice stays pending for the next run.
    const bool precisaLocal = sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(gerenciadorBD);
    Log(TTipoLog::tlLog,
        QStringLiteral("TSincronizacaoNegocio.Sincronizar PrecisaAtualizarAssociacaoPlayerColetaneaLocal: ") +
            Flag(precisaLocal));
    if (precisaLocal) {
        Interromper(thread);
        PassoIsolado(QStringLiteral("TObjPlayerColetaneas.RegistrarAutoVinculo"), thread,
                     [&] { TObjPlayerColetaneas().RegistrarAutoVinculo(gerenciadorBD); });
    }
    if (precisaRemota) {
        Interromper(thread);
        // The send is isolated and may fail, so the check runs again. If choices are still
        // pending, the service's associations are not applied.
        if (precisaLocal && sinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal(gerenciadorBD)) {
            Log(TTipoLog::tlAviso, QStringLiteral("TSincronizacaoNegocio.Sincronizar => associações locais "
                                                  "aguardando envio; as do serviço não foram aplicadas"));
        } else {
            Log(TTipoLog::tlLog, QStringLiteral("Chamada objPlayerColetaneas.SincronizarRemotoParaLocal"));
            TObjPlayerColetaneas().SincronizarRemotoParaLocal(gerenciadorBD);
            Log(TTipoLog::tlVerbose,
                QStringLiteral("Chamada objPlayerSincCompartilhada.RegistarAtualizacaoColetanea"));
            sinc.RegistarAtualizacaoColetanea(false, false, true, false, false, false, false, gerenciadorBD);
        }
    }

    // 10. Whether compilations must be chosen; the run goes on either way.
    resultado = TObjPlayerColetaneas().ObterColetaneasAssociasdas(gerenciadorBD).empty();
    Log(TTipoLog::tlVerbose,
        QStringLiteral("TobjPlayerColetaneas.ObterColetaneasAssociasdas: ") + Flag(resultado));
    Log(TTipoLog::tlVerbose,
        QStringLiteral("TSincronizacaoNegocio.Sincronizar precisaSelecionarColetaneas: ") + Flag(resultado));

    // 11. Music.
    Interromper(thread);
    // The same object serves both calls. PreencherBDMusicasAtivas runs every time, whether or not
    // music was flagged.
    TObjMusicaSincronizacao musicas;
    if (sinc.PrecisaAtualizarMusica(gerenciadorBD)) {
        Log(TTipoLog::tlLog, QStringLiteral("Chamada objMusicaSincronizacao.ExecutarSincronizacao"));
        musicas.ExecutarSincronizacao(gerenciadorBD);
        Log(TTipoLog::tlLog,
            QStringLiteral("Chamada objPlayerSincCompartilhada.RegistarAtualizacaoColetanea"));
        sinc.RegistarAtualizacaoColetanea(true, false, false, false, false, false, false, gerenciadorBD);
    }
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada objMusicaSincronizacao.PreencherBDMusicasAtivas"));
    musicas.PreencherBDMusicasAtivas(gerenciadorBD);
    Log(TTipoLog::tlVerbose, QStringLiteral("Fim objMusicaSincronizacao.PreencherBDMusicasAtivas"));

    // 12. Music schedules: the user's edits go up first; a pull never overwrites edits still
    // waiting to be sent (then the service's list is pulled again by the next run).
    Interromper(thread);
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada TObjAgendSinc.EnviarAgendamento"));
    PassoIsolado(QStringLiteral("TObjAgendSinc.EnviarAgendamento"), thread,
                 [&] { TObjAgendSinc::EnviarAgendamento(gerenciadorBD); });
    if (sinc.PrecisaAtualizarAgendamentosMusicas(gerenciadorBD)) {
        Interromper(thread);
        Log(TTipoLog::tlLog, QStringLiteral("Chamada TObjAgendSinc.ObterAgendamento"));
        bool adiada = false;
        // The callback marks the playlist for regeneration. A postponed pull is not registered, so
        // the next run pulls again.
        TObjAgendSinc::ObterAgendamento([&thread] { thread.MarcarForcarGerarPlaylist(); }, gerenciadorBD,
                                        &adiada);
        Log(TTipoLog::tlLog, QStringLiteral("TObjAgendSinc.ObterAgendamento"));
        if (!adiada)
            sinc.RegistarAtualizacaoColetanea(false, false, false, false, false, true, false, gerenciadorBD);
    }

    // 13. Spot schedules.
    if (sinc.PrecisaAtualizarAgendamentosSpot(gerenciadorBD)) {
        Interromper(thread);
        Log(TTipoLog::tlLog, QStringLiteral("Chamada objAgendamentoSpotSincronizacao.Sincronizar"));
        TObjAgendSpotSinc::Sincronizar(gerenciadorBD);
        Log(TTipoLog::tlLog, QStringLiteral("objPlayerSincCompartilhada.RegistarAtualizacaoColetanea"));
        sinc.RegistarAtualizacaoColetanea(false, false, false, true, false, false, false, gerenciadorBD);
    }

    // 14. Spots.
    Interromper(thread);
    TObjSpotSinc spots;
    if (sinc.PrecisaAtualizarSpot(gerenciadorBD)) {
        Log(TTipoLog::tlLog, QStringLiteral("Chamada objSpotSincronizacao.ExecutarSincronizacao"));
        spots.ExecutarSincronizacao(gerenciadorBD);
        Log(TTipoLog::tlLog,
            QStringLiteral("Chamada objPlayerSincCompartilhada.RegistarAtualizacaoColetanea"));
        sinc.RegistarAtualizacaoColetanea(false, false, false, false, true, false, false, gerenciadorBD);
    }
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada objSpotSincronizacao.PreencherBDSpotsAtivas"));
    // Runs every time; it returns early when the spot counts agree.
    spots.PreencherBDSpotsAtivas(gerenciadorBD);
    Log(TTipoLog::tlVerbose, QStringLiteral("Fim objSpotSincronizacao.PreencherBDSpotsAtivas"));

    // 15 and 16. The files on disk.
    Interromper(thread);
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada objSincronizarArqMusicas.Sincronizar"));
    // A missing step is logged, and a failing one is isolated; either way the run continues.
    PassoIsolado(QStringLiteral("objSincronizarArqMusicas"), thread, [&] {
        PassoExterno(passos.sincronizarArquivosMusicas, QStringLiteral("sincronizarArquivosMusicas"),
                     gerenciadorBD);
    });
    Log(TTipoLog::tlVerbose, QStringLiteral("Fim objSincronizarArqMusicas.Sincronizar"));
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada objSincronizarArqSpots.Sincronizar"));
    PassoIsolado(QStringLiteral("objSincronizarArqSpots"), thread, [&] {
        PassoExterno(passos.sincronizarArquivosSpots, QStringLiteral("sincronizarArquivosSpots"),
                     gerenciadorBD);
    });
    Log(TTipoLog::tlVerbose, QStringLiteral("Fim objSincronizarArqSpots.Sincronizar"));

    // 17. Play reports.
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada TObjMusica.SincronizarMusicasTocadas"));
    PassoIsolado(QStringLiteral("TObjMusica.SincronizarMusicasTocadas"), thread,
                 [&] { TObjTocadosSinc::SincronizarMusicasTocadas(gerenciadorBD); });
    Log(TTipoLog::tlVerbose, QStringLiteral("Chamada TObjSpot.SincronizarSpotsTocados"));
    PassoIsolado(QStringLiteral("TObjSpot.SincronizarSpotsTocados"), thread,
                 [&] { TObjTocadosSinc::SincronizarSpotsTocados(gerenciadorBD); });

    // 19. Activities.
    const int codigoPlayer =
        CodigoPlayerSessaoObrigatorio(QStringLiteral("TSincronizacaoNegocio.Sincronizar"));
    PassoIsolado(QStringLiteral("TObjAtividadeSync.EnviarAtividadesLote"), thread,
                 [&] { TObjAtividadeSync::EnviarAtividadesLote(codigoPlayer, gerenciadorBD); });

    // 20. Song rejections not yet sent.
    PassoIsolado(QStringLiteral("TObjTrocarMusica.TrocarMusicaLoteBD"), thread,
                 [&] { TObjTrocarMusica::TrocarMusicaLoteBD(gerenciadorBD); });

    // 21. Clean-up.
    PassoIsolado(QStringLiteral("TObjLimpeza.ExecutarLimpeza"), thread, [&] {
        PassoExterno(passos.executarLimpeza, QStringLiteral("executarLimpeza"), gerenciadorBD);
    });

    // 22. Update check.
    Log(TTipoLog::tlLog, QStringLiteral("Chamada objAtualizacao.ValidarAtualizacao"));
    // The update check is whatever step was installed; TPassosManutencao leaves it as it found it.
    PassoIsolado(QStringLiteral("objAtualizacao.ValidarAtualizacao"), thread, [&] {
        PassoExterno(passos.validarAtualizacao, QStringLiteral("validarAtualizacao"), gerenciadorBD);
    });

    // 23. The start-up run is no synchronization the user or the timer asked for.
    if (!primeiraExec) {
        PassoIsolado(QStringLiteral("TObjAtividadeExec.Registrar"), thread, [&] {
            // A manual run is recorded as a manual synchronization, any other type as automatic.
            TObjAtividadeExec::Registrar(codigoPlayer,
                                         tipoSinc == TTipoSinc::tsManual
                                             ? TTipoAtividade::taSincronizacaoManual
                                             : TTipoAtividade::taSincronizacaoAutomatica,
                                         gerenciadorBD, false);
        });
        PassoIsolado(QStringLiteral("TThrdLimparAtividade"), thread, [&] {
            // This step gets the player code, not the connection, and runs on its own thread.
            if (PassoInstalado(bool(passos.limparAtividades), QStringLiteral("limparAtividades")))
                passos.limparAtividades(codigoPlayer);
        });
    }

    // 24.
    Log(TTipoLog::tlLog, QStringLiteral("Fim do TSincronizacaoNegocio.Sincronizar"));
    // Only steps 4 and this line return; every other exit is an exception.
    return resultado;
}
