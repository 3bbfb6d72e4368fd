/*
 * Sets up the process-wide test environment: SetUp makes a temporary folder, makes it the program
 * folder and builds the globals from an INI file inside it, and TearDown releases them.
 * TPastaPrograma points the program folder at its own temporary folder for one scope and restores
 * the previous folder on destruction. TLogLigado does the same for the two log switches.
 */
#include "AmbienteTeste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Constantes.h"
#include "TParametros.h"
#include "TRelogio.h"

namespace {
// Set only between SetUp and TearDown, so Pasta() returns an empty string outside that window.
AmbienteTeste* ambiente = nullptr;
}

void AmbienteTeste::SetUp() {
    ambiente = this;
    pasta = std::make_unique<QTemporaryDir>();
    // The folder is redirected before TGlobais is built, whose INI file lives inside it.
    DefinirPastaExe(pasta->path());
    globais = std::make_unique<TGlobais>(pasta->filePath(QStringLiteral("ambiqa.ini")));
}

void AmbienteTeste::TearDown() {
    globais.reset();
    TRelogio::Liberar();
    ambiente = nullptr;
}

QString AmbienteTeste::Pasta() {
    return ambiente ? ambiente->pasta->path() + QLatin1Char('/') : QString();
}

// anterior is read before the body redirects the folder, so nested instances restore in reverse
// order.
TPastaPrograma::TPastaPrograma() : anterior(constPastaExe()) {
    DefinirPastaExe(dir.path());
}

TPastaPrograma::~TPastaPrograma() {
    DefinirPastaExe(anterior);
}

QString TPastaPrograma::Caminho() const {
    return dir.path() + QLatin1Char('/');
}

void TPastaPrograma::EscreverArquivo(const QString& caminho, const QByteArray& dados) {
    // Missing parent folders are created first; if opening fails, the test is marked failed but
    // keeps running.
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << caminho.toStdString();
    f.write(dados);
}

QByteArray TPastaPrograma::LerArquivo(const QString& caminho) {
    QFile f(caminho);
    // A missing or unreadable file yields an empty array, not a test failure.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TLogLigado::TLogLigado(bool logArquivo, bool logVerbose)
    : arquivoAntes(oParametros->LerLogArquivo()), verboseAntes(oParametros->LerLogVerbose()) {
    oParametros->GravarLogArquivo(logArquivo);
    oParametros->GravarLogVerbose(logVerbose);
}

TLogLigado::~TLogLigado() {
    oParametros->GravarLogArquivo(arquivoAntes);
    oParametros->GravarLogVerbose(verboseAntes);
}
