#pragma once

// Looks at a database file with the SQLite library directly, bypassing the program's layer:
// what another tool would see.

#include <sqlcipher/sqlite3.h>

#include <cstring>

#include <QFile>
#include <QString>

namespace bruto {

inline constexpr const char* constSenha = "Kq7#wLm2Zp9!vTx4Rb8$nHc5Y";

// The first cell of sql's first row as text; "<erro: ...>" when the file does not open that way.
inline QString Consultar(const QString& caminho, bool cifrado, const QString& sql, int paginaCifra = 4096) {
    sqlite3* db = nullptr;
    QString r;
    if (sqlite3_open_v2(QFile::encodeName(caminho).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        r = QStringLiteral("<erro: ") + QString::fromUtf8(sqlite3_errmsg(db)) + QLatin1Char('>');
        sqlite3_close(db);
        return r;
    }
    if (cifrado) {
        sqlite3_key(db, constSenha, int(std::strlen(constSenha)));
        sqlite3_exec(db, "PRAGMA cipher = 'aes-128-cbc'", nullptr, nullptr, nullptr);
        const QByteArray p = QByteArray("PRAGMA cipher_page_size = ") + QByteArray::number(paginaCifra);
        sqlite3_exec(db, p.constData(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        r = QStringLiteral("<erro: ") + QString::fromUtf8(sqlite3_errmsg(db)) + QLatin1Char('>');
    } else {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            r = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else if (rc != SQLITE_DONE)
            r = QStringLiteral("<erro: ") + QString::fromUtf8(sqlite3_errmsg(db)) + QLatin1Char('>');
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return r;
}

inline bool CabecalhoPlano(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray("SQLite format 3\0", 16);
}

} // namespace bruto
