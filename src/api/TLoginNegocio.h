#pragma once

// The operations of a login: the password grant, and the renewal of the session by an alive
// report. Any thread may call them with its own connection (the login window's thread, a
// synchronization run); a TCancelamentoRest on that thread aborts their requests.
//
//   TLoginNegocio negocio;
//   negocio.FazerLogin(usuario, senha, gerenciadorBD);       // ELoginException, ERESTException
//   std::unique_ptr<TObjSessao> s =
//       negocio.Sincronizar(usuario, TValidacaoLogin::vlLogin, gerenciadorBD, true);

#include <memory>

#include <QString>

#include "TObjSessao.h"

class TBDConexao;

enum class TValidacaoLogin : int { vlLogin = 1, vlSincronizacao = 2 };

class TLoginNegocio {
public:
    // A new token pair for the user, then the user as the stored login.
    void FazerLogin(const QString& usuario, const QString& senha, TBDConexao& gerenciadorBD);

    // sincInicial: the full report (login flow) or the short one (synchronization run). The new
    // session belongs to the caller. Raises for what is not the network's fault (the database,
    // a report that cannot be read), after logging it.
    //
    // manterSessaoRecusada (a run, or the check of the stored session at start): a refusal that
    // is not certain keeps the stored session, off line and marked PrecisaLogin, so that the site
    // goes on playing what it holds; said once in the log and kept in the player row
    // (id_login_necessario). Certain is the account deactivated, or the refresh token refused in
    // two renewals in a row: then the session without a player, and a new login.
    std::unique_ptr<TObjSessao> Sincronizar(const QString& nomeUsuario, TValidacaoLogin tipoValidacao,
                                            TBDConexao& gerenciadorBD, bool sincInicial,
                                            bool manterSessaoRecusada = false);

    // Refusals of the refresh token in a row that end the stored session.
    static constexpr int constRecusasParaSair = 2;

    // No new login can follow an ended session (without a window, no login in the environment):
    // refusals of the refresh token then keep the stored session for good, and the site plays on
    // what it holds until someone gives a login. A deactivated account still ends it.
    static void DefinirSemNovoLogin(bool semNovoLogin);
    static bool SemNovoLogin();
};
