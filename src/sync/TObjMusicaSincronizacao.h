#pragma once

// The service's list of music changes: stored in tb_musica_sinc, applied to the music catalogue
// and turned into rows of the download queue (type 1); the rebuild of the catalogue from the
// complete list of active music; and the music side of the download queue. Stateless; runs on
// the synchronization thread with its connection, for the session's player:
//
//   TObjMusicaSincronizacao musicas;
//   musicas.ExecutarSincronizacao(bd);    // the list read, then stored in one transaction
//   musicas.PreencherBDMusicasAtivas(bd); // rebuilds only when the counts disagree
//
// Rows the catalogue cannot take (missing or wrong members, codes that are not positive, an
// unknown operation, a repeated sync code, a compilation the player does not have) are left out
// with an error line.

#include <memory>
#include <vector>

#include "TFDMemTable.h"
#include "TListaSinc.h"
#include "TObjSincronizacaoExecBase.h"

class TBDConexao;

class TObjMusicaSincronizacao : public TObjSincronizacaoExecBase {
public:
    void ExecutarSincronizacao(TBDConexao& gerenciadorBD);
    std::unique_ptr<TFDMemTable> LerListaSincronizacao(TBDConexao& gerenciadorBD);
    std::unique_ptr<TFDMemTable> LerRelacaoMusicasAtiva(TBDConexao& gerenciadorBD);
    // Stores an incremental list, updates the catalogue and fills the queue (one transaction).
    void GravarFilaDownload(const TFDMemTable* lista, TBDConexao& gerenciadorBD);
    // The songs the player takes from its compilations differ from its active music.
    bool PrecisaForcarSincronizacao(TBDConexao& gerenciadorBD);
    void PreencherBDMusicasAtivas(TBDConexao& gerenciadorBD);

    void InformarExecutado(int codigoSincronizacao, TBDConexao& gerenciadorBD) override;
    std::unique_ptr<TEnvioExecutado> PrepararInformarExecutado(int codigoSincronizacao) override;
    void RegistrarExecutado(int codigoTipoOperacao, int codigoChave, int codigoAux1,
                            TBDConexao& gerenciadorBD) override;
    void MarcarFilaErro(int codigoSincronizacao, TBDConexao& gerenciadorBD) override;
    void MarcarDisponivel(int codigoChave, qint64 tamanhoArquivo, TBDConexao& gerenciadorBD) override;
    void RemoverItem(int codigoChave, int codigoAux1, int codigoAux2, TBDConexao& gerenciadorBD) override;
    void AtualizarInfo(int codigoChave, int codigoAux1, int codigoAux2, TBDConexao& gerenciadorBD) override;

    // The members read from each element of both lists.
    static const std::vector<TMembroLista>& Membros();

private:
    // Stores the rows kept into tb_musica_sinc (emptied first); returns how many were kept.
    int Armazenar(const TFDMemTable& lista, const QString& origem, TBDConexao& gerenciadorBD);
};
