/*
 * Writes and reads the one-off download rows of the session's player in tb_download_avulso. The
 * player's code is fetched again on each call and, with the download type, filters every
 * statement. A row is added only as a fresh pending one, and pending rows are listed back for the
 * file synchronization and the queue.
 */
#include "TObjSincronizacaoAvulso.h"

#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjSessao.h"

namespace {
// The class name is handed to CodigoPlayerSessaoObrigatorio so that whatever it reports names this
// class.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSincronizacaoAvulso"));
}
// A negative code becomes a null value. For example, the -1 that the queue passes for an absent
// compilation is stored as null rather than as -1.
TBDValor CodigoOuNulo(int codigo) {
    return codigo < 0 ? TBDValor() : TBDValor(codigo);
}
} // namespace

void TObjSincronizacaoAvulso::GravarBancoAvulso(TSincTipoDownload tipoDownload, int codigoChave,
                                                TBDConexao& gerenciadorBD, bool idConcluido, bool idErro,
                                                const QString& nmArquivoRelativo,
                                                const QString& vlLinkDownload, const QString& vlHash,
                                                int codAux2, int codAux1, int qtdeTentativas) {
    Q_UNUSED(idConcluido);
    Q_UNUSED(idErro);
    Q_UNUSED(qtdeTentativas);
    // The code is read once so that the log line and the inserted row name the same player.
    const int player = CodigoPlayer();
    oLog->GravarLog(
        TTipoLog::tlLog,
        QStringLiteral("GravarBancoAvulso cd_player: %1 => cd_tipo_download: %2 => cd_chave: %3 => "
                       "dc_hash: %4 => dc_link_download: %5 => nm_arquivo_relativo: %6 => "
                       "cd_aux_1: %7 => cd_aux_2: %8")
            .arg(player)
            .arg(int(tipoDownload))
            .arg(codigoChave)
            .arg(vlHash, vlLinkDownload, nmArquivoRelativo)
            .arg(codAux1)
            .arg(codAux2));
    // One row per item: a second one for the same item (the same music missing in two
    // compilations) waits for the first to be done.
    TFDQuery q(QStringLiteral(
        "insert or ignore into tb_download_avulso (cd_player, cd_tipo_download, cd_chave, dc_hash,"));
    // The attempt count, the error flag and the done flag are written as literal zeros, whatever
    // the caller passed.
    q.Add(QStringLiteral("  dc_link_download, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido, "
                         "cd_aux_1, cd_aux_2)"));
    q.Add(QStringLiteral("values (:cd_player, :cd_tipo_download, :cd_chave, :dc_hash, :dc_link_download,"));
    q.Add(QStringLiteral("  :nm_arquivo_relativo, 0, 0, 0, :cd_aux_1, :cd_aux_2)"));
    q.Param(QStringLiteral("cd_player"), player)
        .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload))
        .Param(QStringLiteral("cd_chave"), codigoChave)
        .Param(QStringLiteral("dc_hash"), vlHash)
        .Param(QStringLiteral("dc_link_download"), vlLinkDownload)
        .Param(QStringLiteral("nm_arquivo_relativo"), nmArquivoRelativo)
        .Param(QStringLiteral("cd_aux_1"), CodigoOuNulo(codAux1))
        .Param(QStringLiteral("cd_aux_2"), CodigoOuNulo(codAux2));
    gerenciadorBD.ExecutarSql(q);
}

std::unique_ptr<TFDMemTable>
TObjSincronizacaoAvulso::TrazerRelacaoOperacoesPendentesDownload(TSincTipoDownload tipoDownload,
                                                                 TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select cd_chave, cd_aux_1 from tb_download_avulso"));
    // Only id_concluido filters the rows, so rows given up (id_erro = 1) are listed too. An item
    // with a row of either kind counts as already queued.
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download and "
                         "id_concluido = 0"));
    // Rows come grouped by cd_aux_1, and by cd_chave within each group.
    q.Add(QStringLiteral("order by cd_aux_1, cd_chave"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload));
    return gerenciadorBD.ObterMMTable(q);
}
