#pragma once

// One-off downloads the player decides on its own (tb_download_avulso), for the session's
// player. They are worked by TObjSincronizacaoFila::BaixarArquivosAvulsos and never reported to
// the service.

#include <memory>

#include <QString>

#include "Constantes.h"
#include "TFDMemTable.h"

class TBDConexao;

class TObjSincronizacaoAvulso {
public:
    // A pending row (no attempts, not given up, not done); a negative code is stored as null. Nothing
    // is written when the item already has a row.
    // idConcluido, idErro and qtdeTentativas are accepted for the callers' sake and not stored.
    static void GravarBancoAvulso(TSincTipoDownload tipoDownload, int codigoChave, TBDConexao& gerenciadorBD,
                                  bool idConcluido, bool idErro, const QString& nmArquivoRelativo,
                                  const QString& vlLinkDownload, const QString& vlHash, int codAux2,
                                  int codAux1, int qtdeTentativas);
    // cd_chave, cd_aux_1 of the rows not done (given-up ones included), by cd_aux_1 then cd_chave.
    static std::unique_ptr<TFDMemTable>
    TrazerRelacaoOperacoesPendentesDownload(TSincTipoDownload tipoDownload, TBDConexao& gerenciadorBD);
};
