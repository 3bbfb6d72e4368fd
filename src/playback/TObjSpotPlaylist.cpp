/*
 * Keeps, for the session's player, a persistent shuffled order of spots in tb_spot_playlist and
 * draws the next spot of a schedule from it. Each draw first writes any waiting marks, then
 * validates the order against the eligible spots, regenerating all of it or one schedule's part,
 * and takes the first unplayed entry by vl_ordem. Marks and counts go through the pendencias
 * queue, which is written before anything else whenever a call can write. While the database
 * rejects writes, draws keep going from a read of the order, and tocadasSemMarca holds the spots
 * already handed out so they are passed over.
 */
#include "TObjSpotPlaylist.h"

#include <algorithm>
#include <vector>

#include "Constantes.h"
#include "Excecoes.h"
#include "TAleatorio.h"
#include "TBDConexao.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TObjSpot.h"
#include "TRelogio.h"

namespace {
// Read on every call, so every query here filters by the session's current player.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSpotPlaylist"));
}

// The eligible spots: on disk, active, of a group whose schedule is active. A spot plays under
// the schedule of its group.
const QString constJuncoesElegiveis = QStringLiteral(
    "from tb_spot sp\n"
    "join tb_grupo_spot gs on gs.cd_player = sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot\n"
    "left join tb_agendamento_spot ags on ags.cd_player = gs.cd_player and ags.cd_agendamento = "
    "gs.cd_agendamento");
// The left join leaves ags null for a group whose schedule has no row; such spots still count as
// eligible, and the queries below place them under schedule 1 through coalesce.
const QString constFiltroElegiveis =
    QStringLiteral("where sp.cd_player = :cd_player and sp.id_disponivel = 1 and sp.id_status = 1\n"
                   "and (ags.id_status = 1 or ags.id_status is null)");
const QString constDeSpotsElegiveis = constJuncoesElegiveis + QLatin1Char('\n') + constFiltroElegiveis;

// The query is taken by value, so binding cd_player here does not touch the caller's copy; the
// result is the first value of the first row.
int Contar(TBDConexao& bd, TFDQuery q, int codigoPlayer) {
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    return bd.ObterValor(q).AsInteger();
}

// Log values go as strings, one per value, in the order given.
QStringList Numeros(std::initializer_list<qint64> valores) {
    QStringList lista;
    for (qint64 v : valores)
        lista << QString::number(v);
    return lista;
}

void Log(const QString& mensagem, std::initializer_list<qint64> valores) {
    oLog->GravarLog(TTipoLog::tlLog, mensagem, Numeros(valores));
}
} // namespace

std::unique_ptr<TObjTocarSpot> TObjSpotPlaylist::SortearSpot(int codigoAgendamento,
                                                             TBDConexao& gerenciadorBD) {
    // If anything is still pending after this attempt, writes are failing, so the transactional
    // draw is skipped and the draw goes straight to memory.
    GravarPendencias(gerenciadorBD);
    if (pendencias.empty()) {
        try {
            // One commit for the whole draw: it runs on the play tick.
            TBDTransacao transacao(gerenciadorBD);
            ValidarPlaylist(codigoAgendamento, gerenciadorBD);
            TProximaSpot proxima = ObterProximaSpot(codigoAgendamento, gerenciadorBD);
            // Marked by the entry's own code: a descriptor that came back empty must not be drawn forever.
            if (proxima.codigoSpot != 0)
                MarcarNoBanco({proxima.codigoSpot, true, false}, gerenciadorBD);
            transacao.Commit();
            return std::move(proxima.spot);
        } catch (const EDatabaseError& e) {
            static TLogLimitado limite;
            limite.GravarLog(e, QStringLiteral("TObjSpotPlaylist.SortearSpot"));
        }
    }
    // No writes: the draw goes on from memory (a read that fails still raises).
    TProximaSpot proxima = SortearSemGravar(codigoAgendamento, gerenciadorBD);
    if (proxima.codigoSpot != 0) {
        // The mark waits in the queue and is written by the next successful GravarPendencias. The
        // set keeps the spot out of later memory draws until then.
        pendencias.push_back({proxima.codigoSpot, true, false});
        tocadasSemMarca.insert(proxima.codigoSpot);
    }
    return std::move(proxima.spot);
}

TObjSpotPlaylist::TProximaSpot TObjSpotPlaylist::SortearSemGravar(int codigoAgendamento,
                                                                  TBDConexao& gerenciadorBD) {
    // The schedule's order as it stands, unplayed first; spots already passed over in memory are
    // skipped until every spot of the schedule has been.
    TFDQuery q(QStringLiteral("select cd_spot, cd_agendamento from tb_spot_playlist"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Add(QStringLiteral("order by id_tocado, vl_ordem"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    // Example: entries A, B, C with A and B in the set give C. On the next draw all three are in
    // the set, so the first pass finds nothing, all three are erased, and the second pass gives A.
    // An empty table returns code 0 and a null spot.
    for (int volta = 0; volta < 2; ++volta) {
        for (const TBDLinha& linha : *tabela) {
            const int codigoSpot = linha[0].AsInteger();
            if (tocadasSemMarca.count(codigoSpot))
                continue;
            Log(QStringLiteral("TObjSpotPlaylist.ObterProximaSpot"), {codigoSpot, linha[1].AsInteger(), 0});
            return {codigoSpot,
                    std::make_unique<TObjTocarSpot>(codigoSpot, gerenciadorBD, linha[1].AsInteger())};
        }
        if (tabela->IsEmpty())
            break;
        for (const TBDLinha& linha : *tabela)
            tocadasSemMarca.erase(linha[0].AsInteger());
    }
    return {};
}

// Every pending mark and count is written in one transaction, so either all of them land or none
// does. On failure everything stays queued and false is returned. On success both the queue and
// the memory set are cleared, because the database now holds what they covered.
bool TObjSpotPlaylist::GravarPendencias(TBDConexao& gerenciadorBD) {
    if (pendencias.empty())
        return true;
    try {
        TBDTransacao transacao(gerenciadorBD);
        for (const TPendencia& p : pendencias)
            MarcarNoBanco(p, gerenciadorBD);
        transacao.Commit();
    } catch (const EDatabaseError& e) {
        static TLogLimitado limite;
        limite.GravarLog(e, QStringLiteral("TObjSpotPlaylist.MarcarTocada => Pendente"));
        return false;
    }
    pendencias.clear();
    tocadasSemMarca.clear();
    return true;
}

// Checks run in order and the first one that matches regenerates. A different total (for example 5
// eligible spots against 4 entries), an eligible spot without an entry, or an entry under a
// schedule other than its spot's rebuilds everything. Only when no unplayed entry is left for this
// schedule is that schedule alone rebuilt.
void TObjSpotPlaylist::ValidarPlaylist(int codigoAgendamento, TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // One pass over the eligible spots and their entries. Counted over the same spots a
    // generation takes, so that spots waiting for their file or belonging to an inactive
    // schedule do not make every draw rebuild everything.
    TFDQuery elegiveis(QStringLiteral("select count(*) qt_spot,"));
    elegiveis.Add(
        QStringLiteral("  coalesce(sum(case when pl.cd_spot is null then 1 else 0 end), 0) qt_novos,"));
    elegiveis.Add(QStringLiteral("  coalesce(sum(case when pl.cd_agendamento <> coalesce(ags.cd_agendamento, "
                                 "1) then 1 else 0 end), 0) qt_mudaram"));
    elegiveis.Add(constJuncoesElegiveis);
    elegiveis.Add(QStringLiteral(
        "left join tb_spot_playlist pl on pl.cd_player = sp.cd_player and pl.cd_spot = sp.cd_spot"));
    elegiveis.Add(constFiltroElegiveis);
    elegiveis.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto contagem = gerenciadorBD.ObterMMTable(elegiveis);
    const int qtSpot = contagem->Valor(0, 0).AsInteger();
    const int qtNovos = contagem->Valor(0, 1).AsInteger();
    const int qtMudaram = contagem->Valor(0, 2).AsInteger();
    const int qtPlaylist =
        Contar(gerenciadorBD,
               TFDQuery(QStringLiteral("select count(*) from tb_spot_playlist where cd_player = :cd_player")),
               codigoPlayer);
    // Without eligible spots a leftover order is emptied, so that a withdrawn spot never plays.
    if (qtSpot == 0 && qtPlaylist == 0)
        return;
    if (qtPlaylist == 0) {
        Log(QStringLiteral("TObjSpotPlaylist.ValidarPlaylist => Playlist Vazia Tem Spots"),
            {qtSpot, qtPlaylist});
        GerarPlaylist(-1, gerenciadorBD);
        return;
    }
    if (qtSpot != qtPlaylist) {
        Log(QStringLiteral("TObjSpotPlaylist.ValidarPlaylist => Spots novos Atualizar"),
            {qtSpot, qtPlaylist});
        GerarPlaylist(-1, gerenciadorBD);
        return;
    }
    if (qtNovos > 0) {
        Log(QStringLiteral("TObjSpotPlaylist.ValidarPlaylist => Gerar Playlist 1"), {qtNovos});
        GerarPlaylist(-1, gerenciadorBD);
        return;
    }
    // As many entries as eligible spots, each spot with its entry: what is left to find are
    // entries under a schedule that is no longer their spot's (an entry of a withdrawn spot
    // would have left an eligible spot without one).
    if (qtMudaram > 0) {
        Log(QStringLiteral("TObjSpotPlaylist.ValidarPlaylist => Gerar Playlist 2"), {qtMudaram});
        GerarPlaylist(-1, gerenciadorBD);
        return;
    }
    // Any unplayed entry of this schedule left means the order can still be used as it is.
    TFDQuery livres(
        QStringLiteral("select exists (select 1 from tb_spot_playlist where cd_player = :cd_player"));
    livres.Add(QStringLiteral("  and cd_agendamento = :cd_agendamento and id_tocado = 0)"));
    livres.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    if (gerenciadorBD.ObterValor(livres).AsInteger() != 0)
        return;
    TFDQuery total(QStringLiteral("select count(*) from tb_spot_playlist where cd_player = :cd_player and "
                                  "cd_agendamento = :cd_agendamento"));
    total.Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    const int qtTotal = Contar(gerenciadorBD, total, codigoPlayer);
    // A schedule with no entries at all is left alone; only a schedule whose entries have all been
    // played is reshuffled.
    if (qtTotal > 0) {
        Log(QStringLiteral("TObjSpotPlaylist.ValidarPlaylist => Tocou todos"), {qtTotal, 0});
        GerarPlaylist(codigoAgendamento, gerenciadorBD);
    }
}

// A code of 0 or less deletes and rebuilds the whole order. A positive code rebuilds only that
// schedule's spots, with the rest of the order kept as it stands.
void TObjSpotPlaylist::GerarPlaylist(int codigoAgendamento, TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    Log(QStringLiteral("TObjSpotPlaylist.GerarPlaylist => Inicio"), {codigoAgendamento});
    // Readers on other connections see the old order or the new one, never half of it.
    TBDTransacao transacao(gerenciadorBD);

    TFDQuery apagar(QStringLiteral("delete from tb_spot_playlist where cd_player = :cd_player"));
    if (codigoAgendamento > 0) {
        // Also the entries that the schedule's spots still have under another schedule (one entry per spot).
        apagar.Add(
            QStringLiteral("and (cd_agendamento = :cd_agendamento or cd_spot in (select sp.cd_spot\n") +
            constDeSpotsElegiveis + QStringLiteral("\nand gs.cd_agendamento = :cd_agendamento))"));
        apagar.Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    }
    apagar.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(apagar);

    TFDQuery elegiveis(QStringLiteral("select sp.cd_spot, coalesce(ags.cd_agendamento, 1) cd_agendamento\n") +
                       constDeSpotsElegiveis);
    if (codigoAgendamento > 0) {
        elegiveis.Add(QStringLiteral("and gs.cd_agendamento = :cd_agendamento"));
        elegiveis.Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    }
    // The rows come in a fixed order before shuffling, so the resulting order depends only on the
    // shuffle.
    elegiveis.Add(QStringLiteral("order by sp.cd_spot"));
    elegiveis.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto tabela = gerenciadorBD.ObterMMTable(elegiveis);
    std::vector<TObjSpotIndivPlaylist> lista;
    lista.reserve(size_t(tabela->RecordCount()));
    for (const TBDLinha& linha : *tabela)
        lista.push_back({linha[0].AsInteger(), linha[1].AsInteger()});
    Log(QStringLiteral("TObjSpotPlaylist.GerarPlaylist => Passo 1"), {qint64(lista.size())});

    TAleatorio::Embaralhar(lista);

    const int n = int(lista.size());
    const int porLote = constLotesMaximoInsert;
    // The batch count rounds up: with 100 per batch, 250 spots would give 3 batches of 100, 100
    // and 50.
    const int lotes = (n + porLote - 1) / porLote;
    Log(QStringLiteral("TObjSpotPlaylist.GerarPlaylist => Passo 2"), {n, porLote, lotes});
    for (int b = 0; b < lotes; ++b) {
        const int inicio = b * porLote;
        const int tamanho = std::min(porLote, n - inicio);
        Log(QStringLiteral("TObjSpotPlaylist.GerarPlaylist => Passo 7"), {lotes - b, b, tamanho, n - inicio});
        std::vector<std::vector<TBDValor>> linhas;
        linhas.reserve(size_t(tamanho));
        for (int r = 0; r < tamanho; ++r) {
            const TObjSpotIndivPlaylist& item = lista[size_t(inicio + r)];
            // vl_ordem is the 1-based position in the shuffled list and keeps counting across
            // batches, so a rebuild of one schedule starts its order at 1 again.
            linhas.push_back({codigoPlayer, item.codigoSpot, item.codigoAgendamento, inicio + r + 1});
        }
        TBDInsercaoLote::Inserir(gerenciadorBD,
                                 QStringLiteral("insert into tb_spot_playlist (cd_player, cd_spot, "
                                                "cd_agendamento, dt_criacao, vl_ordem, id_tocado)"),
                                 QStringLiteral("(?, ?, ?, datetime('now'), ?, 0)"), linhas);
    }
    transacao.Commit();
    Log(QStringLiteral("TObjSpotPlaylist.GerarPlaylist => Fim"), {codigoAgendamento});
}

TObjSpotPlaylist::TProximaSpot TObjSpotPlaylist::ObterProximaSpot(int codigoAgendamento,
                                                                  TBDConexao& gerenciadorBD) {
    // Only unplayed entries of the schedule are considered. When there are none, the result has
    // code 0 and a null spot, and SortearSpot then marks nothing.
    TFDQuery q(QStringLiteral("select cd_spot, cd_agendamento, vl_ordem from tb_spot_playlist"));
    q.Add(QStringLiteral(
        "where cd_player = :cd_player and id_tocado = 0 and cd_agendamento = :cd_agendamento"));
    q.Add(QStringLiteral("order by vl_ordem"));
    q.Add(QStringLiteral("limit 1"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->IsEmpty())
        return {};
    const int codigoSpot = tabela->Valor(0, 0).AsInteger();
    const int agendamento = tabela->Valor(0, 1).AsInteger();
    Log(QStringLiteral("TObjSpotPlaylist.ObterProximaSpot"),
        {codigoSpot, agendamento, tabela->Valor(0, 2).AsInteger()});
    return {codigoSpot, std::make_unique<TObjTocarSpot>(codigoSpot, gerenciadorBD, agendamento)};
}

// Counts the play without marking, since the entry was already marked when it was drawn.
bool TObjSpotPlaylist::ContarTocada(int codigoSpot, TBDConexao& gerenciadorBD) {
    return Pendurar({codigoSpot, false, true}, gerenciadorBD);
}

// Marks without counting. The entry queues behind any earlier pending ones and is written together
// with them.
bool TObjSpotPlaylist::DescartarSpot(int codigoSpot, TBDConexao& gerenciadorBD) {
    return Pendurar({codigoSpot, true, false}, gerenciadorBD);
}

// The entry is queued before the write, so if the write fails it stays pending for the next call
// to retry, and false is returned.
bool TObjSpotPlaylist::Pendurar(const TPendencia& p, TBDConexao& gerenciadorBD) {
    pendencias.push_back(p);
    return GravarPendencias(gerenciadorBD);
}

// The mark and the count commit together. The update matches by spot alone, which reaches the
// spot's single entry whatever schedule it is stored under.
void TObjSpotPlaylist::MarcarNoBanco(const TPendencia& p, TBDConexao& gerenciadorBD) {
    TBDTransacao transacao(gerenciadorBD);
    if (p.marcar) {
        TFDQuery q(QStringLiteral("update tb_spot_playlist set id_tocado = 1, dt_tocado = :dt_tocado"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_spot = :cd_spot"));
        q.Param(QStringLiteral("dt_tocado"), TRelogio::Agora())
            .Param(QStringLiteral("cd_player"), CodigoPlayer())
            .Param(QStringLiteral("cd_spot"), p.codigoSpot);
        gerenciadorBD.ExecutarSql(q);
        Log(QStringLiteral("TObjSpotPlaylist.MarcarTocada"), {p.codigoSpot});
    }
    if (p.contar)
        TObjSpot().IncrementarTocada(p.codigoSpot, gerenciadorBD);
    transacao.Commit();
}

// Regenerates without validating first; a code of 0 or less rebuilds every schedule.
void TObjSpotPlaylist::ForcarGerarPlaylist(int codigoAgendamento, TBDConexao& gerenciadorBD) {
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjSpotPlaylist.ForcarGerarPlaylist"));
    GerarPlaylist(codigoAgendamento, gerenciadorBD);
}
