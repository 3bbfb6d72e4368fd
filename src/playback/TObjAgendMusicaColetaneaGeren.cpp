/*
 * Reads and writes the coletâneas linked to one schedule of the session's player in
 * tb_agendamento_musica_coletanea. Obter loads their codes in ascending order. Gravar compares the
 * stored list with the given one, deletes every stored row for the schedule and inserts the given
 * codes, returning whether the two lists differed.
 */
#include "TObjAgendMusicaColetaneaGeren.h"

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TObjMusica.h"
#include "TObjSessao.h"

std::unique_ptr<TObjAgendMusicaColetanea> TObjAgendMusicaColetaneaGeren::Obter(int codAgendamento,
                                                                               TBDConexao& gerenciadorBD) {
    // Sorting by cd_coletanea within a single schedule makes the loaded list ascending.
    TFDQuery q(QStringLiteral("select cd_coletanea from tb_agendamento_musica_coletanea"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    q.Add(QStringLiteral("order by cd_player, cd_agendamento, cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayerSessao())
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<int> lista;
    lista.reserve(100);
    for (const TBDLinha& linha : *tabela)
        lista.push_back(linha["cd_coletanea"].AsInteger());
    return std::make_unique<TObjAgendMusicaColetanea>(codAgendamento, std::move(lista));
}

bool TObjAgendMusicaColetaneaGeren::Gravar(int codAgendamento,
                                           const TObjAgendMusicaColetanea* agendamentoColetanea,
                                           TBDConexao& gerenciadorBD) {
    if (!agendamentoColetanea)
        throw Exception(QStringLiteral(
            "TObjAgendamentoColetaneaGeren.Gravar => listaAgendamento precisa estar instanciada"));
    const auto gravada = Obter(codAgendamento, gerenciadorBD);
    // Compared before the delete, since that removes the stored list; the comparison is element by
    // element, so the same codes in a different order count as a change.
    const bool mudou = gravada->ListaColetaneas() != agendamentoColetanea->ListaColetaneas();

    const int codigoPlayer = CodigoPlayerSessao();
    TFDQuery apagar(QStringLiteral("delete from tb_agendamento_musica_coletanea"));
    apagar.Add(QStringLiteral("where cd_player = :cd_player and cd_agendamento = :cd_agendamento"));
    apagar.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_agendamento"), codAgendamento);
    // The rows are rewritten even when nothing changed, and an empty list leaves the schedule with
    // no rows.
    gerenciadorBD.ExecutarSql(apagar);
    for (int coletanea : agendamentoColetanea->ListaColetaneas()) {
        TFDQuery q(QStringLiteral("insert into tb_agendamento_musica_coletanea (cd_player, cd_agendamento, "
                                  "cd_coletanea, dt_alteracao)"));
        // dt_alteracao is the database's current date, not a value from the program.
        q.Add(QStringLiteral("values (:cd_player, :cd_agendamento, :cd_coletanea, date('now'))"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_agendamento"), codAgendamento)
            .Param(QStringLiteral("cd_coletanea"), coletanea);
        gerenciadorBD.ExecutarSql(q);
    }
    return mudou;
}
