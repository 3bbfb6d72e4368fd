#pragma once

#include <memory>
#include <vector>

#include <QTime>

class TBDConexao;

// One stored day window of a music schedule (day code 1..8; 8 = every day).
class TObjAgendMusicaDia {
public:
    TObjAgendMusicaDia(int pCodAgendamento, int pCodDiaSemana, QTime pInicio, QTime pFinal)
        : codAgendamento(pCodAgendamento), codDiaSemana(pCodDiaSemana), dtHorarioInicio(pInicio),
          dtHorarioFinal(pFinal) {}
    int CodigoAgendamento() const { return codAgendamento; }
    void DefinirCodigoAgendamento(int codigo) { codAgendamento = codigo; }
    int CodigoDiaSemana() const { return codDiaSemana; }
    QTime DataHorarioInicio() const { return dtHorarioInicio; }
    QTime DataHorarioFinal() const { return dtHorarioFinal; }

private:
    int codAgendamento;
    int codDiaSemana;
    QTime dtHorarioInicio;
    QTime dtHorarioFinal;
};

using TListaAgendMusicaDia = std::vector<std::unique_ptr<TObjAgendMusicaDia>>;

// The day windows of a music schedule in tb_agendamento_musica_dia (session's player).
class TObjAgendamentoDiaGeren {
public:
    // Raises "TObjAgendamentoDiaGeren.Obter => Dia da semana fora do range => <schedule> => <day>"
    // for a day code outside 1..8. A time that cannot be read is kept as an invalid QTime (logged).
    static std::unique_ptr<TListaAgendMusicaDia> Obter(int codAgendamento, TBDConexao& gerenciadorBD);
    // Replaces the stored days by the list (one statement per row, no transaction of its own).
    // Raises without a list.
    static void Gravar(int codAgendamento, const TListaAgendMusicaDia* lista, TBDConexao& gerenciadorBD);
};
