#pragma once

#include <QString>

// The report of a crash. A crash cannot send anything itself (the process is ending): the crash
// handler appends its report to ArquivoPendente, and a later start sends one support report for
// all the crashes found there, at most one an hour whatever their number (the others are counted
// in its text). The file is removed once the service has accepted the report; a report that
// fails is tried again an hour later.
class TRelatorioPendente {
public:
    static QString ArquivoPendente();    // Log/Ambiqa.pendente
    static QString ArquivoUltimoEnvio(); // Log/Ambiqa.ultimorelatorio: when the last one was started
    static constexpr qint64 constIntervaloMs = 3600LL * 1000;
    // Each crash's report in the pending file begins with this line.
    static constexpr const char* constCabecalho = "==== Relatório de falha ====";
    // The crash handler stops adding whole reports to a pending file this large (it still counts them).
    static constexpr qint64 constMaximoArquivo = 256 * 1024;

    // Starts the report of the pending crashes when one is due; true when one was started. With
    // EnviarReport off the pending crashes are dropped (and logged) instead.
    static bool Verificar();
    // The text of the report: the first crash's report, and how many crashes there were.
    static QString Texto(const QString& arquivoPendente, int* quantidade = nullptr);
};
