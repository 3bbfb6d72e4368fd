#pragma once

#include <QString>

class TBDConexao;
class TParametros;

// The stored login of the settings object, which lives in the database (the caller's
// connection). Each operation holds the settings' lock across its transaction.
namespace TParametrosBD {
// Keeps the tokens of a login that has no active player yet (replacing earlier ones) and holds
// them in memory; a failure keeps what was stored before.
void GravarToken(TParametros& parametros, const QString& pLogin, const QString& pTokenAcesso,
                 const QString& pTokenRefresh, TBDConexao& gerenciadorBD);
// The active player's login and tokens, else those awaiting confirmation, else none.
void LerDadosBancoSessaoAtual(TParametros& parametros, TBDConexao& gerenciadorBD);
// Forgets the stored login (logout).
void ResetLoginAtivo(TParametros& parametros, TBDConexao& gerenciadorBD);
} // namespace TParametrosBD
