#pragma once

// The player's copy of the spot catalogue (tb_spot). Stateless: every operation takes the
// connection and is limited to the session's player; rows are deactivated, never deleted.
// Batch operations read the staged list in tb_spot_sinc (operation 1 = the list, 2 = removals).

#include <memory>
#include <vector>

#include <QString>

class TBDConexao;
class TFDMemTable;

// One spot of a schedule, as the schedule state keeps it.
struct TObjSpotSingle {
    int codSpot = 0;
    int codCliente = 0;
    int codGrupoSpot = 0;
    bool operator==(const TObjSpotSingle&) const = default;
};

// Plays of one spot not yet reported.
struct TObjSpotTocado {
    int codSpot = 0;
    int qtdTocado = 0;
};

class TObjSpot {
public:
    // Incremental update: new spots inserted (unavailable), listed spots switched on, spots of the
    // removal list switched off and made unavailable. Existing rows keep their data.
    void InserirSpotSincDownloadSinc(TBDConexao& gerenciadorBD);
    // Full replacement: as above, and every spot absent from the list switched off and unavailable.
    void InserirSpotSincCompleto(TBDConexao& gerenciadorBD);

    // Off, unavailable, and its unreported plays dropped.
    void ApagarSpot(int codigoSpot, TBDConexao& gerenciadorBD);
    // Available with its size, and active again (a downloaded spot plays even if it was switched off).
    void FazerDisponivel(int codigoSpot, qint64 tamanho, TBDConexao& gerenciadorBD);
    void FazerIndisponivel(int codigoSpot, TBDConexao& gerenciadorBD);
    static void FazerDisponivelAvulso(int codigoSpot, qint64 tamanho, TBDConexao& gerenciadorBD);
    static void FazerIndisponivelAvulso(int codigoSpot, TBDConexao& gerenciadorBD);

    // Active spots of active groups: cd_spot, cd_cliente, nm_arquivo_relativo, dc_hash,
    // dc_link_download, vl_tamanho, id_disponivel; by client, then spot (reconciliation walks
    // the files in this order).
    std::unique_ptr<TFDMemTable> TrazerRelacaoSpotsAtivas(TBDConexao& gerenciadorBD);
    // Active spots of the active groups of one schedule (all schedules when the code is 0 or
    // less), by spot code. Availability is not looked at.
    std::vector<TObjSpotSingle> TrazerRelacaoCodigoSpots(int codigoAgendamento, TBDConexao& gerenciadorBD);

    // The file exists and its hash is the expected one; then, when asked, the spot is made available.
    bool ValidarHash(int codigoSpot, qint64 tamanho, const QString& caminhoArquivo,
                     const QString& hashEsperado, bool marcarQuandoValido, TBDConexao& gerenciadorBD);

    void IncrementarTocada(int codigoSpot, TBDConexao& gerenciadorBD);

    // "CLI" + client as 8 digits + "\" + spot as 10 digits + ".qbf" (longer codes keep their last digits).
    static QString NomeArquivoRelativo(int codigoCliente, int codigoSpot);
    // Whether a stored relative name has that form (the only names that become paths).
    static bool NomeArquivoRelativoValido(const QString& nomeArquivoRelativo);
    // Program folder + "Spots/" + player folder + the relative name with "/". An empty name gives
    // the player folder itself; a name of another form is refused (logged) and gives it too.
    static QString CaminhoArquivo(const QString& nomeArquivoRelativo);
};
