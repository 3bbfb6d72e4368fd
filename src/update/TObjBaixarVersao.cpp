/*
 * Makes sure a complete installer is at nomeArquivo, keeping a file already there when its size
 * and hash both match, and otherwise handing the transfer to the music downloader with a storage
 * signature. ObterSASToken fills sasToken and sets sasGerado, and BaixarArquivo calls it only
 * while sasGerado is false, so one object asks the service once unless the renewal callback asks
 * again. The start and end of a download are recorded as activities of the last active player,
 * when there is one.
 */
#include "TObjBaixarVersao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Constantes.h"
#include "ExcecoesSinc.h"
#include "TAuxFuncsBD.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjBaixarMp3.h"
#include "TObjHashArquivo.h"
#include "TRequisicaoRest.h"

void TObjBaixarVersao::ObterSASToken(const QString& nomeLogin, TBDConexao& bd) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/ca/sas/upgrade/") +
                     TRequisicaoRest::CodificarSegmento(nomeLogin.trimmed()));
    rest.VerificarErro(rest.ExecutarRequisicao(true), bd, true);
    sasToken = TObjBaixarMp3::LerSASToken(rest.Response().RawBytes(),
                                          QStringLiteral("TObjBaixarVersao.ObterSASToken"));
    // This is reached only when neither the request check nor the reading raised, so after a
    // failure the next BaixarArquivo asks for a signature again.
    sasGerado = true;
}

void TObjBaixarVersao::BaixarArquivo(const QString& urlDownload, const QString& nomeArquivo,
                                     const QString& hashArquivo, qint64 tamanhoArquivo, int codigoVersao,
                                     const QString& nomeLogin, TBDConexao& bd) {
    // The folder is created first so that the download can write its temporary file beside the
    // final one.
    QDir().mkpath(QFileInfo(nomeArquivo).absolutePath());
    // A file left by an earlier run is kept only when its size and its hash both match. For
    // example, a 10 MB file announced as 12 MB is removed and downloaded again.
    if (QFileInfo(nomeArquivo).isFile()) {
        if (QFileInfo(nomeArquivo).size() == tamanhoArquivo &&
            TObjHashArquivo::ValidarHash(nomeArquivo, hashArquivo))
            return;
        QFile::remove(nomeArquivo);
    }
    if (!sasGerado)
        ObterSASToken(nomeLogin, bd);
    // Without a player code above zero, no activity is recorded, but the download still runs.
    const int player = TAuxFuncs::ObterUltimoCodigoPlayerAtivo(bd);
    if (player > 0)
        TObjAtividadeExec::Registrar(player, TTipoAtividade::taDownloadIniciado, codigoVersao, bd, false);
    // The request to the storage carries the signature only, never the bearer token.
    TObjBaixarMp3 baixar(TSincTipoDownload::tpVersao, thrd);
    baixar.DefinirSASToken(sasToken);
    // Renewed (before it expires, or once on a 403) from the installer's container.
    baixar.DefinirFonteAssinatura([this, nomeLogin](TBDConexao& b) {
        // The callback runs on this same object, so a renewal also updates sasToken for any later
        // call.
        ObterSASToken(nomeLogin, b);
        return sasToken;
    });
    baixar.BaixarArquivo(urlDownload, hashArquivo, bd, nomeArquivo);
    if (player > 0)
        TObjAtividadeExec::Registrar(player, TTipoAtividade::taDownloadConcluido, codigoVersao, bd, false);
}
