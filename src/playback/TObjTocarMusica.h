#pragma once

#include <QString>

class TBDConexao;

// One music track to play: the codes under which it was chosen, the names shown to the user and
// its file. Copies are independent; whoever received one owns it.
class TObjTocarMusica {
public:
    TObjTocarMusica(int pCodColetanea, int pCodMusica, int pCodAlbum, int pCodArtista, int pCodAgendamento,
                    QString pNmColetanea, QString pNmMusica, QString pNmAlbum, QString pNmArtista,
                    QString pCaminhoArquivo, QString pHash);
    TObjTocarMusica(const TObjTocarMusica&) = default;
    TObjTocarMusica& operator=(const TObjTocarMusica&) = default;
    // From the catalogue: the track in that compilation (every field zero or empty when the track
    // is not in it); the schedule code is kept as given.
    TObjTocarMusica(int pCodColetanea, int pCodMusica, int pCodAgendamento, TBDConexao& gerenciadorBD);

    // Program folder + "Musicas/" + player folder + the relative name ("\" read as "/"): the player
    // folder itself when there is no name, empty when the stored name would leave that folder.
    QString CaminhoArquivoCompleto() const;

    int codColetanea = 0;
    int codMusica = 0;
    int codAlbum = 0;
    int codArtista = 0;
    int codAgendamento = 0;
    QString nmColetanea;
    QString nmMusica;
    QString nmAlbum;
    QString nmArtista;
    QString dcHash;
    QString dcCaminhoArquivo; // relative to the player's music folder, as stored
};
