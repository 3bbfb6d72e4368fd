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
// A row's own failure counts as an attempt (ExcecoesSinc.h) and is reported to the service; a row
// is given up at its sixth counted failure, and tried again a day later or as soon as the service's
// list names it again. A failure of the network, the service or this computer counts nothing and
// ends the queue's work for the run (also the work of the queue that shares this one's stop, see
// CompartilharParada): a service that is down hears one request, not one per pending file. Such a
// row waits behind the others in the next run. Every loop stops before its next row once the
// thread is asked to end.
//
// A downloaded file's report to the service ("executado") travels on a second thread while the
// next file downloads; its answer is judged, and the file marked, on the calling thread, which
// alone uses the database. A row downloaded while a report stopped the run is left pending.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "Constantes.h"
#include "ExcecoesSinc.h"
#include "TFDMemTable.h"

class IThreadSincronizacao;
class TBDConexao;
class TEnvioExecutado;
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

    // Given-up rows whose day of waiting is over start their attempts again.
    void RetomarDesistencias(TBDConexao& gerenciadorBD);
    // Given-up rows of the items a list of the service named again (a select of their codes)
    // start their attempts again. For the stores of the lists.
    static void RetomarNomeadas(int codigoPlayer, TSincTipoDownload tipo, const QString& chavesNomeadas,
                                TBDConexao& gerenciadorBD);
    // This queue stops where the other one did (and the other way round): one run, one service.
    void CompartilharParada(const TObjSincronizacaoFila& outra) { servicoFora = outra.servicoFora; }
    bool ServicoFora() const { return *servicoFora; }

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
    // A given-up row waits this long before its attempts start again.
    static constexpr qint64 constSegundosRetomarDesistencia = 24 * 3600;
    // The local marks of downloaded files (available, activity, row done) are written together, in
    // one transaction, at most this many files or this long after the first of them: a kill loses
    // no more than these, whose rows stay pending and are downloaded again by the next run.
    static constexpr int constArquivosPorLoteMarcas = 500;
    static constexpr qint64 constMsLoteMarcas = 1000;

private:
    bool Terminado() const;
    // The thread asked to end, or the service out of reach for this run.
    bool Parar() const;
    // How a row's failure counts; a failure that is not the row's own puts it behind the others in
    // the next run, and one of the network or the service stops the queue for this run.
    TClasseFalha Julgar(const std::exception& e, const QString& tabela, const QString& chave, int codigo,
                        TBDConexao& gerenciadorBD);
    // Logs once, when the failure just counted gave the row up, when it will be tried again.
    void AvisarDesistencia(const QString& tabela, const QString& chave, int codigo, const QString& arquivo,
                           TBDConexao& gerenciadorBD);
    void SolicitarAtualizacaoListaAudios();
    void SolicitarAtualizacaoSeDevida(TBDConexao& gerenciadorBD);
    // A downloaded file whose local marks wait for the batch.
    struct TMarcaPendente {
        int sinc, chave, tipoOperacao, aux1;
        qint64 tamanho;
        bool executado; // the service was told; false: only the file is made available
        QString arquivo;
    };
    void AdiarMarcas(TMarcaPendente marca, TBDConexao& gerenciadorBD);
    // What follows a downloaded file's report (its marks, or the judgement of its failure).
    void ConcluirExecutado(TMarcaPendente marca, TEnvioExecutado& envio, const std::exception_ptr& falhaEnvio,
                           TBDConexao& gerenciadorBD);
    // Writes the batch in one transaction; when that fails, each file on its own, as one file's
    // failure is judged.
    void GravarMarcas(TBDConexao& gerenciadorBD);
    void GravarMarca(const TMarcaPendente& marca, TBDConexao& gerenciadorBD);
    void ReportarErroFila(int codigoSincronizacao, TBDConexao& gerenciadorBD);
    // A list download's failure judged; the row's own failure is counted, given up when due and
    // reported to the service.
    void JulgarFalhaDownload(const std::exception& e, int sinc, const QString& arquivo,
                             TBDConexao& gerenciadorBD);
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
    std::shared_ptr<bool> servicoFora = std::make_shared<bool>(false);
    std::vector<TMarcaPendente> marcasPendentes;
    qint64 msPrimeiraMarcaPendente = 0;
};
