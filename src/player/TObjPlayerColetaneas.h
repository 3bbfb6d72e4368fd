#pragma once

// The player's associations with compilations (tb_player_coletanea): how many songs it takes from
// each. qt_musicas_local is the local choice, qt_musicas_sinc the value last agreed with the
// service; a row where they differ is a change not yet sent. Both directions are kept:
//
//   TObjPlayerColetaneas associacoes;
//   associacoes.SincronizarRemotoParaLocal(bd);   // the service's associations copied down
//   associacoes.RegistrarAutoVinculo(bd);         // the local ones sent up (the complete set)

#include <utility>
#include <vector>

#include "TObjColetaneaGeren.h"

class TBDConexao;

// One association as the service lists it.
struct TAssociacaoRemota {
    int codigoPlayer = 0;
    int codigoColetanea = 0;
    int qtdeMusicasTotal = 0;
};

class TObjPlayerColetaneas {
public:
    void InserirAssociacao(int cdColetanea, int qtMusicasLocal, int qtMusicasSinc, TBDConexao& gerenciadorBD);
    // A negative qtMusicasSinc leaves the agreed value as it is.
    void AtualizarAssociacao(int cdColetanea, int qtMusicasLocal, int qtMusicasSinc,
                             TBDConexao& gerenciadorBD);
    void ApagarAssociacao(int cdColetanea, TBDConexao& gerenciadorBD);
    // Associated compilations that are active, by name (QtdeMusicasAssoc = qt_musicas_local).
    TListaColetaneas ObterColetaneasAssociasdas(TBDConexao& gerenciadorBD);

    // GET v1/cl/player/coletanea, ordered by player and compilation. Raises on an error status or
    // a bad body; an element of another player, with a negative count or a repeated compilation is
    // left out (logged).
    std::vector<TAssociacaoRemota> ObterRelacaoColetaneasVinculadas(TBDConexao& gerenciadorBD);
    // Makes the local associations equal the service's: the request first, then the changes in
    // one transaction (none when nothing differs). An association with a compilation the player
    // does not know is left out (logged).
    void SincronizarRemotoParaLocal(TBDConexao& gerenciadorBD);
    // The merge alone, for associations already received.
    void AplicarAssociacoes(const std::vector<TAssociacaoRemota>& remotas, TBDConexao& gerenciadorBD);
    // Sends the associations of active compilations with songs (PUT .../auto-vinculo); after the
    // service accepted them, records what was sent as agreed. Raises on failure (nothing recorded).
    bool RegistrarAutoVinculo(TBDConexao& gerenciadorBD);
    // After a send: the rows still holding the sent value are agreed, agreed rows of 0 songs go.
    // A row changed meanwhile stays pending. enviados: (compilation, qt_musicas_local) of every row
    // as it was when the send was built.
    void RegistrarBancoSincronizacao(const std::vector<std::pair<int, int>>& enviados,
                                     TBDConexao& gerenciadorBD);
    // Stores the user's selection: chosen compilations get their song count locally (new ones are
    // pending with an agreed 0), the others lose their association. Raises without a list.
    void GravarNovaAssociacao(const TListaColetaneas* listaColetaneas, TBDConexao& gerenciadorBD);
};
