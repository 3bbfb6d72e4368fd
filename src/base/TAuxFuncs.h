#pragma once

#include <QString>

class QWidget;
class TBDConexao;

class TAuxFuncs {
public:
    static void ObterVersaoExeQuebrada(int& major, int& minor, int& release, int& build);
    static QString ObterVersaoExe();
    // Size in bytes from the file's attributes; -1 when they cannot be read.
    static qint64 ObterTamanhoArquivo(const QString& nomeArquivo);
    // Starts a program detached; parametro is passed only when not blank. Raises EOSError.
    static void Executar(const QString& comando, const QString& parametro);
    static QString PrimeiraLetraMaiuscula(const QString& texto);

    // Defined with the window classes (they need Qt Widgets).
    static void Habilitar(QWidget* controle, bool estadoFinal);
    static void HabilitarRecursivo(QWidget* controle, bool estadoFinal);

    // Defined with the database layer.
    static QString ObterUltimoNomePlayerAtivo(TBDConexao& gerenciadorBD);
    static int ObterUltimoCodigoPlayerAtivo(TBDConexao& gerenciadorBD);
};
