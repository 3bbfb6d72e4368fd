#pragma once

// Downloads files of one kind (music, spots, installers) from the blob storage through the signed
// address the service hands out, one queue processor's worth per synchronization run:
//
//   TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
//   baixar.BaixarArquivo(link, hash, bd, caminhoFinal);   // the checked file is in place, or it raises
//
// The body is streamed into a temporary file in the hidden folder ".baixando" beside the final one
// while its SHA-1 is computed, then renamed over the final name: a channel that plays the old file
// keeps its own copy in memory and a partial or unchecked file never carries the final name. After
// any failure there is no file at the final name. The empty folder of the pieces goes when the
// downloads move to another folder, or with the object.
//
// A transfer cut by the network (or by the end of the run, or a kill) leaves its piece, named after
// the expected hash and the whole size announced, and the next attempt asks only for the rest
// (Range). Only a 206 that starts where the piece ends and announces the same size is appended;
// anything else starts over from the first byte. The hash always covers the whole file, and a
// resumed file whose hash differs is downloaded once more from the start before it counts.
//
// One signature serves every file while it is valid: renewed before it expires, and once when the
// storage answers 403. Failures raise the exceptions of ExcecoesSinc.h, judged by TFalhaSinc.
// Progress goes to the thread's AtualizarDownload at most every 100 ms; the thread's termination
// request aborts the transfer.

#include <functional>
#include <optional>
#include <utility>

#include <QString>

#include "Constantes.h"

class IThreadSincronizacao;
class TBDConexao;

class TObjBaixarMp3 {
public:
    TObjBaixarMp3(TSincTipoDownload tipoDownload, IThreadSincronizacao* thread);
    ~TObjBaixarMp3();
    TObjBaixarMp3(const TObjBaixarMp3&) = delete;
    TObjBaixarMp3& operator=(const TObjBaixarMp3&) = delete;

    void DefinirThread(IThreadSincronizacao* thread) { thrdSincronizacao = thread; }

    // GET "v1/ca/sas/download/<type>": the body is the signature as a JSON string.
    void ObterSASToken(TBDConexao& gerenciadorBD);
    // A signature obtained elsewhere (the installer's container has a request of its own).
    void DefinirSASToken(const QString& token);
    // Where a renewed signature comes from when not from "v1/ca/sas/download/<type>".
    using TFonteAssinatura = std::function<QString(TBDConexao&)>;
    void DefinirFonteAssinatura(TFonteAssinatura fonte) { fonteAssinatura = std::move(fonte); }
    // The body of a signature request: one JSON string, its escapes undone. Raises otherwise.
    static QString LerSASToken(const QByteArray& corpo, const QString& origem);
    // Raises EFalhaTransitoria, EDownloadException or ENomeArquivoRecusado (ExcecoesSinc.h).
    void BaixarArquivo(const QString& urlDownload, const QString& valorHash, TBDConexao& gerenciadorBD,
                       const QString& nomeArquivo);

    bool SasGerado() const { return sasGerado; }
    const QString& SasToken() const { return sasToken; }
    int AssinaturasObtidas() const { return assinaturasObtidas; }
    int ProgressoDownload() const { return progressoDownload; }

    // The instant (seconds since the epoch) when a signature's "se" member says it expires: seconds
    // since the epoch or an ISO 8601 date-time; empty when it names none.
    static std::optional<qint64> ExpiracaoAssinatura(const QString& assinatura);
    // Whether a path is a piece of a download under way (kept for resuming, in a ".baixando" folder).
    static bool ArquivoTemporario(const QString& caminho);
    // The pieces in a ".baixando" folder that no attempt resumed for constDiasParcialAbandonado go,
    // and the folder with them when it is left empty; true when the folder is gone.
    static bool LimparPedacosAbandonados(const QString& pastaPedacos);

    // Shortest time between two progress notifications.
    static constexpr qint64 constMsEntreProgressos = 100;
    // A file up to this size is digested as it arrives, on the receiving thread; a larger one (or
    // one of unknown size) on a thread of its own beside the transfer.
    static constexpr qint64 constTamanhoHashEmLinha = 1024 * 1024;
    // A larger body is refused (it would fill the disk); audio files are far smaller.
    static constexpr qint64 constTamanhoMaximo = 2LL * 1024 * 1024 * 1024;
    // The folder of the pieces, beside the final files.
    static inline const QString constPastaTemporaria = QStringLiteral(".baixando");
    // A piece that no attempt has resumed for this long is removed.
    static constexpr int constDiasParcialAbandonado = 7;

    // Progress in percent of a transfer: 0 while the size is unknown, never outside 0..100.
    static int Percentual(qint64 recebidos, qint64 total);

private:
    struct TTransferencia;
    enum class TDesfecho { dfConcluido, dfRecomecar, dfRenovarAssinatura };
    TDesfecho Transferir(const QString& urlDownload, const QString& valorHash, const QString& nomeArquivo,
                         TTransferencia& t);
    bool AssinaturaVencendo() const;
    // Notes when the signature in sasToken expires.
    void AceitarAssinatura();
    // ObterSASToken for a download: any failure of it stops the queue and counts for no file.
    void RenovarAssinatura(TBDConexao& gerenciadorBD);
    void Notificar(int progresso);
    void RemoverPastaPedacos();

    TSincTipoDownload tipoDownload;
    IThreadSincronizacao* thrdSincronizacao;
    QString sasToken;
    TFonteAssinatura fonteAssinatura;
    bool sasGerado = false;
    int assinaturasObtidas = 0;
    // Monotonic milliseconds when the signature was obtained and when it expires (0: not known).
    qint64 msObtida = 0, msExpira = 0;
    int progressoDownload = 0;
    // The folder of the pieces of the last file downloaded, left for the next file of that folder.
    QString pastaPedacos;
};
