/*
 * Sends activities to the service, one at a time or in batches, and marks and deletes the rows
 * sent. EnviarAtividade resolves a provisional number through TObjAtividade, loads the row and
 * posts it, marking it when accepted. EnviarAtividadesLote numbers the provisional rows, then
 * posts unsent numbered rows batch by batch. It records each accepted batch in the batch table and
 * marks its rows in one transaction. LimparAtividades deletes synced rows older than the retention
 * limit.
 */
#include "TObjAtividadeSync.h"

#include <set>

#include <QStringList>

#include "Constantes.h"
#include "TBDConexao.h"
#include "TFalhaRecorrente.h"
#include "TLogging.h"
#include "TRelogio.h"
#include "TRequisicaoRest.h"

void TObjAtividadeSync::EnviarAtividade(int codigoPlayer, int codigoAtividade, TBDConexao& gerenciadorBD) {
    // Every failure is logged, at most once a minute for this origem, and goes no further, so the
    // caller never sees it.
    try {
        if (TObjAtividade::Provisoria(codigoAtividade)) {
            const std::optional<int> numero =
                TObjAtividade::NumeroDefinitivo(codigoPlayer, codigoAtividade, gerenciadorBD);
            if (!numero)
                return; // the batch of the next run sends it
            codigoAtividade = *numero;
        }
        const auto atividade = CarregarAtividadeBD(codigoPlayer, codigoAtividade, gerenciadorBD);
        // Nothing is sent for a row that is gone, whose codes have a gap, or that is already
        // marked as sent.
        if (!atividade || atividade->idSincronizado)
            return;
        TRequisicaoRest rest;
        TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPOST);
        req.SetResource(QStringLiteral("v1/cl/player/atividade"));
        req.AddBody(atividade->ParaJson(), TQBRestRequest::constJson);
        rest.ExecutarRequisicao(true);
        // A refused answer leaves the row unsent, so a later batch picks it up.
        if (rest.VerificarErro(rest.Response(), gerenciadorBD, false))
            MarcarAtividadeSinc(codigoPlayer, codigoAtividade, gerenciadorBD);
    } catch (const std::exception& e) {
        LogarFalhaRecorrente(e, QStringLiteral("TObjAtividadeSync.EnviarAtividade"));
    }
}

void TObjAtividadeSync::EnviarAtividadesLote(int codigoPlayer, TBDConexao& gerenciadorBD) {
    // Nothing in this method catches, so a failure in numbering, reading or sending raises to the
    // caller.
    TObjAtividade::NumerarProvisorias(codigoPlayer, gerenciadorBD);
    // Holds the numbers already sent by this call; a batch made only of them stops the loop.
    std::set<int> enviadas;
    // Example, if the batch limit were 50: 120 unsent rows go out in passes of 50, 50 and 20, and
    // a fourth load finds none.
    for (;;) {
        const auto lote = CarregarAtividadeLoteBD(codigoPlayer, gerenciadorBD);
        if (lote.empty())
            return;
        bool nova = false;
        QStringList objetos;
        for (const auto& a : lote) {
            nova = nova || !enviadas.count(a->codAtividade);
            objetos << a->ParaJson();
        }
        // The service accepted this batch but the rows are still unsent: sending it again would
        // never end.
        if (!nova) {
            oLog->GravarLog(
                TTipoLog::tlAviso,
                QStringLiteral("TObjAtividadeSync.EnviarAtividadesLote => lote já enviado continua "
                               "pendente; envio interrompido"));
            return;
        }
        TRequisicaoRest rest;
        TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPOST);
        req.SetResource(QStringLiteral("v1/cl/player/atividade/varios"));
        // The body is a JSON array of the objects in number order.
        req.AddBody(QLatin1Char('[') + objetos.join(QLatin1Char(',')) + QLatin1Char(']'),
                    TQBRestRequest::constJson);
        rest.ExecutarRequisicao(true);
        if (!rest.VerificarErro(rest.Response(), gerenciadorBD, false)) {
            // Neither accepted nor refused with a reason (403, 404...): the batch stays unsent for
            // the next run instead of being sent again and again now.
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TObjAtividadeSync.EnviarAtividadesLote => lote não aceito: ") +
                                QString::number(rest.Response().StatusCode()));
            return;
        }
        // Only an accepted batch is marked and remembered, and the next load then leaves its rows
        // out.
        MarcarLote(codigoPlayer, lote, gerenciadorBD);
        for (const auto& a : lote)
            enviadas.insert(a->codAtividade);
    }
}

std::unique_ptr<TObjAtividade> TObjAtividadeSync::CarregarAtividadeBD(int codigoPlayer, int codigoAtividade,
                                                                      TBDConexao& gerenciadorBD) {
    // A missing row gives nullptr, and so does a row whose codes have a gap.
    TFDQuery q(QStringLiteral("select ") + TObjAtividade::ColunasBD() + QStringLiteral(" from tb_atividade"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_atividade = :cd_atividade"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("cd_atividade"), codigoAtividade);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->IsEmpty())
        return nullptr;
    return TObjAtividade::GerarObjetoAtividade(codigoPlayer, tabela->Linha(0));
}

std::vector<std::unique_ptr<TObjAtividade>>
TObjAtividadeSync::CarregarAtividadeLoteBD(int codigoPlayer, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select ") + TObjAtividade::ColunasBD() + QStringLiteral(" from tb_atividade"));
    // Provisional rows, which have negative numbers, are never sent, so NumerarProvisorias must
    // run first for them to go.
    q.Add(QStringLiteral("where cd_player = :cd_player and id_sincronizado = 0 and cd_atividade > 0"));
    // Rows whose codes are not filled from the first make no activity object: left out here, or
    // they would fill every batch without ever being sent.
    q.Add(QStringLiteral("and (cd_codigo_1 is not null or (cd_codigo_2 is null and cd_codigo_3 is null))"));
    // With the line above, it keeps exactly the patterns GerarObjetoAtividade accepts. The line
    // above drops a code that follows an empty first one, and this one drops a third code without
    // a second.
    q.Add(QStringLiteral("and (cd_codigo_2 is not null or cd_codigo_3 is null)"));
    // Lowest numbers first, so the service receives activities in recording order, at most
    // constLotesEnvioSincronizacao rows per batch.
    q.Add(QStringLiteral("order by cd_atividade limit :limite"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("limite"), constLotesEnvioSincronizacao);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<std::unique_ptr<TObjAtividade>> lote;
    for (const TBDLinha& linha : *tabela)
        if (auto a = TObjAtividade::GerarObjetoAtividade(codigoPlayer, linha))
            lote.push_back(std::move(a));
    return lote;
}

void TObjAtividadeSync::MarcarAtividadeSinc(int codigoPlayer, int codigoAtividade,
                                            TBDConexao& gerenciadorBD) {
    // dt_sincronizacao takes the database's UTC clock, the form LerDataBD expects.
    TFDQuery q(
        QStringLiteral("update tb_atividade set id_sincronizado = 1, dt_sincronizacao = datetime('now')"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_atividade = :cd_atividade"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("cd_atividade"), codigoAtividade);
    gerenciadorBD.ExecutarSql(q);
}

void TObjAtividadeSync::MarcarLote(int codigoPlayer, const std::vector<std::unique_ptr<TObjAtividade>>& lote,
                                   TBDConexao& gerenciadorBD) {
    // The batch table always holds the last batch the service accepted, and its rows are marked
    // with it: one transaction.
    TBDTransacao transacao(gerenciadorBD);
    // The previous batch is replaced, not added to, so the table holds one batch per player.
    TFDQuery apagar(
        QStringLiteral("delete from tb_lote_atividade_sincronizaca where cd_player = :cd_player"));
    apagar.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(apagar);
    std::vector<std::vector<TBDValor>> linhas;
    for (const auto& a : lote)
        linhas.push_back({codigoPlayer, a->codAtividade});
    TBDInsercaoLote::Inserir(
        gerenciadorBD, QStringLiteral("insert into tb_lote_atividade_sincronizaca (cd_player, cd_atividade)"),
        QStringLiteral("(?, ?)"), linhas);
    // Rows are marked through the batch table just written, so exactly the rows recorded there are
    // marked.
    TFDQuery marcar(
        QStringLiteral("update tb_atividade set id_sincronizado = 1, dt_sincronizacao = datetime('now')"));
    marcar.Add(QStringLiteral("where cd_player = :cd_player and cd_atividade in"));
    marcar.Add(QStringLiteral(
        "(select cd_atividade from tb_lote_atividade_sincronizaca where cd_player = :cd_player)"));
    marcar.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(marcar);
    // Reached only when every statement above succeeded; a failure raises before the commit.
    transacao.Commit();
}

int TObjAtividadeSync::LimparAtividades(int codigoPlayer, TBDConexao& gerenciadorBD) {
    // dt_execucao is UTC text written by the database; the limit is the program's clock in UTC,
    // and datetime() reads either form of the text alike.
    const QString limite = TRelogio::Agora()
                               .toUTC()
                               .addSecs(-qint64(constDiasApagarAtividades) * 86400)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Deletes only rows the service accepted (dt_sincronizacao set), and unsent ones stay however
    // old. The limit is constDiasApagarAtividades days of 86400 seconds before now. Returns the
    // count deleted.
    TFDQuery q(QStringLiteral("delete from tb_atividade"));
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    q.Add(QStringLiteral("and dt_sincronizacao is not null"));
    q.Add(QStringLiteral("and datetime(dt_execucao) <= :dt_limite"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("dt_limite"), limite);
    return gerenciadorBD.ExecutarSql(q);
}
