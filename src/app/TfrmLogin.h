#pragma once

// The login window. Shown modally before the main window (and again after a logout), it checks
// the stored session in the background and either closes by itself (a usable session), asks for
// a user name and password, or, when closed without a usable session, tells the program to end.
//
//   TfrmLogin frmLogin;
//   frmLogin.exec();
//   if (frmLogin.TerminarAplicacao()) ...   // no usable session: the program ends
//
// With AMBIQA_USUARIO and AMBIQA_SENHA set, a window that ends up asking for a login fills its
// fields with them and submits once (unattended installations); a refusal leaves the window open
// with its message, as when typed.

#include <memory>

#include <QDialog>
#include <QString>

#include "Excecoes.h"
#include "TThrdLogin.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QWidget;
class TBDConexao;
class TImagemBotao;
class TIndicadorAtividade;
class TLoginNegocio;

AMBIQA_EXCECAO(ECriarLoginException, Exception);

enum class TLoginTimeAtividade { taValidarToken, taFocoLogin };

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(TAtualizacaoLogin atualizacao = {}, QWidget* parent = nullptr);
    ~TfrmLogin() override;

    // The login window created, shown modally and freed; true when it installed a usable session
    // (false: the program ends; falhaInicio, when given, says why the database let it not start).
    static bool MostrarModal(TAtualizacaoLogin atualizacao, QString* falhaInicio = nullptr);

    // The window ended without a usable session (or for an update): the program must end.
    bool TerminarAplicacao() const { return terminarAplicacao; }
    // Why the program cannot start (its database), empty when it can.
    const QString& FalhaInicio() const { return falhaInicio; }
    // A session is usable: the service accepted its token, or it is stored and the service is
    // not reachable (the player starts off line). Either way it names a player.
    static bool SessaoUsavel(const TObjSessao* sessao);
    bool ThreadRodando() const { return thrdLogin != nullptr; }

    // The variables of an unattended login.
    static constexpr const char* constVariavelUsuario = "AMBIQA_USUARIO";
    static constexpr const char* constVariavelSenha = "AMBIQA_SENHA";
    static constexpr int constTamanhoMaximo = 80;

    // Components (named as the window's fields; tests drive them).
    QLabel* imgFundo = nullptr;
    QLabel* imgLogoQBPlayer = nullptr;
    QLabel* imgLogoQuibel = nullptr;
    QStackedWidget* pctLogin = nullptr;
    QWidget* tst01LoginExistente = nullptr;
    QLabel* imgFundoLogin = nullptr;
    QLabel* imgUsuario = nullptr;
    QLabel* imgSenha = nullptr;
    QLineEdit* edtLoginUsuario = nullptr;
    QLineEdit* edtLoginSenha = nullptr;
    TImagemBotao* imgLogin = nullptr;
    TIndicadorAtividade* actProcessando = nullptr;
    QTimer* tmrVerificarOnline = nullptr;

    // The image button's click.
    void btnLoginClick();

protected:
    void showEvent(QShowEvent* e) override;
    void done(int resultado) override;

private:
    friend class TThrdLogin;
    void CriarComponentes();
    void FormShow();
    void tmrVerificarOnlineTimer();
    void tmrPrecisaLogin();
    void IniciarThread(std::unique_ptr<TThrdLogin> thread);
    void ThrdLoginTerminate();
    void IniciarRequisicao(bool desabilitar);
    void FinalizarRequisicao();
    void ModoOffLine();
    // Main thread, called by the start-up check and awaited by it: the download window of a
    // mandatory update; true when it made the version ready to start.
    bool BaixarVersao(const TAtualizacaoLogin::TDados& dados);
    void Mostrar(const QString& mensagem);
    void EncerrarThread();
    void LoginAutomatico();

    TAtualizacaoLogin atualizacao;
    std::unique_ptr<TBDConexao> gerenciadorBDLogin; // opened by the first thread, on its side
    std::unique_ptr<TLoginNegocio> oLoginNegocio;
    std::unique_ptr<TThrdLogin> thrdLogin;
    TLoginOperacao operacaoLogin = TLoginOperacao::loPrecisaLogin;
    TLoginTimeAtividade taAtividade = TLoginTimeAtividade::taValidarToken;
    bool terminarAplicacao = false;
    QString falhaInicio;
    bool fechando = false;
    // An unattended login is tried once.
    QString usuarioAutomatico, senhaAutomatica;
    bool loginAutomaticoPendente = false;
};
