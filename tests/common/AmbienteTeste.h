#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "ImpressaoQt.h"
#include "TGlobais.h"

// The process-wide objects of the program, set up once per test program in a fresh program
// folder (every test program runs in its own process).
class AmbienteTeste : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static QString Pasta();

private:
    std::unique_ptr<QTemporaryDir> pasta;
    std::unique_ptr<TGlobais> globais;
};

// A fresh program folder for one test; the program's folder points at it while it lives.
class TPastaPrograma {
public:
    TPastaPrograma();
    ~TPastaPrograma();
    QString Caminho() const; // ends with "/"
    QString Arquivo(const QString& relativo) const { return Caminho() + relativo; }
    static void EscreverArquivo(const QString& caminho, const QByteArray& dados);
    static QByteArray LerArquivo(const QString& caminho);

private:
    QTemporaryDir dir;
    QString anterior;
};

// Sets the settings switches for one test and restores the previous values afterwards.
class TLogLigado {
public:
    TLogLigado(bool logArquivo, bool logVerbose);
    ~TLogLigado();

private:
    bool arquivoAntes, verboseAntes;
};
