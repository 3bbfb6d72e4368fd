#pragma once

// The download queue of one kind (music or spots) for one synchronization run. Rows come from the
// service's change lists (tb_download_sinc, reported back to the service) and from the player's
// own decisions (tb_download_avulso). Used by the synchronization thread with its connection:
//
//   TObjSincronizacaoFila fila(player, TSincTipoDownload::tpMusica, constNomePastaMusicas,
//                              std::make_unique<TObjMusicaSincronizacao>());
//   auto pendentes = fila.ProcessarTravado(thread, bd);   // duplicates, removals, refreshes
//   ...                                                   // the window is unlocked
//   fila.Processar(std::move(pendentes), bd);             // downloads
//
// A row failure never stops a loop. It counts as an attempt unless it was not the row's own
// (ExcecoesSinc.h); a row is given up at its sixth counted failure. Every loop stops before its
// next row once the thread is asked to end.

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "Constantes.h"
#include "TFDMemTable.h"

class IThreadSincronizacao;
class TBDConexao;
class TObjBaixarMp3;
class TObjSincronizacaoExecBase;

class TObjSincronizacaoFila {
public:
    TObjSincronizacaoFila(int codigoPlayer, TSincTipoDownload codigoTipoDownload, const QString& nomePasta,
                          std::unique_ptr<TObjSincronizacaoExecBase> objSincExecBase);
    ~TObjSincronizacaoFila();
    TObjSincronizacaoFila(const TObjSincronizacaoFila&) = delete;
    TObjSincronizacaoFila& operator=(const TObjSincronizacaoFila&) = delete;

    // The work done while the window is locked; returns the pending downloads of this run.
    std::unique_ptr<TFDMemTable> ProcessarTravado(IThreadSincronizacao& thread, TBDConexao& gerenciadorBD);
    // The downloads: the listed ones, then the one-off ones.
    void Processar(std::unique_ptr<TFDMemTable> tabela, TBDConexao& gerenciadorBD);

    void EliminarRepetidos(TBDConexao& gerenciadorBD);
    void ApagarArquivos(TBDConexao& gerenciadorBD);
    void AtualizarInfo(TBDConexao& gerenciadorBD);
    std::unique_ptr<TFDMemTable> RelacaoBaixarArquivosSincronizacao(TBDConexao& gerenciadorBD);
    void BaixarArquivosSincronizacao(const TFDMemTable& tabela, TBDConexao& gerenciadorBD);
    void BaixarArquivosAvulsos(TBDConexao& gerenciadorBD);

    // Row updates, limited to the processor's player and kind.
    void MarcarConcluidoSincronizacao(int codigoSincronizacao, TBDConexao& gerenciadorBD);
    void MarcarErroSincronizacao(int codigoSincronizacao, const QString& mensagem, TBDConexao& gerenciadorBD);
    void MarcarConcluidoAvulso(int codigoChave, TBDConexao& gerenciadorBD);
    void MarcarErroAvulso(int codigoChave, TBDConexao& gerenciadorBD);

    // For the reconciliation of files (session's player): the newest pending or given-up download
    // of each item and compilation (cd_tipo_operacao, cd_chave, cd_aux_1, nm_arquivo_relativo), by
    // compilation then item. Rows without a compilation never qualify.
    static std::unique_ptr<TFDMemTable>
    TrazerRelacaoOperacoesPendentesDownload(TSincTipoDownload tipoDownload, TBDConexao& gerenciadorBD);

    // The full path of a stored relative name; raises ENomeArquivoRecusado for a name that would
    // leave the player's folder of this kind.
    QString CaminhoArquivo(const QString& nomeArquivoRelativo) const;

    // Milliseconds of a clock that never goes back (tests give their own).
    void DefinirRelogio(std::function<qint64()> relogioMonotonico) { relogio = std::move(relogioMonotonico); }
    TObjBaixarMp3& Baixador() { return *objBaixarArquivo; }

    // Fewest seconds between two reload requests during the downloads.
    static constexpr qint64 constSegundosEntreSolicitacoes = 30;

private:
    bool Terminado() const;
    void SolicitarAtualizacaoListaAudios();
    void SolicitarAtualizacaoSeDevida();
    void ReportarErroFila(int codigoSincronizacao, TBDConexao& gerenciadorBD);
    // The removal or refresh loop (both handle failures alike).
    void ProcessarOperacao(TSincTipoOperacao operacao, TBDConexao& gerenciadorBD);
    std::unique_ptr<TFDMemTable> Consultar(const QStringList& linhas, TBDConexao& gerenciadorBD) const;

    int codigoPlayer;
    TSincTipoDownload codigoTipoDownload;
    QString nomePasta;
    std::unique_ptr<TObjSincronizacaoExecBase> objSincExecBase;
    std::unique_ptr<TObjBaixarMp3> objBaixarArquivo;
    IThreadSincronizacao* thrdSincronizacao = nullptr;
    std::function<qint64()> relogio;
    // When the window was last asked to reload; empty: not yet in this run.
    std::optional<qint64> msUltimaSolicitacaoAtualizacaoLista;
};
