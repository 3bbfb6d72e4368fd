#pragma once

// Compilations (coletâneas): the catalogue the service offers the account, kept in tb_coletanea
// (a compilation the service drops keeps its row, inactive).
//
//   TObjColetaneaGeren geren;
//   geren.AtualizarColetaneas(bd);                     // on the synchronization thread
//   auto lista = geren.ObterColetaneas(true, bd);      // active ones not yet associated

#include <memory>
#include <optional>
#include <vector>

#include <QString>

class TBDConexao;
class TFDMemTable;

// A compilation in memory, as the chooser and the synchronization use it.
class TObjColetanea {
public:
    int CodColetanea = 0;
    QString NomeColetanea;
    QString DescColetanea;
    int QtdeMusicasRemoto = 0; // the compilation's song count (0 when unknown)
    int QtdeMusicasAssoc = 0;  // the songs the player takes from it (0 when not associated)
};
using TListaColetaneas = std::vector<std::unique_ptr<TObjColetanea>>;

// One compilation of the service's catalogue.
struct TColetaneaRemota {
    int CdColetanea = 0;
    QString NmColetanea;
    QString DcColetanea;
    bool IdStatus = true;
    std::optional<int> QtdeReg; // none: the service gave no (or a negative) count
};

class TObjColetaneaGeren {
public:
    static constexpr int constTamanhoNome = 70;
    static constexpr int constTamanhoDescricao = 500;

    // The service's counter that came with the last catalogue (logged only).
    int CodMaxSincronizacao() const { return codigoMaxSincronizacao; }

    // A negative song count is stored as NULL. ativo: the service's status.
    void InserirColetanea(int cdColetanea, const QString& nome, const QString& descricao, int qtMusicas,
                          TBDConexao& gerenciadorBD, bool ativo = true);
    void AtualizarColetanea(int cdColetanea, const QString& nome, const QString& descricao, int qtMusicas,
                            TBDConexao& gerenciadorBD, bool ativo = true);
    // Deactivates the compilation and takes every song of the player's association from it.
    void ApagarColetanea(int cdColetanea, TBDConexao& gerenciadorBD);
    // The player's rows of tb_coletanea by code (cd_coletanea, nm_coletanea, dc_coletanea,
    // qt_musicas, id_status).
    std::unique_ptr<TFDMemTable> ObterColetanesBD(TBDConexao& gerenciadorBD);

    // GET v1/ms/coletanea/sincronizar: the catalogue by code. Raises on an error status or a body
    // without the members; an element without a code or with a repeated one is left out (logged).
    std::vector<TColetaneaRemota> ObterColetaneasRemoto(TBDConexao& gerenciadorBD);
    // Brings tb_coletanea in line with the service: the request first, then every change in one
    // transaction. Nothing is written when nothing differs.
    void AtualizarColetaneas(TBDConexao& gerenciadorBD);
    // The merge alone, for a catalogue already received (ordered by code); one transaction.
    void AplicarColetaneas(const std::vector<TColetaneaRemota>& remotas, TBDConexao& gerenciadorBD);

    // Active compilations by name; without those associated when retirarAssociadas.
    TListaColetaneas ObterColetaneas(bool retirarAssociadas, TBDConexao& gerenciadorBD);

private:
    int codigoMaxSincronizacao = 0;
};
