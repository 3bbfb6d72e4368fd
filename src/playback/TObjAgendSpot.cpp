/*
 * Keeps one spot schedule of the session's player in step with tb_agendamento_spot and its date
 * ranges in tb_agendamento_spot_dia, and decides when its next spot is due. ObterBanco loads the
 * row, the ranges and the spot codes, and restarts the counters when they are unset or unreadable.
 * SpotDisponivel checks the date ranges, then either the next-spot instant (minute frequency) or
 * the songs counted (music frequency), then the weekday; SpotTocado moves the instant on or zeroes
 * the count. Next-spot instants are stored as local text with their UTC offset, and base-hour
 * grids are followed across changes of time through ProximaMudanca. Writes of the next instant
 * only replace the value last read, so a reset made by another connection is taken up instead of
 * overwritten.
 */
#include "TObjAgendSpot.h"

#include <algorithm>
#include <cmath>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TRelogio.h"

namespace {
// Every query in this file is filtered by this player code.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjAgendSpot"));
}

constexpr qint64 msDia = 86400000;

// Offset from UTC, in ms, of local time at an instant.
qint64 DeslocamentoMs(qint64 instanteMs) {
    // offsetFromUtc is in seconds: an instant one hour ahead of UTC gives 3600, returned as
    // 3600000 ms.
    return qint64(QDateTime::fromMSecsSinceEpoch(instanteMs).offsetFromUtc()) * 1000;
}

// What a local clock reads, as ms of a calendar without changes of time.
qint64 LeituraRelogio(const QDate& data, const QTime& hora) {
    // Reading the date and time as UTC numbers clock readings without gaps or repeats. An instant
    // plus its DeslocamentoMs lands on the same scale.
    return QDateTime(data, hora, Qt::UTC).toMSecsSinceEpoch();
}

// The first instant in (de, ate] at which the offset differs from the one at de; -1 when there
// is none. Looked for a day at a time (two changes of time are never less than a day apart), and
// no further than a year: an interval that long keeps the offset of its start.
qint64 ProximaMudanca(qint64 de, qint64 ate) {
    const qint64 deslocamento = DeslocamentoMs(de);
    // The search stops a year and a day past de.
    ate = std::min(ate, de + 366 * msDia);
    for (qint64 lo = de; lo < ate;) {
        qint64 hi = std::min(ate, lo + msDia);
        // Only the end of each day step is compared. When it differs, lo still has the old offset
        // and hi the new one, and halving keeps that so until they are 1 ms apart.
        if (DeslocamentoMs(hi) != deslocamento) {
            while (hi - lo > 1) {
                const qint64 meio = lo + (hi - lo) / 2;
                if (DeslocamentoMs(meio) != deslocamento)
                    hi = meio;
                else
                    lo = meio;
            }
            // hi is then the first millisecond with the new offset.
            return hi;
        }
        lo = hi;
    }
    return -1;
}

// The first instant at which the local clock reads `leitura`, or, for a reading the clock jumps
// over, the moment it jumps.
QDateTime PrimeiroInstanteDaLeitura(qint64 leitura) {
    // Every instant that reads `leitura` lies within a day of it.
    const qint64 de = leitura - msDia;
    const qint64 antes = DeslocamentoMs(de);
    const qint64 mudanca = ProximaMudanca(de, leitura + msDia);
    // primeiro assumes that the offset of a day earlier still holds at the reading, which is true
    // when no change comes before it.
    const qint64 primeiro = leitura - antes;
    if (mudanca < 0 || primeiro < mudanca)
        return QDateTime::fromMSecsSinceEpoch(primeiro);
    // Past a change the new offset applies. Clock set forward at 01:00 UTC from offset 0 to +1h:
    // reading 01:30 gives primeiro 01:30 UTC, after the change, and 01:30 minus 1h is 00:30 UTC,
    // before it, so the change instant (shown as 02:00) is returned. Clock set back at 01:00 UTC
    // from +1h to 0: reading 01:30 gives primeiro 00:30 UTC, before the change, so the first
    // showing is kept.
    return QDateTime::fromMSecsSinceEpoch(std::max(mudanca, leitura - DeslocamentoMs(mudanca)));
}

// Stored next-spot times: local time with milliseconds and its offset from UTC, so that a time the
// clock shows twice comes back as the instant it was ("2026-10-25 01:30:00.000+01:00" is the first
// 01:30 of that night, "...+00:00" the second). Texts without an offset, as older versions wrote
// them, are local time; one the clock shows twice is read as its first showing.
TBDValor TextoInstante(const QDateTime& instante) {
    // An invalid instant is stored as a null value.
    if (!instante.isValid())
        return {};
    const int deslocamento = instante.offsetFromUtc();
    const int minutos = std::abs(deslocamento) / 60;
    // The offset is written as sign, hours and minutes: -10800 s is 180 minutes, so "-03:00".
    return instante.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
           (deslocamento < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutos / 60, 2, 10, QLatin1Char('0'))
               .arg(minutos % 60, 2, 10, QLatin1Char('0'));
}

QDateTime LerInstante(const TBDValor& valor) {
    const QString texto = valor.AsString().trimmed();
    qsizetype fimLocal = texto.size();
    int deslocamento = 0;
    bool comDeslocamento = false;
    // A trailing Z means UTC. A ±hh:mm suffix is only looked for in texts longer than the 19
    // characters of "yyyy-MM-dd hh:mm:ss".
    if (texto.endsWith(QLatin1Char('Z'))) {
        fimLocal -= 1;
        comDeslocamento = true;
    } else if (texto.size() > 19 && texto.at(texto.size() - 3) == QLatin1Char(':') &&
               (texto.at(texto.size() - 6) == QLatin1Char('+') ||
                texto.at(texto.size() - 6) == QLatin1Char('-'))) {
        bool okH = false, okM = false;
        const int horas = texto.mid(texto.size() - 5, 2).toInt(&okH);
        const int minutos = texto.mid(texto.size() - 2, 2).toInt(&okM);
        // A suffix shaped like an offset but with bad digits or ranges makes the whole text
        // unreadable rather than local.
        if (!okH || !okM || horas > 23 || minutos > 59)
            return {};
        // "+05:30" gives (5 × 60 + 30) × 60 = 19800 s; a minus sign makes it negative.
        deslocamento =
            (horas * 60 + minutos) * 60 * (texto.at(texto.size() - 6) == QLatin1Char('-') ? -1 : 1);
        fimLocal -= 6;
        comDeslocamento = true;
    }
    // Date and time apart: a local time the clock skips is no valid local date-time.
    const QDate data = QDate::fromString(texto.left(10), QStringLiteral("yyyy-MM-dd"));
    QTime hora(0, 0);
    // Position 10 holds the separator and the time starts at 11; a date alone stays at midnight.
    if (fimLocal > 10) {
        const QString h = texto.mid(11, fimLocal - 11);
        // Forms are tried from the longest: with milliseconds, with seconds, then hours and
        // minutes only.
        hora = QTime::fromString(h, QStringLiteral("hh:mm:ss.zzz"));
        if (!hora.isValid())
            hora = QTime::fromString(h, QStringLiteral("hh:mm:ss"));
        if (!hora.isValid())
            hora = QTime::fromString(h, QStringLiteral("hh:mm"));
    }
    if (!data.isValid() || !hora.isValid())
        return {};
    const qint64 leitura = LeituraRelogio(data, hora);
    if (comDeslocamento)
        return QDateTime::fromMSecsSinceEpoch(leitura - qint64(deslocamento) * 1000);
    // Without an offset the reading may be skipped or shown twice, and the first instant that
    // shows it is taken.
    return PrimeiroInstanteDaLeitura(leitura);
}

// A time of day as stored: text in the schema's forms, or a day fraction. Null or empty: none.
QTime LerHora(const TBDValor& valor, bool& ok) {
    // ok stays true for null and blank text, which give an invalid time meaning no base hour. Only
    // an unreadable value clears it.
    ok = true;
    if (valor.IsNull())
        return {};
    if (valor.IsInteiro() || valor.IsReal()) {
        const double v = valor.AsFloat();
        if (!std::isfinite(v)) {
            ok = false;
            return {};
        }
        const double fracao = v - std::floor(v);
        // As days, only the fraction counts: 0.5 gives 12:00. A fraction that rounds up to a whole
        // day wraps to 00:00 through the modulo.
        return QTime::fromMSecsSinceStartOfDay(int(std::llround(fracao * double(msDia)) % msDia));
    }
    if (valor.IsTexto() && valor.AsString().trimmed().isEmpty())
        return {};
    // Any other value goes through TBDValor::AsTime, and a result that is no valid time marks the
    // value unreadable.
    const QTime hora = valor.AsTime();
    ok = hora.isValid();
    return hora;
}

// Type and frequency codes are cast from the database without checks, so any other number is
// caught here, through Invalido.
bool TipoConhecido(asTipoAgendamentoSpot tipo) {
    return tipo == asTipoAgendamentoSpot::asTodosDias || tipo == asTipoAgendamentoSpot::asIntervaloDias;
}
bool FrequenciaConhecida(fsFrequenciaSpot frequencia) {
    return frequencia == fsFrequenciaSpot::fsIntervalMinuto ||
           frequencia == fsFrequenciaSpot::fsIntervaloMusica;
}
} // namespace

// Inserts or updates the range by player, schedule and interval code, choosing by a row count
// first. dt_criacao takes TRelogio's present moment on every write.
void TObjAgendSpotDia::AtualizarBanco(int codAgendamento, TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    TFDQuery existe(QStringLiteral("select count(*) from tb_agendamento_spot_dia"));
    existe.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento and "
                              "cd_intervalo = :cd_intervalo"));
    existe.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento)
        .Param(QStringLiteral("cd_intervalo"), CodIntervalo);
    TFDQuery q;
    if (gerenciadorBD.ObterValor(existe).AsInteger() > 0) {
        q.Add(QStringLiteral("update tb_agendamento_spot_dia set dt_inicio = :dt_inicio, dt_final = "
                             ":dt_final, dt_criacao = :dt_criacao"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento and "
                             "cd_intervalo = :cd_intervalo"));
    } else {
        q.Add(QStringLiteral("insert into tb_agendamento_spot_dia (cd_player, cd_agendamento, cd_intervalo, "
                             "dt_inicio, dt_final, dt_criacao)"));
        q.Add(QStringLiteral(
            "values (:cd_player, :cd_agendamento, :cd_intervalo, :dt_inicio, :dt_final, :dt_criacao)"));
    }
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento)
        .Param(QStringLiteral("cd_intervalo"), CodIntervalo)
        .Param(QStringLiteral("dt_inicio"), DataInicio)
        .Param(QStringLiteral("dt_final"), DataFinal)
        .Param(QStringLiteral("dt_criacao"), TRelogio::Agora());
    gerenciadorBD.ExecutarSql(q);
}

TObjAgendSpot::TObjAgendSpot(int codigo, int pVlIntervalo, int pQtSpotsVinculados, QString pNmAgendamento,
                             QString pDesAgendamento, QDateTime pDtCriacao, QDateTime pDtAlteracao,
                             bool pIdStatus, bool pIdAplicarHoraBase, QTime pDtHoraBase, bool pIdSegunda,
                             bool pIdTerca, bool pIdQuarta, bool pIdQuinta, bool pIdSexta, bool pIdSabado,
                             bool pIdDomingo, int pVlOrdenacao, asTipoAgendamentoSpot pEnTipoAgendamento,
                             fsFrequenciaSpot pEnFrequenciaSpot)
    : codAgendamento(codigo), vlIntervalo(pVlIntervalo), qtSpotsVinculados(pQtSpotsVinculados),
      vlOrdenacao(pVlOrdenacao), nmAgendamento(std::move(pNmAgendamento)),
      desAgendamento(std::move(pDesAgendamento)), dtCriacao(std::move(pDtCriacao)),
      dtAlteracao(std::move(pDtAlteracao)), dtHoraBase(pDtHoraBase), idStatus(pIdStatus),
      idAplicarHoraBase(pIdAplicarHoraBase), idSegunda(pIdSegunda), idTerca(pIdTerca), idQuarta(pIdQuarta),
      idQuinta(pIdQuinta), idSexta(pIdSexta), idSabado(pIdSabado), idDomingo(pIdDomingo),
      enTipoAgendamento(pEnTipoAgendamento), enFrequenciaSpot(pEnFrequenciaSpot) {}

// Checks run in this order and the first failure's message is returned. An empty string means the
// schedule can run.
QString TObjAgendSpot::Invalido() const {
    if (!TipoConhecido(enTipoAgendamento))
        return QStringLiteral("Tipo de Agendamento inválido");
    if (!FrequenciaConhecida(enFrequenciaSpot))
        return QStringLiteral("Tipo de frequencia não implementado");
    if (vlIntervalo < 1)
        return QStringLiteral("Intervalo inválido");
    return {};
}

// Grid points lie every intervaloMinutos from horaBase on agora's date, both before and after it,
// on LeituraRelogio's scale. An invalid horaBase stands for midnight.
QDateTime TObjAgendSpot::ProximoHorarioGrade(const QDateTime& agora, const QTime& horaBase,
                                             int intervaloMinutos, bool depoisDeAgora) {
    if (intervaloMinutos < 1)
        throw Exception(QStringLiteral("Intervalo inválido"));
    const qint64 passo = qint64(intervaloMinutos) * 60000;
    const qint64 base = LeituraRelogio(agora.date(), horaBase.isValid() ? horaBase : QTime(0, 0));
    // The grid point at or after a clock reading (after it when estrito).
    auto ponto = [&](qint64 leitura, bool estrito) {
        // Floor division: base 08:00, step 15 minutes, reading 09:07 gives k 4 and point 09:00,
        // moved up to 09:15. Reading 07:50 gives k 0, and 08:00 lies past it, so k becomes -1,
        // giving 07:45, moved up to 08:00.
        qint64 k = (leitura - base) / passo;
        if (base + k * passo > leitura)
            --k; // division rounds towards zero
        qint64 p = base + k * passo;
        if (p < leitura || (estrito && p == leitura))
            p += passo;
        return p;
    };

    // Follow the clock from now: between changes of time it runs with real time; a point is met
    // when the clock reaches it or jumps over it, and after the clock is set back the repeated
    // readings meet their points again.
    qint64 instante = agora.toMSecsSinceEpoch();
    qint64 deslocamento = DeslocamentoMs(instante);
    // leitura is what the clock shows now, on LeituraRelogio's scale.
    qint64 leitura = instante + deslocamento;
    // Before the base hour the point now itself counts; from the base hour on, only later ones.
    bool estrito = depoisDeAgora || base <= leitura;
    for (int mudancas = 0;; ++mudancas) {
        const qint64 proximo = ponto(leitura, estrito);
        // quando assumes the offset holds until the point, and ProximaMudanca checks that.
        const qint64 quando = instante + (proximo - leitura);
        // After four changes the offset is taken as fixed, which ends the loop.
        const qint64 mudanca = mudancas < 4 ? ProximaMudanca(instante, quando) : -1;
        if (mudanca < 0)
            return QDateTime::fromMSecsSinceEpoch(quando);
        const qint64 novoDeslocamento = DeslocamentoMs(mudanca);
        // A forward change makes the clock leap from mudanca + deslocamento to mudanca +
        // novoDeslocamento. With a 15-minute grid and a leap from 02:00 to 03:00, point 02:15
        // falls inside the leap, so the change instant is returned.
        if (novoDeslocamento > deslocamento && proximo <= mudanca + novoDeslocamento)
            return QDateTime::fromMSecsSinceEpoch(mudanca); // jumped over (or onto) the point
        // Otherwise the search restarts at the change. After a setback the repeated readings meet
        // their points again, and after a leap the first point beyond it is looked for.
        instante = mudanca;
        deslocamento = novoDeslocamento;
        leitura = instante + deslocamento;
        estrito = false; // a point read at the change itself is after now
    }
}

bool TObjAgendSpot::ObterBanco(TBDConexao& gerenciadorBD) {
    // Both lists are emptied first, so a missing row leaves them empty and returns false while the
    // other fields keep their earlier values.
    ListaSpotDia.clear();
    ListaSpots.clear();
    const int codigoPlayer = CodigoPlayer();

    TFDQuery q(QStringLiteral(
        "select cd_agendamento, vl_intervalo, qt_spots, vl_ordenacao, nm_agendamento, dc_agendamento,"));
    q.Add(QStringLiteral("  dt_criacao, hr_base, id_status, id_aplicar_horabase, id_segunda, id_terca, "
                         "id_quarta, id_quinta,"));
    q.Add(QStringLiteral("  id_sexta, id_sabado, id_domingo, cd_tipo_agendamento, cd_frequencia, "
                         "dt_proximo_spot, qt_musicas_tocadas"));
    q.Add(QStringLiteral("from tb_agendamento_spot"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->IsEmpty())
        return false;
    const TBDLinha linha = tabela->Linha(0);
    vlIntervalo = linha["vl_intervalo"].AsInteger();
    qtSpotsVinculados = linha["qt_spots"].AsInteger();
    vlOrdenacao = linha["vl_ordenacao"].AsInteger();
    nmAgendamento = linha["nm_agendamento"].AsString();
    desAgendamento = linha["dc_agendamento"].AsString();
    dtCriacao = linha["dt_criacao"].AsDateTime();
    idStatus = linha["id_status"].AsBoolean();
    idAplicarHoraBase = linha["id_aplicar_horabase"].AsBoolean();
    idSegunda = linha["id_segunda"].AsBoolean();
    idTerca = linha["id_terca"].AsBoolean();
    idQuarta = linha["id_quarta"].AsBoolean();
    idQuinta = linha["id_quinta"].AsBoolean();
    idSexta = linha["id_sexta"].AsBoolean();
    idSabado = linha["id_sabado"].AsBoolean();
    idDomingo = linha["id_domingo"].AsBoolean();
    enTipoAgendamento = asTipoAgendamentoSpot(linha["cd_tipo_agendamento"].AsInteger());
    enFrequenciaSpot = fsFrequenciaSpot(linha["cd_frequencia"].AsInteger());

    bool horaLida = true;
    dtHoraBase = LerHora(linha["hr_base"], horaLida);
    if (!horaLida) {
        // Without a readable base hour the spots still come every interval, from now.
        oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("TObjAgendSpot.ObterBanco => Hora base inválida"),
                        {QString::number(codAgendamento), linha["hr_base"].AsString()});
        // Only this object drops the grid; this method writes no flag back to the row.
        idAplicarHoraBase = false;
    }

    const TBDValor& proximo = linha["dt_proximo_spot"];
    const TBDValor& musicas = linha["qt_musicas_tocadas"];
    dtProximoSpot = LerInstante(proximo);
    // The raw stored value is kept for GravarProximoSpot's comparison, which must match it as
    // stored.
    proximoGravado = proximo;
    qtMusicasTocadas = musicas.AsInteger();
    // A null song count means the counters were never set, so they are restarted.
    bool reiniciar = musicas.IsNull();
    if (enFrequenciaSpot == fsFrequenciaSpot::fsIntervalMinuto && !dtProximoSpot.isValid()) {
        // A null next instant is an unset state and is not logged; a present but unreadable one
        // is.
        if (!proximo.IsNull())
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjAgendSpot.ObterBanco => Próximo spot inválido"),
                            {QString::number(codAgendamento), proximo.AsString()});
        reiniciar = true;
    }
    // A schedule that cannot run keeps what is stored; the executor leaves it out.
    if (reiniciar && Invalido().isEmpty())
        ResetContadores(gerenciadorBD);

    TFDQuery dias(
        QStringLiteral("select cd_intervalo, dt_inicio, dt_final, dt_criacao from tb_agendamento_spot_dia"));
    dias.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    dias.Add(QStringLiteral("order by cd_intervalo"));
    dias.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabelaDias = gerenciadorBD.ObterMMTable(dias);
    // Ranges come ordered by interval code. Those with an unreadable start or end are logged and
    // left out.
    for (const TBDLinha& dia : *tabelaDias) {
        auto intervalo =
            std::make_unique<TObjAgendSpotDia>(dia["cd_intervalo"].AsInteger(), dia["dt_inicio"].AsDateTime(),
                                               dia["dt_final"].AsDateTime(), dia["dt_criacao"].AsDateTime());
        if (!intervalo->DataInicio.isValid() || !intervalo->DataFinal.isValid()) {
            // An unreadable range never makes the schedule valid.
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjAgendSpot.ObterBanco => Intervalo de datas inválido"),
                            {QString::number(codAgendamento), QString::number(intervalo->CodIntervalo),
                             dia["dt_inicio"].AsString(), dia["dt_final"].AsString()});
            continue;
        }
        ListaSpotDia.push_back(std::move(intervalo));
    }

    ListaSpots = TObjSpot().TrazerRelacaoCodigoSpots(codAgendamento, gerenciadorBD);
    return true;
}

// asTodosDias always passes. asIntervaloDias needs a range containing the present moment, both
// ends included, so an empty list never passes. Any other type raises.
bool TObjAgendSpot::DataValida() const {
    switch (enTipoAgendamento) {
    case asTipoAgendamentoSpot::asTodosDias:
        return true;
    case asTipoAgendamentoSpot::asIntervaloDias: {
        const QDateTime agora = TRelogio::Agora();
        return std::any_of(ListaSpotDia.begin(), ListaSpotDia.end(), [&](const auto& dia) {
            return dia->DataInicio <= agora && agora <= dia->DataFinal;
        });
    }
    }
    throw Exception(QStringLiteral("Tipo de Agendamento inválido"));
}

bool TObjAgendSpot::ValidarDiaSemana() const {
    // QDate::dayOfWeek gives 1 to 7 from Monday. Only an invalid date, which gives 0, reaches the
    // throw.
    switch (TRelogio::Agora().date().dayOfWeek()) {
    case Qt::Monday:
        return idSegunda;
    case Qt::Tuesday:
        return idTerca;
    case Qt::Wednesday:
        return idQuarta;
    case Qt::Thursday:
        return idQuinta;
    case Qt::Friday:
        return idSexta;
    case Qt::Saturday:
        return idSabado;
    case Qt::Sunday:
        return idDomingo;
    }
    throw Exception(QStringLiteral("Dia da Semana inválido"));
}

// Outside the date ranges the frequency is not looked at and nothing is due. The weekday is
// checked last: a spot that is due on a day not allowed is treated as played, so SpotTocado moves
// its instant on or zeroes its count, and false is returned.
bool TObjAgendSpot::SpotDisponivel(TBDConexao& gerenciadorBD) {
    bool disponivel = false;
    if (DataValida()) {
        switch (enFrequenciaSpot) {
        case fsFrequenciaSpot::fsIntervalMinuto:
            disponivel = TRelogio::Agora() >= dtProximoSpot;
            break;
        case fsFrequenciaSpot::fsIntervaloMusica:
            // With vlIntervalo 3, the spot is due once three songs have been counted since the
            // last reset.
            disponivel = qtMusicasTocadas >= vlIntervalo;
            break;
        default:
            throw Exception(QStringLiteral("Tipo de frequencia não implementado"));
        }
    }
    const bool diaPermitido = ValidarDiaSemana();
    if (diaPermitido || !disponivel)
        return disponivel;
    SpotTocado(gerenciadorBD);
    return false;
}

void TObjAgendSpot::SpotTocado(TBDConexao& gerenciadorBD) {
    if (enFrequenciaSpot == fsFrequenciaSpot::fsIntervalMinuto) {
        const QDateTime agora = TRelogio::Agora();
        if (idAplicarHoraBase) {
            // With a base hour, the grid point strictly after now is taken, whatever the stored
            // instant was.
            dtProximoSpot = ProximoHorarioGrade(agora, dtHoraBase, vlIntervalo, true);
        } else {
            if (vlIntervalo < 1)
                throw Exception(QStringLiteral("Intervalo inválido"));
            // Whole intervals until after now: a long pause makes no catching up.
            const qint64 passo = qint64(vlIntervalo) * 60000;
            const qint64 agoraMs = agora.toMSecsSinceEpoch();
            qint64 proximo = dtProximoSpot.isValid() ? dtProximoSpot.toMSecsSinceEpoch() : agoraMs;
            if (proximo <= agoraMs)
                proximo += ((agoraMs - proximo) / passo + 1) * passo;
            dtProximoSpot = QDateTime::fromMSecsSinceEpoch(proximo);
        }
        // Written only over the value this object read; see GravarProximoSpot.
        GravarProximoSpot(gerenciadorBD);
    } else if (enFrequenciaSpot == fsFrequenciaSpot::fsIntervaloMusica) {
        qtMusicasTocadas = 0;
        // This write is not compared with the stored count, unlike GravarProximoSpot.
        GravarMusicasTocadas(gerenciadorBD);
    }
}

void TObjAgendSpot::IncrementarMusicaTocada(TBDConexao& gerenciadorBD) {
    // Songs count only inside the date ranges and for the music frequency.
    if (!DataValida() || enFrequenciaSpot != fsFrequenciaSpot::fsIntervaloMusica)
        return;
    // Counted on the stored value, which a synchronization may have reset since this object read it.
    const int codigoPlayer = CodigoPlayer();
    TFDQuery q(QStringLiteral(
        "update tb_agendamento_spot set qt_musicas_tocadas = coalesce(qt_musicas_tocadas, 0) + 1"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    // ExecutarSql gives the number of rows changed. With none, only this object's count moves.
    if (gerenciadorBD.ExecutarSql(q) == 0) {
        ++qtMusicasTocadas; // no row to follow
        return;
    }
    TFDQuery ler(QStringLiteral("select qt_musicas_tocadas from tb_agendamento_spot"));
    ler.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    ler.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    // Read back so that a reset made elsewhere since ObterBanco is taken up.
    qtMusicasTocadas = gerenciadorBD.ObterValor(ler).AsInteger();
}

void TObjAgendSpot::ResetContadores(TBDConexao& gerenciadorBD) {
    // The song count is zeroed for both frequencies. The next instant is recomputed only for the
    // minute frequency: the grid point from ProximoHorarioGrade, or now plus one interval.
    qtMusicasTocadas = 0;
    if (enFrequenciaSpot == fsFrequenciaSpot::fsIntervalMinuto) {
        const QDateTime agora = TRelogio::Agora();
        if (idAplicarHoraBase)
            dtProximoSpot = ProximoHorarioGrade(agora, dtHoraBase, vlIntervalo);
        else if (vlIntervalo < 1)
            throw Exception(QStringLiteral("Intervalo inválido"));
        else
            dtProximoSpot = agora.addSecs(qint64(vlIntervalo) * 60);
    }
    // Both counters are written unconditionally, the next instant as it stands, or null when
    // invalid.
    GravarContadores(gerenciadorBD);
}

void TObjAgendSpot::GravarContadores(TBDConexao& gerenciadorBD) {
    // proximoGravado takes the text written, so a later GravarProximoSpot compares against it.
    proximoGravado = TextoInstante(dtProximoSpot);
    TFDQuery q(QStringLiteral("update tb_agendamento_spot set qt_musicas_tocadas = :qt_musicas_tocadas, "
                              "dt_proximo_spot = :dt_proximo_spot"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Param(QStringLiteral("qt_musicas_tocadas"), qtMusicasTocadas)
        .Param(QStringLiteral("dt_proximo_spot"), proximoGravado)
        .Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    gerenciadorBD.ExecutarSql(q);
}

void TObjAgendSpot::GravarProximoSpot(TBDConexao& gerenciadorBD) {
    // Only over the value this object knows: a synchronization that reset the counters meanwhile
    // wins, and its value is taken up here.
    const TBDValor novo = TextoInstante(dtProximoSpot);
    const int codigoPlayer = CodigoPlayer();
    TFDQuery q(QStringLiteral("update tb_agendamento_spot set dt_proximo_spot = :dt_proximo_spot"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    // "is" rather than "=", so that a null stored value matches a null proximoGravado.
    q.Add(QStringLiteral("  and dt_proximo_spot is :anterior"));
    q.Param(QStringLiteral("dt_proximo_spot"), novo)
        .Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento)
        .Param(QStringLiteral("anterior"), proximoGravado);
    // One row changed: the stored value was still the one this object knew.
    if (gerenciadorBD.ExecutarSql(q) > 0) {
        proximoGravado = novo;
        return;
    }
    TFDQuery ler(QStringLiteral("select dt_proximo_spot, qt_musicas_tocadas from tb_agendamento_spot"));
    ler.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    ler.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(ler);
    if (tabela->IsEmpty())
        return; // no row to follow
    const QDateTime guardado = LerInstante(tabela->Valor(0, 0));
    if (!guardado.isValid()) {
        GravarContadores(gerenciadorBD); // nothing readable there: this object's value stands
        return;
    }
    oLog->GravarLog(TTipoLog::tlVerbose,
                    QStringLiteral("TObjAgendSpot.SpotTocado => contadores reiniciados por outra conexão"),
                    {QString::number(codAgendamento), tabela->Valor(0, 0).AsString()});
    // The stored next instant and count replace this object's, and the computed instant is
    // dropped.
    dtProximoSpot = guardado;
    proximoGravado = tabela->Valor(0, 0);
    qtMusicasTocadas = tabela->Valor(0, 1).AsInteger();
}

void TObjAgendSpot::GravarMusicasTocadas(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("update tb_agendamento_spot set qt_musicas_tocadas = :qt_musicas_tocadas"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Param(QStringLiteral("qt_musicas_tocadas"), qtMusicasTocadas)
        .Param(QStringLiteral("cd_player"), CodigoPlayer())
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    gerenciadorBD.ExecutarSql(q);
}

// Inserts or updates the schedule row, choosing by a row count first. It then writes each listed
// range and deletes the stored ranges not listed. dt_criacao comes from the database clock here,
// not TRelogio, and the counters and next instant are not written.
void TObjAgendSpot::AtualizarBanco(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    TFDQuery existe(QStringLiteral("select count(*) from tb_agendamento_spot"));
    existe.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    existe.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    TFDQuery q;
    if (gerenciadorBD.ObterValor(existe).AsInteger() > 0) {
        q.Add(QStringLiteral("update tb_agendamento_spot set nm_agendamento = :nm_agendamento, "
                             "dc_agendamento = :dc_agendamento,"));
        q.Add(QStringLiteral("  cd_tipo_agendamento = :cd_tipo_agendamento, cd_frequencia = :cd_frequencia, "
                             "vl_intervalo = :vl_intervalo,"));
        q.Add(QStringLiteral(
            "  qt_spots = :qt_spots, id_aplicar_horabase = :id_aplicar_horabase, hr_base = :hr_base,"));
        q.Add(QStringLiteral("  id_segunda = :id_segunda, id_terca = :id_terca, id_quarta = :id_quarta, "
                             "id_quinta = :id_quinta,"));
        q.Add(QStringLiteral("  id_sexta = :id_sexta, id_sabado = :id_sabado, id_domingo = :id_domingo, "
                             "vl_ordenacao = :vl_ordenacao,"));
        q.Add(QStringLiteral("  id_status = :id_status, dt_criacao = datetime('now')"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    } else {
        q.Add(QStringLiteral(
            "insert into tb_agendamento_spot (cd_player, cd_agendamento, nm_agendamento, dc_agendamento,"));
        q.Add(QStringLiteral(
            "  cd_tipo_agendamento, cd_frequencia, vl_intervalo, qt_spots, id_aplicar_horabase, hr_base,"));
        q.Add(QStringLiteral(
            "  id_segunda, id_terca, id_quarta, id_quinta, id_sexta, id_sabado, id_domingo, vl_ordenacao,"));
        q.Add(QStringLiteral("  id_status, dt_criacao)"));
        q.Add(QStringLiteral("values (:cd_player, :cd_agendamento, :nm_agendamento, :dc_agendamento,"));
        q.Add(QStringLiteral("  :cd_tipo_agendamento, :cd_frequencia, :vl_intervalo, :qt_spots, "
                             ":id_aplicar_horabase, :hr_base,"));
        q.Add(QStringLiteral("  :id_segunda, :id_terca, :id_quarta, :id_quinta, :id_sexta, :id_sabado, "
                             ":id_domingo, :vl_ordenacao,"));
        q.Add(QStringLiteral("  :id_status, datetime('now'))"));
    }
    // Midnight is also "no base hour": both are stored as null.
    const bool semHoraBase = !dtHoraBase.isValid() || dtHoraBase.msecsSinceStartOfDay() == 0;
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento)
        .Param(QStringLiteral("nm_agendamento"), nmAgendamento)
        .Param(QStringLiteral("dc_agendamento"),
               desAgendamento.isNull() ? TBDValor() : TBDValor(desAgendamento))
        .Param(QStringLiteral("cd_tipo_agendamento"), int(enTipoAgendamento))
        .Param(QStringLiteral("cd_frequencia"), int(enFrequenciaSpot))
        .Param(QStringLiteral("vl_intervalo"), vlIntervalo)
        .Param(QStringLiteral("qt_spots"), qtSpotsVinculados)
        .Param(QStringLiteral("id_aplicar_horabase"), idAplicarHoraBase)
        .Param(QStringLiteral("hr_base"), semHoraBase ? TBDValor() : TBDValor(dtHoraBase))
        .Param(QStringLiteral("id_segunda"), idSegunda)
        .Param(QStringLiteral("id_terca"), idTerca)
        .Param(QStringLiteral("id_quarta"), idQuarta)
        .Param(QStringLiteral("id_quinta"), idQuinta)
        .Param(QStringLiteral("id_sexta"), idSexta)
        .Param(QStringLiteral("id_sabado"), idSabado)
        .Param(QStringLiteral("id_domingo"), idDomingo)
        .Param(QStringLiteral("vl_ordenacao"), vlOrdenacao)
        .Param(QStringLiteral("id_status"), idStatus);
    gerenciadorBD.ExecutarSql(q);

    // Each listed range is written first, and its code is kept for the deletion pass below.
    std::vector<int> codigos;
    for (const auto& dia : ListaSpotDia) {
        dia->AtualizarBanco(codAgendamento, gerenciadorBD);
        codigos.push_back(dia->CodIntervalo);
    }
    // Ranges no longer listed, one bound delete each.
    TFDQuery existentes(QStringLiteral("select cd_intervalo from tb_agendamento_spot_dia"));
    existentes.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    existentes.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(existentes);
    for (const TBDLinha& linha : *tabela) {
        const int codigo = linha[0].AsInteger();
        if (std::find(codigos.begin(), codigos.end(), codigo) != codigos.end())
            continue;
        TFDQuery apagar(QStringLiteral("delete from tb_agendamento_spot_dia"));
        apagar.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento and "
                                  "cd_intervalo = :cd_intervalo"));
        apagar.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_agendamento"), codAgendamento)
            .Param(QStringLiteral("cd_intervalo"), linha[0]);
        gerenciadorBD.ExecutarSql(apagar);
    }
}

// For each active schedule of the player, sets qt_spots to the number of active spots in active
// groups bound to that schedule. Inactive schedules keep their value, and the counters are not
// touched.
void TObjAgendSpot::AtualizarAgendamentoSpotSincCompleto(TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("update tb_agendamento_spot set qt_spots ="));
    q.Add(QStringLiteral("  (select count(*) from tb_spot sp"));
    q.Add(QStringLiteral(
        "   join tb_grupo_spot gp on gp.cd_player = sp.cd_player and gp.cd_grupo_spot = sp.cd_grupo_spot"));
    q.Add(QStringLiteral(
        "   where sp.cd_player = tb_agendamento_spot.cd_player and sp.id_status = 1 and gp.id_status = 1"));
    q.Add(QStringLiteral("   and gp.cd_agendamento = tb_agendamento_spot.cd_agendamento and "
                         "tb_agendamento_spot.id_status = 1)"));
    q.Add(QStringLiteral("where cd_player = :cd_player and id_status = 1"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    gerenciadorBD.ExecutarSql(q);
}
