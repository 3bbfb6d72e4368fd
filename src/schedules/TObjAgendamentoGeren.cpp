/*
 * Reads, writes and validates the player's music schedules in the local database, and builds the
 * JSON sent to the service. Every query is limited to the session's player through CodigoPlayer,
 * which raises when the session has none. Inserir and Modificar first apply the edit rules. They
 * then write the schedule row and hand its days and compilations to TObjAgendamentoDiaGeren and
 * TObjAgendMusicaColetaneaGeren inside one transaction, regenerating the playlist before the
 * commit when asked. Playlist regeneration goes through a process-wide callback installed with
 * DefinirGeradorPlaylist and read under a mutex by GerarPlaylist.
 */
#include "TObjAgendamentoGeren.h"

#include <mutex>

#include <QJsonArray>
#include <QMutexLocker>

#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TObjAgendMusicaExec.h"
#include "TObjSessao.h"
#include "TRelogio.h"

namespace {
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjAgendamentoGeren"));
}

// One callback for the whole process, guarded by TravaGerador; both are function-local statics
// created on first use, so neither depends on the order of static initialisation.
TObjAgendamentoGeren::TGeradorPlaylist& Gerador() {
    static TObjAgendamentoGeren::TGeradorPlaylist gerador;
    return gerador;
}
std::mutex& TravaGerador() {
    static std::mutex trava;
    return trava;
}

// A schedule with an empty day list and an empty compilation list under the same code; ObterTodos
// fills these later, and Obter returns one as is for a missing row.
std::unique_ptr<TObjAgendMusica> Novo(int codigo, const QString& nome, bool padrao, bool status) {
    return std::make_unique<TObjAgendMusica>(
        codigo, nome, padrao, status, std::make_unique<TListaAgendMusicaDia>(),
        std::make_unique<TObjAgendMusicaColetanea>(codigo, std::vector<int>()));
}
} // namespace

std::unique_ptr<TObjAgendMusica> TObjAgendamentoGeren::Obter(int codAgendamento, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select cd_agendamento, nm_agendamento, id_padrao, id_status, dt_alteracao"));
    q.Add(QStringLiteral("from tb_agendamento_musica where cd_player = :cd_player and cd_agendamento = "
                         ":cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->IsEmpty())
        return Novo(0, QString(), false, false);
    // Days and compilations come from their own managers, each running its own queries per
    // schedule; ObterTodos avoids that per-schedule cost.
    const TBDLinha l = tabela->Linha(0);
    return std::make_unique<TObjAgendMusica>(
        codAgendamento, l["nm_agendamento"].AsString(), l["id_padrao"].AsBoolean(),
        l["id_status"].AsBoolean(), TObjAgendamentoDiaGeren::Obter(codAgendamento, gerenciadorBD),
        TObjAgendMusicaColetaneaGeren::Obter(codAgendamento, gerenciadorBD));
}

std::map<int, std::unique_ptr<TObjAgendMusica>> TObjAgendamentoGeren::ObterTodos(bool somenteAtivos,
                                                                                 TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // The same filter is appended to all three statements, so days and compilations are read only
    // for schedules that made it into the map.
    const QString filtro = somenteAtivos ? QStringLiteral(" and a.id_status = 1") : QString();
    std::map<int, std::unique_ptr<TObjAgendMusica>> todos;
    TFDQuery q(QStringLiteral("select a.cd_agendamento, a.nm_agendamento, a.id_padrao, a.id_status"));
    q.Add(QStringLiteral("from tb_agendamento_musica a where a.cd_player = :cd_player") + filtro);
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto agendamentos = gerenciadorBD.ObterMMTable(q);
    for (const TBDLinha& l : *agendamentos) {
        const int codigo = l[0].AsInteger();
        // The map is filled first; the two later passes only attach rows to schedules found here.
        todos[codigo] = Novo(codigo, l[1].AsString(), l[2].AsBoolean(), l[3].AsBoolean());
    }

    TFDQuery d(
        QStringLiteral("select d.cd_agendamento, d.cd_dia_semana, d.dt_horario_inicio, d.dt_horario_final"));
    d.Add(QStringLiteral("from tb_agendamento_musica_dia d join tb_agendamento_musica a on a.cd_player = "
                         "d.cd_player and a.cd_agendamento = d.cd_agendamento"));
    d.Add(QStringLiteral("where d.cd_player = :cd_player") + filtro);
    // Ordering by schedule and then weekday makes each schedule's day list come out in weekday
    // order.
    d.Add(QStringLiteral("order by d.cd_agendamento, d.cd_dia_semana"));
    d.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto dias = gerenciadorBD.ObterMMTable(d);
    for (const TBDLinha& l : *dias) {
        const auto it = todos.find(l[0].AsInteger());
        // A day row whose schedule is not in the map is skipped rather than creating a new entry.
        if (it == todos.end())
            continue;
        // When LerHorario yields no value the day is still kept, with a null QTime for that end.
        const auto inicio = TObjAgendMusicaExec::LerHorario(l[2]);
        const auto fim = TObjAgendMusicaExec::LerHorario(l[3]);
        it->second->ListaAgendamentoDia()->push_back(std::make_unique<TObjAgendMusicaDia>(
            it->first, l[1].AsInteger(), inicio.value_or(QTime()), fim.value_or(QTime())));
    }

    TFDQuery c(QStringLiteral("select c.cd_agendamento, c.cd_coletanea"));
    c.Add(
        QStringLiteral("from tb_agendamento_musica_coletanea c join tb_agendamento_musica a on a.cd_player = "
                       "c.cd_player and a.cd_agendamento = c.cd_agendamento"));
    c.Add(QStringLiteral("where c.cd_player = :cd_player") + filtro);
    c.Add(QStringLiteral("order by c.cd_agendamento, c.cd_coletanea"));
    c.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto coletaneas = gerenciadorBD.ObterMMTable(c);
    for (const TBDLinha& l : *coletaneas) {
        const auto it = todos.find(l[0].AsInteger());
        if (it != todos.end())
            it->second->AgendamentoColetanea()->ListaColetaneas().push_back(l[1].AsInteger());
    }
    return todos;
}

std::unique_ptr<TFDMemTable> TObjAgendamentoGeren::ObterDataSet(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select cd_agendamento, nm_agendamento from tb_agendamento_musica"));
    q.Add(QStringLiteral("where cd_player = :cd_player and id_status = 1 order by cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    return gerenciadorBD.ObterMMTable(q);
}

QJsonObject TObjAgendamentoGeren::GerarJSON(const TObjAgendMusica& objAgendamento) {
    const int codigoPlayer = CodigoPlayerSessao();
    const int codigo = objAgendamento.codAgendamento;
    QJsonObject o{{QStringLiteral("cdPlayer"), codigoPlayer},
                  {QStringLiteral("cdAgendamento"), codigo},
                  {QStringLiteral("nmAgendamento"), objAgendamento.nmAgendamento},
                  {QStringLiteral("idPadrao"), objAgendamento.idPadrao},
                  {QStringLiteral("idStatus"), objAgendamento.idStatus}};
    // The compilations key is sent only for a non-empty list, while the days key is sent whenever
    // the list exists, as an empty array if it holds no days.
    if (const TObjAgendMusicaColetanea* c = objAgendamento.AgendamentoColetanea();
        c && !c->ListaColetaneas().empty()) {
        QJsonArray coletaneas;
        for (int coletanea : c->ListaColetaneas())
            coletaneas.append(QJsonObject{{QStringLiteral("cdPlayer"), codigoPlayer},
                                          {QStringLiteral("cdAgendamento"), codigo},
                                          {QStringLiteral("cdColetanea"), coletanea}});
        o.insert(QStringLiteral("msPlayerAgendamentoColetaneas"), coletaneas);
    }
    if (const TListaAgendMusicaDia* dias = objAgendamento.ListaAgendamentoDia()) {
        QJsonArray lista;
        for (const auto& dia : *dias)
            lista.append(
                QJsonObject{{QStringLiteral("cdPlayer"), codigoPlayer},
                            {QStringLiteral("cdAgendamento"), codigo},
                            {QStringLiteral("cdDiaSemana"), dia->CodigoDiaSemana()},
                            {QStringLiteral("hrInicio"), TJsonUtil::JSONTimeToStr(dia->DataHorarioInicio())},
                            {QStringLiteral("hrFinal"), TJsonUtil::JSONTimeToStr(dia->DataHorarioFinal())}});
        o.insert(QStringLiteral("msPlayerAgendamentoDias"), lista);
    }
    return o;
}

void TObjAgendamentoGeren::Inicializar(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // The delete and the insert share one transaction, so the default row is replaced rather than
    // duplicated; its day list is written inside the same transaction.
    TBDTransacao transacao(gerenciadorBD);
    TFDQuery apagar(QStringLiteral("delete from tb_agendamento_musica"));
    apagar.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    apagar.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), constCodigoPadrao);
    gerenciadorBD.ExecutarSql(apagar);
    TFDQuery q(QStringLiteral("insert into tb_agendamento_musica (cd_player, cd_agendamento, nm_agendamento, "
                              "dt_alteracao, id_padrao, id_status)"));
    // Here the date comes from the database's date('now'), while Inserir and Modificar pass
    // TRelogio::Agora() as a parameter.
    q.Add(QStringLiteral("values (:cd_player, :cd_agendamento, :nm_agendamento, date('now'), 1, 1)"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), constCodigoPadrao)
        .Param(QStringLiteral("nm_agendamento"), constNomePadrao);
    gerenciadorBD.ExecutarSql(q);
    TListaAgendMusicaDia dias;
    // A single dsTodos entry stands for every weekday in one row.
    dias.push_back(
        std::make_unique<TObjAgendMusicaDia>(constCodigoPadrao, dsTodos, QTime(0, 0), QTime(23, 59)));
    TObjAgendamentoDiaGeren::Gravar(constCodigoPadrao, &dias, gerenciadorBD);
    transacao.Commit();
}

void TObjAgendamentoGeren::ValidarNome(const QString& nome, int codigoIgnorado, TBDConexao& gerenciadorBD) {
    // Both sides are upper-cased, so "Manhã" and "MANHÃ" clash; only the active schedules returned
    // by ObterDataSet are compared.
    const QString procurado = nome.toUpper();
    const auto ativos = ObterDataSet(gerenciadorBD);
    // codigoIgnorado lets a schedule keep its own name when it is edited; Inserir passes 0.
    for (const TBDLinha& l : *ativos)
        if (l[0].AsInteger() != codigoIgnorado && l[1].AsString().toUpper() == procurado)
            throw EAgendamentoException(QStringLiteral("Nome de Agendamento já existe"));
}

int TObjAgendamentoGeren::Inserir(TObjAgendMusica& agendamentoInserir, bool forcarGerarPlaylist,
                                  TBDConexao& gerenciadorBD) {
    if (agendamentoInserir.nmAgendamento.trimmed().isEmpty())
        throw EAgendamentoException(QStringLiteral("Nome do Agendamento é obrigatório"));
    // All checks run before any write; the default flag is set only by Inicializar, so a new
    // schedule must not claim it.
    if (agendamentoInserir.idPadrao)
        throw EAgendamentoException(QStringLiteral("Só é permitido um único agendamento padrão"));
    if (!agendamentoInserir.idStatus)
        throw EAgendamentoException(QStringLiteral("Agendamento inativo não pode ser incluído"));
    ValidarNome(agendamentoInserir.nmAgendamento, 0, gerenciadorBD);

    const int codigoPlayer = CodigoPlayer();
    // Worked case: active codes 1 and 4 give 5; inactive rows do not count toward the maximum.
    TFDQuery maximo(QStringLiteral("select max(cd_agendamento) from tb_agendamento_musica"));
    maximo.Add(QStringLiteral("where cd_player = :cd_player and id_status = 1"));
    maximo.Param(QStringLiteral("cd_player"), codigoPlayer);
    const int codigo = gerenciadorBD.ObterValor(maximo).AsInteger() + 1;

    // The transaction starts only after validation and numbering, so a rule failure writes
    // nothing.
    TBDTransacao transacao(gerenciadorBD);
    TFDQuery q(QStringLiteral("insert into tb_agendamento_musica (cd_player, cd_agendamento, nm_agendamento, "
                              "dt_alteracao, id_padrao, id_status)"));
    q.Add(QStringLiteral("values (:cd_player, :cd_agendamento, :nm_agendamento, :dt_alteracao, 0, 1)"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codigo)
        .Param(QStringLiteral("nm_agendamento"), agendamentoInserir.nmAgendamento)
        .Param(QStringLiteral("dt_alteracao"), TRelogio::Agora());
    gerenciadorBD.ExecutarSql(q);
    // The new code is pushed into the object, its compilation holder and each day before the child
    // managers write them, so the child rows carry the same key as the parent.
    agendamentoInserir.codAgendamento = codigo;
    if (TObjAgendMusicaColetanea* c = agendamentoInserir.AgendamentoColetanea())
        c->DefinirCodigoAgendamento(codigo);
    if (TListaAgendMusicaDia* dias = agendamentoInserir.ListaAgendamentoDia())
        for (const auto& dia : *dias)
            dia->DefinirCodigoAgendamento(codigo);
    TObjAgendMusicaColetaneaGeren::Gravar(codigo, agendamentoInserir.AgendamentoColetanea(), gerenciadorBD);
    TObjAgendamentoDiaGeren::Gravar(codigo, agendamentoInserir.ListaAgendamentoDia(), gerenciadorBD);
    // Regeneration runs before Commit, inside the same transaction as the writes.
    if (forcarGerarPlaylist)
        GerarPlaylist(gerenciadorBD);
    transacao.Commit();
    return codigo;
}

bool TObjAgendamentoGeren::Modificar(TObjAgendMusica& agendamentoModificar, bool forcarGerarPlaylist,
                                     TBDConexao& gerenciadorBD) {
    if (agendamentoModificar.nmAgendamento.trimmed().isEmpty())
        throw EAgendamentoException(QStringLiteral("Nome do Agendamento é obrigatório"));
    if (!agendamentoModificar.idStatus)
        throw EAgendamentoException(QStringLiteral("Agendamento inativo não pode ser alterado"));
    const int codigo = agendamentoModificar.codAgendamento;
    ValidarNome(agendamentoModificar.nmAgendamento, codigo, gerenciadorBD);
    const int codigoPlayer = CodigoPlayer();
    // The stored default flag is read back so it cannot be changed; a missing row gives a null
    // value and raises before anything is written.
    TFDQuery padrao(QStringLiteral("select id_padrao from tb_agendamento_musica"));
    padrao.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    padrao.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("cd_agendamento"), codigo);
    const TBDValor guardado = gerenciadorBD.ObterValor(padrao);
    if (guardado.IsNull())
        throw EAgendamentoException(QStringLiteral("Agendamento não encontrado: ") + QString::number(codigo));
    if (guardado.AsBoolean() != agendamentoModificar.idPadrao)
        throw EAgendamentoException(QStringLiteral("Não é permitido alterar o valor Padrão"));

    TBDTransacao transacao(gerenciadorBD);
    // Only the name and dt_alteracao are updated here; id_padrao and id_status keep their stored
    // values.
    TFDQuery q(
        QStringLiteral("update tb_agendamento_musica set nm_agendamento = :nm_agendamento, dt_alteracao = "
                       ":dt_alteracao"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codigo)
        .Param(QStringLiteral("nm_agendamento"), agendamentoModificar.nmAgendamento)
        .Param(QStringLiteral("dt_alteracao"), TRelogio::Agora());
    gerenciadorBD.ExecutarSql(q);
    // Only the compilation writer's result decides the return value and whether the playlist is
    // regenerated, so a change to the days alone returns false.
    const bool mudou = TObjAgendMusicaColetaneaGeren::Gravar(
        codigo, agendamentoModificar.AgendamentoColetanea(), gerenciadorBD);
    TObjAgendamentoDiaGeren::Gravar(codigo, agendamentoModificar.ListaAgendamentoDia(), gerenciadorBD);
    if (mudou && forcarGerarPlaylist)
        GerarPlaylist(gerenciadorBD);
    transacao.Commit();
    return mudou;
}

void TObjAgendamentoGeren::Apagar(int codigoAgendamento, bool forcarGerarPlaylist,
                                  TBDConexao& gerenciadorBD) {
    // Opens no transaction of its own; the delete and any regeneration run directly on the
    // connection given.
    TFDQuery q(QStringLiteral("delete from tb_agendamento_musica"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_agendamento"), codigoAgendamento);
    gerenciadorBD.ExecutarSql(q);
    if (forcarGerarPlaylist)
        GerarPlaylist(gerenciadorBD);
}

void TObjAgendamentoGeren::GerarPlaylist(TBDConexao& gerenciadorBD) {
    // The callback is copied under the lock and called after the lock is released. A long
    // regeneration then does not block DefinirGeradorPlaylist, and a callback that installs
    // another one does not deadlock.
    TGeradorPlaylist gerador;
    {
        QMutexLocker l(&TravaGerador());
        gerador = Gerador();
    }
    // With no callback installed, the missed regeneration is only logged as an error, and the
    // calling edit still completes.
    if (gerador)
        gerador(gerenciadorBD);
    else
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TObjAgendamentoGeren => sem controlador para regerar a playlist"));
}

TObjAgendamentoGeren::TGeradorPlaylist
TObjAgendamentoGeren::DefinirGeradorPlaylist(TGeradorPlaylist gerador) {
    QMutexLocker l(&TravaGerador());
    // Swapping leaves the previous callback in the parameter, which is returned so a caller can
    // restore it; passing an empty function uninstalls the current one.
    std::swap(Gerador(), gerador);
    return gerador;
}
