/*
 * Runs the login dialog around a worker thread. Its first real showing disables the login page and
 * starts a 200 ms timer that stops itself on each tick, so every start gives exactly one tick. The
 * first tick starts a thread that checks whether a login is needed; later ticks focus the user
 * field and may log in from two environment variables. A click or Enter starts a login thread.
 * Each thread's finished signal is queued to ThrdLoginTerminate, which uses the thread's error and
 * the shared session to decide the outcome, and every close passes through done.
 */
#include "TfrmLogin.h"

#include <QShowEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include "TAuxFuncsHabilitar.h"
#include "TBDConexao.h"
#include "TComponentes.h"
#include "TLogging.h"
#include "TLoginNegocio.h"
#include "TObjListaImagem.h"
#include "TfrmDialog.h"

namespace {
constexpr int largura = 432, altura = 251;
// The page control's place in the window (the page's widgets are placed relative to it).
const QRect areaPagina(16, 72, 400, 168);

void Verbose(const QString& texto) {
    oLog->GravarLog(TTipoLog::tlVerbose, texto);
}

QLabel* Imagem(QWidget* pai, const QString& nome, const QRect& geometria, const QString& recurso) {
    auto* l = new QLabel(pai);
    l->setObjectName(nome);
    l->setGeometry(geometria);
    l->setScaledContents(true);
    // An empty resource leaves the label without a pixmap; these labels are the backgrounds
    // painted by a style sheet.
    if (!recurso.isEmpty())
        l->setPixmap(CarregarImagemRecurso(recurso));
    return l;
}

QLineEdit* Campo(QWidget* pai, const QString& nome, const QRect& geometria, const QString& dica) {
    auto* e = new QLineEdit(pai);
    e->setObjectName(nome);
    e->setGeometry(geometria);
    e->setMaxLength(TfrmLogin::constTamanhoMaximo);
    e->setPlaceholderText(dica);
    return e;
}
} // namespace

TfrmLogin::TfrmLogin(TAtualizacaoLogin a, QWidget* parent) : QDialog(parent), atualizacao(std::move(a)) {
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Login"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(largura, altura);
    setModal(true);
    CriarComponentes();
    // Centred on the primary screen's usable area; with no primary screen, the default position is
    // kept.
    if (QScreen* tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());
    // Automatic login needs both variables set and both non-empty, so a set but empty password
    // leaves it off.
    if (qEnvironmentVariableIsSet(constVariavelUsuario) && qEnvironmentVariableIsSet(constVariavelSenha)) {
        usuarioAutomatico = qEnvironmentVariable(constVariavelUsuario);
        senhaAutomatica = qEnvironmentVariable(constVariavelSenha);
        loginAutomaticoPendente = !usuarioAutomatico.isEmpty() && !senhaAutomatica.isEmpty();
    }
}

TfrmLogin::~TfrmLogin() {
    // The thread uses the connection and the operations below: it ends first.
    EncerrarThread();
    thrdLogin.reset();
    oLoginNegocio.reset();
    gerenciadorBDLogin.reset();
}

void TfrmLogin::CriarComponentes() {
    // Covers the whole window and is created first, so every later widget stacks above it.
    imgFundo = Imagem(this, QStringLiteral("imgFundo"), rect(), QString());
    imgFundo->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1f2329, stop:1 #171a1f);"));
    imgLogoQBPlayer =
        Imagem(this, QStringLiteral("imgLogoQBPlayer"), {8, 6, 108, 53}, QStringLiteral("LogoAmbiqa"));
    imgLogoQuibel =
        Imagem(this, QStringLiteral("imgLogoQuibel"), {316, 6, 108, 53}, QStringLiteral("LogoFabricante"));
    auto* linha = new QFrame(this);
    linha->setGeometry(8, 63, largura - 16, 2);
    linha->setStyleSheet(QStringLiteral("background-color: #2f9e8f;"));

    pctLogin = new QStackedWidget(this);
    pctLogin->setObjectName(QStringLiteral("pctLogin"));
    pctLogin->setGeometry(areaPagina);
    // Created without a parent; addWidget makes the page control its owner.
    tst01LoginExistente = new QWidget;
    tst01LoginExistente->setObjectName(QStringLiteral("tst01LoginExistente"));
    pctLogin->addWidget(tst01LoginExistente);

    imgFundoLogin = Imagem(tst01LoginExistente, QStringLiteral("imgFundoLogin"), {0, 0, 400, 168}, QString());
    imgFundoLogin->setStyleSheet(
        QStringLiteral("background-color: #262b32; border: 1px solid #30363d; border-radius: 8px;"));
    imgUsuario = Imagem(tst01LoginExistente, QStringLiteral("imgUsuario"), {24, 20, 30, 30},
                        QStringLiteral("Usuario"));
    edtLoginUsuario = Campo(tst01LoginExistente, QStringLiteral("edtLoginUsuario"), {64, 20, 312, 30},
                            QStringLiteral("Usuário"));
    imgSenha =
        Imagem(tst01LoginExistente, QStringLiteral("imgSenha"), {24, 62, 30, 30}, QStringLiteral("Senha"));
    edtLoginSenha = Campo(tst01LoginExistente, QStringLiteral("edtLoginSenha"), {64, 62, 312, 30},
                          QStringLiteral("Senha"));
    // Typed characters show as "*".
    edtLoginSenha->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    edtLoginSenha->setEchoMode(QLineEdit::Password);

    imgLogin = new TImagemBotao(tst01LoginExistente);
    imgLogin->setObjectName(QStringLiteral("imgLogin"));
    imgLogin->setGeometry(130, 110, 140, 40);
    imgLogin->setScaledContents(true);
    imgLogin->setCursor(Qt::PointingHandCursor);
    imgLogin->setPixmap(CarregarImagemRecurso(QStringLiteral("Entrar_Normal")));
    connect(imgLogin, &TImagemBotao::Clicado, this, &TfrmLogin::btnLoginClick);
    connect(imgLogin, &TImagemBotao::MouseEntrou, this,
            [this] { imgLogin->setPixmap(CarregarImagemRecurso(QStringLiteral("Entrar_Selecionado"))); });
    connect(imgLogin, &TImagemBotao::MouseSaiu, this,
            [this] { imgLogin->setPixmap(CarregarImagemRecurso(QStringLiteral("Entrar_Normal"))); });
    // Enter in either field logs in, as the image does.
    connect(edtLoginUsuario, &QLineEdit::returnPressed, this, &TfrmLogin::btnLoginClick);
    connect(edtLoginSenha, &QLineEdit::returnPressed, this, &TfrmLogin::btnLoginClick);

    actProcessando = new TIndicadorAtividade(this);
    actProcessando->setObjectName(QStringLiteral("actProcessando"));
    // In window coordinates, 16 + 284 = 300 and 72 + 112 = 184, which is page position (284, 112),
    // to the right of the login image that ends at 130 + 140 = 270.
    actProcessando->setGeometry(areaPagina.x() + 284, areaPagina.y() + 112, 36, 36);
    actProcessando->hide();

    tmrVerificarOnline = new QTimer(this);
    tmrVerificarOnline->setObjectName(QStringLiteral("tmrVerificarOnline"));
    tmrVerificarOnline->setInterval(200);
    connect(tmrVerificarOnline, &QTimer::timeout, this, &TfrmLogin::tmrVerificarOnlineTimer);
}

bool TfrmLogin::SessaoUsavel(const TObjSessao* sessao) {
    // A session in either accepted state but with player code 0 is still unusable.
    if (!sessao || sessao->CodigoPlayer() <= 0)
        return false;
    const TSessaoEnum estado = sessao->EstadoSessao();
    return estado == TSessaoEnum::ssOnlineTokenValido || estado == TSessaoEnum::ssOffLineComToken;
}

void TfrmLogin::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // FormShow runs only once: shows that come from the window system are skipped, and an existing
    // business object marks the setup as done.
    if (!e->spontaneous() && !oLoginNegocio)
        FormShow();
}

void TfrmLogin::FormShow() {
    Verbose(QStringLiteral("TfrmLogin.FormShow inicializado"));
    oLoginNegocio = std::make_unique<TLoginNegocio>();
    pctLogin->setCurrentWidget(tst01LoginExistente);
    LiberarSessaoCompartilhada();
    Verbose(QStringLiteral("Desabilitar componentes"));
    TAuxFuncs::Habilitar(pctLogin, false);
    Verbose(QStringLiteral("Componentes desabilitados"));
    // Makes the first timer tick start the check rather than the focus and automatic login.
    taAtividade = TLoginTimeAtividade::taValidarToken;
    tmrVerificarOnline->start();
    Verbose(QStringLiteral("tmrVerificarOnline Habilitado"));
    IniciarRequisicao(true);
}

void TfrmLogin::tmrVerificarOnlineTimer() {
    // Stopping first makes each start yield one tick; any exception is logged here instead of
    // leaving the slot.
    tmrVerificarOnline->stop();
    try {
        if (taAtividade == TLoginTimeAtividade::taValidarToken) {
            tmrPrecisaLogin();
        } else {
            edtLoginUsuario->setFocus();
            LoginAutomatico();
        }
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmLogin.tmrVerificarOnlineTimer"));
    }
}

void TfrmLogin::tmrPrecisaLogin() {
    operacaoLogin = TLoginOperacao::loPrecisaLogin;
    IniciarThread(TThrdLogin::CreatePrecisaLogin(*this, *oLoginNegocio, gerenciadorBDLogin, atualizacao));
}

void TfrmLogin::IniciarThread(std::unique_ptr<TThrdLogin> thread) {
    thrdLogin = std::move(thread);
    // Queued, so the handler runs in this object's thread from the event loop, never in the
    // worker.
    connect(thrdLogin.get(), &QThread::finished, this, &TfrmLogin::ThrdLoginTerminate, Qt::QueuedConnection);
    thrdLogin->start();
}

void TfrmLogin::btnLoginClick() {
    // thrdLogin stays set until ThrdLoginTerminate takes it, so only one request runs at a time,
    // and nothing starts once the window is closing.
    if (thrdLogin || fechando)
        return;
    try {
        // Whitespace-only input counts as empty. The values sent are trimmed too, so leading or
        // trailing spaces in a password are dropped.
        if (edtLoginUsuario->text().trimmed().isEmpty()) {
            edtLoginUsuario->setFocus();
            // A validation message is only shown to the user; any other exception is also logged.
            throw ECriarLoginException(QStringLiteral("Digite o nome do usuário"));
        }
        if (edtLoginSenha->text().trimmed().isEmpty()) {
            edtLoginSenha->setFocus();
            throw ECriarLoginException(QStringLiteral("Digite a senha"));
        }
        // From now on, the timer's ticks focus the fields instead of running the check again.
        taAtividade = TLoginTimeAtividade::taFocoLogin;
        operacaoLogin = TLoginOperacao::loLogin;
        IniciarThread(std::make_unique<TThrdLogin>(*this, *oLoginNegocio, gerenciadorBDLogin, atualizacao,
                                                   edtLoginUsuario->text().trimmed(),
                                                   edtLoginSenha->text().trimmed()));
        IniciarRequisicao(true);
    } catch (const ECriarLoginException& e) {
        Mostrar(e.Message());
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmLogin.btnLoginClick"));
        Mostrar(MensagemExcecao(e));
    }
}

void TfrmLogin::ThrdLoginTerminate() {
    // While the window is closing, the thread is left in place for the destructor to end.
    if (!thrdLogin || fechando)
        return;
    // Taking ownership clears thrdLogin, which lets new clicks through, and deletes the thread
    // when this method returns.
    const std::unique_ptr<TThrdLogin> thrd = std::move(thrdLogin);
    thrd->wait(); // "finished" comes as the thread ends: what it wrote is complete after this
    try {
        const QString erro = thrd->Erro();
        const auto sessao = objSessaoCompartilhada();
        const bool usavel = SessaoUsavel(sessao.get());
        // After a login attempt, an error is shown and the page stays usable for another try. With
        // no error, a usable session closes the window; with neither, nothing more happens.
        if (thrd->Operacao() == TLoginOperacao::loLogin) {
            FinalizarRequisicao();
            // The session's message, when there is one, is the thread's message: shown once.
            if (!erro.trimmed().isEmpty())
                Mostrar(erro);
            else if (usavel)
                done(QDialog::Accepted);
            return;
        }
        // The text goes to falhaInicio, which MostrarModal hands to its caller.
        if (thrd->SemBanco()) {
            // Unattended: a message nobody reads would hold the program forever.
            falhaInicio = erro;
            terminarAplicacao = true;
            done(QDialog::Rejected);
            return;
        }
        if (thrd->PrecisaTerminarAplicacao()) {
            terminarAplicacao = true;
            done(QDialog::Rejected);
            return;
        }
        // If the session is on line, the page is enabled and the next tick may log in
        // automatically. If it is off line but usable, the page is enabled. Otherwise ModoOffLine
        // keeps the page disabled.
        const bool online = sessao && sessao->SessaoOnline();
        if (online) {
            FinalizarRequisicao();
            taAtividade = TLoginTimeAtividade::taFocoLogin;
        } else if (usavel) {
            FinalizarRequisicao();
        } else {
            ModoOffLine();
        }
        // A usable session closes the window through done, which stops the timer. A session that
        // is on line but not usable restarts the timer for one tick of focus and automatic login.
        if (usavel)
            done(QDialog::Accepted);
        else if (online)
            tmrVerificarOnline->start();
        // The session's own message takes precedence, and the thread's error is shown only when no
        // session exists. Either one is shown even when done has just closed the window.
        if (sessao && !sessao->MensagemLogin().trimmed().isEmpty())
            Mostrar(sessao->MensagemLogin());
        else if (!sessao && !erro.trimmed().isEmpty())
            Mostrar(erro); // the check itself failed: no session, and why
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmLogin.ThrdLoginTerminate"));
        Mostrar(MensagemExcecao(e));
    }
}

void TfrmLogin::IniciarRequisicao(bool desabilitar) {
    Verbose(QStringLiteral("IniciarRequisicao inicializando"));
    // The caller's flag decides both the page state and the image; the indicator starts either
    // way.
    actProcessando->raise();
    actProcessando->setEnabled(true);
    actProcessando->Iniciar();
    TAuxFuncs::Habilitar(pctLogin, !desabilitar);
    imgLogin->setPixmap(CarregarImagemRecurso(desabilitar ? QStringLiteral("Entrar_Desabilitado")
                                                          : QStringLiteral("Entrar_Normal")));
    Verbose(QStringLiteral("IniciarRequisicao finalizado"));
}

void TfrmLogin::FinalizarRequisicao() {
    Verbose(QStringLiteral("FinalizarRequisicao inicializando"));
    actProcessando->Parar();
    actProcessando->setEnabled(false);
    TAuxFuncs::Habilitar(pctLogin, true);
    imgLogin->setPixmap(CarregarImagemRecurso(QStringLiteral("Entrar_Normal")));
    Verbose(QStringLiteral("FinalizarRequisicao finalizado"));
}

void TfrmLogin::ModoOffLine() {
    Verbose(QStringLiteral("ModoOffLine inicializando"));
    // Works like FinalizarRequisicao, but the page stays disabled, so nothing can be typed or
    // clicked; closing the window is the only action left.
    actProcessando->Parar();
    actProcessando->setEnabled(false);
    TAuxFuncs::Habilitar(pctLogin, false);
    imgLogin->setPixmap(CarregarImagemRecurso(QStringLiteral("Entrar_Desabilitado")));
    Verbose(QStringLiteral("ModoOffLine finalizado"));
}

bool TfrmLogin::MostrarModal(TAtualizacaoLogin atualizacao, QString* falhaInicio) {
    // Created without a parent and destroyed when this method returns, which runs the destructor
    // that stops any thread.
    auto frmLogin = std::make_unique<TfrmLogin>(std::move(atualizacao));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando frmLogin.ShowModal"));
    // Only a window that closed itself on a usable session lets the program go on: one left
    // because the application was asked to quit (a signal, "Sair") ends it too.
    const bool aceita = frmLogin->exec() == QDialog::Accepted;
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("frmLogin.ShowModal inicializado"));
    // Filled whether or not the window was accepted.
    if (falhaInicio)
        *falhaInicio = frmLogin->FalhaInicio();
    // terminarAplicacao, set by done or by the check's outcome, overrides an accepted close.
    return aceita && !frmLogin->TerminarAplicacao();
}

bool TfrmLogin::BaixarVersao(const TAtualizacaoLogin::TDados& dados) {
    // Only a version that is both mandatory and marked to update goes on; a mandatory version that
    // is not marked returns false at once.
    if (!dados.obrigatorio || !dados.atualizar)
        return false;
    // Needs both the callback and a connection; if the callback returns false, the timer keeps
    // running.
    if (!atualizacao.mostrarDownload || !gerenciadorBDLogin ||
        !atualizacao.mostrarDownload(*this, *gerenciadorBDLogin, dados))
        return false;
    // Stopping the timer keeps later ticks from starting a check or an automatic login.
    tmrVerificarOnline->stop();
    return true;
}

void TfrmLogin::Mostrar(const QString& mensagem) {
    TfrmMensagem::Mostrar(mensagem, this);
}

void TfrmLogin::LoginAutomatico() {
    // Runs at most once, because the flag is cleared before the click. While a thread runs or the
    // page is disabled, the login stays pending for a later tick.
    if (!loginAutomaticoPendente || thrdLogin || !pctLogin->isEnabled())
        return;
    loginAutomaticoPendente = false;
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TfrmLogin.LoginAutomatico => ") + usuarioAutomatico);
    edtLoginUsuario->setText(usuarioAutomatico);
    edtLoginSenha->setText(senhaAutomatica);
    // Goes through the same checks and the same thread as a click.
    btnLoginClick();
}

void TfrmLogin::EncerrarThread() {
    // Only a request: the thread has to notice it, and nothing here waits for it.
    if (thrdLogin)
        thrdLogin->requestInterruption();
}

// Every way out (closing by the user, the check's outcome) comes here; closing is always allowed.
void TfrmLogin::done(int resultado) {
    // The cleanup runs only on the first call; any later call goes straight to QDialog::done.
    if (!fechando) {
        fechando = true;
        tmrVerificarOnline->stop();
        // Closing without a usable session, whether by the user or by any other path, ends the
        // application.
        if (!SessaoUsavel(objSessaoCompartilhada().get()))
            terminarAplicacao = true;
        // A thread still at work is told to stop; the window waits for it when it goes.
        EncerrarThread();
    }
    QDialog::done(resultado);
}
