/*
 * Maintains the session player's spots in tb_spot. The batch methods apply the staged list of
 * tb_spot_sinc through helpers that insert new spots, switch listed ones on and switch others off,
 * while the single-spot methods follow download, playback and removal. Each statement gets the
 * player code from CodigoPlayer, bound by Executar or directly. The listing methods join
 * tb_grupo_spot, so a spot counts only while its group is active. File names are built, checked
 * against one fixed form and turned into paths under the player's spot folder.
 */
#include "TObjSpot.h"

#include <QRegularExpression>

#include "Constantes.h"
#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjHashArquivo.h"
#include "TObjSessao.h"

namespace {
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSpot"));
}

// The query is taken by value and the player is bound last, so helpers can bind their own
// parameters before handing it over.
void Executar(TBDConexao& bd, TFDQuery q, int codigoPlayer) {
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    bd.ExecutarSql(q);
}

// New spots of the list, from the last staged row of each.
void InserirSpotsNovos(TBDConexao& bd, int codigoPlayer) {
    // The derived table keeps, for each spot code, the highest cd_sinc among list rows, and the
    // join brings back that one row, so a spot staged twice is inserted once with its latest data.
    // New spots start active and unavailable, with no size and zero plays.
    TFDQuery q(QStringLiteral(
        "insert into tb_spot (cd_player, cd_spot, cd_grupo_spot, nm_spot, dc_hash, dc_link_download,"));
    q.Add(QStringLiteral("  nm_arquivo_relativo, id_musica_background, id_disponivel, vl_tamanho, "
                         "dt_criacao, id_status, qt_tocada)"));
    q.Add(QStringLiteral(
        "select ss.cd_player, ss.cd_spot, ss.cd_grupo_spot, ss.nm_spot, ss.dc_hash, ss.dc_link_download,"));
    q.Add(
        QStringLiteral("  ss.nm_arquivo_relativo, ss.id_musica_background, 0, null, datetime('now'), 1, 0"));
    q.Add(QStringLiteral("from tb_spot_sinc ss"));
    q.Add(QStringLiteral("join (select max(cd_sinc) cd_sinc from tb_spot_sinc"));
    q.Add(QStringLiteral("  where cd_player = :cd_player and cd_tipo_operacao = 1 group by cd_spot) ul on "
                         "ul.cd_sinc = ss.cd_sinc"));
    q.Add(QStringLiteral("where not exists (select 1 from tb_spot sp where sp.cd_player = ss.cd_player and "
                         "sp.cd_spot = ss.cd_spot)"));
    Executar(bd, q, codigoPlayer);
}

// Only id_status is touched, so a listed spot that was switched off comes back active with
// whatever availability it has.
void AtivarSpotsDaLista(TBDConexao& bd, int codigoPlayer) {
    TFDQuery q(QStringLiteral("update tb_spot set id_status = 1"));
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    q.Add(QStringLiteral("and cd_spot in (select cd_spot from tb_spot_sinc where cd_player = :cd_player and "
                         "cd_tipo_operacao = 1)"));
    Executar(bd, q, codigoPlayer);
}

// Spots in (or, for the full list, not in) the staged rows of one operation.
void DesativarSpots(TBDConexao& bd, int codigoPlayer, const QString& comparacao, int operacao) {
    TFDQuery q(QStringLiteral("update tb_spot set id_status = 0, id_disponivel = 0, vl_tamanho = null"));
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    // comparacao is pasted into the SQL text and only the literals in and not in are passed to it;
    // the operation code is bound as a parameter.
    q.Add(QStringLiteral("and cd_spot ") + comparacao +
          QStringLiteral(" (select cd_spot from tb_spot_sinc where cd_player = :cd_player and "
                         "cd_tipo_operacao = :operacao)"));
    q.Param(QStringLiteral("operacao"), operacao);
    Executar(bd, q, codigoPlayer);
}

QString Digitos(int codigo, int largura) {
    // Padding with a full width of zeros before taking the right part turns 42 at width 8 into
    // 00000042, and longer codes keep their last digits.
    return (QString(largura, QLatin1Char('0')) + QString::number(codigo)).right(largura);
}
} // namespace

void TObjSpot::InserirSpotSincDownloadSinc(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    InserirSpotsNovos(gerenciadorBD, codigoPlayer);
    AtivarSpotsDaLista(gerenciadorBD, codigoPlayer);
    // Deactivation runs last, so a spot staged both in the list and in the removals ends switched
    // off.
    DesativarSpots(gerenciadorBD, codigoPlayer, QStringLiteral("in"), int(TSincTipoOperacao::toApagar));
}

void TObjSpot::InserirSpotSincCompleto(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    InserirSpotsNovos(gerenciadorBD, codigoPlayer);
    AtivarSpotsDaLista(gerenciadorBD, codigoPlayer);
    // In the full update the removal rows are not read: every spot without a list row is switched
    // off, with its availability and size cleared.
    DesativarSpots(gerenciadorBD, codigoPlayer, QStringLiteral("not in"), int(TSincTipoOperacao::toDownload));
}

void TObjSpot::ApagarSpot(int codigoSpot, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "update tb_spot set id_status = 0, id_disponivel = 0, vl_tamanho = null, qt_tocada = 0"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_spot = :cd_spot"));
    q.Param(QStringLiteral("cd_spot"), codigoSpot);
    Executar(gerenciadorBD, q, CodigoPlayer());
}

void TObjSpot::FazerDisponivel(int codigoSpot, qint64 tamanho, TBDConexao& gerenciadorBD) {
    // The instance method forwards to the static one, so it also sets id_status to 1.
    FazerDisponivelAvulso(codigoSpot, tamanho, gerenciadorBD);
}

void TObjSpot::FazerIndisponivel(int codigoSpot, TBDConexao& gerenciadorBD) {
    FazerIndisponivelAvulso(codigoSpot, gerenciadorBD);
}

void TObjSpot::FazerDisponivelAvulso(int codigoSpot, qint64 tamanho, TBDConexao& gerenciadorBD) {
    TFDQuery q(
        QStringLiteral("update tb_spot set id_disponivel = 1, vl_tamanho = :vl_tamanho, id_status = 1"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_spot = :cd_spot"));
    q.Param(QStringLiteral("vl_tamanho"), tamanho).Param(QStringLiteral("cd_spot"), codigoSpot);
    Executar(gerenciadorBD, q, CodigoPlayer());
}

void TObjSpot::FazerIndisponivelAvulso(int codigoSpot, TBDConexao& gerenciadorBD) {
    // Only availability and size are cleared; id_status stays, so an active spot can be
    // unavailable.
    TFDQuery q(QStringLiteral("update tb_spot set id_disponivel = 0, vl_tamanho = null"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_spot = :cd_spot"));
    q.Param(QStringLiteral("cd_spot"), codigoSpot);
    Executar(gerenciadorBD, q, CodigoPlayer());
}

std::unique_ptr<TFDMemTable> TObjSpot::TrazerRelacaoSpotsAtivas(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "select sp.cd_spot, gs.cd_cliente, sp.nm_arquivo_relativo, sp.dc_hash, sp.dc_link_download,"));
    q.Add(QStringLiteral("  sp.vl_tamanho, sp.id_disponivel"));
    q.Add(QStringLiteral("from tb_spot sp"));
    q.Add(QStringLiteral(
        "join tb_grupo_spot gs on gs.cd_player = sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot"));
    // Filtering on the player in both tables keeps a group with the same code at another player
    // from joining.
    q.Add(QStringLiteral("where sp.cd_player = :cd_player and gs.cd_player = :cd_player"));
    q.Add(QStringLiteral("and sp.id_status = 1 and gs.id_status = 1"));
    q.Add(QStringLiteral("order by gs.cd_cliente, sp.cd_spot"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    return gerenciadorBD.ObterMMTable(q);
}

std::vector<TObjSpotSingle> TObjSpot::TrazerRelacaoCodigoSpots(int codigoAgendamento,
                                                               TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select sp.cd_spot, gs.cd_cliente, gs.cd_grupo_spot"));
    q.Add(QStringLiteral("from tb_grupo_spot gs"));
    q.Add(QStringLiteral(
        "join tb_spot sp on sp.cd_player = gs.cd_player and sp.cd_grupo_spot = gs.cd_grupo_spot"));
    q.Add(QStringLiteral("where gs.cd_player = :cd_player and gs.id_status = 1 and sp.id_status = 1"));
    // A code of 0 or less adds neither the filter nor the parameter, giving the active spots of
    // every active group.
    if (codigoAgendamento > 0) {
        q.Add(QStringLiteral("and gs.cd_agendamento = :cd_agendamento"));
        q.Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    }
    q.Add(QStringLiteral("order by sp.cd_spot"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<TObjSpotSingle> lista;
    // The table's row count sizes the vector once. Columns are read by position in the select's
    // order: spot, client, group.
    lista.reserve(size_t(tabela->RecordCount()));
    for (const TBDLinha& linha : *tabela)
        lista.push_back({linha[0].AsInteger(), linha[1].AsInteger(), linha[2].AsInteger()});
    return lista;
}

bool TObjSpot::ValidarHash(int codigoSpot, qint64 tamanho, const QString& caminhoArquivo,
                           const QString& hashEsperado, bool marcarQuandoValido, TBDConexao& gerenciadorBD) {
    // ValidarHash is false for a missing or unreadable file.
    const bool valido = TObjHashArquivo::ValidarHash(caminhoArquivo, hashEsperado);
    // tamanho is not compared with the file; it is only the value stored when the hash matches.
    if (valido && marcarQuandoValido)
        FazerDisponivelAvulso(codigoSpot, tamanho, gerenciadorBD);
    return valido;
}

void TObjSpot::IncrementarTocada(int codigoSpot, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("update tb_spot set qt_tocada = coalesce(qt_tocada, 0) + 1"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_spot = :cd_spot"));
    q.Param(QStringLiteral("cd_spot"), codigoSpot);
    Executar(gerenciadorBD, q, CodigoPlayer());
}

QString TObjSpot::NomeArquivoRelativo(int codigoCliente, int codigoSpot) {
    // Client 12 and spot 345 give CLI00000012\0000000345.qbf.
    return QStringLiteral("CLI") + Digitos(codigoCliente, 8) + QLatin1Char('\\') + Digitos(codigoSpot, 10) +
           QStringLiteral(".qbf");
}

bool TObjSpot::NomeArquivoRelativoValido(const QString& nomeArquivoRelativo) {
    static const QRegularExpression forma(QStringLiteral("^CLI[0-9]{8}[\\\\/][0-9]{10}\\.qbf$"));
    return forma.match(nomeArquivoRelativo).hasMatch();
}

QString TObjSpot::CaminhoArquivo(const QString& nomeArquivoRelativo) {
    QString pastaPlayer = constNomePastaPlayer();
    // An empty player folder name is filled from the shared session when the session has a
    // positive player code; otherwise the path has no player folder.
    if (pastaPlayer.isEmpty()) {
        // Before the main window names the player folder, the session's player is the one.
        const auto sessao = objSessaoCompartilhada();
        if (sessao && sessao->CodigoPlayer() > 0)
            pastaPlayer = NomePastaPlayer(sessao->CodigoPlayer());
    }
    const QString pasta = constPastaExe() + constNomePastaSpots + pastaPlayer;
    if (nomeArquivoRelativo.isEmpty())
        return pasta;
    if (!NomeArquivoRelativoValido(nomeArquivoRelativo)) {
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TObjSpot.CaminhoArquivo => nome de arquivo recusado"),
                        {nomeArquivoRelativo});
        // A refused name gives the spot folder, the same as an empty name.
        return pasta;
    }
    return pasta + CaminhoRelativoParaLocal(nomeArquivoRelativo);
}
