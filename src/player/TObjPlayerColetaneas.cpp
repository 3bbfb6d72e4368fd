/*
 * Keeps the player's compilation associations in tb_player_coletanea in step with the service in
 * both directions. Going down, the service's list is fetched, checked, sorted and cleared of
 * repeats, then merged into the local rows in one transaction. Going up, the local rows are read
 * once, the qualifying ones are sent with a PUT, and after the service accepts them only the rows
 * still holding the sent value are marked as agreed. The shared state is the pair of columns
 * qt_musicas_local and qt_musicas_sinc, which decides what is pending. Every query and request is
 * scoped to the session's player code.
 */
#include "TObjPlayerColetaneas.h"

#include <algorithm>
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
// Passes the class name as the origin; every statement below is filtered by the code returned
// here, so all rows touched belong to the current session's player.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjPlayerColetaneas"));
}
} // namespace

// Inserts unconditionally with no existence check. AplicarAssociacoes picks this only for codes
// without a local row; GravarNovaAssociacao picks it for codes missing from its list of active
// associations.
void TObjPlayerColetaneas::InserirAssociacao(int cdColetanea, int qtMusicasLocal, int qtMusicasSinc,
                                             TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas_local, qt_musicas_sinc)"));
    q.Add(QStringLiteral("values (:cd_player, :cd_coletanea, :qt_musicas_local, :qt_musicas_sinc)"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_coletanea"), cdColetanea)
        .Param(QStringLiteral("qt_musicas_local"), qtMusicasLocal)
        .Param(QStringLiteral("qt_musicas_sinc"), qtMusicasSinc);
    gerenciadorBD.ExecutarSql(q);
}

// The optional column and its parameter are added under the same test, so placeholders and bound
// values always match. With qtMusicasSinc = -1 the statement becomes "update ... set
// qt_musicas_local = :qt_musicas_local where ...", and the agreed value stays as it was.
void TObjPlayerColetaneas::AtualizarAssociacao(int cdColetanea, int qtMusicasLocal, int qtMusicasSinc,
                                               TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("update tb_player_coletanea set qt_musicas_local = :qt_musicas_local"));
    if (qtMusicasSinc >= 0)
        q.Add(QStringLiteral(", qt_musicas_sinc = :qt_musicas_sinc"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_coletanea = :cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_coletanea"), cdColetanea)
        .Param(QStringLiteral("qt_musicas_local"), qtMusicasLocal);
    if (qtMusicasSinc >= 0)
        q.Param(QStringLiteral("qt_musicas_sinc"), qtMusicasSinc);
    gerenciadorBD.ExecutarSql(q);
}

void TObjPlayerColetaneas::ApagarAssociacao(int cdColetanea, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("delete from tb_player_coletanea"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_coletanea = :cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer()).Param(QStringLiteral("cd_coletanea"), cdColetanea);
    gerenciadorBD.ExecutarSql(q);
}

// The inner join keeps only compilations that have an association row, and id_status = 1 drops
// inactive ones. QtdeMusicasRemoto comes from the compilation and QtdeMusicasAssoc from the local
// choice.
TListaColetaneas TObjPlayerColetaneas::ObterColetaneasAssociasdas(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "select c.cd_coletanea, c.nm_coletanea, c.dc_coletanea, c.qt_musicas, pc.qt_musicas_local"));
    q.Add(QStringLiteral("from tb_coletanea c join tb_player_coletanea pc on pc.cd_player = c.cd_player and "
                         "pc.cd_coletanea = c.cd_coletanea"));
    q.Add(QStringLiteral("where c.cd_player = :cd_player and c.id_status = 1"));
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
        c->QtdeMusicasAssoc = l["qt_musicas_local"].AsInteger();
        lista.push_back(std::move(c));
    }
    return lista;
}

// Structural problems raise: a body that is not an array or an element that is not an object. A
// bad value only drops that element, with a log line. So one wrong entry does not stop the rest
// from syncing.
std::vector<TAssociacaoRemota>
TObjPlayerColetaneas::ObterRelacaoColetaneasVinculadas(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(QStringLiteral("v1/cl/player/coletanea"));
    rest.ExecutarRequisicao(true);
    // The result of VerificarErro is not consulted here; the flow relies on the call itself for
    // error handling.
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    const QJsonDocument& doc = rest.Response().Json();
    if (!doc.isArray())
        throw Exception(QStringLiteral(
            "TObjPlayerColetaneas.ObterRelacaoColetaneasVinculadas => resposta não é uma lista JSON"));
    std::vector<TAssociacaoRemota> lista;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            throw Exception(QStringLiteral(
                "TObjPlayerColetaneas.ObterRelacaoColetaneasVinculadas => elemento não é objeto"));
        const QJsonObject o = v.toObject();
        TAssociacaoRemota a;
        a.codigoPlayer = TJsonUtil::JSONInteger(o, QStringLiteral("codigoPlayer"));
        a.codigoColetanea = TJsonUtil::JSONInteger(o, QStringLiteral("codigoColetanea"));
        a.qtdeMusicasTotal = TJsonUtil::JSONInteger(o, QStringLiteral("qtdeMusicasTotal"));
        // Elements of another player or with a negative count are skipped, so every kept element
        // carries the session's player code.
        if (a.codigoPlayer != codigoPlayer || a.qtdeMusicasTotal < 0) {
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjPlayerColetaneas.ObterRelacaoColetaneasVinculadas => "
                                           "associação inválida"),
                            {QString::number(a.codigoPlayer), QString::number(a.codigoColetanea),
                             QString::number(a.qtdeMusicasTotal)});
            continue;
        }
        lista.push_back(a);
    }
    // Because every kept element has the same player, this ends up ordering by compilation. Being
    // stable, it keeps response order among equal codes, so the dedup below keeps the first
    // occurrence.
    std::stable_sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) {
        return std::pair(a.codigoPlayer, a.codigoColetanea) < std::pair(b.codigoPlayer, b.codigoColetanea);
    });
    // Removes adjacent repeats in place and advances i only when nothing was erased, so runs of
    // three or more are also reduced. Example: [7:5, 3:2, 7:9] sorts to [3:2, 7:5, 7:9]; then 7:9
    // is logged and erased, leaving [3:2, 7:5].
    for (size_t i = 1; i < lista.size();) {
        if (lista[i].codigoColetanea == lista[i - 1].codigoColetanea) {
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjPlayerColetaneas.ObterRelacaoColetaneasVinculadas => "
                                           "coletânea repetida"),
                            {QString::number(lista[i].codigoColetanea)});
            lista.erase(lista.begin() + qsizetype(i));
        } else {
            ++i;
        }
    }
    return lista;
}

// The request runs first. If it raises, AplicarAssociacoes never runs and the local rows stay
// untouched.
void TObjPlayerColetaneas::SincronizarRemotoParaLocal(TBDConexao& gerenciadorBD) {
    const auto remotas = ObterRelacaoColetaneasVinculadas(gerenciadorBD);
    AplicarAssociacoes(remotas, gerenciadorBD);
}

// All reads and decisions happen before the transaction opens. The transaction then holds only the
// writes, in the order they were decided.
void TObjPlayerColetaneas::AplicarAssociacoes(const std::vector<TAssociacaoRemota>& remotas,
                                              TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // Every local row, of active and inactive compilations alike: a row that exists is updated,
    // never inserted twice.
    struct TLocal {
        int local, sinc;
    };
    // Maps compilation code to its local and agreed counts. Entries are erased as remote ones
    // match them, so the ones left at the end are local rows the service no longer lists.
    std::map<int, TLocal> locais;
    {
        TFDQuery q(QStringLiteral(
            "select cd_coletanea, qt_musicas_local, qt_musicas_sinc from tb_player_coletanea"));
        q.Add(QStringLiteral("where cd_player = :cd_player"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer);
        const auto tabela = gerenciadorBD.ObterMMTable(q);
        for (const TBDLinha& l : *tabela)
            locais[l[0].AsInteger()] = {l[1].AsInteger(), l[2].AsInteger()};
    }
    // Holds every compilation of the player, whatever its status. It separates a remote
    // association that can be inserted from one that points at a compilation unknown here.
    std::set<int> conhecidas;
    {
        TFDQuery q(QStringLiteral("select cd_coletanea from tb_coletanea where cd_player = :cd_player"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer);
        const auto tabela = gerenciadorBD.ObterMMTable(q);
        for (const TBDLinha& l : *tabela)
            conhecidas.insert(l[0].AsInteger());
    }

    enum class TOperacao { inserir, atualizar, apagar };
    struct TAlteracao {
        TOperacao operacao;
        int coletanea, qt;
    };
    std::vector<TAlteracao> alteracoes;
    for (const TAssociacaoRemota& r : remotas) {
        const auto it = locais.find(r.codigoColetanea);
        if (it != locais.end()) {
            // Rewrites the row when either column differs, so a pending local edit is overwritten
            // by the service's value. Example: local 10 and sinc 8 against remote 10 gives an
            // update that sets both to 10.
            if (it->second.local != r.qtdeMusicasTotal || it->second.sinc != r.qtdeMusicasTotal)
                alteracoes.push_back({TOperacao::atualizar, r.codigoColetanea, r.qtdeMusicasTotal});
            locais.erase(it);
        } else if (!conhecidas.count(r.codigoColetanea)) {
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjPlayerColetaneas.SincronizarRemotoParaLocal => coletânea "
                                           "desconhecida"),
                            {QString::number(r.codigoColetanea), QString::number(r.qtdeMusicasTotal)});
        } else {
            alteracoes.push_back({TOperacao::inserir, r.codigoColetanea, r.qtdeMusicasTotal});
        }
    }
    // Whatever remains in locais was not in the remote list and is deleted.
    for (const auto& [coletanea, qt] : locais)
        alteracoes.push_back({TOperacao::apagar, coletanea, 0});
    // When nothing differs, no transaction is opened at all.
    if (alteracoes.empty())
        return;

    TBDTransacao transacao(gerenciadorBD);
    for (const TAlteracao& a : alteracoes) {
        switch (a.operacao) {
        case TOperacao::inserir:
            // Passing the same count for local and agreed leaves the row not pending afterwards.
            InserirAssociacao(a.coletanea, a.qt, a.qt, gerenciadorBD);
            break;
        case TOperacao::atualizar:
            AtualizarAssociacao(a.coletanea, a.qt, a.qt, gerenciadorBD);
            break;
        case TOperacao::apagar:
            ApagarAssociacao(a.coletanea, gerenciadorBD);
            break;
        }
    }
    transacao.Commit();
}

// The left join with coalesce keeps rows whose compilation is missing, reading them as status 0.
// Those rows, rows of inactive compilations and rows with 0 songs are not sent. They are still
// recorded in linhas, so they are marked as agreed once the send succeeds.
bool TObjPlayerColetaneas::RegistrarAutoVinculo(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // One read gives what is sent and what every row held when it was sent.
    TFDQuery q(
        QStringLiteral("select pc.cd_coletanea, pc.qt_musicas_local, coalesce(c.id_status, 0) id_status"));
    q.Add(QStringLiteral("from tb_player_coletanea pc left join tb_coletanea c on c.cd_player = pc.cd_player "
                         "and c.cd_coletanea = pc.cd_coletanea"));
    q.Add(QStringLiteral("where pc.cd_player = :cd_player order by c.nm_coletanea, pc.cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<std::pair<int, int>> linhas;
    // The body is the complete qualifying set; an empty array is sent when no row qualifies.
    QJsonArray corpo;
    for (const TBDLinha& l : *tabela) {
        const int coletanea = l[0].AsInteger();
        const int qt = l[1].AsInteger();
        linhas.emplace_back(coletanea, qt);
        if (l[2].AsBoolean() && qt > 0)
            corpo.append(QJsonObject{{QStringLiteral("codigoPlayer"), codigoPlayer},
                                     {QStringLiteral("codigoColetanea"), coletanea},
                                     {QStringLiteral("qtdeMusicasTotal"), qt}});
    }
    TRequisicaoRest rest;
    TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPUT);
    req.SetResource(QStringLiteral("v1/cl/player/coletanea/auto-vinculo"));
    req.AddBody(QString::fromUtf8(QJsonDocument(corpo).toJson(QJsonDocument::Compact)),
                TQBRestRequest::constJson);
    rest.ExecutarRequisicao(true);
    // On a reported error, the method returns false before anything is recorded, so every changed
    // row stays pending for the next attempt.
    if (!rest.VerificarErro(rest.Response(), gerenciadorBD, true))
        return false;
    // Receives every row read, not only the sent ones, each with the count it held at read time.
    RegistrarBancoSincronizacao(linhas, gerenciadorBD);
    return true;
}

// Runs as one transaction: a conditional update per row, then one delete.
void TObjPlayerColetaneas::RegistrarBancoSincronizacao(const std::vector<std::pair<int, int>>& enviados,
                                                       TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    TBDTransacao transacao(gerenciadorBD);
    for (const auto& [coletanea, qt] : enviados) {
        TFDQuery q(QStringLiteral("update tb_player_coletanea set qt_musicas_sinc = qt_musicas_local"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_coletanea = :cd_coletanea"));
        // Marks the row agreed only if its local count still equals the value read for the send.
        // Example: row 5 was read with 10, and the user changed it to 12 before this runs; the
        // condition fails and the row stays pending with 12.
        q.Add(QStringLiteral("  and qt_musicas_local = :qt and qt_musicas_sinc <> qt_musicas_local"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_coletanea"), coletanea)
            .Param(QStringLiteral("qt"), qt);
        gerenciadorBD.ExecutarSql(q);
    }
    // Drops rows whose local and agreed counts are both 0, that is, deselections the service has
    // now accepted.
    TFDQuery apagar(QStringLiteral("delete from tb_player_coletanea"));
    apagar.Add(
        QStringLiteral("where cd_player = :cd_player and qt_musicas_local = 0 and qt_musicas_sinc = 0"));
    apagar.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(apagar);
    transacao.Commit();
}

// Null entries in the list are skipped.
void TObjPlayerColetaneas::GravarNovaAssociacao(const TListaColetaneas* listaColetaneas,
                                                TBDConexao& gerenciadorBD) {
    if (!listaColetaneas)
        throw Exception(QStringLiteral("listaColetaneas não pode vir nulo"));
    // The current associations are read before the transaction opens. Only associations of active
    // compilations end up in restantes.
    const TListaColetaneas atuais = ObterColetaneasAssociasdas(gerenciadorBD);
    std::set<int> restantes;
    for (const auto& c : atuais)
        restantes.insert(c->CodColetanea);
    TBDTransacao transacao(gerenciadorBD);
    for (const auto& c : *listaColetaneas) {
        if (!c)
            continue;
        // erase returns 1 only for a code still in restantes. For such a code only the local count
        // changes (-1 keeps the agreed value), so the row becomes pending when the count differs.
        // Any other code is inserted with an agreed 0, which makes it pending unless its count is
        // 0.
        if (restantes.erase(c->CodColetanea))
            AtualizarAssociacao(c->CodColetanea, c->QtdeMusicasAssoc, -1, gerenciadorBD);
        else
            InserirAssociacao(c->CodColetanea, c->QtdeMusicasAssoc, 0, gerenciadorBD);
    }
    // The codes not picked by the user are the ones still in restantes, and their rows are
    // deleted.
    for (int coletanea : restantes)
        ApagarAssociacao(coletanea, gerenciadorBD);
    transacao.Commit();
}
