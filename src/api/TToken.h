#pragma once

// The two OAuth exchanges of the player. Each call stores the new pair of tokens through
// TParametrosBD::GravarToken (on the caller's connection) or raises; any thread may call them on
// a TToken of its own:
//
//   TToken().ObterTokenAcessoNovo(login, senha, gerenciadorBD);   // the login window
//   TToken().ObterTokenRefresh(login, gerenciadorBD);             // after a 401
//
// ELoginException: the service refused (its text, or "<status> => <body>"); ERESTException
// (unreachable, 5xx) passes unchanged. The answer is logged on every call, tokens masked.

#include <QString>

#include "Excecoes.h"

class TBDConexao;
class TRESTResponse;

AMBIQA_EXCECAO(ELoginException, Exception);

class TToken {
public:
    void ObterTokenAcessoNovo(const QString& nomeUsuario, const QString& senha, TBDConexao& gerenciadorBD);
    void ObterTokenRefresh(const QString& nomeUsuario, TBDConexao& gerenciadorBD);

private:
    enum class TConcessao { tcSenha, tcRefresh };
    void Obter(TConcessao concessao, const QString& nomeUsuario, const QString& segredo,
               TBDConexao& gerenciadorBD);
};
