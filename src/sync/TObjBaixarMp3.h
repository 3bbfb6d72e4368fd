#pragma once

// Downloads audio files of one kind (music or spots) from the blob storage through the signed
// address the service hands out, one queue processor's worth per synchronization run:
//
//   TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
//   baixar.BaixarArquivo(link, hash, bd, caminhoFinal);   // the checked file is in place, or it raises
//
// The body is streamed into a temporary file beside the final one while its SHA-1 is computed,
// then renamed over the final name: a channel that plays the old file keeps its own copy in memory
// and a partial or unchecked file never carries the final name. After any failure there is no
// file at the final name. Progress goes to the thread's AtualizarDownload at most every 100 ms;
// the thread's termination request aborts the transfer.

#include <QString>

#include "Constantes.h"

class IThreadSincronizacao;
class TBDConexao;

class TObjBaixarMp3 {
public:
    TObjBaixarMp3(TSincTipoDownload tipoDownload, IThreadSincronizacao* thread);

    void DefinirThread(IThreadSincronizacao* thread) { thrdSincronizacao = thread; }

    // GET "v1/ca/sas/download/<type>": the body is the signature as a JSON string.
    void ObterSASToken(TBDConexao& gerenciadorBD);
    // A signature obtained elsewhere (the installer's container has a request of its own).
    void DefinirSASToken(const QString& token) {
        sasToken = token;
        sasGerado = true;
    }
    // The body of a signature request: one JSON string, its escapes undone. Raises otherwise.
    static QString LerSASToken(const QByteArray& corpo, const QString& origem);
    // Raises EFalhaTransitoria, EDownloadException or ENomeArquivoRecusado (ExcecoesSinc.h).
    void BaixarArquivo(const QString& urlDownload, const QString& valorHash, TBDConexao& gerenciadorBD,
                       const QString& nomeArquivo);

    bool SasGerado() const { return sasGerado; }
    const QString& SasToken() const { return sasToken; }
    int ProgressoDownload() const { return progressoDownload; }

    // Shortest time between two progress notifications.
    static constexpr qint64 constMsEntreProgressos = 100;
    // A larger body is refused (it would fill the disk); audio files are far smaller.
    static constexpr qint64 constTamanhoMaximo = 2LL * 1024 * 1024 * 1024;
    // Suffix of the temporary file beside the final one, followed by a unique part.
    static inline const QString constSufixoTemporario = QStringLiteral(".baixando.");

    // Progress in percent of a transfer: 0 while the size is unknown, never outside 0..100.
    static int Percentual(qint64 recebidos, qint64 total);

private:
    void Notificar(int progresso);

    TSincTipoDownload tipoDownload;
    IThreadSincronizacao* thrdSincronizacao;
    QString sasToken;
    bool sasGerado = false;
    int progressoDownload = 0;
};
