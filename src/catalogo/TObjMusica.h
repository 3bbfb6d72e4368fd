#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "TFDMemTable.h"

class TBDConexao;

// One membership of a music in a compilation with its plays since the last report.
struct TObjMusicaColetanea {
    int codMusica = 0;
    int codColetanea = 0;
    int qtdTocada = 0;
};

// A music whose file was found valid on disk, with the file's size in bytes.
struct TObjMusicaDisponivel {
    int CodigoMusica = 0;
    qint64 TamanhoMusica = 0;
};

// The player's music catalogue (tb_musica and tb_musica_coletanea). Stateless: every operation
// works on the caller's connection and only on the rows of the session's player. Rows are never
// deleted, only switched off (id_status = 0).
//
// The batch operations apply the staged list of tb_musica_sinc: rows with cd_tipo_operacao 1
// are "the list" (music to have), rows with 2 "the removal list".
class TObjMusica {
public:
    // Incremental update of music and memberships from the staged list.
    static void InserirMusicaSincDownloadSinc(TBDConexao& gerenciadorBD);
    // The staged list is the complete set of active music: everything else is switched off.
    static void InserirMusicaSincCompleto(TBDConexao& gerenciadorBD);

    // Switches one membership off, and the music too when no other active membership remains.
    static void ApagarMusica(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);

    static void FazerDisponivel(int codigoMusica, qint64 tamanho, TBDConexao& gerenciadorBD);
    static void FazerIndisponivel(int codigoMusica, TBDConexao& gerenciadorBD);
    static void FazerDisponivelAvulso(int codigoMusica, qint64 tamanho, TBDConexao& gerenciadorBD);
    static void FazerIndisponivelAvulso(int codigoMusica, TBDConexao& gerenciadorBD);
    // Many music available at once (one transaction); nothing for an empty list.
    static void MarcarDisponivelLote(const std::vector<TObjMusicaDisponivel>& lista,
                                     TBDConexao& gerenciadorBD);

    // Active memberships of active music with their file data (cd_musica, cd_coletanea,
    // nm_arquivo_relativo, dc_hash, dc_link_download, vl_tamanho, id_disponivel), ordered by
    // compilation and music: callers walk it side by side with the files on disk.
    static std::unique_ptr<TFDMemTable> TrazerRelacaoMusicasAtivas(TBDConexao& gerenciadorBD);

    // True when the file exists with exactly the expected size; then, when asked, the music is
    // marked available with that size.
    static bool ValidarTamanho(int codigoMusica, qint64 tamanhoEsperado, const QString& caminhoArquivo,
                               bool marcarQuandoValido, TBDConexao& gerenciadorBD);

    static void IncrementarTocada(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD);
    // Withdraws the music from play and flags it for replacement at the service.
    static void TrocarMusica(int codigoMusica, TBDConexao& gerenciadorBD);
    static void MarcarTrocada(int codigoMusica, TBDConexao& gerenciadorBD);

    // File location: "COL" + compilation (8 digits) + "\" + music (10 digits) + ".qbf", relative
    // to the player's music folder. Longer codes keep their last digits.
    static QString NomeArquivoRelativo(qint64 codigoColetanea, qint64 codigoMusica);
    // The full path of a stored relative name under constPastaExe() + "Musicas/" + the player
    // folder. A name that could leave that folder (absolute, "..", a drive) gives an empty path
    // and an error in the log.
    static QString CaminhoArquivo(const QString& nomeArquivoRelativo);
    // Whether a stored relative name stays inside the folder it is relative to.
    static bool NomeRelativoSeguro(const QString& nomeArquivoRelativo);
};
