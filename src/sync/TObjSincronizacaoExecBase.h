#pragma once

// What is specific to music or to spots in the download queue (TObjSincronizacaoFila): reporting
// an entry to the service and changing the catalogue. Called on the synchronization thread with
// its connection; a failure raises to the queue, which judges it (ExcecoesSinc.h).

#include <memory>

#include <QtGlobal>

class TBDConexao;

// The report of an entry carried out, in two halves so that the request can travel on another
// thread while the queue's thread downloads the next file.
class TEnvioExecutado {
public:
    virtual ~TEnvioExecutado() = default;
    // The request alone: no database; any one thread.
    virtual void Enviar() = 0;
    // After Enviar went well, on the queue's thread with its connection: what the answer still
    // needs (a refresh of the token and a second request on a 401); raises as InformarExecutado.
    virtual void Concluir(TBDConexao& gerenciadorBD) = 0;
};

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
    // InformarExecutado split in two (see TEnvioExecutado). By default all of it happens in Concluir.
    virtual std::unique_ptr<TEnvioExecutado> PrepararInformarExecutado(int codigoSincronizacao);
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
