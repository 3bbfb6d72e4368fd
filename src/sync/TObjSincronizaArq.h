#pragma once

// The audio files on disk made to agree with the database, once per synchronization run (after the
// catalogue, before the downloads), on the run's thread and connection:
//
//   TObjSincronizaArqMusicas().Sincronizar(bd);   // Musicas/PLR<player>/COL<8 digits>/<10 digits>.qbf
//   TObjSincronizaArqSpots().Sincronizar(bd);     // Spots/PLR<player>/CLI<8 digits>/<10 digits>.qbf
//
// Everything in the player's folder that is not one of its audio files is deleted: a folder name
// is the prefix and exactly 8 ASCII digits, a file name exactly 10 ASCII digits and ".qbf" (lower
// case), anything else (links, empty files, subfolders, other names) is a stray. A file that no
// active item claims is deleted; one whose content is not the item's (SHA-1) is deleted and the
// item queued for a one-off download; a valid file of an unavailable item makes it available; an
// item without a file and without a pending download is queued and made unavailable.
//
// The folders are worked through directory descriptors opened without following links, so a
// deletion never leaves the player's folder nor goes through a symbolic link; a Musicas/ (Spots/)
// or player folder that is itself a link is refused with one error line and nothing is touched.
//
// A file is read only when nothing is known of it: its hash is kept with its size and modification
// time (tb_arquivo_conferido), and a file first seen with the recorded size of an available item
// is taken as its download left it (the download checked its hash). A run in which nothing changed
// lists the folders, stats each file and reads none.
//
// Database failures raise to the caller; the database writes of a pass commit together at its end.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Constantes.h"
#include "TFDMemTable.h"

class TBDConexao;

class TObjSincronizaArqBase {
public:
    virtual ~TObjSincronizaArqBase() = default;
    TObjSincronizaArqBase(const TObjSincronizaArqBase&) = delete;
    TObjSincronizaArqBase& operator=(const TObjSincronizaArqBase&) = delete;

    void Sincronizar(TBDConexao& gerenciadorBD);

    // What the last Sincronizar did.
    struct TResumo {
        bool recusada = false; // the folder could not be used safely: nothing was done
        int arquivos = 0;      // valid files found
        int apagados = 0;      // entries deleted (strays, unclaimed and invalid files, empty folders)
        int lidos = 0;         // files whose content was read
        int disponiveis = 0;   // items made available
        int avulsos = 0;       // one-off downloads queued
    };
    const TResumo& Resumo() const { return resumo; }

    // Name rules (bytes as the file system holds them).
    static bool NomePastaValido(const char* nome, const char* prefixo);
    static bool NomeArquivoValido(const char* nome);

protected:
    // An active item, with what is known of its file (tb_arquivo_conferido) when anything is.
    struct TItem {
        qint64 codigo = 0;
        qint64 codigoAux = 0;
        qint64 tamanhoBD = 0;
        bool disponivel = false;
        bool conhecido = false;
        qint64 tamanhoConhecido = 0;
        qint64 modificacaoConhecida = 0;
        bool hashConhecidoIgual = false; // the known hash is the item's
        QString hash;
    };
    struct TDisponivel {
        qint64 codigo = 0;
        qint64 tamanho = 0;
    };

    // tabelaItem, colunaItem: where an item's dc_link_download is ("tb_musica", "cd_musica").
    TObjSincronizaArqBase(TSincTipoDownload tipo, QString nomePasta, const char* prefixoPasta,
                          QString nomeClasse, QString rotuloItem, QString rotuloAux, QString tabelaItem,
                          QString colunaItem);

    // Active items: cd_item, cd_aux, vl_tamanho, id_disponivel, of the known file (left join of
    // tb_arquivo_conferido on the item's folder and file numbers) vl_tamanho, vl_modificacao and
    // whether its dc_hash is the item's, and the item's dc_hash.
    virtual std::unique_ptr<TFDMemTable> TrazerItensAtivos(TBDConexao& gerenciadorBD) = 0;
    virtual QString NomeArquivoRelativo(const TItem& item) const = 0;
    // Inside the pass's transaction.
    virtual void MarcarDisponiveis(const std::vector<TDisponivel>& lista, TBDConexao& gerenciadorBD) = 0;
    virtual void FazerIndisponivel(qint64 codigo, TBDConexao& gerenciadorBD) = 0;
    // The list's downloads not yet done (given-up ones included): cd_chave, cd_aux_1.
    virtual std::unique_ptr<TFDMemTable> PendentesDaFila(TBDConexao& gerenciadorBD);

    // The join of an item's file with what is known of it, for TrazerItensAtivos: "h" joined on the
    // item's player, aux and code expressions.
    QString JuncaoConferido(const QString& player, const QString& aux, const QString& codigo) const;

private:
    // A valid file: its folder and file numbers (the digits of its names) make its key.
    struct TArquivo {
        qint64 chave = 0;
        qint64 tamanho = 0;
        qint64 modificacao = 0; // ns since the epoch
        int pasta = 0;          // index in pastas
        bool reivindicado = false;
        bool apagado = false;
    };
    struct TPasta {
        QByteArray nome;
        int arquivosMantidos = 0;
    };
    // What becomes known of a file; an empty hash is the item's own (taken from its row).
    struct TConferido {
        qint64 chave = 0;
        qint64 tamanho = 0;
        qint64 modificacao = 0;
        QString hash;
        qint64 codigoItem = 0;
    };

    // Deletes the strays and lists the valid files; false when the folder is refused.
    bool ValidarDiretorios(int& raiz);
    void ValidarArquivos(int raiz, TPasta& pasta);
    void ValidarArquivosVersusBanco(int raiz, TBDConexao& gerenciadorBD);
    void ApagarPastasVazias(int raiz);

    std::vector<TItem> ItensAtivos(TBDConexao& gerenciadorBD);
    QString Link(qint64 codigo, TBDConexao& gerenciadorBD) const;
    // Whether the file holds the item's content: known, or read now (then noted in novos);
    // empty when it cannot be read.
    std::optional<bool> ConteudoDoItem(int raiz, TArquivo& arquivo, const TItem& item,
                                       std::vector<TConferido>& novos);
    void GravarConferidos(const std::vector<TConferido>& novos, const std::vector<qint64>& esquecer,
                          TBDConexao& gerenciadorBD);
    bool Sobrevive(qint64 chave) const;

    // Logs the line, then deletes (a folder with everything inside); false when it failed (logged).
    bool Apagar(int pai, const QByteArray& nome, const QString& caminho, const QString& textoLog);
    QString Caminho(const QByteArray& relativo) const;

    TSincTipoDownload tipoDownload;
    QString sNomePasta; // "Musicas/"
    const char* prefixo;
    QString sNomeClasse, sRotuloItem, sRotuloAux, sTabelaItem, sColunaItem;
    QString raizTexto; // for log lines
    std::vector<TPasta> pastas;
    std::vector<TArquivo> arquivos;
    TResumo resumo;
};

class TObjSincronizaArqMusicas : public TObjSincronizaArqBase {
public:
    TObjSincronizaArqMusicas();

protected:
    std::unique_ptr<TFDMemTable> TrazerItensAtivos(TBDConexao& gerenciadorBD) override;
    QString NomeArquivoRelativo(const TItem& item) const override;
    void MarcarDisponiveis(const std::vector<TDisponivel>& lista, TBDConexao& gerenciadorBD) override;
    void FazerIndisponivel(qint64 codigo, TBDConexao& gerenciadorBD) override;
};

// Spots differ in their folders ("CLI" + client) and in how a spot waiting in the list's queue is
// recognised (its rows carry no client).
class TObjSincronizaArqSpots : public TObjSincronizaArqBase {
public:
    TObjSincronizaArqSpots();

protected:
    std::unique_ptr<TFDMemTable> TrazerItensAtivos(TBDConexao& gerenciadorBD) override;
    QString NomeArquivoRelativo(const TItem& item) const override;
    void MarcarDisponiveis(const std::vector<TDisponivel>& lista, TBDConexao& gerenciadorBD) override;
    void FazerIndisponivel(qint64 codigo, TBDConexao& gerenciadorBD) override;
    std::unique_ptr<TFDMemTable> PendentesDaFila(TBDConexao& gerenciadorBD) override;
};
