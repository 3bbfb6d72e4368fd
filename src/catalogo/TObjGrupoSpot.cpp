/*
 * Keeps the player's spot groups in tb_grupo_spot in step with the staged rows of tb_spot_sinc and
 * with the state of tb_spot. Each public method first takes the session's player code and binds it
 * into every statement, so rows of another player are neither read nor written. The incremental
 * update only inserts missing groups. The complete update inserts them and then rewrites status,
 * schedule, name and client of every listed group. AtualizarStatus derives each group's status
 * from its active spots.
 */
#include "TObjGrupoSpot.h"

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TObjSessao.h"

namespace {
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjGrupoSpot"));
}

// A group listed under two names (or clients, or schedules) takes the smallest of each, as the
// full refresh sets them, instead of failing on the table's key.
void InserirGruposNovos(TBDConexao& bd, int codigoPlayer) {
    // Only list rows (cd_tipo_operacao 1) feed the insert, and a new group starts active with the
    // current time. A group already in the table is skipped by the not exists test, so running it
    // twice adds nothing.
    TFDQuery q(QStringLiteral(
        "insert into tb_grupo_spot (cd_player, cd_grupo_spot, nm_grupo_spot, cd_cliente, nm_cliente,"));
    q.Add(QStringLiteral("  cd_agendamento, dt_criacao, id_status)"));
    q.Add(QStringLiteral("select ss.cd_player, ss.cd_grupo_spot, min(ss.nm_grupo_spot), min(ss.cd_cliente), "
                         "min(ss.nm_cliente),"));
    q.Add(QStringLiteral("  min(ss.cd_agendamento), datetime('now'), 1"));
    q.Add(QStringLiteral("from tb_spot_sinc ss"));
    q.Add(QStringLiteral("where ss.cd_player = :cd_player and ss.cd_tipo_operacao = 1"));
    q.Add(QStringLiteral("and not exists (select 1 from tb_grupo_spot gs"));
    q.Add(QStringLiteral("  where gs.cd_player = ss.cd_player and gs.cd_grupo_spot = ss.cd_grupo_spot)"));
    q.Add(QStringLiteral("group by ss.cd_player, ss.cd_grupo_spot"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    bd.ExecutarSql(q);
}
} // namespace

void TObjGrupoSpot::InserirSpotSincDownloadSinc(TBDConexao& gerenciadorBD) {
    InserirGruposNovos(gerenciadorBD, CodigoPlayer());
}

void TObjGrupoSpot::InserirSpotSincCompleto(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    InserirGruposNovos(gerenciadorBD, codigoPlayer);

    // The template is filled once per column, and each copy is a correlated subquery over the
    // staged rows of the same player and group: a group staged with clients 7 and 3 gets 3.
    const QString valor = QStringLiteral(
        "  %1 = (select min(ss.%1) from tb_spot_sinc ss where ss.cd_player = tb_grupo_spot.cd_player"
        " and ss.cd_grupo_spot = tb_grupo_spot.cd_grupo_spot)");
    TFDQuery q(QStringLiteral("update tb_grupo_spot set id_status = 1,"));
    q.Add(valor.arg(QStringLiteral("cd_agendamento")) + QLatin1Char(','));
    q.Add(valor.arg(QStringLiteral("nm_grupo_spot")) + QLatin1Char(','));
    q.Add(valor.arg(QStringLiteral("cd_cliente")) + QLatin1Char(','));
    q.Add(valor.arg(QStringLiteral("nm_cliente")));
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    // Groups absent from the list are not touched by this statement.
    q.Add(QStringLiteral("and cd_grupo_spot in (select cd_grupo_spot from tb_spot_sinc"));
    q.Add(QStringLiteral("  where cd_player = :cd_player and cd_tipo_operacao = 1)"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    gerenciadorBD.ExecutarSql(q);
}

void TObjGrupoSpot::AtualizarStatus(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // Both statements stay inside the player: another player's group with the same code is not ours.
    for (const QString& regra :
         {QStringLiteral("set id_status = 1 where cd_player = :cd_player and cd_grupo_spot in"),
          QStringLiteral("set id_status = 0 where cd_player = :cd_player and cd_grupo_spot not in")}) {
        // The first pass switches on every group with an active spot and the second switches off
        // all others, so a group whose spots are all off, or that has none, ends with id_status 0.
        TFDQuery q(QStringLiteral("update tb_grupo_spot ") + regra);
        q.Add(QStringLiteral(
            "  (select cd_grupo_spot from tb_spot where cd_player = :cd_player and id_status = 1)"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer);
        gerenciadorBD.ExecutarSql(q);
    }
}
