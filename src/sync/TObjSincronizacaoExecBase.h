#pragma once

// What is specific to music or to spots in the download queue (TObjSincronizacaoFila): reporting
// an entry to the service and changing the catalogue. Called on the synchronization thread with
// its connection; a failure raises to the queue, which judges it (ExcecoesSinc.h).

#include <QtGlobal>

class TBDConexao;

class TObjSincronizacaoExecBase {
public:
    virtual ~TObjSincronizacaoExecBase() = default;

    // The entry was carried out: the service is told (it stops listing it), then the activity is
    // recorded. The download loop makes the two calls apart, the local one in a batch of files.
    virtual void MarcarFilaExecutado(int codigoSincronizacao, int codigoTipoOperacao, int codigoChave,
                                     int codigoAux1, TBDConexao& gerenciadorBD) {
        InformarExecutado(codigoSincronizacao, gerenciadorBD);
        RegistrarExecutado(codigoTipoOperacao, codigoChave, codigoAux1, gerenciadorBD);
    }
    virtual void InformarExecutado(int codigoSincronizacao, TBDConexao& gerenciadorBD) = 0;
    virtual void RegistrarExecutado(int codigoTipoOperacao, int codigoChave, int codigoAux1,
                                    TBDConexao& gerenciadorBD) = 0;
    // The entry failed this time.
    virtual void MarcarFilaErro(int codigoSincronizacao, TBDConexao& gerenciadorBD) = 0;
    // The item's file is on disk and valid.
    virtual void MarcarDisponivel(int codigoChave, qint64 tamanhoArquivo, TBDConexao& gerenciadorBD) = 0;
    // The item leaves the catalogue.
    virtual void RemoverItem(int codigoChave, int codigoAux1, int codigoAux2, TBDConexao& gerenciadorBD) = 0;
    // The item's data changed at the service.
    virtual void AtualizarInfo(int codigoChave, int codigoAux1, int codigoAux2,
                               TBDConexao& gerenciadorBD) = 0;
};
