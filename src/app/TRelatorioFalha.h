#pragma once

#include <QString>

// Our crash reporter: fatal signals and std::terminate write a report (time, thread, signal or
// exception, backtrace) to one file, then the process dies as it would have. The same report is
// appended to the pending file, which the next start turns into a support report
// (TRelatorioPendente): a dying process cannot send one itself.
class TRelatorioFalha {
public:
    static void Instalar();
    static void DefinirArquivo(const QString& caminho);
    static QString Arquivo();
    // Returns the one defined before.
    static QString DefinirArquivoPendente(const QString& caminho);
    static QString ArquivoPendente();
};
