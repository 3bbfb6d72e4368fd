/*
 * Runs the login window's start-up check or a log-in on a thread of its own and leaves the outcome
 * in fields the window reads after the thread ends. run creates the database connection in the
 * caller's unique_ptr when there is none, dispatches to PrecisaLogin or Login, and turns any
 * std::exception into mensagemErro. Paths that reach the session install or update the shared
 * session and take its login message. Steps that need the window go through ExecutarNaJanela,
 * which queues the work to the window's context and polls for its end, so an interruption can free
 * the thread.
 */
#include "TThrdLogin.h"

#include <chrono>
#include <future>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TLoginNegocio.h"
#include "TObjAtividadeExec.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TRequisicaoRest.h"

TThrdLogin::TThrdLogin(IJanelaLogin& j, TLoginNegocio& negocio, std::unique_ptr<TBDConexao>& bd,
                       const TAtualizacaoLogin& atual, TLoginOperacao operacao)
    : janela(&j), loginNegocio(negocio), gerenciadorBDLogin(bd), atualizacao(atual),
      codigoOperacao(operacao) {}

TThrdLogin::TThrdLogin(IJanelaLogin& j, TLoginNegocio& negocio, std::unique_ptr<TBDConexao>& bd,
                       const TAtualizacaoLogin& atual, QString u, QString s)
    : TThrdLogin(j, negocio, bd, atual, TLoginOperacao::loLogin) {
    usuario = std::move(u);
    senha = std::move(s);
}

std::unique_ptr<TThrdLogin> TThrdLogin::CreatePrecisaLogin(IJanelaLogin& j, TLoginNegocio& negocio,
                                                           std::unique_ptr<TBDConexao>& bd,
                                                           const TAtualizacaoLogin& atual) {
    return std::unique_ptr<TThrdLogin>(new TThrdLogin(j, negocio, bd, atual, TLoginOperacao::loPrecisaLogin));
}

TThrdLogin::~TThrdLogin() {
    // Interruption comes first: ExecutarNaJanela checks it every 100 ms and the cancellation in
    // run aborts requests, so wait() does not stay blocked on a queued window call.
    requestInterruption();
    wait();
}

void TThrdLogin::run() {
    // Asked to end, the thread's requests are aborted at once.
    TCancelamentoRest cancelamento([this] { return isInterruptionRequested(); });
    try {
        if (!gerenciadorBDLogin)
            gerenciadorBDLogin = std::make_unique<TBDConexao>();
        if (codigoOperacao == TLoginOperacao::loPrecisaLogin)
            PrecisaLogin();
        else
            Login();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TThrdLogin.Execute Exception"));
        mensagemErro = MensagemExcecao(e);
        // The connection is still null only when creating it threw, so there is no database; the
        // class name is added to set this case apart.
        if (!gerenciadorBDLogin) {
            semBanco = true;
            mensagemErro = NomeClasseExcecao(e) + QStringLiteral(" => ") + mensagemErro;
        }
    }
}

bool TThrdLogin::ExecutarNaJanela(std::function<void()> f) {
    // The promise is shared with the queued lambda, so set_value still has a live promise after
    // this thread has stopped waiting and returned.
    auto feito = std::make_shared<std::promise<void>>();
    std::future<void> espera = feito->get_future();
    QMetaObject::invokeMethod(
        janela->ContextoLogin(),
        [f = std::move(f), feito] {
            // A slot: nothing may escape it.
            try {
                f();
            } catch (const std::exception& e) {
                oLog->GravarLog(e, QStringLiteral("TThrdLogin.Synchronize"));
            }
            // Set after the catch, so the wait ends even when f threw.
            feito->set_value();
        },
        Qt::QueuedConnection);
    while (espera.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (isInterruptionRequested())
            return false;
    return true;
}

void TThrdLogin::PrecisaLogin() {
    terminarAplicacao = false;
    TBDConexao& bd = *gerenciadorBDLogin;
    TBDConexao::ValidarBancoDados(bd);
    TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);

    bool precisaAtualizar = false, instaladorIniciado = false;
    if (atualizacao.precisaAtualizar) {
        precisaAtualizar = atualizacao.precisaAtualizar(bd, dadosAtualizacao);
        // A required update already marks the application to end; starting the installer for an
        // update that is already downloaded also marks it.
        terminarAplicacao = precisaAtualizar;
        bool obrigatoria = false;
        if (dadosAtualizacao.atualizar && atualizacao.atualizacaoDisponivel &&
            atualizacao.atualizacaoDisponivel(bd, obrigatoria) && atualizacao.executarAtualizacao &&
            atualizacao.executarAtualizacao(bd)) {
            instaladorIniciado = true;
            terminarAplicacao = true;
        }
    } else {
        // Without the hook the check goes on as if no update were needed.
        oLog->GravarLog(
            TTipoLog::tlErro,
            QStringLiteral("TThrdLogin.PrecisaLogin => gancho não instalado => precisaAtualizar"));
    }
    if (!terminarAplicacao) {
        auto pronta = std::make_shared<bool>(false);
        IJanelaLogin* j = janela;
        // Copies are captured, and the result goes through a shared bool, because the lambda may
        // run after this thread has given up waiting.
        const TAtualizacaoLogin::TDados dados = dadosAtualizacao;
        if (!ExecutarNaJanela([j, dados, pronta] { *pronta = j->BaixarVersao(dados); }))
            return;
        // A version the download window could not make ready does not stop the start: the
        // version that runs keeps the music going.
        if (*pronta && atualizacao.executarAtualizacao && atualizacao.executarAtualizacao(bd)) {
            instaladorIniciado = true;
            terminarAplicacao = true;
        }
    }
    if (!terminarAplicacao) {
        // The stored session: a refusal that is not certain starts the player off line, playing.
        objSessaoTemp =
            loginNegocio.Sincronizar(oParametros->GetLogin(), TValidacaoLogin::vlLogin, bd, true, true);
        AtulizarSessao();
    } else if (precisaAtualizar && !instaladorIniciado) {
        // The user closes the message before the thread goes on.
        IJanelaLogin* j = janela;
        if (!ExecutarNaJanela([j] {
                j->MostrarMensagemLogin(QStringLiteral("Não foi possível aplicar atualização obrigatória"));
            }))
            return;
        // The recorded update is forgotten only after the user has closed the message; an
        // interruption before that leaves it in place.
        if (atualizacao.limparAtualizacao)
            atualizacao.limparAtualizacao(bd);
        // No session is installed on this path.
        return;
    }
    MensagemDaSessao();
}

void TThrdLogin::Login() {
    TBDConexao& bd = *gerenciadorBDLogin;
    loginNegocio.FazerLogin(usuario, senha, bd);
    // Any exception from FazerLogin or Sincronizar ends the log-in in run's handler, with its
    // message as the outcome.
    objSessaoTemp = loginNegocio.Sincronizar(usuario, TValidacaoLogin::vlLogin, bd, true);
    // An activity belongs to a player: a session without one has nothing to record it under.
    if (objSessaoTemp->CodigoPlayer() > 0)
        TObjAtividadeExec::Registrar(objSessaoTemp->CodigoPlayer(), TTipoAtividade::taLogin, bd, true);
    AtulizarSessao();
    MensagemDaSessao();
}

void TThrdLogin::AtulizarSessao() {
    // An existing shared session is updated in place, so its holders see the new data; otherwise
    // this one becomes the shared session.
    if (const auto compartilhada = objSessaoCompartilhada())
        compartilhada->Atualizar(*objSessaoTemp);
    else
        InstalarSessaoCompartilhada(objSessaoTemp);
}

void TThrdLogin::MensagemDaSessao() {
    const auto sessao = objSessaoCompartilhada();
    // A blank message leaves mensagemErro as it was.
    if (sessao && !sessao->MensagemLogin().trimmed().isEmpty())
        mensagemErro = sessao->MensagemLogin();
}
