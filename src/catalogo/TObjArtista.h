#pragma once

class TBDConexao;

// The player's artists (tb_artista), kept in line with the staged music list (tb_musica_sinc).
// Stateless; every statement is limited to the session's player.
class TObjArtista {
public:
    // Adds the artists of the list that the player does not have (existing ones keep their names).
    static void InserirMusicaSincDownloadSinc(TBDConexao& gerenciadorBD);
    // The same, then an artist is active exactly when the list names it.
    static void InserirMusicaSincCompleto(TBDConexao& gerenciadorBD);
    // An artist is active exactly when one of its albums is.
    static void AtualizarStatus(TBDConexao& gerenciadorBD);
};
