/*
 * Keeps tb_artista in line with the staged list tb_musica_sinc, or with tb_album, through SQL
 * statements built by ComPlayer and bound to the shared session's player. It mirrors the album
 * code one level up: artists follow albums the way albums follow music.
 */
#include "TObjArtista.h"

#include "ConsultaCatalogo.h"
#include "TBDConexao.h"
#include "TObjMusica.h"
#include "TObjSessao.h"

// Only entries with cd_tipo_operacao 1 feed the insert. The chosen entry supplies the name, and
// new rows start active with datetime('now').
void TObjArtista::InserirMusicaSincDownloadSinc(TBDConexao& gerenciadorBD) {
    // One row per artist code (its latest entry in the list): a name changed at the service
    // between two entries cannot break the insert on the table's key.
    gerenciadorBD.ExecutarSql(
        ComPlayer({"insert into tb_artista (cd_player, cd_artista, nm_artista, dt_criacao, id_status)",
                   "select s.cd_player, s.cd_artista, s.nm_artista, datetime('now'), 1",
                   "from tb_musica_sinc s", "where s.cd_sinc in (select max(l.cd_sinc) from tb_musica_sinc l",
                   "                    where l.cd_player = :cd_player and l.cd_tipo_operacao = 1",
                   "                    group by l.cd_artista)", "and not exists (select 1 from tb_artista a",
                   "                where a.cd_player = s.cd_player and a.cd_artista = s.cd_artista)"}));
}

void TObjArtista::InserirMusicaSincCompleto(TBDConexao& gerenciadorBD) {
    // The insert runs first, so the two updates also reach artists just added and together set
    // every artist of the player to 1 or 0.
    InserirMusicaSincDownloadSinc(gerenciadorBD);
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_artista set id_status = 1", "where cd_player = :cd_player",
                   "and cd_artista in (select l.cd_artista from tb_musica_sinc l",
                   "                   where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"}));
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_artista set id_status = 0", "where cd_player = :cd_player",
                   "and cd_artista not in (select l.cd_artista from tb_musica_sinc l",
                   "                       where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"}));
}

// Reads tb_album.id_status, so running TObjAlbum::AtualizarStatus first makes artists reflect the
// album statuses just computed.
void TObjArtista::AtualizarStatus(TBDConexao& gerenciadorBD) {
    // Only this player's rows: another player in the same file may use the same codes.
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_artista set id_status = 1", "where cd_player = :cd_player and id_status <> 1",
                   "and cd_artista in (select al.cd_artista from tb_album al",
                   "                   where al.cd_player = :cd_player and al.id_status = 1)"}));
    // The id_status <> guards skip rows already at their target value.
    gerenciadorBD.ExecutarSql(
        ComPlayer({"update tb_artista set id_status = 0", "where cd_player = :cd_player and id_status <> 0",
                   "and cd_artista not in (select al.cd_artista from tb_album al",
                   "                       where al.cd_player = :cd_player and al.id_status = 1)"}));
}
