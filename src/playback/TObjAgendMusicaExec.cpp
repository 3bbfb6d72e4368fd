/*
 * Loads one music schedule of the session's player and tells whether the clock's present moment
 * falls in today's window. Carregar reads the name and flags from tb_agendamento_musica. It then
 * turns each row of tb_agendamento_musica_dia into one window per weekday, or seven for day 8,
 * parsing the times with LerHorario. ValidarHorario only reads that list, so it returns false
 * until Carregar has added a window for today.
 */
#include "TObjAgendMusicaExec.h"

#include <cmath>

#include <QRegularExpression>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjMusica.h"
#include "TRelogio.h"
#include "TObjSessao.h"

std::optional<QTime> TObjAgendMusicaExec::LerHorario(const TBDValor& valor) {
    if (valor.IsInteiro() || valor.IsReal()) {
        // Days since the zero date: only the fraction is a time of day.
        const double dias = valor.AsFloat();
        if (!std::isfinite(dias))
            return std::nullopt;
        // Whole days are dropped: 45292.75 keeps 0.75, which is 64800000 ms, that is 18:00.
        const double fracao = dias - std::floor(dias);
        // A fraction just below 1 can round to 86400000, which no QTime accepts, so it is held at
        // 23:59:59.999.
        const qint64 ms = std::min<qint64>(qint64(std::llround(fracao * 86400000.0)), 86399999);
        return QTime::fromMSecsSinceStartOfDay(int(ms));
    }
    if (!valor.IsTexto())
        return std::nullopt;
    // Date and time are both optional. A date must be followed by a space, a T or the end, and
    // only its shape is checked; it is never read.
    static const QRegularExpression forma(QStringLiteral(
        R"(^(?:\d{4}-\d{2}-\d{2}(?:[ T]|$))?(?:(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,3}))?)?)?$)"));
    const QString texto = valor.AsString().trimmed();
    const QRegularExpressionMatch m = forma.match(texto);
    // The empty text matches the pattern, since every part is optional, so it is turned away here.
    if (texto.isEmpty() || !m.hasMatch())
        return std::nullopt;
    if (!m.hasCaptured(1))
        return QTime(0, 0); // a date alone: midnight
    const QString fracao = m.captured(4);
    // The fraction is padded to milliseconds: ".5" gives 500 and ".12" gives 120. Absent seconds
    // read as 0.
    const int ms = fracao.isEmpty() ? 0 : (fracao + QStringLiteral("00")).left(3).toInt();
    const QTime hora(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), ms);
    // Values the pattern lets through but no clock has, such as 24:00 or 7:75, give no time.
    if (!hora.isValid())
        return std::nullopt;
    return hora;
}

void TObjAgendMusicaExec::Carregar(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayerSessao();
    TFDQuery agend(QStringLiteral("select nm_agendamento, id_padrao, id_status from tb_agendamento_musica"));
    agend.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    agend.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), iCodigoAgendamento);
    const auto linhaAgend = gerenciadorBD.ObterMMTable(agend);
    if (!linhaAgend->IsEmpty()) {
        nomeAgendamento = linhaAgend->Valor(0, "nm_agendamento").AsString();
        agendamentoPadrao = linhaAgend->Valor(0, "id_padrao").AsBoolean();
        agendamentoStatus = linhaAgend->Valor(0, "id_status").AsBoolean();
    }

    // Cleared so that a second Carregar replaces the windows instead of adding to them.
    listaDiaSemana.clear();
    TFDQuery dias(
        QStringLiteral("select cd_agendamento, cd_dia_semana, dt_horario_inicio, dt_horario_final"));
    dias.Add(QStringLiteral("from tb_agendamento_musica_dia"));
    dias.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    dias.Add(QStringLiteral("order by cd_agendamento, cd_dia_semana"));
    dias.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), iCodigoAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(dias);
    for (const TBDLinha& linha : *tabela) {
        const int dia = linha["cd_dia_semana"].AsInteger();
        // Rows come ordered by day, so day 8 passes only when no window was added before it. A day
        // 8 after rows that were all skipped is accepted.
        if (dia == dsTodos && !listaDiaSemana.empty())
            throw Exception(
                QStringLiteral("TObjAgendamentoExec.Carregar => Dia da Semana Todos está inválido"));
        const auto inicio = LerHorario(linha["dt_horario_inicio"]);
        const auto fim = LerHorario(linha["dt_horario_final"]);
        if (dia < dsSegunda || dia > dsTodos || !inicio || !fim) {
            oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("TObjAgendMusicaExec.Carregar => Dia ignorado"),
                            {QString::number(iCodigoAgendamento), linha["cd_dia_semana"].AsString(),
                             linha["dt_horario_inicio"].AsString(), linha["dt_horario_final"].AsString()});
            continue;
        }
        if (dia == dsTodos) {
            for (int d = dsSegunda; d <= dsDomingo; ++d)
                listaDiaSemana.push_back(std::make_unique<TObjTocarDiaSemana>(d, *inicio, *fim));
        } else {
            listaDiaSemana.push_back(std::make_unique<TObjTocarDiaSemana>(dia, *inicio, *fim));
        }
    }
}

bool TObjAgendMusicaExec::ValidarHorario() const {
    const QDateTime agora = TRelogio::Agora();
    const int hoje = agora.date().dayOfWeek();
    // Stored times have whole seconds: the whole second of the final time is still inside.
    const QTime t = QTime::fromMSecsSinceStartOfDay(agora.time().msecsSinceStartOfDay() / 1000 * 1000);
    for (const auto& janela : listaDiaSemana) {
        if (janela->CodigoDiaSemana() != hoje)
            continue;
        // The comparison does not wrap at midnight: a window from 22:00 to 02:00 covers no time of
        // day.
        return janela->HorarioInicio() <= t && t <= janela->HorarioFinal();
    }
    return false;
}
