#pragma once

class TBDConexao;

// The player's albums (tb_album), kept in line with the staged music list (tb_musica_sinc).
// Stateless; every statement is limited to the session's player.
class TObjAlbum {
public:
    // Adds the albums of the list that the player does not have (existing ones are left as they are).
    static void InserirMusicaSincDownloadSinc(TBDConexao& gerenciadorBD);
    // The same, then an album is active exactly when the list names it.
    static void InserirMusicaSincCompleto(TBDConexao& gerenciadorBD);
    // An album is active exactly when one of its music is.
    static void AtualizarStatus(TBDConexao& gerenciadorBD);
};
