#pragma once

// The login flow without a window, for `ambiqa --sem-janela`. The same worker as the login window
// (TThrdLogin) checks the stored session; when the service wants a login and AMBIQA_USUARIO and
// AMBIQA_SENHA are set, it logs in once with them. With nobody to type a password, a site without
// a usable session does not end: it says why in the log and in the status file, and tries again
// a while later (a minute when the service cannot be reached, ten when it refused the login).
// What the worker would show a person is logged; a mandatory update is not downloaded here (no
// download window): the synchronization's update step brings it while the player plays.
//
//   TLoginSemJanela login(TGanchosPrograma::Login());
//   switch (login.Entrar()) { case TLoginSemJanela::TResultado::trSessao: ... }   // event loop runs

#include <functional>
#include <memory>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "TThrdLogin.h"

class QEventLoop;
class TBDConexao;
class TLoginNegocio;

class TLoginSemJanela : public QObject, public IJanelaLogin {
    Q_OBJECT
public:
    enum class TResultado {
        trSessao,    // a usable session is installed
        trSemBanco,  // the database cannot be opened or made (FalhaInicio says why): the program ends
        trTerminar,  // an update was started: the program ends
        trEncerrado, // Encerrar was called
    };

    explicit TLoginSemJanela(TAtualizacaoLogin atualizacao, QObject* parent = nullptr);
    ~TLoginSemJanela() override;

    // Runs the event loop until one of the results. Main thread.
    TResultado Entrar();
    // A login given in the environment (AMBIQA_USUARIO and AMBIQA_SENHA).
    static bool LoginNoAmbiente();
    // Entrar returns trEncerrado soon (its worker is told to stop). Main thread.
    void Encerrar();
    bool Encerrado() const { return encerrado; }
    const QString& FalhaInicio() const { return falhaInicio; }

    // What the status file shows meanwhile: {"sessao": {"estado": "verificando" | "loginNecessario"
    // | "semRede", "mensagem": why}}.
    QJsonObject Estado() const;
    // Called whenever Estado changes.
    void DefinirAoMudar(std::function<void()> f) { aoMudar = std::move(f); }

    static constexpr int constEsperaSemRedeMs = 60000;
    static constexpr int constEsperaRecusadoMs = 600000;
    // Tests shorten both waits.
    void DefinirEsperas(int semRedeMs, int recusadoMs);

    QObject* ContextoLogin() override { return this; }
    bool BaixarVersao(const TAtualizacaoLogin::TDados& dados) override;
    void MostrarMensagemLogin(const QString& mensagem) override;

private:
    // Runs the worker to its end (or until Encerrar); false when ended by Encerrar.
    bool Rodar(TThrdLogin& thread);
    void Esperar(int ms);
    void Mudar(const QString& estado, const QString& mensagem);

    TAtualizacaoLogin atualizacao;
    std::unique_ptr<TBDConexao> gerenciadorBDLogin;
    std::unique_ptr<TLoginNegocio> loginNegocio;
    QEventLoop* laco = nullptr;
    bool encerrado = false;
    QString falhaInicio;
    QString estado, mensagem;
    std::function<void()> aoMudar;
    int esperaSemRedeMs = constEsperaSemRedeMs, esperaRecusadoMs = constEsperaRecusadoMs;
};
