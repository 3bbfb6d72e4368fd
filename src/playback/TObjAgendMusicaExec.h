#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QTime>

class TBDConexao;
class TBDValor;

// Day codes of music schedules: the ISO week (Monday first) and 8 for every day.
enum TAgendMusicaDiaSemana : int {
    dsSegunda = 1,
    dsTerca = 2,
    dsQuarta = 3,
    dsQuinta = 4,
    dsSexta = 5,
    dsSabado = 6,
    dsDomingo = 7,
    dsTodos = 8,
};

// One evaluation window: a weekday (1..7) and the times of day it covers, both ends included.
class TObjTocarDiaSemana {
public:
    TObjTocarDiaSemana(int pCodDiaSemana, QTime pHrInicio, QTime pHrFinal)
        : codDiaSemana(pCodDiaSemana), hrInicio(pHrInicio), hrFinal(pHrFinal) {}
    int CodigoDiaSemana() const { return codDiaSemana; }
    QTime HorarioInicio() const { return hrInicio; }
    QTime HorarioFinal() const { return hrFinal; }

private:
    int codDiaSemana;
    QTime hrInicio;
    QTime hrFinal;
};

// One music schedule under evaluation: whether it is in force at the clock's present moment.
//
//   TObjAgendMusicaExec agendamento(codigo);
//   agendamento.Carregar(bd);              // name, flags and day windows
//   if (agendamento.ValidarHorario()) ...  // reads TRelogio::Agora() at every call
class TObjAgendMusicaExec {
public:
    explicit TObjAgendMusicaExec(int pCodigoAgendamento) : iCodigoAgendamento(pCodigoAgendamento) {}

    // Raises "TObjAgendamentoExec.Carregar => Dia da Semana Todos está inválido" when day 8 comes
    // after other days. A window whose day or times cannot be read is left out (logged).
    void Carregar(TBDConexao& gerenciadorBD);
    // The first window of today decides (the schema allows one window per day).
    bool ValidarHorario() const;

    int codigoAgendamento() const { return iCodigoAgendamento; }
    const QString& NomeAgendamento() const { return nomeAgendamento; }
    bool AgendamentoPadrao() const { return agendamentoPadrao; }
    bool AgendamentoStatus() const { return agendamentoStatus; }
    const std::vector<std::unique_ptr<TObjTocarDiaSemana>>& ListaDiaSemana() const { return listaDiaSemana; }

    // A stored time of day: "hh:mm[:ss[.zzz]]", a date-time text (its time part counts) or a
    // number of days (its fraction counts). None for anything else.
    static std::optional<QTime> LerHorario(const TBDValor& valor);

private:
    int iCodigoAgendamento;
    QString nomeAgendamento;
    bool agendamentoPadrao = false;
    bool agendamentoStatus = false;
    std::vector<std::unique_ptr<TObjTocarDiaSemana>> listaDiaSemana;
};
