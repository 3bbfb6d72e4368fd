#pragma once

#include <exception>

#include <QString>

// A failure that may repeat for as long as the fault lasts (a dead database, a service that does
// not answer) is logged the first time, then at most once a minute with the count of the ones not
// logged, separately for each place (origem) that reports it.
void LogarFalhaRecorrente(const std::exception& e, const QString& origem);
// Forgets what was logged (tests that look for the first line of a fault).
void ReiniciarFalhasRecorrentes();
