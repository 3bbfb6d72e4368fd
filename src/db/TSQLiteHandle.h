#pragma once

#include <sqlcipher/sqlite3.h>

#include <memory>

#include <QByteArray>
#include <QString>

// Internal to the database layer: the owner of one sqlite3 handle and the file-level
// operations on the database (encryption check, conversion, export).

namespace bdsqlite {

// AES with a 128-bit key under the program's fixed password.
inline constexpr const char* constSenhaBD = "Kq7#wLm2Zp9!vTx4Rb8$nHc5Y";
inline constexpr const char* constCifra = "aes-128-cbc";
// New encrypted files use 4 KiB pages; files written with the library's old default (1 KiB)
// still open.
inline constexpr int constPaginaCifraNova = 4096;
inline constexpr int constPaginaCifraAntiga = 1024;
// How long a statement waits for a lock held by another connection.
inline constexpr int constEsperaTravaMs = 10000;
// Page cache of each connection, in KiB.
inline constexpr int constCacheKiB = 16384;

// A prepared statement, finalized by its owner's end.
struct TFinalizarComando {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using TComandoPreparado = std::unique_ptr<sqlite3_stmt, TFinalizarComando>;

// Raises ESQLiteNativeException with SQLite's message for rc.
[[noreturn]] void LancarErro(sqlite3* db, int rc, const QString& contexto = QString());

class THandle {
public:
    THandle() = default;
    ~THandle() { Fechar(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    // Opens the file (creating it when criar), encrypted or plain, reads its schema so that a
    // wrong key or a damaged header fails here, and sets the connection's options. An encrypted
    // file is opened with the process's derived key (see TChaveBD.h).
    void Abrir(const QString& caminho, bool cifrado, bool criar);
    // The same for reading only: an existing file, nothing written to it, a lock held by another
    // connection waited for at most esperaMs.
    void AbrirLeitura(const QString& caminho, bool cifrado, int esperaMs);
    void Fechar() noexcept;
    bool Aberto() const { return db != nullptr; }
    sqlite3* Db() const { return db; }

    void Exec(const QString& sql);      // raises on error; rows are ignored
    QString Texto(const QString& sql);  // first column of the first row ("" when none)
    qint64 Inteiro(const QString& sql); // first column of the first row (0 when none)

private:
    // chave: empty for a plain file, else what sqlite3_key takes (a raw key or the password).
    void AbrirComChave(const QString& caminho, const QByteArray& chave, bool novo);
    void AbrirArquivo(const QString& caminho, bool cifrado, bool criar);

    sqlite3* db = nullptr;
    bool somenteLeitura = false;
    int esperaTravaMs = constEsperaTravaMs;
};

// Whether the file starts with the header of a plain SQLite database.
bool CabecalhoPlano(const QString& caminho);

// "<unencrypted>", "aes-128", or another text when the file opens neither way. A plain file is
// told by its header, without opening it; an encrypted one is opened on h, which stays open
// when the answer is "aes-128".
QString VerificarCriptografia(const QString& caminho, THandle& h);

// Rewrites the file encrypted (cifrar) or plain. The converted copy is written next to the file
// and replaces it by an atomic rename only once it is complete, synced and opens, so a crash or
// a full disk in the middle leaves the original intact.
void ConverterArquivo(const QString& caminho, bool cifrar);
QString NomeCopiaConversao(const QString& caminho);

// Copies the database open on origem into a plain file destino (created or replaced), holding a
// read transaction meanwhile. The copy is written beside destino and renamed at the end.
void ExportarPlano(THandle& origem, const QString& destino);

// Durability helpers (POSIX).
void SincronizarArquivo(const QString& caminho);
void RenomearAtomico(const QString& de, const QString& para);
void RemoverComDiario(const QString& caminho); // the file and its "-journal"

} // namespace bdsqlite
