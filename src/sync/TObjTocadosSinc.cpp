/*
 * Reports local play counts to the service in batches: music-and-compilation memberships from
 * tb_musica_coletanea, and spots from tb_spot. Each Sincronizar loop loads up to
 * constLotesEnvioSincronizacao rows with plays, sends them as a JSON PUT, and only then subtracts
 * the amounts sent, one transaction per batch. The number of batches is fixed from a count taken
 * before the loop starts.
 */
#include "TObjTocadosSinc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Constantes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TRequisicaoRest.h"

namespace {

int Player(const char* origem) {
    return CodigoPlayerSessaoObrigatorio(QString::fromLatin1(origem));
}

// The table name is concatenated into the text; callers pass only fixed names.
int ContarComTocadas(const QString& tabela, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select count(*) from ") + tabela);
    q.Add(QStringLiteral("where cd_player = :cd_player and qt_tocada > 0"));
    q.Param(QStringLiteral("cd_player"), Player("TObjTocadosSinc"));
    return gerenciadorBD.ObterValor(q).AsInteger();
}

// The batch is discounted only after this returns, so anything raised here leaves the counters as
// they were.
void Enviar(const QString& recurso, const QJsonArray& corpo, TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPUT);
    req.SetResource(recurso);
    req.AddBody(QString::fromUtf8(QJsonDocument(corpo).toJson(QJsonDocument::Compact)),
                TQBRestRequest::constJson);
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
}

// The batches a send may make: those the counters fill now, and one for plays counted meanwhile.
int LimiteLotes(int linhasComTocadas) {
    // Ceiling division plus one. With a batch size of 50, 120 rows give (120+49)/50 + 1 = 3 + 1 =
    // 4, and 0 rows give 1.
    return (linhasComTocadas + constLotesEnvioSincronizacao - 1) / constLotesEnvioSincronizacao + 1;
}

void AvisarLimite(const QString& origem) {
    oLog->GravarLog(TTipoLog::tlAviso, origem + QStringLiteral(" => limite de lotes atingido; o restante "
                                                               "vai na próxima sincronização"));
}

} // namespace

// Ordered by key and limited to one batch. After a discount, rows sent in full drop out of
// qt_tocada > 0 and the next call moves on. A row that gained plays during the send stays and
// comes back first.
std::vector<TObjMusicaColetanea> TObjTocadosSinc::CarregarMusicasTocadasBD(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select cd_musica, cd_coletanea, qt_tocada from tb_musica_coletanea"));
    q.Add(QStringLiteral("where cd_player = :cd_player and qt_tocada > 0"));
    q.Add(QStringLiteral("order by cd_musica, cd_coletanea"));
    q.Add(QStringLiteral("limit ") + QString::number(constLotesEnvioSincronizacao));
    q.Param(QStringLiteral("cd_player"), Player("TObjTocadosSinc.CarregarMusicasTocadasBD"));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<TObjMusicaColetanea> lote;
    for (const TBDLinha& l : *tabela)
        lote.push_back(
            {l["cd_musica"].AsInteger(), l["cd_coletanea"].AsInteger(), l["qt_tocada"].AsInteger()});
    return lote;
}

std::vector<TObjSpotTocado> TObjTocadosSinc::CarregarSpotsTocadosBD(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select cd_spot, qt_tocada from tb_spot"));
    q.Add(QStringLiteral("where cd_player = :cd_player and qt_tocada > 0"));
    q.Add(QStringLiteral("order by cd_spot"));
    q.Add(QStringLiteral("limit ") + QString::number(constLotesEnvioSincronizacao));
    q.Param(QStringLiteral("cd_player"), Player("TObjTocadosSinc.CarregarSpotsTocadosBD"));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<TObjSpotTocado> lote;
    for (const TBDLinha& l : *tabela)
        lote.push_back({l["cd_spot"].AsInteger(), l["qt_tocada"].AsInteger()});
    return lote;
}

// Replacing the batch table and subtracting the counters share one transaction, so both are
// committed together or neither is.
void TObjTocadosSinc::DescontarMusicasTocadas(const std::vector<TObjMusicaColetanea>& lote,
                                              TBDConexao& gerenciadorBD) {
    const int player = Player("TObjTocadosSinc.DescontarMusicasTocadas");
    TBDTransacao transacao(gerenciadorBD);
    TFDQuery apagar(QStringLiteral("delete from tb_lote_musica_tocada where cd_player = :cd_player"));
    gerenciadorBD.ExecutarSql(apagar.Param(QStringLiteral("cd_player"), player));
    TBDInsercaoLote chaves(
        gerenciadorBD,
        QStringLiteral("insert into tb_lote_musica_tocada (cd_player, cd_musica, cd_coletanea)"),
        QStringLiteral("(?, ?, ?)"));
    for (const TObjMusicaColetanea& m : lote)
        chaves.Adicionar({player, m.codMusica, m.codColetanea});
    chaves.Finalizar();
    TFDQuery descontar(QStringLiteral("update tb_musica_coletanea"));
    // Only the amount sent is subtracted, so plays counted meanwhile survive: 5 sent, 2 more
    // counted, 7 - 5 = 2 left. max keeps the counter at 0 or above.
    descontar.Add(QStringLiteral("set qt_tocada = max(qt_tocada - :qt_enviada, 0)"));
    descontar.Add(QStringLiteral(
        "where cd_player = :cd_player and cd_musica = :cd_musica and cd_coletanea = :cd_coletanea"));
    // One update per element of the batch, each rebinding all four parameters.
    for (const TObjMusicaColetanea& m : lote) {
        descontar.Param(QStringLiteral("qt_enviada"), m.qtdTocada)
            .Param(QStringLiteral("cd_player"), player)
            .Param(QStringLiteral("cd_musica"), m.codMusica)
            .Param(QStringLiteral("cd_coletanea"), m.codColetanea);
        gerenciadorBD.ExecutarSql(descontar);
    }
    transacao.Commit();
}

void TObjTocadosSinc::DescontarSpotsTocados(const std::vector<TObjSpotTocado>& lote,
                                            TBDConexao& gerenciadorBD) {
    const int player = Player("TObjTocadosSinc.DescontarSpotsTocados");
    TBDTransacao transacao(gerenciadorBD);
    TFDQuery apagar(QStringLiteral("delete from tb_lote_spot_tocado where cd_player = :cd_player"));
    gerenciadorBD.ExecutarSql(apagar.Param(QStringLiteral("cd_player"), player));
    TBDInsercaoLote chaves(gerenciadorBD,
                           QStringLiteral("insert into tb_lote_spot_tocado (cd_player, cd_spot)"),
                           QStringLiteral("(?, ?)"));
    for (const TObjSpotTocado& s : lote)
        chaves.Adicionar({player, s.codSpot});
    chaves.Finalizar();
    // Same clamped subtraction as for music, keyed by spot.
    TFDQuery descontar(QStringLiteral("update tb_spot set qt_tocada = max(qt_tocada - :qt_enviada, 0)"));
    descontar.Add(QStringLiteral("where cd_player = :cd_player and cd_spot = :cd_spot"));
    for (const TObjSpotTocado& s : lote) {
        descontar.Param(QStringLiteral("qt_enviada"), s.qtdTocado)
            .Param(QStringLiteral("cd_player"), player)
            .Param(QStringLiteral("cd_spot"), s.codSpot);
        gerenciadorBD.ExecutarSql(descontar);
    }
    transacao.Commit();
}

int TObjTocadosSinc::SincronizarMusicasTocadas(TBDConexao& gerenciadorBD) {
    // The limit is counted once, before any send, so plays arriving during the loop cannot keep it
    // running.
    const int limite = LimiteLotes(ContarComTocadas(QStringLiteral("tb_musica_coletanea"), gerenciadorBD));
    int enviados = 0;
    for (;;) {
        const auto lote = CarregarMusicasTocadasBD(gerenciadorBD);
        if (lote.empty())
            return enviados;
        // Checked only after a non-empty load. Sending exactly the limit with nothing left returns
        // without the warning.
        if (enviados == limite) {
            AvisarLimite(QStringLiteral("TObjTocadosSinc.SincronizarMusicasTocadas"));
            return enviados;
        }
        QJsonArray corpo;
        for (const TObjMusicaColetanea& m : lote)
            corpo.append(QJsonObject{{QStringLiteral("CdMusica"), m.codMusica},
                                     {QStringLiteral("CdColetanea"), m.codColetanea},
                                     {QStringLiteral("QtTocada"), m.qtdTocada}});
        // A failure in Enviar propagates out of the loop; the batches already sent stay
        // discounted.
        Enviar(QStringLiteral("v1/ms/musica/tocado"), corpo, gerenciadorBD);
        DescontarMusicasTocadas(lote, gerenciadorBD);
        ++enviados;
    }
}

int TObjTocadosSinc::SincronizarSpotsTocados(TBDConexao& gerenciadorBD) {
    // Same bounded loop as for music, over tb_spot.
    const int limite = LimiteLotes(ContarComTocadas(QStringLiteral("tb_spot"), gerenciadorBD));
    int enviados = 0;
    for (;;) {
        const auto lote = CarregarSpotsTocadosBD(gerenciadorBD);
        if (lote.empty())
            return enviados;
        if (enviados == limite) {
            AvisarLimite(QStringLiteral("TObjTocadosSinc.SincronizarSpotsTocados"));
            return enviados;
        }
        QJsonArray corpo;
        for (const TObjSpotTocado& s : lote)
            corpo.append(QJsonObject{{QStringLiteral("CdSpot"), s.codSpot},
                                     {QStringLiteral("QtTocada"), s.qtdTocado}});
        Enviar(QStringLiteral("v1/sp/spot/tocado"), corpo, gerenciadorBD);
        DescontarSpotsTocados(lote, gerenciadorBD);
        ++enviados;
    }
}
