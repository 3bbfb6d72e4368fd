/*
 * Keeps tb_album in line with the staged list tb_musica_sinc, or with tb_musica, through SQL
 * statements built by ComPlayer and run on the given connection. Without a shared session,
 * ComPlayer binds 0, so every :cd_player filter then selects player 0.
 */
#include "TObjAlbum.h"

#include "ConsultaCatalogo.h"
#include "TBDConexao.h"
#include "TObjMusica.h"
#include "TObjSessao.h"

// Only entries with cd_tipo_operacao 1 are considered. New rows start active (id_status 1), with
// datetime('now') as the creation date.
void TObjAlbum::InserirMusicaSincDownloadSinc(TBDConexao& gerenciadorBD) {
    // One row per album code (its latest entry in the list).
    gerenciadorBD.ExecutarSql(
        ComPlayer({"insert into tb_album (cd_player, cd_album, cd_artista, nm_album, dt_criacao, id_status)",
                   "select s.cd_player, s.cd_album, s.cd_artista, s.nm_album, datetime('now'), 1",
                   "from tb_musica_sinc s", "where s.cd_sinc in (select max(l.cd_sinc) from tb_musica_sinc l",
                   "                    where l.cd_player = :cd_player and l.cd_tipo_operacao = 1",
                   "                    group by l.cd_album)", "and not exists (select 1 from tb_album al",
                   "                where al.cd_player = s.cd_player and al.cd_album = s.cd_album)"}));
}

void TObjAlbum::InserirMusicaSincCompleto(TBDConexao& gerenciadorBD) {
    // The insert runs first so the two updates below also cover albums just added. Between them,
    // the updates set every album of the player to 1 or 0.
    InserirMusicaSincDownloadSinc(gerenciadorBD);
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_album set id_status = 1", "where cd_player = :cd_player",
                   "and cd_album in (select l.cd_album from tb_musica_sinc l",
                   "                 where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"}));
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_album set id_status = 0", "where cd_player = :cd_player",
                   "and cd_album not in (select l.cd_album from tb_musica_sinc l",
                   "                     where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"}));
}

void TObjAlbum::AtualizarStatus(TBDConexao& gerenciadorBD) {
    // Only this player's rows: another player in the same file may use the same codes.
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_album set id_status = 1", "where cd_player = :cd_player and id_status <> 1",
                   "and cd_album in (select ms.cd_album from tb_musica ms",
                   "                 where ms.cd_player = :cd_player and ms.id_status = 1)"}));
    // The id_status <> guards leave rows already at the right value untouched. Status comes from
    // tb_musica, so it reflects music statuses as they stand when this runs.
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_album set id_status = 0", "where cd_player = :cd_player and id_status <> 0",
                   "and cd_album not in (select ms.cd_album from tb_musica ms",
                   "                     where ms.cd_player = :cd_player and ms.id_status = 1)"}));
}
