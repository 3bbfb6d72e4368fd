#pragma once

// One spot to play: the codes it was chosen under, the names shown, its file. Owned by whoever
// received it; copies are independent.

#include <QString>

class TBDConexao;

class TObjTocarSpot {
public:
    int codSpot = 0;
    int codGrupoSpot = 0;
    int codCliente = 0;
    int codAgendamento = 0;
    QString nmSpot;
    QString nmGrupoSpot;
    QString nmCliente;
    QString dcHash;
    QString dcCaminhoArquivo; // relative to the player's spot folder, as stored ("\" separators)
    bool idMusicaBackground = false;

    TObjTocarSpot() = default;
    TObjTocarSpot(int pCodSpot, int pCodGrupoSpot, int pCodCliente, int pCodAgendamento, QString pNmSpot,
                  QString pNmGrupoSpot, QString pNmCliente, QString pCaminhoArquivo, QString pHash,
                  bool pIdMusicaBackground);
    TObjTocarSpot(const TObjTocarSpot&) = default;
    TObjTocarSpot& operator=(const TObjTocarSpot&) = default;
    // From the catalogue. A spot without a row leaves every field empty, codAgendamento included.
    TObjTocarSpot(int codigoSpot, TBDConexao& gerenciadorBD, int codigoAgendamento);

    // Program folder + "Spots/" + player folder + dcCaminhoArquivo; the player folder itself when
    // there is no file name.
    QString CaminhoArquivo() const;
    // A regular file is there (the player folder of an empty descriptor is not one).
    bool ArquivoExiste() const;
};
