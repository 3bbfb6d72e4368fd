#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class TBDConexao;

// A plain copy of the database without its secrets, for a support report.
//
//   TBDCopiaLimpa::TLimpeza limpeza;
//   limpeza.colunaSecreta = [](const QString& coluna) { return coluna.contains("token"); };
//   limpeza.mascarar = [](const QString& texto) { return ...; };
//   TBDCopiaLimpa::Gerar(bd, pastaTrabalho, pastaRelatorio + "BDLocal.backup", limpeza);
//
// The file is copied as it is under a short read lock (CopiarArquivo), the secrets are removed in
// that working copy (every column whose name colunaSecreta accepts is emptied, every other text
// value passes through mascarar), and the plain copy is then built from the cleaned rows: a new
// file, so no free page or journal of it ever held a secret. The working copy is removed,
// also on failure.
namespace TBDCopiaLimpa {

struct TLimpeza {
    std::function<bool(const QString& coluna)> colunaSecreta;
    // Told every value found in those columns before anything is masked, so that mascarar can hide
    // them wherever else they appear.
    std::function<void(const QStringList& valores)> segredosEncontrados;
    std::function<QString(const QString& texto)> mascarar; // returns the text itself when clean
    std::function<bool()> cancelar;                        // true ends the work with an exception
    int esperaMs = 10000;                                  // for a lock another connection holds
};

void Gerar(TBDConexao& origem, const QString& pastaTrabalho, const QString& destino, const TLimpeza& limpeza);

} // namespace TBDCopiaLimpa
