#pragma once

#include <QString>

class TObjHashArquivo {
public:
    // SHA-1 of the whole file, 40 upper-case hexadecimal digits.
    static QString GerarHash(const QString& nomeArquivo);
    // Exact (case-sensitive) comparison with GerarHash; false for a missing or unreadable file.
    static bool ValidarHash(const QString& nomeArquivo, const QString& valorHash);
    static QString WordToHex(unsigned valor);
};
