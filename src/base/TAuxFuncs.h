#pragma once

#include <QString>

// Small utilities. The ones that need the database or Qt Widgets are declared with them:
// TAuxFuncsBD.h (db) and TAuxFuncsHabilitar.h (app).
namespace TAuxFuncs {
void ObterVersaoExeQuebrada(int& major, int& minor, int& release, int& build);
// The running program's version text and code: those of the manifest of its installed tree
// (manifesto.json beside the executable) when there is a readable one, otherwise the build's own.
QString ObterVersaoExe();
int ObterCodigoVersaoExe();
// The same, read from the given manifest file; false when it holds no usable version.
bool LerVersaoManifesto(const QString& arquivo, int& codigo, QString& texto);
// Size in bytes from the file's attributes; -1 when they cannot be read.
qint64 ObterTamanhoArquivo(const QString& nomeArquivo);
// Starts a program detached; parametro is passed only when not blank. Raises EOSError.
void Executar(const QString& comando, const QString& parametro);
QString PrimeiraLetraMaiuscula(const QString& texto);
} // namespace TAuxFuncs
