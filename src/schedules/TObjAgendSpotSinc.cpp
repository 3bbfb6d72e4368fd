/*
 * Fetches the spot schedules the service lists for this player, turns the JSON into TObjAgendSpot
 * objects with their date ranges, and copies them into the local tables.
 * ObterRelacaoAgendamentosVinculadas makes the request and passes the array to LerLista. LerLista
 * raises through Recusar on a malformed or repeated entry and sets aside the schedules that
 * Invalido rejects. Sincronizar runs both steps. Then, in one transaction, it writes each accepted
 * schedule and deactivates the active local rows the service no longer lists, counting the
 * set-aside codes as still listed.
 */
#include "TObjAgendSpotSinc.h"

#include <set>

#include <QJsonDocument>
#include <QJsonObject>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TRequisicaoRest.h"

namespace {
// Every rejection carries the same prefix, so a malformed reply is reported under the request it
// came from, whether LerLista is reached directly or through Sincronizar; the function never
// returns.
[[noreturn]] void Recusar(const QString& motivo) {
    throw Exception(QStringLiteral("TObjAgendSpotSinc.ObterRelacaoAgendamentosVinculadas => ") + motivo);
}

// Absent, null or empty: no base hour; otherwise "hh:mm:ss".
QTime HoraBase(const QJsonObject& o) {
    const QJsonValue v = o.value(QStringLiteral("hrBase"));
    if (v.isUndefined() || v.isNull())
        return {};
    const QString texto = TJsonUtil::LerString(v, QStringLiteral("hrBase"));
    if (texto.trimmed().isEmpty())
        return {};
    return TJsonUtil::LerHora(texto, QStringLiteral("hrBase"));
}
} // namespace

TObjAgendSpotSinc::TLista TObjAgendSpotSinc::LerLista(const QJsonArray& lista, std::vector<int>* invalidos) {
    TLista agendamentos;
    // Codes seen so far in this reply, including those of schedules later set aside, so a repeat
    // of an invalid schedule still raises.
    std::set<int> codigos;
    for (const QJsonValue& v : lista) {
        if (!v.isObject())
            Recusar(QStringLiteral("agendamento não é um objeto"));
        const QJsonObject o = v.toObject();
        // Shorthand for the status, base-hour and weekday flags, each read as a boolean from the
        // same entry.
        auto b = [&](const char* nome) { return TJsonUtil::JSONBoolean(o, QLatin1String(nome)); };
        const int codigo = TJsonUtil::JSONInteger(o, QStringLiteral("cdAgendamento"));
        const int tipo = TJsonUtil::JSONInteger(o, QStringLiteral("cdTipoAgendamento"));
        const int frequencia = TJsonUtil::JSONInteger(o, QStringLiteral("cdFrequencia"));
        // The object is built before the code is checked for repeats, so a bad member inside this
        // entry is reported ahead of a repeated code.
        auto agendamento = std::make_unique<TObjAgendSpot>(
            codigo, TJsonUtil::JSONInteger(o, QStringLiteral("vlIntervalo")),
            TJsonUtil::JSONInteger(o, QStringLiteral("qtSpotsVinculados")),
            TJsonUtil::JSONString(o, QStringLiteral("nmAgendamento")),
            TJsonUtil::JSONString(o, QStringLiteral("dcAgendamento")),
            TJsonUtil::JSONDateTime(o, QStringLiteral("dtCriacao")),
            TJsonUtil::JSONDateTime(o, QStringLiteral("dtAlteracao")), b("idStatus"), b("idAplicarHorabase"),
            HoraBase(o), b("idSegunda"), b("idTerca"), b("idQuarta"), b("idQuinta"), b("idSexta"),
            b("idSabado"), b("idDomingo"), 0, asTipoAgendamentoSpot(tipo), fsFrequenciaSpot(frequencia));
        // Each element of spAgendamentoDias becomes one date range of the schedule, kept in the
        // order the service sends them.
        for (const QJsonValue& d : TJsonUtil::JSONArray(o, QStringLiteral("spAgendamentoDias"))) {
            if (!d.isObject())
                Recusar(QStringLiteral("intervalo do agendamento %1 não é um objeto").arg(codigo));
            const QJsonObject dia = d.toObject();
            agendamento->ListaSpotDia.push_back(std::make_unique<TObjAgendSpotDia>(
                TJsonUtil::JSONInteger(dia, QStringLiteral("cdIntervalo")),
                TJsonUtil::JSONDateTime(dia, QStringLiteral("dtInicio")),
                TJsonUtil::JSONDateTime(dia, QStringLiteral("dtFinal")),
                TJsonUtil::JSONDateTime(dia, QStringLiteral("dtCriacao"))));
        }
        // A code seen twice rejects the whole reply instead of letting one copy win; for example,
        // two entries with cdAgendamento 12 raise "agendamento repetido: 12".
        if (!codigos.insert(codigo).second)
            Recusar(QStringLiteral("agendamento repetido: %1").arg(codigo));
        // Interval codes only need to be unique within one schedule; the same cdIntervalo under
        // two different schedules passes.
        std::set<int> intervalos;
        for (const auto& dia : agendamento->ListaSpotDia)
            if (!intervalos.insert(dia->CodIntervalo).second)
                Recusar(QStringLiteral("intervalo repetido: %1 => %2").arg(codigo).arg(dia->CodIntervalo));

        // Validity is tested only after both uniqueness checks pass; the log line carries the
        // code, kind, frequency and interval, so the rejected values can be traced.
        const QString motivo = agendamento->Invalido();
        if (!motivo.isEmpty()) {
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjAgendSpotSinc.ObterRelacaoAgendamentosVinculadas => ") +
                                motivo,
                            {QString::number(codigo), QString::number(tipo), QString::number(frequencia),
                             QString::number(agendamento->vlIntervalo)});
            if (invalidos)
                invalidos->push_back(codigo);
            continue;
        }
        agendamentos.push_back(std::move(agendamento));
    }
    return agendamentos;
}

TObjAgendSpotSinc::TLista TObjAgendSpotSinc::ObterRelacaoAgendamentosVinculadas(TBDConexao& gerenciadorBD,
                                                                                std::vector<int>* invalidos) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/sp/agendamento/vinculados"));
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    const QJsonDocument& doc = rest.Response().Json();
    // An object or any other non-array body is refused; an empty array is accepted and yields an
    // empty list.
    if (!doc.isArray())
        Recusar(QStringLiteral("resposta não é uma lista JSON"));
    return LerLista(doc.array(), invalidos);
}

void TObjAgendSpotSinc::Sincronizar(TBDConexao& gerenciadorBD) {
    // Read first, so a session without a player raises before any request is made.
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjAgendSpotSinc.Sincronizar"));
    std::vector<int> invalidos;
    const TLista lista = ObterRelacaoAgendamentosVinculadas(gerenciadorBD, &invalidos);
    // Seeded with the set-aside codes, so the deactivation pass below treats them as listed and
    // leaves their rows alone.
    std::set<int> listados(invalidos.begin(), invalidos.end());

    TBDTransacao transacao(gerenciadorBD);
    for (const auto& agendamento : lista) {
        // Each schedule is written before its counters are reset, and its code joins listados only
        // after both calls return.
        agendamento->AtualizarBanco(gerenciadorBD);
        agendamento->ResetContadores(gerenciadorBD);
        listados.insert(agendamento->codAgendamento);
    }
    // With nothing listed and nothing set aside the pass is skipped, so an empty reply leaves
    // every local schedule active.
    if (!listados.empty()) {
        TFDQuery ativos(QStringLiteral("select cd_agendamento from tb_agendamento_spot"));
        ativos.Add(QStringLiteral("where cd_player = :cd_player and id_status <> 0"));
        ativos.Param(QStringLiteral("cd_player"), codigoPlayer);
        const auto tabela = gerenciadorBD.ObterMMTable(ativos);
        // Worked case: the service lists 3 and 5, sets 7 aside, and the local active rows are 3,
        // 5, 7 and 9; only 9 gets id_status = 0.
        for (const TBDLinha& l : *tabela) {
            const int codigo = l[0].AsInteger();
            if (listados.count(codigo))
                continue;
            TFDQuery q(QStringLiteral("update tb_agendamento_spot set id_status = 0"));
            q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
            q.Param(QStringLiteral("cd_player"), codigoPlayer)
                .Param(QStringLiteral("cd_agendamento"), codigo);
            gerenciadorBD.ExecutarSql(q);
        }
    }
    transacao.Commit();
}
