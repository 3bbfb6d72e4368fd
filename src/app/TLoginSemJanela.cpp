/*
 * Drives the windowless login. Entrar loops on the main thread, and each pass runs a TThrdLogin
 * worker through Rodar, which spins a local event loop until the worker ends or Encerrar quits it.
 * Between failed passes, Mudar publishes the state through aoMudar and Esperar waits in another
 * local loop. laco points at whichever local loop is running so Encerrar can quit it, and
 * encerrado is tested after every loop.
 */
#include "TLoginSemJanela.h"

#include <QEventLoop>
#include <QTimer>

#include "TBDConexao.h"
#include "TLogging.h"
#include "TLoginNegocio.h"
#include "TObjSessao.h"
#include "TfrmLogin.h"

TLoginSemJanela::TLoginSemJanela(TAtualizacaoLogin a, QObject* parent)
    : QObject(parent), atualizacao(std::move(a)) {}

TLoginSemJanela::~TLoginSemJanela() = default;

void TLoginSemJanela::DefinirEsperas(int semRedeMs, int recusadoMs) {
    esperaSemRedeMs = semRedeMs;
    esperaRecusadoMs = recusadoMs;
}

void TLoginSemJanela::Encerrar() {
    encerrado = true;
    // The flag must be set as well: Rodar and Esperar re-enter exec until encerrado or their own
    // end, so a quit alone would not stop them.
    if (laco)
        laco->quit();
}

void TLoginSemJanela::Mudar(const QString& e, const QString& m) {
    estado = e;
    mensagem = m;
    if (aoMudar)
        aoMudar();
}

// The state is nested under "sessao", and mensagem is left out when empty, for example
// {"sessao":{"estado":"verificando"}}.
QJsonObject TLoginSemJanela::Estado() const {
    QJsonObject sessao{{QStringLiteral("estado"), estado}};
    if (!mensagem.isEmpty())
        sessao.insert(QStringLiteral("mensagem"), mensagem);
    return {{QStringLiteral("sessao"), sessao}};
}

bool TLoginSemJanela::Rodar(TThrdLogin& thread) {
    QEventLoop l;
    laco = &l;
    bool terminou = false;
    connect(
        &thread, &QThread::finished, &l,
        [&terminou, &l] {
            terminou = true;
            l.quit();
        },
        Qt::QueuedConnection);
    // The thread starts only after the connection exists, so a worker that ends at once still sets
    // terminou.
    thread.start();
    // The application's quit ends every loop: only the thread's end, or Encerrar, ends this wait.
    while (!encerrado && !terminou)
        l.exec();
    laco = nullptr;
    if (encerrado) {
        // Its requests are aborted; what it asked of this thread is answered no more.
        thread.requestInterruption();
        // Waited for even when interrupted: a QThread destroyed while still running aborts the
        // process.
        thread.wait();
        return false;
    }
    thread.wait(); // "finished" comes as the thread ends: what it wrote is complete after this
    return true;
}

void TLoginSemJanela::Esperar(int ms) {
    if (encerrado)
        return;
    QEventLoop l;
    laco = &l;
    QTimer fim;
    fim.setSingleShot(true);
    connect(&fim, &QTimer::timeout, &l, &QEventLoop::quit);
    fim.start(ms);
    // exec is re-entered while the timer is active, so an application quit does not cut the wait
    // short. Only the timer's shot or Encerrar ends it.
    while (!encerrado && fim.isActive())
        l.exec();
    laco = nullptr;
}

bool TLoginSemJanela::LoginNoAmbiente() {
    return !qEnvironmentVariable(TfrmLogin::constVariavelUsuario).trimmed().isEmpty() &&
           !qEnvironmentVariable(TfrmLogin::constVariavelSenha).trimmed().isEmpty();
}

TLoginSemJanela::TResultado TLoginSemJanela::Entrar() {
    const QString usuario = qEnvironmentVariable(TfrmLogin::constVariavelUsuario).trimmed();
    const QString senha = qEnvironmentVariable(TfrmLogin::constVariavelSenha).trimmed();
    const bool comVariaveis = LoginNoAmbiente();
    falhaInicio.clear();
    // Kept across Entrar calls, while gerenciadorBDLogin is reset at the end of each call.
    if (!loginNegocio)
        loginNegocio = std::make_unique<TLoginNegocio>();
    // Stays trEncerrado when the first Rodar is cut short.
    TResultado resultado = TResultado::trEncerrado;
    while (!encerrado) {
        Mudar(QStringLiteral("verificando"), QString());
        // The start-up check: the database, the update, the stored session.
        const auto verificacao =
            TThrdLogin::CreatePrecisaLogin(*this, *loginNegocio, gerenciadorBDLogin, atualizacao);
        if (!Rodar(*verificacao))
            break;
        // A database failure ends the loop without a retry, and FalhaInicio keeps the worker's
        // error.
        if (verificacao->SemBanco()) {
            falhaInicio = verificacao->Erro();
            resultado = TResultado::trSemBanco;
            break;
        }
        if (verificacao->PrecisaTerminarAplicacao()) {
            resultado = TResultado::trTerminar;
            break;
        }
        auto sessao = objSessaoCompartilhada();
        if (TfrmLogin::SessaoUsavel(sessao.get())) {
            if (!sessao->MensagemLogin().trimmed().isEmpty())
                MostrarMensagemLogin(sessao->MensagemLogin());
            resultado = TResultado::trSessao;
            break;
        }
        // The session's login message, when present, is used as the reason over the worker's
        // error.
        QString motivo = sessao && !sessao->MensagemLogin().trimmed().isEmpty() ? sessao->MensagemLogin()
                                                                                : verificacao->Erro();
        // With no session, or one that is not online, the service counts as unreachable and is
        // retried after esperaSemRedeMs (60000 ms). An online but unusable session means a login
        // is wanted, retried after esperaRecusadoMs (600000 ms).
        int espera = esperaSemRedeMs;
        QString novoEstado = QStringLiteral("semRede");
        if (sessao && sessao->SessaoOnline()) {
            espera = esperaRecusadoMs;
            novoEstado = QStringLiteral("loginNecessario");
            if (comVariaveis) {
                oLog->GravarLog(TTipoLog::tlLog,
                                QStringLiteral("TLoginSemJanela.LoginAutomatico => ") + usuario);
                TThrdLogin login(*this, *loginNegocio, gerenciadorBDLogin, atualizacao, usuario, senha);
                if (!Rodar(login))
                    break;
                sessao = objSessaoCompartilhada();
                // Success needs both an empty error and a usable session.
                if (login.Erro().trimmed().isEmpty() && TfrmLogin::SessaoUsavel(sessao.get())) {
                    resultado = TResultado::trSessao;
                    break;
                }
                // A non-empty login error replaces the earlier reason.
                motivo = login.Erro().trimmed().isEmpty() ? motivo : login.Erro();
                // The service answered; without it (a transport failure) the next try comes sooner.
                if (!(sessao && sessao->SessaoOnline()) &&
                    motivo.startsWith(QStringLiteral("REST request failed")))
                    espera = esperaSemRedeMs;
            } else {
                motivo = QStringLiteral("login necessário: defina %1 e %2 no ambiente do player")
                             .arg(QLatin1String(TfrmLogin::constVariavelUsuario),
                                  QLatin1String(TfrmLogin::constVariavelSenha));
            }
        }
        // Collapsed to one line so the log and the status message carry no line breaks.
        motivo = motivo.simplified();
        // The wait is logged in whole seconds: 60000 ms shows as 60.
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TLoginSemJanela.Entrar => sem sessão utilizável => ") + motivo +
                            QStringLiteral(" => nova tentativa em %1 s").arg(espera / 1000));
        Mudar(novoEstado, motivo);
        // Returns at once if Encerrar came meanwhile, and the while test then ends the loop.
        Esperar(espera);
    }
    // The connection of the flow is not needed until the next login.
    gerenciadorBDLogin.reset();
    // Encerrar overrides whatever result the loop reached.
    return encerrado ? TResultado::trEncerrado : resultado;
}

// Always returns false without downloading. Only a version that is both mandatory and marked for
// update is logged.
bool TLoginSemJanela::BaixarVersao(const TAtualizacaoLogin::TDados& dados) {
    if (dados.obrigatorio && dados.atualizar)
        oLog->GravarLog(
            TTipoLog::tlAviso,
            QStringLiteral("TLoginSemJanela.BaixarVersao => sem janela: a versão obrigatória %1 é "
                           "baixada pela sincronização enquanto o player toca")
                .arg(dados.codigoVersao));
    return false;
}

void TLoginSemJanela::MostrarMensagemLogin(const QString& texto) {
    oLog->GravarLog(TTipoLog::tlAviso,
                    QStringLiteral("TLoginSemJanela => mensagem => ") + texto.simplified());
}
