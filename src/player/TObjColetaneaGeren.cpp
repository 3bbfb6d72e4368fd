/*
 * Keeps the player's local compilation table in step with the service's list.
 * ObterColetaneasRemoto fetches and validates that list: it sorts it by code, drops repeated codes
 * and records codigoMaxSincronizacao. AplicarColetaneas compares the list with tb_coletanea and
 * queues inserts, updates and removals, running them in one transaction only when something
 * differs. A removal marks the compilation inactive and zeroes the player's local song count for
 * it; it deletes no rows. ObterColetaneas lists the active compilations, optionally leaving out
 * those the player is already associated with.
 */
#include "TObjColetaneaGeren.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TRequisicaoRest.h"

namespace {
// Every statement here is scoped to the current session's player through this.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjColetaneaGeren"));
}

// A negative count stands for "unknown" and is stored as null. AplicarColetaneas passes -1 for a
// missing QtdeReg, so an absent count never becomes 0.
TBDValor Quantidade(int qtMusicas) {
    return qtMusicas < 0 ? TBDValor() : TBDValor(qtMusicas);
}

// A text member that may be missing or null (empty then), cut to its column's size.
QString TextoOpcional(const QJsonObject& o, const QString& nome, int tamanho) {
    const QJsonValue v = o.value(nome);
    if (v.isUndefined() || v.isNull())
        return {};
    return TJsonUtil::LerString(v, nome).left(tamanho);
}
} // namespace

// id_status is bound from the bool flag.
void TObjColetaneaGeren::InserirColetanea(int cdColetanea, const QString& nome, const QString& descricao,
                                          int qtMusicas, TBDConexao& gerenciadorBD, bool ativo) {
    TFDQuery q(
        QStringLiteral("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, dc_coletanea, "
                       "qt_musicas, id_status)"));
    q.Add(QStringLiteral("values (:cd_player, :cd_coletanea, :nm_coletanea, :dc_coletanea, :qt_musicas, "
                         ":id_status)"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_coletanea"), cdColetanea)
        .Param(QStringLiteral("nm_coletanea"), nome)
        .Param(QStringLiteral("dc_coletanea"), descricao)
        .Param(QStringLiteral("qt_musicas"), Quantidade(qtMusicas))
        .Param(QStringLiteral("id_status"), ativo);
    gerenciadorBD.ExecutarSql(q);
}

// Overwrites all four fields, keyed by player and code; when no row has that code, nothing
// changes.
void TObjColetaneaGeren::AtualizarColetanea(int cdColetanea, const QString& nome, const QString& descricao,
                                            int qtMusicas, TBDConexao& gerenciadorBD, bool ativo) {
    TFDQuery q(QStringLiteral("update tb_coletanea set nm_coletanea = :nm_coletanea, dc_coletanea = "
                              ":dc_coletanea, qt_musicas = :qt_musicas, id_status = :id_status"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_coletanea = :cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_coletanea"), cdColetanea)
        .Param(QStringLiteral("nm_coletanea"), nome)
        .Param(QStringLiteral("dc_coletanea"), descricao)
        .Param(QStringLiteral("qt_musicas"), Quantidade(qtMusicas))
        .Param(QStringLiteral("id_status"), ativo);
    gerenciadorBD.ExecutarSql(q);
}

// A removal that keeps the row. The zeroed qt_musicas_local lets AplicarColetaneas treat the
// compilation as already removed on later runs. The two updates rely on the caller's transaction
// to go together.
void TObjColetaneaGeren::ApagarColetanea(int cdColetanea, TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    TFDQuery q(QStringLiteral("update tb_coletanea set id_status = 0"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_coletanea = :cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("cd_coletanea"), cdColetanea);
    gerenciadorBD.ExecutarSql(q);
    TFDQuery a(QStringLiteral("update tb_player_coletanea set qt_musicas_local = 0"));
    a.Add(QStringLiteral("where cd_player = :cd_player and cd_coletanea = :cd_coletanea"));
    a.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("cd_coletanea"), cdColetanea);
    gerenciadorBD.ExecutarSql(a);
}

// Ordered by code, matching the remote list's order.
std::unique_ptr<TFDMemTable> TObjColetaneaGeren::ObterColetanesBD(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select cd_coletanea, nm_coletanea, dc_coletanea, qt_musicas, id_status"));
    q.Add(QStringLiteral("from tb_coletanea where cd_player = :cd_player order by cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    return gerenciadorBD.ObterMMTable(q);
}

// Any structural error throws before any state changes. Names and descriptions are cut to their
// column sizes, so what gets stored is what later comparisons see.
std::vector<TColetaneaRemota> TObjColetaneaGeren::ObterColetaneasRemoto(TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/ms/coletanea/sincronizar"));
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    const QJsonDocument& doc = rest.Response().Json();
    if (!doc.isObject())
        throw Exception(
            QStringLiteral("TObjColetaneaGeren.ObterColetaneasRemoto => resposta não é um objeto JSON"));
    const QJsonObject raiz = doc.object();
    const int maximo = TJsonUtil::JSONInteger(raiz, QStringLiteral("CodigoMaxSincronizacao"));
    const QJsonArray lista = TJsonUtil::JSONArray(raiz, QStringLiteral("Coletaneas"));

    // A bad element raises: leaving it out would read as a compilation the service dropped.
    std::vector<TColetaneaRemota> remotas;
    remotas.reserve(size_t(lista.size()));
    for (const QJsonValue& v : lista) {
        if (!v.isObject())
            throw Exception(
                QStringLiteral("TObjColetaneaGeren.ObterColetaneasRemoto => elemento não é objeto"));
        const QJsonObject o = v.toObject();
        TColetaneaRemota c;
        c.CdColetanea = TJsonUtil::JSONInteger(o, QStringLiteral("CdColetanea"));
        c.NmColetanea = TJsonUtil::JSONString(o, QStringLiteral("NmColetanea")).left(constTamanhoNome);
        c.DcColetanea = TextoOpcional(o, QStringLiteral("DcColetanea"), constTamanhoDescricao);
        c.IdStatus = TJsonUtil::JSONBoolean(o, QStringLiteral("IdStatus"));
        // A null or negative QtdeReg leaves the count unset, which is stored as null.
        if (!TJsonUtil::JSONEhNulo(o, QStringLiteral("QtdeReg"))) {
            const int qt = TJsonUtil::JSONInteger(o, QStringLiteral("QtdeReg"));
            if (qt >= 0)
                c.QtdeReg = qt;
        }
        remotas.push_back(std::move(c));
    }
    // A stable sort keeps the service's order among equal codes, so the duplicate removal below
    // keeps the one that came first in the response.
    std::stable_sort(remotas.begin(), remotas.end(),
                     [](const auto& a, const auto& b) { return a.CdColetanea < b.CdColetanea; });
    // A repeated code keeps its first entry.
    for (size_t i = 1; i < remotas.size();) {
        if (remotas[i].CdColetanea == remotas[i - 1].CdColetanea) {
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjColetaneaGeren.ObterColetaneasRemoto => coletânea repetida"),
                            {QString::number(remotas[i].CdColetanea)});
            // i is not advanced after an erase, so runs of the same code are removed in full. For
            // example, codes 3, 3, 3 lose two entries.
            remotas.erase(remotas.begin() + qsizetype(i));
        } else {
            ++i;
        }
    }
    // Set only after the whole response has been parsed, so an exception leaves the previous value
    // in place.
    codigoMaxSincronizacao = maximo;
    oLog->GravarLog(QStringLiteral("TObjColetaneaGeren.ObterColetaneasRemoto => codigoMaxSincronizacao = ") +
                    QString::number(maximo));
    oLog->GravarLog(QStringLiteral("TObjColetaneaGeren.ObterColetaneasRemoto => dataset.RecordCount = ") +
                    QString::number(remotas.size()));
    return remotas;
}

void TObjColetaneaGeren::AtualizarColetaneas(TBDConexao& gerenciadorBD) {
    const std::vector<TColetaneaRemota> remotas = ObterColetaneasRemoto(gerenciadorBD);
    AplicarColetaneas(remotas, gerenciadorBD);
}

void TObjColetaneaGeren::AplicarColetaneas(const std::vector<TColetaneaRemota>& remotasDadas,
                                           TBDConexao& gerenciadorBD) {
    // Sorted again on its own copy, because buscar's binary search needs code order and callers
    // may pass any list. Repeated codes are not removed here: buscar finds the first of them.
    std::vector<TColetaneaRemota> remotas = remotasDadas;
    std::stable_sort(remotas.begin(), remotas.end(),
                     [](const auto& a, const auto& b) { return a.CdColetanea < b.CdColetanea; });
    const auto locais = ObterColetanesBD(gerenciadorBD);
    oLog->GravarLog(QStringLiteral("TObjColetaneaGeren.AtualizarColetaneas => dtsLocal = ") +
                    QString::number(locais->RecordCount()));
    oLog->GravarLog(QStringLiteral("TObjColetaneaGeren.AtualizarColetaneas => dtsRemoto = ") +
                    QString::number(remotas.size()));

    // Songs the player takes from each compilation, to tell whether a removal changes anything.
    std::map<int, int> associadas;
    {
        TFDQuery q(QStringLiteral("select cd_coletanea, qt_musicas_local from tb_player_coletanea"));
        q.Add(QStringLiteral("where cd_player = :cd_player"));
        q.Param(QStringLiteral("cd_player"), CodigoPlayer());
        const auto tabela = gerenciadorBD.ObterMMTable(q);
        for (const TBDLinha& l : *tabela)
            associadas[l[0].AsInteger()] = l[1].AsInteger();
    }

    // The first remote entry whose code is not below the given one; none when the list runs out.
    auto buscar = [&](int codigo) -> const TColetaneaRemota* {
        const auto it =
            std::lower_bound(remotas.begin(), remotas.end(), codigo,
                             [](const TColetaneaRemota& c, int cd) { return c.CdColetanea < cd; });
        return it == remotas.end() ? nullptr : &*it;
    };

    std::vector<std::function<void()>> alteracoes;
    std::set<int> codigosLocais;
    for (const TBDLinha& l : *locais) {
        const int codigo = l["cd_coletanea"].AsInteger();
        codigosLocais.insert(codigo);
        const TColetaneaRemota* remota = buscar(codigo);
        const QString codigoRemoto = remota ? QString::number(remota->CdColetanea) : QStringLiteral("-");
        if (!remota || remota->CdColetanea != codigo) {
            const bool ativa = l["id_status"].AsBoolean();
            const auto a = associadas.find(codigo);
            // A local code missing from the service is removed, unless it is inactive and the
            // player takes no songs from it (no association row or a count of 0). An inactive
            // compilation with 12 local songs is still removed, to zero that count.
            if (!ativa && (a == associadas.end() || a->second == 0))
                continue; // already removed
            oLog->GravarLog(QStringLiteral("AtualizarColetaneas => ApagarColetanea"),
                            {QString::number(codigo), codigoRemoto});
            alteracoes.push_back([this, codigo, &gerenciadorBD] { ApagarColetanea(codigo, gerenciadorBD); });
            continue;
        }
        oLog->GravarLog(TTipoLog::tlVerbose, QStringLiteral("AtualizarColetaneas => Pré AtualizarColetanea"),
                        {QString::number(codigo), codigoRemoto});
        const TBDValor& qtLocal = l["qt_musicas"];
        // The counts match when both are null, or when both are set and equal.
        const bool mesmaQuantidade = remota->QtdeReg
                                         ? (!qtLocal.IsNull() && qtLocal.AsInteger() == *remota->QtdeReg)
                                         : qtLocal.IsNull();
        // Any difference queues an update with all the remote values.
        if (l["nm_coletanea"].AsString() != remota->NmColetanea ||
            l["dc_coletanea"].AsString() != remota->DcColetanea || !mesmaQuantidade ||
            l["id_status"].AsBoolean() != remota->IdStatus) {
            // The lambdas capture the record by value.
            const TColetaneaRemota c = *remota;
            alteracoes.push_back([this, c, &gerenciadorBD] {
                AtualizarColetanea(c.CdColetanea, c.NmColetanea, c.DcColetanea, c.QtdeReg.value_or(-1),
                                   gerenciadorBD, c.IdStatus);
            });
        }
    }
    // Remote codes absent locally are inserted. The log reports the local row count, whether a
    // higher local code exists (0) or not (-1), that code, and the new code.
    for (const TColetaneaRemota& c : remotas) {
        if (codigosLocais.count(c.CdColetanea))
            continue;
        const auto seguinte = codigosLocais.lower_bound(c.CdColetanea);
        const bool fim = seguinte == codigosLocais.end();
        oLog->GravarLog(
            QStringLiteral("AtualizarColetaneas => InserirColetanea"),
            {QString::number(locais->RecordCount()), fim ? QStringLiteral("-1") : QStringLiteral("0"),
             fim ? QStringLiteral("-") : QString::number(*seguinte), QString::number(c.CdColetanea)});
        alteracoes.push_back([this, c, &gerenciadorBD] {
            InserirColetanea(c.CdColetanea, c.NmColetanea, c.DcColetanea, c.QtdeReg.value_or(-1),
                             gerenciadorBD, c.IdStatus);
        });
    }
    // Without changes, no transaction is opened.
    if (alteracoes.empty())
        return;
    // Changes were queued during the comparison, so every read of locais and associadas finishes
    // before the first write. Commit is reached only after every change has run.
    TBDTransacao transacao(gerenciadorBD);
    for (const auto& alteracao : alteracoes)
        alteracao();
    transacao.Commit();
}

// Only active compilations, ordered by name. retirarAssociadas leaves out any compilation with an
// association row for this player, whatever its local count.
TListaColetaneas TObjColetaneaGeren::ObterColetaneas(bool retirarAssociadas, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select c.cd_coletanea, c.nm_coletanea, c.dc_coletanea, c.qt_musicas"));
    q.Add(QStringLiteral("from tb_coletanea c where c.cd_player = :cd_player and c.id_status = 1"));
    if (retirarAssociadas)
        q.Add(QStringLiteral("and not exists (select 1 from tb_player_coletanea pc where pc.cd_player = "
                             "c.cd_player and pc.cd_coletanea = c.cd_coletanea)"));
    q.Add(QStringLiteral("order by c.nm_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    TListaColetaneas lista;
    lista.reserve(size_t(tabela->RecordCount()));
    for (const TBDLinha& l : *tabela) {
        auto c = std::make_unique<TObjColetanea>();
        c->CodColetanea = l["cd_coletanea"].AsInteger();
        c->NomeColetanea = l["nm_coletanea"].AsString();
        c->DescColetanea = l["dc_coletanea"].AsString();
        c->QtdeMusicasRemoto = l["qt_musicas"].AsInteger();
        lista.push_back(std::move(c));
    }
    return lista;
}
