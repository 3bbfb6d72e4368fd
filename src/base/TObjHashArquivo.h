#pragma once

#include <QString>

class TObjHashArquivo {
public:
    // SHA-1 of the whole file, 40 upper-case hexadecimal digits.
    static QString GerarHash(const QString& nomeArquivo);
    // The same from an open file, read from its current position to its end. Raises EFOpenError
    // when a read fails.
    static QString GerarHashDescritor(int descritor);
    // Exact (case-sensitive) comparison with GerarHash; false for a missing or unreadable file.
    static bool ValidarHash(const QString& nomeArquivo, const QString& valorHash);
    static QString WordToHex(unsigned valor);
};
