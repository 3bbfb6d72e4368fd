// The utilities that read the database.
#include "TAuxFuncsBD.h"

#include "TBDConexao.h"

// ObterValor takes the first cell of the first row, so if several rows are flagged, the one SQLite
// returns first wins; the name is trimmed.
QString TAuxFuncs::ObterUltimoNomePlayerAtivo(TBDConexao& gerenciadorBD) {
    return gerenciadorBD
        .ObterValor(TFDQuery(QStringLiteral("select nm_usuario from tb_player where id_ultimo_ativo = 1")))
        .AsString()
        .trimmed();
}

// Same query shape for the code; with no flagged row, ObterValor returns an empty TBDValor, and
// its AsInteger result is what comes back.
int TAuxFuncs::ObterUltimoCodigoPlayerAtivo(TBDConexao& gerenciadorBD) {
    return gerenciadorBD
        .ObterValor(TFDQuery(QStringLiteral("select cd_player from tb_player where id_ultimo_ativo = 1")))
        .AsInteger();
}
