#pragma once

// One activity of the player and its numbering.
//
// Numbers are per player and must continue the service's sequence (the service keeps one row
// per number). Recording never asks the service: the number is the player's highest local
// number + 1, computed and inserted in one statement so that two threads never take the same
// one. When the player has no numbered activity (a fresh database, or every row cleaned up) the
// service's highest number is needed; the activity is then recorded under a provisional number
// (-1, -2, ... in the order of recording) and NumerarProvisorias, run off the main thread before
// anything is sent, asks the service for its highest number N and turns -k into N + k.
// Provisional rows are never sent.

#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "TTipoAtividade.h"

class TBDConexao;
class TBDLinha;

class TObjAtividade {
public:
    TObjAtividade(int player, TTipoAtividade tipo, const std::vector<int>& codigos = {});

    int codPlayer = 0;
    int codAtividade = 0;
    TTipoAtividade tpAtividade = TTipoAtividade::taPlayerIniciado;
    int cod1 = 0, cod2 = 0, cod3 = 0;
    bool cod1ComValor = false, cod2ComValor = false, cod3ComValor = false;
    QDateTime dtExecucao; // as stored: UTC, whole seconds
    QDateTime dtSincronizacao;
    bool idSincronizado = false;

    // Records the activity; its number (negative: provisional), or 0 when it could not be recorded.
    int RegistrarBD(TBDConexao& gerenciadorBD);
    // The service's highest activity number of the session's player; 0 when the service does not
    // accept the question. Raises on a transport failure, a raised status or a bad answer.
    static int ObterMaxCdAtividadeRemoto(TBDConexao& gerenciadorBD);
    // Gives the player's provisional activities their numbers after the service's highest one
    // (-k becomes N + k); the number of activities numbered. Talks to the service when there are any.
    static int NumerarProvisorias(int codigoPlayer, TBDConexao& gerenciadorBD);
    // The number a provisional activity has now (numbering the player's provisional activities
    // when still needed, here or by another thread); nothing when it is unknown.
    static std::optional<int> NumeroDefinitivo(int codigoPlayer, int provisorio, TBDConexao& gerenciadorBD);
    static bool Provisoria(int codigoAtividade) { return codigoAtividade < 0; }

    // An activity from a row of tb_atividade; none when its codes are not filled from the first.
    static std::unique_ptr<TObjAtividade> GerarObjetoAtividade(int codigoPlayer, const TBDLinha& linha);
    // The columns GerarObjetoAtividade reads.
    static QString ColunasBD();

    // The activity object of the service: members in the service's order, absent codes left out.
    QString ParaJson() const;
};
