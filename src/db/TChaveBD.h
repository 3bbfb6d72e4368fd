#pragma once

#include <QByteArray>
#include <QString>

// The key of the encrypted database. From the password, the library derives the key with
// 64,000 rounds of PBKDF2-HMAC-SHA1 over the file's salt (~20 ms) each time a connection opens.
// Here that derivation runs once per salt (one per file) and is kept for the process; every
// connection then gets the derived key raw, which opens at once.

namespace bdsqlite {

inline constexpr int constTamanhoSal = 16;   // the first bytes of an encrypted file
inline constexpr int constTamanhoChave = 16; // AES-128
inline constexpr int constIteracoesChave = 64000;

// "x'<key><salt>'" in hex: what sqlite3_key takes as a raw key for a file with that salt (for a
// new file, the salt it is written with). Derives the key the first time a salt is seen.
QByteArray ChaveBruta(const QByteArray& sal);
// A random salt for a new encrypted file.
QByteArray SalNovo();
// The salt an encrypted file starts with; empty when the file is shorter or unreadable.
QByteArray LerSal(const QString& caminho);

// Every key derivation of the process, ours and the library's from the password: at most one
// is expected per start.
int QuantidadeDerivacoes();
void ContarDerivacao(); // the library is about to derive from the password
// Forgets the derived keys, as a new process would start (tests).
void EsquecerChaves();

} // namespace bdsqlite
