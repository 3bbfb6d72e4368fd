#pragma once

// Spot groups (tb_grupo_spot): one advertiser's spots, played by one spot schedule. Stateless,
// like TObjSpot; batch operations read the staged list in tb_spot_sinc.

class TBDConexao;

class TObjGrupoSpot {
public:
    // Adds the groups of the list that the player does not have; existing groups are not changed.
    void InserirSpotSincDownloadSinc(TBDConexao& gerenciadorBD);
    // Adds the missing groups, then switches on every listed group and refreshes its schedule,
    // name and client from the staged rows (the smallest value when rows disagree).
    void InserirSpotSincCompleto(TBDConexao& gerenciadorBD);
    // A group is active while it has an active spot.
    void AtualizarStatus(TBDConexao& gerenciadorBD);
};
