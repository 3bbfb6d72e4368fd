#pragma once

#include <QString>

class TBDConexao;

// Reference rows per player (the player of the current session): kinds of download and
// operation, spot schedule kinds and frequencies, week days, the default music schedule and the
// names of the activity kinds. Each step only fills what is missing, judged by row counts, so
// running them again changes nothing.
class TBDInicializacao {
public:
    explicit TBDInicializacao(TBDConexao& pGerenciadorBD);

    void Inicializacao0001();
    void Inicializacao0002();
    void Inicializacao0003();
    void Inicializacao0004();
    void Inicializacao0005();

private:
    int Contar(const QString& tabela);
    void InserirTiposAtividade(const struct TTipoAtividadeNome* tipos, int quantidade);

    TBDConexao& gerenciadorBD;
    int codigoPlayer;
};
