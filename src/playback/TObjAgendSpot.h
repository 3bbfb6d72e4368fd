#pragma once

// A spot schedule: how often its spots play (every so many minutes, optionally on a grid
// anchored at a base hour, or every so many songs), on which weekdays and, for the kind
// "Intervalo de dias", within which date ranges. The counters (songs since the last spot, time
// of the next one) live in tb_agendamento_spot and every change is written through.

#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QTime>

#include "TBDValor.h"
#include "TObjSpot.h"

class TBDConexao;

// Stored values outside these (cd_tipo_agendamento, cd_frequencia) are kept as read; the
// operations that need them raise.
enum class asTipoAgendamentoSpot : int { asTodosDias = 1, asIntervaloDias = 2 };
enum class fsFrequenciaSpot : int { fsIntervalMinuto = 1, fsIntervaloMusica = 2 };

// One date range of a schedule.
class TObjAgendSpotDia {
public:
    bool Sincronizado = false;
    int CodIntervalo = 0;
    QDateTime DataInicio;
    QDateTime DataFinal;
    QDateTime DataCriacao;

    TObjAgendSpotDia() = default;
    TObjAgendSpotDia(int codIntervalo, QDateTime dataInicio, QDateTime dataFinal, QDateTime dataCriacao)
        : CodIntervalo(codIntervalo), DataInicio(std::move(dataInicio)), DataFinal(std::move(dataFinal)),
          DataCriacao(std::move(dataCriacao)) {}

    // Inserts or updates this range of the schedule (dt_criacao = now).
    void AtualizarBanco(int codAgendamento, TBDConexao& gerenciadorBD);
};

class TObjAgendSpot {
public:
    int codAgendamento = 0;
    int vlIntervalo = 0; // minutes or songs
    int qtSpotsVinculados = 0;
    int vlOrdenacao = 0;
    QString nmAgendamento;
    QString desAgendamento;
    QDateTime dtCriacao;
    QDateTime dtAlteracao;
    QTime dtHoraBase; // invalid: no base hour (the grid then starts at midnight)
    bool idStatus = false;
    bool idAplicarHoraBase = false;
    bool idSegunda = false, idTerca = false, idQuarta = false, idQuinta = false, idSexta = false,
         idSabado = false, idDomingo = false;
    asTipoAgendamentoSpot enTipoAgendamento{};
    fsFrequenciaSpot enFrequenciaSpot{};
    QDateTime dtProximoSpot; // stored with its offset from UTC: the same instant comes back
    int qtMusicasTocadas = 0;
    std::vector<std::unique_ptr<TObjAgendSpotDia>> ListaSpotDia;
    std::vector<TObjSpotSingle> ListaSpots;

    explicit TObjAgendSpot(int codigo) : codAgendamento(codigo) {}
    // Every value, as the schedule synchronization builds it.
    TObjAgendSpot(int codigo, int pVlIntervalo, int pQtSpotsVinculados, QString pNmAgendamento,
                  QString pDesAgendamento, QDateTime pDtCriacao, QDateTime pDtAlteracao, bool pIdStatus,
                  bool pIdAplicarHoraBase, QTime pDtHoraBase, bool pIdSegunda, bool pIdTerca, bool pIdQuarta,
                  bool pIdQuinta, bool pIdSexta, bool pIdSabado, bool pIdDomingo, int pVlOrdenacao,
                  asTipoAgendamentoSpot pEnTipoAgendamento, fsFrequenciaSpot pEnFrequenciaSpot);
    TObjAgendSpot(const TObjAgendSpot&) = delete;
    TObjAgendSpot& operator=(const TObjAgendSpot&) = delete;

    // Loads the schedule, its counters (fresh ones when none are stored), date ranges and spots;
    // false when the schedule has no row.
    bool ObterBanco(TBDConexao& gerenciadorBD);
    // The schedule applies today: always for asTodosDias, within a range for asIntervaloDias.
    // Raises "Tipo de Agendamento inválido" for another kind.
    bool DataValida() const;
    // Spots may play on today's weekday.
    bool ValidarDiaSemana() const;
    // A spot is due now. A due spot on a day without spots is consumed (SpotTocado) and false returned.
    // Raises "Tipo de frequencia não implementado" for another frequency.
    bool SpotDisponivel(TBDConexao& gerenciadorBD);
    // Advances the counter after a spot (or a consumed one). When the stored next time is no longer
    // the one this object knows (a synchronization reset it), the stored counters are taken up
    // instead of overwritten.
    void SpotTocado(TBDConexao& gerenciadorBD);
    // Counts one song (song schedules in force only) on the stored count, and reads it back.
    void IncrementarMusicaTocada(TBDConexao& gerenciadorBD);
    // Song count 0; minute schedules get a full interval from now, or the next grid point.
    void ResetContadores(TBDConexao& gerenciadorBD);

    // Why the schedule cannot run (kind or frequency unknown, interval below 1); empty when it can.
    QString Invalido() const;

    // Writes the schedule and its date ranges (ranges no longer listed are deleted); the counters
    // are left alone.
    void AtualizarBanco(TBDConexao& gerenciadorBD);
    // qt_spots of every active schedule := its active spots in active groups.
    static void AtualizarAgendamentoSpotSincCompleto(TBDConexao& gerenciadorBD);

    // The minute grid: today's base hour plus or minus whole intervals, in clock time (so a day
    // whose clock changes keeps the usual times). Before the base hour: the earliest point not
    // before agora; otherwise the earliest point after it. The points are met as the clock reaches
    // them: one it jumps over at the jump (several skipped points give one spot), and those of an
    // hour the clock shows twice at both showings.
    // depoisDeAgora: always a point after agora (after a spot, the one that just played is not next).
    static QDateTime ProximoHorarioGrade(const QDateTime& agora, const QTime& horaBase, int intervaloMinutos,
                                         bool depoisDeAgora = false);

private:
    // The stored dt_proximo_spot as this object last read or wrote it: advancing the next spot
    // writes only over it, so a reset made meanwhile by another connection is not overwritten.
    TBDValor proximoGravado;

    void GravarContadores(TBDConexao& gerenciadorBD);
    void GravarProximoSpot(TBDConexao& gerenciadorBD);
    void GravarMusicasTocadas(TBDConexao& gerenciadorBD);
};
