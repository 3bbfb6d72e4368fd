#pragma once

// The service's list of spot changes: stored in tb_spot_sinc, applied to the spot catalogue and
// turned into rows of the download queue (type 2); the rebuild of the spot catalogue from the
// complete list of active spots; and the spot side of the download queue. Stateless; runs on the
// synchronization thread with its connection, for the session's player.
//
// Rows the catalogue cannot take are left out with an error line: missing or wrong members, codes
// that are not positive, an unknown operation, a repeated sync code, and spots of a group that
// would enter the catalogue without a schedule the player has (a null "cdAgendamento" is stored
// as null otherwise).

#include <memory>
#include <vector>

#include "TFDMemTable.h"
#include "TListaSinc.h"
#include "TObjSincronizacaoExecBase.h"

class TBDConexao;

class TObjSpotSinc : public TObjSincronizacaoExecBase {
public:
    void ExecutarSincronizacao(TBDConexao& gerenciadorBD);
    std::unique_ptr<TFDMemTable> LerListaSincronizacao(TBDConexao& gerenciadorBD);
    std::unique_ptr<TFDMemTable> LerRelacaoSpotsAtiva(TBDConexao& gerenciadorBD);
    // Stores an incremental list, updates the catalogue and fills the queue (one transaction).
    void GravarFilaDownload(const TFDMemTable* lista, TBDConexao& gerenciadorBD);
    // The active schedules' spot counts differ from the active spots, in total or per schedule.
    bool PrecisaForcarSincronizacao(TBDConexao& gerenciadorBD);
    void PreencherBDSpotsAtivas(TBDConexao& gerenciadorBD);

    void InformarExecutado(int codigoSincronizacao, TBDConexao& gerenciadorBD) override;
    std::unique_ptr<TEnvioExecutado> PrepararInformarExecutado(int codigoSincronizacao) override;
    void RegistrarExecutado(int codigoTipoOperacao, int codigoChave, int codigoAux1,
                            TBDConexao& gerenciadorBD) override;
    void MarcarFilaErro(int codigoSincronizacao, TBDConexao& gerenciadorBD) override;
    void MarcarDisponivel(int codigoChave, qint64 tamanhoArquivo, TBDConexao& gerenciadorBD) override;
    void RemoverItem(int codigoChave, int codigoAux1, int codigoAux2, TBDConexao& gerenciadorBD) override;
    void AtualizarInfo(int codigoChave, int codigoAux1, int codigoAux2, TBDConexao& gerenciadorBD) override;

    // The members read from each element; the spot's name is longer in the list of active spots.
    static const std::vector<TMembroLista>& Membros(bool listaAtivos = false);

private:
    int Armazenar(const TFDMemTable& lista, const QString& origem, bool completo, TBDConexao& gerenciadorBD);
};
