/*
 * Answers version, file-size and process-launch questions. The version comes from compile-time
 * constants unless a valid manifesto.json sits beside the executable. In that case the manifest's
 * code and text replace both, read once and kept for the run.
 */
#include "TAuxFuncs.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStringList>

#include "Constantes.h"
#include "Excecoes.h"
#include "VersaoPrograma.h"

void TAuxFuncs::ObterVersaoExeQuebrada(int& major, int& minor, int& release, int& build) {
    major = AMBIQA_VERSAO_MAJOR;
    minor = AMBIQA_VERSAO_MINOR;
    release = AMBIQA_VERSAO_RELEASE;
    build = AMBIQA_VERSAO_BUILD;
}

namespace {

struct TVersaoExe {
    int codigo = AMBIQA_CODIGO_VERSAO;
    QString texto;
};

// Read once: the tree of a running program does not change under it.
const TVersaoExe& VersaoExe() {
    // Built once, on the first call, by a static local. The build's text is
    // "major.minor.release.build", and both fields are replaced together only when the manifest
    // passes every check.
    static const TVersaoExe versao = [] {
        TVersaoExe v;
        int major, minor, release, build;
        TAuxFuncs::ObterVersaoExeQuebrada(major, minor, release, build);
        v.texto = QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
        int codigo = 0;
        QString texto;
        if (TAuxFuncs::LerVersaoManifesto(QFileInfo(CaminhoExecutavel()).absolutePath() +
                                              QStringLiteral("/manifesto.json"),
                                          codigo, texto)) {
            v.codigo = codigo;
            v.texto = texto;
        }
        return v;
    }();
    return versao;
}

} // namespace

QString TAuxFuncs::ObterVersaoExe() {
    return VersaoExe().texto;
}

int TAuxFuncs::ObterCodigoVersaoExe() {
    return VersaoExe().codigo;
}

bool TAuxFuncs::LerVersaoManifesto(const QString& arquivo, int& codigo, QString& texto) {
    QFile f(arquivo);
    // Files that cannot be opened, or that exceed 1 MiB, are rejected before parsing. Invalid JSON
    // yields an empty object, so the field checks below fail.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    const QJsonValue c = doc.object().value(QStringLiteral("codigo")),
                     t = doc.object().value(QStringLiteral("texto"));
    // The code must be a whole number in 1..2147483647 (a fraction such as 3.5 fails the
    // comparison with toInt). The text must be non-blank and at most 100 characters.
    if (!c.isDouble() || c.toDouble() < 1 || c.toDouble() > 2147483647.0 ||
        c.toDouble() != double(c.toInt()) || !t.isString() || t.toString().trimmed().isEmpty() ||
        t.toString().size() > 100)
        return false;
    codigo = c.toInt();
    texto = t.toString();
    return true;
}

qint64 TAuxFuncs::ObterTamanhoArquivo(const QString& nomeArquivo) {
    struct stat st {};
    // stat follows symbolic links, so a link reports the size of its target.
    if (nomeArquivo.isEmpty() || ::stat(QFile::encodeName(nomeArquivo).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

void TAuxFuncs::Executar(const QString& comando, const QString& parametro) {
    QProcess processo;
    processo.setProgram(comando);
    if (!parametro.trimmed().isEmpty())
        processo.setArguments({parametro});
    // The child's standard input is the null device; a failed start raises EOSError carrying Qt's
    // error text.
    processo.setStandardInputFile(QProcess::nullDevice());
    if (!processo.startDetached())
        throw EOSError(QStringLiteral("Não foi possível executar ") + comando + QStringLiteral(" => ") +
                       processo.errorString());
}

QString TAuxFuncs::PrimeiraLetraMaiuscula(const QString& texto) {
    // Splitting on spaces collapses runs of spaces. Only an ASCII a–z first letter is raised, so a
    // word starting with an accented letter is left unchanged.
    const QStringList palavras = texto.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString resultado;
    for (QString palavra : palavras) {
        const QChar c = palavra.at(0);
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            palavra[0] = QChar(c.unicode() - 'a' + 'A');
        resultado += palavra + QLatin1Char(' ');
    }
    return resultado;
}
