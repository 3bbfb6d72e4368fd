/*
 * Exchanges music schedules with the service in both directions. ObterAgendamento fetches the list
 * and has LerLista validate it whole. Then, under one write transaction, it compares the list with
 * every local row and applies inserts, updates and deletes, unless local edits are still marked to
 * be sent. EnviarAgendamento sends the bytes of GerarLista and clears the mark only if a second
 * GerarLista under the lock gives the same bytes. The mark is the id_sinc_agendamento column of
 * the player's tb_sincronizacao row.
 */
#include "TObjAgendSinc.h"

#include <algorithm>
#include <map>
#include <set>

#include <QJsonDocument>
#include <QJsonObject>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TObjAgendMusicaExec.h"
#include "TObjAgendamentoGeren.h"
#include "TObjSessao.h"
#include "TRelogio.h"
#include "TRequisicaoRest.h"

namespace {
// Read from the session on each call, so every query uses the current player's code.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjAgendSinc"));
}

// In ObterAgendamento every rejection of the service's body happens before its transaction is
// opened, so a bad body writes nothing.
[[noreturn]] void Recusar(const QString& motivo) {
    throw Exception(QStringLiteral("TObjAgendSinc.ObterAgendamento => ") + motivo);
}

// Compares position by position: the same days in another order count as different and only cause
// the days to be rewritten.
bool MesmosDias(const TListaAgendMusicaDia& a, const TListaAgendMusicaDia& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->CodigoDiaSemana() != b[i]->CodigoDiaSemana() ||
            a[i]->DataHorarioInicio() != b[i]->DataHorarioInicio() ||
            a[i]->DataHorarioFinal() != b[i]->DataHorarioFinal())
            return false;
    return true;
}

// Compilations in code order: their order carries no meaning, and the store reads them back so.
std::vector<int> Ordenadas(const TObjAgendMusica& a) {
    // Sorted copy, so [7, 3] and [3, 7] compare equal.
    std::vector<int> lista = a.AgendamentoColetanea()->ListaColetaneas();
    std::sort(lista.begin(), lista.end());
    return lista;
}
} // namespace

std::vector<std::unique_ptr<TObjAgendMusica>> TObjAgendSinc::LerLista(const QJsonArray& lista) {
    std::vector<std::unique_ptr<TObjAgendMusica>> agendamentos;
    agendamentos.reserve(size_t(lista.size()));
    std::set<int> codigos;
    int padroes = 0;
    for (const QJsonValue& v : lista) {
        if (!v.isObject())
            Recusar(QStringLiteral("agendamento não é um objeto"));
        const QJsonObject o = v.toObject();
        const int codigo = TJsonUtil::JSONInteger(o, QStringLiteral("cdAgendamento"));
        const QString nome = TJsonUtil::JSONString(o, QStringLiteral("nmAgendamento"));
        const bool padrao = TJsonUtil::JSONBoolean(o, QStringLiteral("idPadrao"));
        const bool status = TJsonUtil::JSONBoolean(o, QStringLiteral("idStatus"));
        if (codigo < 1)
            Recusar(QStringLiteral("código de agendamento inválido: %1").arg(codigo));
        // Repeated codes are refused whether the schedule is active or not.
        if (!codigos.insert(codigo).second)
            Recusar(QStringLiteral("agendamento repetido: %1").arg(codigo));
        // Only active schedules need a name; ObterAgendamento drops inactive ones anyway.
        if (status && nome.trimmed().isEmpty())
            Recusar(QStringLiteral("agendamento %1 sem nome").arg(codigo));
        // Because of short-circuiting, ++padroes runs only for an active default. Inactive
        // defaults are not counted, and a second active default raises.
        if (status && padrao && ++padroes > 1)
            Recusar(QStringLiteral("mais de um agendamento padrão"));

        auto dias = std::make_unique<TListaAgendMusicaDia>();
        std::set<int> codigosDias;
        for (const QJsonValue& d : TJsonUtil::JSONArray(o, QStringLiteral("msPlayerAgendamentoDias"))) {
            if (!d.isObject())
                Recusar(QStringLiteral("dia do agendamento %1 não é um objeto").arg(codigo));
            const QJsonObject dia = d.toObject();
            const int codigoDia = TJsonUtil::JSONInteger(dia, QStringLiteral("cdDiaSemana"));
            const QTime inicio = TJsonUtil::JSONTime(dia, QStringLiteral("hrInicio"));
            const QTime fim = TJsonUtil::JSONTime(dia, QStringLiteral("hrFinal"));
            if (codigoDia < dsSegunda || codigoDia > dsTodos)
                Recusar(QStringLiteral("dia da semana fora do range: %1 => %2").arg(codigo).arg(codigoDia));
            // codigosDias is per schedule, so a day code may appear once in each schedule and
            // still appear in another one.
            if (!codigosDias.insert(codigoDia).second)
                Recusar(QStringLiteral("dia da semana repetido: %1 => %2").arg(codigo).arg(codigoDia));
            dias->push_back(std::make_unique<TObjAgendMusicaDia>(codigo, codigoDia, inicio, fim));
        }
        // Sorted by day code so MesmosDias compares matching positions.
        std::sort(dias->begin(), dias->end(),
                  [](const auto& a, const auto& b) { return a->CodigoDiaSemana() < b->CodigoDiaSemana(); });

        // The player itself leaves the key out of a schedule without compilations.
        std::vector<int> coletaneas;
        // An absent key gives no compilations; a present one must hold objects.
        if (o.contains(QStringLiteral("msPlayerAgendamentoColetaneas")))
            for (const QJsonValue& c :
                 TJsonUtil::JSONArray(o, QStringLiteral("msPlayerAgendamentoColetaneas"))) {
                if (!c.isObject())
                    Recusar(QStringLiteral("coletânea do agendamento %1 não é um objeto").arg(codigo));
                coletaneas.push_back(TJsonUtil::JSONInteger(c.toObject(), QStringLiteral("cdColetanea")));
            }
        // Sort, then drop repeats: [5, 2, 5] becomes [2, 5].
        std::sort(coletaneas.begin(), coletaneas.end());
        coletaneas.erase(std::unique(coletaneas.begin(), coletaneas.end()), coletaneas.end());

        agendamentos.push_back(std::make_unique<TObjAgendMusica>(
            codigo, nome, padrao, status, std::move(dias),
            std::make_unique<TObjAgendMusicaColetanea>(codigo, std::move(coletaneas))));
    }
    return agendamentos;
}

bool TObjAgendSinc::ObterAgendamento(const std::function<void()>& marcarForcarRegerarPlaylist,
                                     TBDConexao& gerenciadorBD, bool* adiada) {
    const int codigoPlayer = CodigoPlayer();
    // The request runs before the transaction, so the write lock is not held while waiting for the
    // service.
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(QStringLiteral("v1/ms/player-agendamento"));
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    const QJsonDocument& doc = rest.Response().Json();
    if (!doc.isArray())
        Recusar(QStringLiteral("resposta não é uma lista JSON"));
    const auto servico = LerLista(doc.array());

    // The write lock first: an edit of the user's (marked to be sent) cannot slip in between the
    // check of the mark below and the writes.
    TBDTransacao transacao(gerenciadorBD);
    // Set only once the body was read and the lock taken; an exception before this leaves *adiada
    // as the caller had it.
    if (adiada)
        *adiada = false;

    // What differs from the local rows (all of them: a local inactive row of a listed code is
    // taken up again, never inserted twice).
    const auto locais = TObjAgendamentoGeren::ObterTodos(false, gerenciadorBD);
    std::vector<const TObjAgendMusica*> inserir;
    // Which parts of an existing schedule differ and must be rewritten: the row, its days, its
    // compilations.
    struct TAtualizacao {
        const TObjAgendMusica* agendamento;
        bool linha, dias, coletaneas;
    };
    std::vector<TAtualizacao> atualizar;
    std::set<int> ativosServico;
    for (const auto& a : servico) {
        // A schedule inactive at the service is neither inserted nor added to ativosServico, so a
        // local active row of that code is deleted below.
        if (!a->idStatus)
            continue;
        ativosServico.insert(a->codAgendamento);
        const auto it = locais.find(a->codAgendamento);
        if (it == locais.end()) {
            inserir.push_back(a.get());
            continue;
        }
        const TObjAgendMusica& local = *it->second;
        // A local inactive row sets all three flags, so it is rewritten whole; the row update then
        // sets id_status back to 1.
        TAtualizacao at{
            a.get(),
            !local.idStatus || local.nmAgendamento != a->nmAgendamento || local.idPadrao != a->idPadrao,
            !local.idStatus || !MesmosDias(*local.ListaAgendamentoDia(), *a->ListaAgendamentoDia()),
            !local.idStatus || Ordenadas(local) != Ordenadas(*a)};
        if (at.linha || at.dias || at.coletaneas)
            atualizar.push_back(at);
    }
    std::vector<int> apagar;
    // Only local active rows missing from the service's active set are deleted; local inactive
    // rows are left as they are.
    for (const auto& [codigo, local] : locais)
        if (local->idStatus && !ativosServico.count(codigo))
            apagar.push_back(codigo);
    // When the service has no active schedule, the default one is created below, and the
    // comparison never counts as equal.
    const bool criarPadrao = ativosServico.empty();
    const bool marcado = PrecisaSincronizar(gerenciadorBD);
    const bool igual = inserir.empty() && atualizar.empty() && apagar.empty() && !criarPadrao;
    // When unmarked, the transaction ends without Commit; when marked, only the cleared mark is
    // committed.
    if (igual) {
        // Already equal: nothing is written (what waited to be sent is there already).
        if (marcado) {
            DesmarcarPrecisaSincronizar(gerenciadorBD);
            transacao.Commit();
        }
        return false;
    }
    // Example: the service dropped a schedule while the user edited another. apagar holds one code
    // and marcado is true, so nothing is deleted until the edits are sent.
    if (marcado) {
        // The user's edits wait to be sent: the service's list never overwrites them. The next
        // run sends them first and pulls again.
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TObjAgendSinc.ObterAgendamento => lista do serviço difere dos "
                                       "agendamentos locais aguardando envio; não aplicada"),
                        {QString::number(inserir.size()), QString::number(atualizar.size()),
                         QString::number(apagar.size())});
        if (adiada)
            *adiada = true;
        return false;
    }

    oLog->GravarLog(QStringLiteral("TObjAgendSinc.ObterAgendamento => alterações"),
                    {QString::number(inserir.size()), QString::number(atualizar.size()),
                     QString::number(apagar.size()),
                     criarPadrao ? QStringLiteral("-1") : QStringLiteral("0")});
    // Row-only and day-only updates do not count as a change for the playlist; compilation updates
    // set it below.
    bool mudou = !inserir.empty() || !apagar.empty() || criarPadrao;
    for (int codigo : apagar)
        TObjAgendamentoGeren::Apagar(codigo, false, gerenciadorBD);
    // One timestamp for every schedule row written by this run; the day and compilation rows take
    // SQLite's date('now') instead.
    const QDateTime agora = TRelogio::Agora();
    if (!inserir.empty()) {
        // The schedule rows are finalized before the day and compilation rows that carry the same
        // cd_agendamento are queued.
        TBDInsercaoLote linhas(gerenciadorBD,
                               QStringLiteral("insert into tb_agendamento_musica (cd_player, cd_agendamento, "
                                              "nm_agendamento, dt_alteracao, id_padrao, id_status)"),
                               QStringLiteral("(?, ?, ?, ?, ?, 1)"));
        for (const TObjAgendMusica* a : inserir)
            linhas.Adicionar({codigoPlayer, a->codAgendamento, a->nmAgendamento, agora, a->idPadrao});
        linhas.Finalizar();
        TBDInsercaoLote dias(
            gerenciadorBD,
            QStringLiteral("insert into tb_agendamento_musica_dia (cd_player, cd_agendamento, "
                           "cd_dia_semana, dt_horario_inicio, dt_horario_final, dt_alteracao)"),
            QStringLiteral("(?, ?, ?, ?, ?, date('now'))"));
        TBDInsercaoLote coletaneas(gerenciadorBD,
                                   QStringLiteral("insert into tb_agendamento_musica_coletanea (cd_player, "
                                                  "cd_agendamento, cd_coletanea, dt_alteracao)"),
                                   QStringLiteral("(?, ?, ?, date('now'))"));
        for (const TObjAgendMusica* a : inserir) {
            for (const auto& d : *a->ListaAgendamentoDia())
                dias.Adicionar({codigoPlayer, a->codAgendamento, d->CodigoDiaSemana(), d->DataHorarioInicio(),
                                d->DataHorarioFinal()});
            for (int c : a->AgendamentoColetanea()->ListaColetaneas())
                coletaneas.Adicionar({codigoPlayer, a->codAgendamento, c});
        }
        dias.Finalizar();
        coletaneas.Finalizar();
    }
    for (const TAtualizacao& at : atualizar) {
        const TObjAgendMusica& a = *at.agendamento;
        if (at.linha) {
            // Setting id_status = 1 here is what reactivates a local inactive row.
            TFDQuery q(QStringLiteral("update tb_agendamento_musica set nm_agendamento = :nm_agendamento, "
                                      "id_padrao = :id_padrao, id_status = 1, dt_alteracao = :dt_alteracao"));
            q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
            q.Param(QStringLiteral("cd_player"), codigoPlayer)
                .Param(QStringLiteral("cd_agendamento"), a.codAgendamento)
                .Param(QStringLiteral("nm_agendamento"), a.nmAgendamento)
                .Param(QStringLiteral("id_padrao"), a.idPadrao)
                .Param(QStringLiteral("dt_alteracao"), agora);
            gerenciadorBD.ExecutarSql(q);
        }
        // Days and compilations are rewritten only when they differ, through their own store
        // classes.
        if (at.dias)
            TObjAgendamentoDiaGeren::Gravar(a.codAgendamento, a.ListaAgendamentoDia(), gerenciadorBD);
        if (at.coletaneas) {
            TObjAgendMusicaColetaneaGeren::Gravar(a.codAgendamento, a.AgendamentoColetanea(), gerenciadorBD);
            mudou = true;
        }
    }
    // The default is created and then marked, so the next EnviarAgendamento sends it to the
    // service.
    if (criarPadrao) {
        TObjAgendamentoGeren::Inicializar(gerenciadorBD);
        MarcarPrecisaSincronizar(gerenciadorBD);
    }
    transacao.Commit();
    // Called only after the commit and only when a callback was given; the return value reports
    // the same change either way.
    if (mudou && marcarForcarRegerarPlaylist)
        marcarForcarRegerarPlaylist();
    return mudou;
}

// Active schedules only, in compact JSON; EnviarAgendamento compares two of these byte for byte.
QByteArray TObjAgendSinc::GerarLista(TBDConexao& gerenciadorBD) {
    QJsonArray lista;
    for (const auto& [codigo, agendamento] : TObjAgendamentoGeren::ObterTodos(true, gerenciadorBD))
        lista.append(TObjAgendamentoGeren::GerarJSON(*agendamento));
    return QJsonDocument(lista).toJson(QJsonDocument::Compact);
}

bool TObjAgendSinc::EnviarAgendamento(TBDConexao& gerenciadorBD) {
    // Nothing marked means no request and a false return.
    if (!PrecisaSincronizar(gerenciadorBD))
        return false;
    // Built before the request and kept, to be compared with the list after the response.
    const QByteArray corpo = GerarLista(gerenciadorBD);
    TRequisicaoRest rest;
    TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPUT);
    req.SetResource(QStringLiteral("v1/ms/player-agendamento/false"));
    req.AddBody(QString::fromUtf8(corpo), TQBRestRequest::constJson);
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    // An edit made while the request was out goes at the next synchronization (compared and
    // cleared under the write lock, so an edit cannot land in between).
    TBDTransacao transacao(gerenciadorBD);
    // Same bytes mean nothing changed during the request, so the mark is cleared. Different bytes
    // leave the mark for the next run to send again. True is returned in both cases.
    if (GerarLista(gerenciadorBD) == corpo) {
        DesmarcarPrecisaSincronizar(gerenciadorBD);
        transacao.Commit();
    } else
        oLog->GravarLog(
            TTipoLog::tlAviso,
            QStringLiteral("TObjAgendSinc.EnviarAgendamento => agendamentos alterados durante o envio"));
    return true;
}

bool TObjAgendSinc::PrecisaSincronizar(TBDConexao& gerenciadorBD) {
    TFDQuery q(
        QStringLiteral("select id_sinc_agendamento from tb_sincronizacao where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    return gerenciadorBD.ObterValor(q).AsBoolean();
}

void TObjAgendSinc::MarcarPrecisaSincronizar(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // Before the first run there is no row yet: an edit made then is marked all the same (the
    // schedules still count as never pulled).
    TFDQuery criar(QStringLiteral("insert or ignore into tb_sincronizacao (cd_player, cd_musica_sinc, "
                                  "cd_coletanea_sinc, cd_associacao_player_coletanea_sinc, "
                                  "cd_agendamento_sinc, id_sinc_agendamento)"));
    criar.Add(QStringLiteral("values (:cd_player, 0, 0, 0, -1, 1)"));
    criar.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(criar);
    TFDQuery q(
        QStringLiteral("update tb_sincronizacao set id_sinc_agendamento = 1 where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(q);
}

// With no row for the player, the update changes nothing.
void TObjAgendSinc::DesmarcarPrecisaSincronizar(TBDConexao& gerenciadorBD) {
    TFDQuery q(
        QStringLiteral("update tb_sincronizacao set id_sinc_agendamento = 0 where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    gerenciadorBD.ExecutarSql(q);
}
