#pragma once

#include <functional>

#include <QString>

// Our crash reporter: fatal signals and std::terminate write a report (time, thread, signal or
// exception, backtrace) to one file, then the process dies as it would have.
class TRelatorioFalha {
public:
    static void Instalar();
    static void DefinirArquivo(const QString& caminho);
    static QString Arquivo();
    // Called (outside the signal handler's restrictions only for std::terminate) with the
    // report's text after it is written; the support report hooks in here. Returns the one
    // installed before.
    static std::function<void(const QString&)> DefinirGancho(std::function<void(const QString&)> gancho);
    static QString TextoUltimoRelatorio();
};
