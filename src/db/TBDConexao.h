#pragma once

// The one way to the local database (Data/BDLocal.db, AES-128 encrypted).
//
//   TBDConexao bd;                                    // one per thread (the key is derived once per process)
//   TFDQuery q("update tb_musica set id_disponivel = 1");
//   q.Add("where cd_player = :cd_player and cd_musica = :cd_musica");
//   q.Param("cd_player", codigoPlayer).Param("cd_musica", codigoMusica);
//   int alteradas = bd.ExecutarSql(q);                 // rows changed
//
//   auto tabela = bd.ObterMMTable(TFDQuery("select ...").Param(...));   // every row, in memory
//   for (const TBDLinha& linha : *tabela) linha["cd_musica"].AsInteger();
//   int qt = bd.ObterValor(TFDQuery("select count(*) ...")).AsInteger(); // first cell or null
//
//   TBDTransacao t(bd);      // BEGIN (a savepoint when one is already open)
//   bd.ExecutarSql(...);     // ...
//   t.Commit();              // without it the destructor rolls back
//
//   TBDInsercaoLote lote(bd, "insert into tb_x (a, b, dt_criacao)", "(?, ?, datetime('now'))");
//   lote.Adicionar({1, "texto"}); ... lote.Finalizar();   // 100 rows per statement, all bound
//
// Statements and queries are tried 3 times, 100 ms apart, when the database layer fails; each
// failure is logged with the statement and its parameters and flushes the memory log to disk,
// and the last one reaches the caller with the hint line appended. Other exceptions pass at once.
// A connection is used by one thread at a time; several connections share the file (writers
// wait up to 10 s for another connection's lock).

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "BDExcecoes.h"
#include "TBDValor.h"
#include "TFDMemTable.h"
#include "TFDQuery.h"

class TBDConexao {
public:
    // Opens the database: creates the data folder and the file, brings the file to the wanted
    // encryption once per process (encrypted; plain in debug mode). Raises when it cannot open.
    TBDConexao();
    ~TBDConexao();
    TBDConexao(const TBDConexao&) = delete;
    TBDConexao& operator=(const TBDConexao&) = delete;

    static constexpr int qtdeMaxTentativas = 3;
    static constexpr int msEntreTentativas = 100;
    static QString CaminhoArquivoBD(); // constPastaExe() + "Data/BDLocal.db"
    static const QString& DicaLog();   // the line appended to database errors

    TFDQuery ObterFDQuery() const { return TFDQuery(); }
    int ExecutarSql(const TFDQuery& fdQuery); // rows inserted, updated or deleted
    int ExecutarSql(const QString& sql) { return ExecutarSql(TFDQuery(sql)); }
    std::unique_ptr<TFDMemTable> ObterMMTable(const TFDQuery& fdQuery);
    TBDValor ObterValor(const TFDQuery& fdQuery); // first column of the first row; null without rows

    void IniciarTransacao(); // nested calls open savepoints
    void CommitTransacao();
    void RollbackTransacao();
    bool EmTransacao() const;

    void FazerBackup(const QString& nomeArquivo); // a plain copy, created or replaced
    QString FazerBackup();                        // Data/BDLocal<yyyyMMddhhmmss>.backup; returns the path
    // The file's bytes as they are (encrypted or not) into destino (a new file, mode 0600), read
    // through this connection's own file handle under a read transaction: other connections'
    // commits wait only for the length of a file copy, not of a row-by-row export. Waits at most
    // esperaMs for a lock another connection holds. Not for a file in WAL mode (raises).
    void CopiarArquivo(const QString& destino, int esperaMs, const std::function<bool()>& cancelar = {});

    bool VerificarCriptografiaBD();
    void PreencherParametrosBD();
    void GravarLog(const TFDQuery& fdQuery);
    void GravarLogException(const TFDQuery& fdQuery, const std::exception& E);

    // Defined apart (TBDConexaoEsquema.cpp): the connection itself knows nothing of the schema.
    static void ValidarBancoDados(TBDConexao& gerenciadorBD);  // schema check and upgrade
    static void InicializarDominio(TBDConexao& gerenciadorBD); // reference rows of the session's player

    QString NomeArquivoBD() const;
    bool Criptografado() const; // how this connection opened the file
    qint64 UltimoIdInserido() const;
    // A scalar SQL function on this connection (for example a custom comparison); a function
    // that throws makes the statement fail with the exception's message.
    void RegistrarFuncao(const QString& nome, int quantidadeArgumentos,
                         std::function<TBDValor(const std::vector<TBDValor>&)> funcao);

private:
    struct Impl;
    std::unique_ptr<Impl> d;

    void Abrir(bool cifrado);
    void RegistrarFuncoes();
    void Fechar();
    template <typename F> auto ComTentativas(const TFDQuery& fdQuery, F&& executar) -> decltype(executar());
};

// A transaction that rolls back unless committed.
class TBDTransacao {
public:
    explicit TBDTransacao(TBDConexao& gerenciadorBD);
    ~TBDTransacao();
    TBDTransacao(const TBDTransacao&) = delete;
    TBDTransacao& operator=(const TBDTransacao&) = delete;
    void Commit();
    void Rollback();

private:
    TBDConexao& bd;
    bool concluida = false;
};

// Multi-row inserts with every value bound: the caller gives the statement head and the form of
// one row, with "?" for each bound value (and no "?" inside its literals) and any SQL expression
// in between; rows are sent in
// statements of constLotesMaximoInsert rows (fewer when a row has so many values that a
// statement would pass SQLite's limit of bound values).
//
//   TBDInsercaoLote lote(bd, "insert into tb_musica_playlist (cd_player, cd_musica, dt_criacao, vl_ordem)",
//                        "(?, ?, datetime('now'), ?)");
//   for (...) lote.Adicionar({codigoPlayer, codigoMusica, ordem});
//   lote.Finalizar();  // sends the rest; rows not finalized are dropped (and logged) by the destructor
class TBDInsercaoLote {
public:
    TBDInsercaoLote(TBDConexao& gerenciadorBD, QString cabecalho, QString modeloLinha,
                    int linhasPorComando = 0);
    ~TBDInsercaoLote();
    TBDInsercaoLote(const TBDInsercaoLote&) = delete;
    TBDInsercaoLote& operator=(const TBDInsercaoLote&) = delete;

    void Adicionar(std::vector<TBDValor> valores); // sends a full statement when one is ready
    int Finalizar();                               // sends the rest; returns the rows inserted in all
    int LinhasPorComando() const { return linhasPorComando; }
    int ComandosExecutados() const { return comandos; }

    // One call for a whole list.
    static int Inserir(TBDConexao& gerenciadorBD, const QString& cabecalho, const QString& modeloLinha,
                       const std::vector<std::vector<TBDValor>>& linhas);

private:
    void Enviar();
    QString LinhaNumerada(int linha) const;

    TBDConexao& bd;
    QString cabecalho;
    QStringList partesModelo; // the row form split at each "?"
    int valoresPorLinha = 0;
    int linhasPorComando = 0;
    std::vector<std::vector<TBDValor>> pendentes;
    int inseridas = 0;
    int comandos = 0;
};
