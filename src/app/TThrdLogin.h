#pragma once

// The login window's worker: the start-up check (database, update, alive report) or a log-in,
// on the window's own connection, so that the window never waits on the network or the database.
// It installs the session it obtained as the shared one before it ends; the window reads the
// outcome in its end handler, on the main thread, once the thread has finished.
//
// What must be shown or asked on the way (the update download, the message that a mandatory
// update could not be applied) runs on the main thread through a blocking queued call: the thread
// waits for it and touches no widget itself. Asked to end (requestInterruption), it stops waiting
// and its requests are aborted.

#include <functional>
#include <memory>

#include <QString>
#include <QThread>

#include "TObjSessao.h"

class TBDConexao;
class TLoginNegocio;
class TfrmLogin;

enum class TLoginOperacao { loLogin, loPrecisaLogin };

// The update steps of the start-up check. Empty members: no update to look for.
struct TAtualizacaoLogin {
    struct TDados {
        bool atualizar = false;
        bool obrigatorio = false;
        int codigoVersao = 0;
        int codigoVersaoAtual = 0;
    };
    // Whether an update must be applied before the player may start (fills dados).
    std::function<bool(TBDConexao&, TDados&)> precisaAtualizar;
    // A downloaded update is at hand (the out parameter: whether it is mandatory).
    std::function<bool(TBDConexao&, bool& obrigatoria)> atualizacaoDisponivel;
    // Starts the installer; true when it was started.
    std::function<bool(TBDConexao&)> executarAtualizacao;
    // Forgets the recorded update.
    std::function<void(TBDConexao&)> limparAtualizacao;
    // The download window of a mandatory update, modal, on the main thread (given the window's
    // connection); true when it made the version ready, which executarAtualizacao then starts.
    std::function<bool(TfrmLogin&, TBDConexao&, const TDados&)> mostrarDownload;
};

class TThrdLogin : public QThread {
    Q_OBJECT
public:
    // A log-in with the typed (already trimmed) name and password.
    TThrdLogin(TfrmLogin& janela, TLoginNegocio& loginNegocio,
               std::unique_ptr<TBDConexao>& gerenciadorBDLogin, const TAtualizacaoLogin& atualizacao,
               QString usuario, QString senha);
    // The start-up check.
    static std::unique_ptr<TThrdLogin> CreatePrecisaLogin(TfrmLogin& janela, TLoginNegocio& loginNegocio,
                                                          std::unique_ptr<TBDConexao>& gerenciadorBDLogin,
                                                          const TAtualizacaoLogin& atualizacao);
    ~TThrdLogin() override;

    TLoginOperacao Operacao() const { return codigoOperacao; }
    // The text to show when it has ended; empty when there is nothing to say.
    QString Erro() const { return mensagemErro; }
    bool PrecisaTerminarAplicacao() const { return terminarAplicacao; }
    // The database could not be opened or made: nothing after the login can run.
    bool SemBanco() const { return semBanco; }

protected:
    void run() override;

private:
    TThrdLogin(TfrmLogin& janela, TLoginNegocio& loginNegocio,
               std::unique_ptr<TBDConexao>& gerenciadorBDLogin, const TAtualizacaoLogin& atualizacao,
               TLoginOperacao operacao);
    void PrecisaLogin();
    void Login();
    void AtulizarSessao();
    void MensagemDaSessao();
    // Runs f on the main thread and waits for it; false when the thread was asked to end first.
    bool ExecutarNaJanela(std::function<void()> f);

    TfrmLogin* janela; // outlives the thread: it waits for it before it goes
    TLoginNegocio& loginNegocio;
    std::unique_ptr<TBDConexao>& gerenciadorBDLogin;
    TAtualizacaoLogin atualizacao;
    TLoginOperacao codigoOperacao;
    QString usuario, senha;
    std::shared_ptr<TObjSessao> objSessaoTemp;
    QString mensagemErro;
    bool semBanco = false;
    bool terminarAplicacao = false;
    TAtualizacaoLogin::TDados dadosAtualizacao;
};
