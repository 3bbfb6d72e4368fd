#pragma once

#include <memory>
#include <vector>

class TBDConexao;

// The compilations of one music schedule.
class TObjAgendMusicaColetanea {
public:
    TObjAgendMusicaColetanea(int pCodAgendamento, std::vector<int> pLstColetaneas)
        : codAgendamento(pCodAgendamento), lstColetaneas(std::move(pLstColetaneas)) {}
    int CodigoAgendamento() const { return codAgendamento; }
    void DefinirCodigoAgendamento(int codigo) { codAgendamento = codigo; }
    const std::vector<int>& ListaColetaneas() const { return lstColetaneas; }
    std::vector<int>& ListaColetaneas() { return lstColetaneas; }

private:
    int codAgendamento;
    std::vector<int> lstColetaneas;
};

// The compilations of a music schedule in tb_agendamento_musica_coletanea (session's player).
class TObjAgendMusicaColetaneaGeren {
public:
    static std::unique_ptr<TObjAgendMusicaColetanea> Obter(int codAgendamento, TBDConexao& gerenciadorBD);
    // Replaces the stored list; true when it differs from the stored one position by position
    // (the same codes in another order count as a change). Raises without an object.
    static bool Gravar(int codAgendamento, const TObjAgendMusicaColetanea* agendamentoColetanea,
                       TBDConexao& gerenciadorBD);
};
