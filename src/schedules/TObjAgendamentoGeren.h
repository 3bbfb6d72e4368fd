#pragma once

// The local store of music schedules (tb_agendamento_musica with its days and compilations) and
// its rules for the user's edits: a name is required and unique among active schedules (letter
// case aside), there is one default schedule, whose flag never changes, and inactive schedules
// are neither inserted nor edited. The exchange with the service (TObjAgendSinc) keeps the
// service's codes and does not go through Inserir/Modificar.

#include <functional>
#include <map>
#include <memory>

#include <QJsonObject>
#include <QString>

#include "TObjAgendMusica.h"

class TBDConexao;
class TFDMemTable;

class TObjAgendamentoGeren {
public:
    static constexpr int constCodigoPadrao = 1;
    static inline const QString constNomePadrao = QStringLiteral("Agendamento Padrão");

    // The schedule with its days and compilations; a missing one gives code 0, an empty name and
    // both flags false.
    static std::unique_ptr<TObjAgendMusica> Obter(int codAgendamento, TBDConexao& gerenciadorBD);
    // Every schedule of the player (only the active ones when somenteAtivos), by code, read with
    // three statements whatever their number.
    static std::map<int, std::unique_ptr<TObjAgendMusica>> ObterTodos(bool somenteAtivos,
                                                                      TBDConexao& gerenciadorBD);
    // Active schedules: cd_agendamento, nm_agendamento, by code.
    static std::unique_ptr<TFDMemTable> ObterDataSet(TBDConexao& gerenciadorBD);
    // The schedule as the service takes it; times as "hh:mm:ss".
    static QJsonObject GerarJSON(const TObjAgendMusica& objAgendamento);

    // Creates the default schedule (code 1, every day 00:00:00-23:59:00, no compilations),
    // replacing any row of that code.
    static void Inicializar(TBDConexao& gerenciadorBD);
    // A new schedule after the rules (EAgendamentoException); its code is the highest active one
    // + 1 and is given to the object, its days and its compilations. One transaction.
    static int Inserir(TObjAgendMusica& agendamentoInserir, bool forcarGerarPlaylist,
                       TBDConexao& gerenciadorBD);
    // Name, days and compilations after the rules; true when the compilation list changed (the
    // playlist is then regenerated when asked). One transaction.
    static bool Modificar(TObjAgendMusica& agendamentoModificar, bool forcarGerarPlaylist,
                          TBDConexao& gerenciadorBD);
    // Deletes the schedule (days and compilations go with it). No rule is checked here.
    static void Apagar(int codigoAgendamento, bool forcarGerarPlaylist, TBDConexao& gerenciadorBD);

    // Regenerates the music playlist on the main thread (the main window installs its
    // controller's). Returns the one installed before.
    using TGeradorPlaylist = std::function<void(TBDConexao&)>;
    static TGeradorPlaylist DefinirGeradorPlaylist(TGeradorPlaylist gerador);

private:
    static void GerarPlaylist(TBDConexao& gerenciadorBD);
    static void ValidarNome(const QString& nome, int codigoIgnorado, TBDConexao& gerenciadorBD);
};
