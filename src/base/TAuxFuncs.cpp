#include "TAuxFuncs.h"

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include "Excecoes.h"
#include "VersaoPrograma.h"

void TAuxFuncs::ObterVersaoExeQuebrada(int& major, int& minor, int& release, int& build) {
    major = AMBIQA_VERSAO_MAJOR;
    minor = AMBIQA_VERSAO_MINOR;
    release = AMBIQA_VERSAO_RELEASE;
    build = AMBIQA_VERSAO_BUILD;
}

QString TAuxFuncs::ObterVersaoExe() {
    int major, minor, release, build;
    ObterVersaoExeQuebrada(major, minor, release, build);
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

qint64 TAuxFuncs::ObterTamanhoArquivo(const QString& nomeArquivo) {
    struct stat st {};
    if (nomeArquivo.isEmpty() || ::stat(QFile::encodeName(nomeArquivo).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

void TAuxFuncs::Executar(const QString& comando, const QString& parametro) {
    QProcess processo;
    processo.setProgram(comando);
    if (!parametro.trimmed().isEmpty())
        processo.setArguments({parametro});
    processo.setStandardInputFile(QProcess::nullDevice());
    if (!processo.startDetached())
        throw EOSError(QStringLiteral("Não foi possível executar ") + comando + QStringLiteral(" => ") +
                       processo.errorString());
}

QString TAuxFuncs::PrimeiraLetraMaiuscula(const QString& texto) {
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
