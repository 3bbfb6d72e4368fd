/*
 * Reads and rewrites the weekday windows of one music schedule for the session's player in
 * tb_agendamento_musica_dia. Obter turns each row into a TObjAgendMusicaDia, checks its day code
 * and parses both times with TObjAgendMusicaExec::LerHorario. Gravar deletes every stored row of
 * the schedule and inserts one row per list entry, so the list becomes the whole stored set for
 * that schedule.
 */
#include "TObjAgendamentoDiaGeren.h"

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAgendMusicaExec.h"
#include "TObjMusica.h"
#include "TObjSessao.h"

std::unique_ptr<TListaAgendMusicaDia> TObjAgendamentoDiaGeren::Obter(int codAgendamento,
                                                                     TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "select cd_agendamento, cd_dia_semana, dt_horario_inicio, dt_horario_final, dt_alteracao"));
    q.Add(QStringLiteral("from tb_agendamento_musica_dia"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    // Rows come back ascending by day code, so readers that keep only the first window per weekday
    // get a stable choice.
    q.Add(QStringLiteral("order by cd_player, cd_agendamento, cd_dia_semana"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayerSessao())
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    auto lista = std::make_unique<TListaAgendMusicaDia>();
    for (const TBDLinha& linha : *tabela) {
        const int dia = linha["cd_dia_semana"].AsInteger();
        // Codes run from dsSegunda to dsTodos. One row outside that range aborts the whole read,
        // and the partial list is discarded with the exception.
        if (dia < dsSegunda || dia > dsTodos)
            throw Exception(
                QStringLiteral("TObjAgendamentoDiaGeren.Obter => Dia da semana fora do range => ") +
                QString::number(codAgendamento) + QStringLiteral(" => ") + linha["cd_dia_semana"].AsString());
        const auto inicio = TObjAgendMusicaExec::LerHorario(linha["dt_horario_inicio"]);
        const auto fim = TObjAgendMusicaExec::LerHorario(linha["dt_horario_final"]);
        // An unreadable time is only logged. The row is still kept with an invalid QTime for the
        // bad end, so the schedule and its other days still load.
        if (!inicio || !fim)
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjAgendamentoDiaGeren.Obter => Horário inválido"),
                            {QString::number(codAgendamento), QString::number(dia),
                             linha["dt_horario_inicio"].AsString(), linha["dt_horario_final"].AsString()});
        // Each entry carries the schedule code passed in, not the one read from the row. The two
        // are equal because of the where clause.
        lista->push_back(std::make_unique<TObjAgendMusicaDia>(codAgendamento, dia, inicio.value_or(QTime()),
                                                              fim.value_or(QTime())));
    }
    return lista;
}

void TObjAgendamentoDiaGeren::Gravar(int codAgendamento, const TListaAgendMusicaDia* lista,
                                     TBDConexao& gerenciadorBD) {
    // A null list raises before the delete, so the stored rows are left as they were.
    if (!lista)
        throw Exception(
            QStringLiteral("TObjAgendamentoDiaGeren.Gravar => listaAgendamento precisa estar instanciada"));
    const int codigoPlayer = CodigoPlayerSessao();
    // The delete runs first on the same connection, so an empty list leaves the schedule with no
    // stored days at all.
    TFDQuery apagar(QStringLiteral("delete from tb_agendamento_musica_dia"));
    apagar.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    apagar.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    gerenciadorBD.ExecutarSql(apagar);
    for (const auto& dia : *lista) {
        TFDQuery q(QStringLiteral(
            "insert into tb_agendamento_musica_dia (cd_player, cd_agendamento, cd_dia_semana,"));
        q.Add(QStringLiteral("  dt_horario_inicio, dt_horario_final, dt_alteracao)"));
        q.Add(QStringLiteral(
            "values (:cd_player, :cd_agendamento, :cd_dia_semana, :dt_horario_inicio, :dt_horario_final,"));
        // dt_alteracao comes from the database's current date, with no time of day. It is not
        // taken from any value in the list.
        q.Add(QStringLiteral("  date('now'))"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_agendamento"), codAgendamento)
            .Param(QStringLiteral("cd_dia_semana"), dia->CodigoDiaSemana())
            .Param(QStringLiteral("dt_horario_inicio"), dia->DataHorarioInicio())
            .Param(QStringLiteral("dt_horario_final"), dia->DataHorarioFinal());
        gerenciadorBD.ExecutarSql(q);
    }
}
