#pragma once

#include <QString>

class TBDConexao;

// The utilities that read the database.
namespace TAuxFuncs {
QString ObterUltimoNomePlayerAtivo(TBDConexao& gerenciadorBD);
int ObterUltimoCodigoPlayerAtivo(TBDConexao& gerenciadorBD);
} // namespace TAuxFuncs
