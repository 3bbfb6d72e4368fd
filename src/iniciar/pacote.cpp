// ambiqa-pacote: writes the signed update package of a program tree.
//
//   ambiqa-pacote [--codigo N] [--texto T] [--chave PEM] (--saida ARQUIVO | --pasta PASTA) ARQUIVO...
//   ambiqa-pacote --ler PACOTE        prints the manifest of a package whose signature holds
//
// Each ARQUIVO goes to the root of the tree under its own name (executable when it is one). The
// code and text default to this build's; a code other than the build's gives the text
// major.minor.release.<code>. The key is --chave, else the file named by AMBIQA_CHAVE_PRIVADA_PACOTE,
// else the repository's test key. --pasta writes PASTA/ambiqa-<code>.tar.gz.

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "TAuxFuncs.h"
#include "TPacote.h"

namespace {

int Uso() {
    std::fprintf(stderr,
                 "uso: ambiqa-pacote [--codigo N] [--texto T] [--chave PEM] (--saida ARQUIVO | --pasta "
                 "PASTA) ARQUIVO...\n       ambiqa-pacote --ler PACOTE\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    int codigo = TAuxFuncs::ObterCodigoVersaoExe();
    QString texto, chave = qEnvironmentVariable("AMBIQA_CHAVE_PRIVADA_PACOTE"), saida, pasta, ler;
    QStringList arquivos;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        const bool temValor = i + 1 < argc;
        if (a == QLatin1String("--codigo") && temValor) {
            bool ok = false;
            codigo = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || codigo < 1)
                return Uso();
        } else if (a == QLatin1String("--texto") && temValor)
            texto = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--chave") && temValor)
            chave = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--saida") && temValor)
            saida = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--pasta") && temValor)
            pasta = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--ler") && temValor)
            ler = QString::fromLocal8Bit(argv[++i]);
        else if (a.startsWith(QLatin1String("--")))
            return Uso();
        else
            arquivos << a;
    }
    try {
        if (!ler.isEmpty()) {
            const QByteArray json = TPacote::LerManifesto(ler).Json();
            std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
            return 0;
        }
        if (arquivos.isEmpty() || saida.isEmpty() == pasta.isEmpty())
            return Uso();
        if (texto.isEmpty()) {
            int major, minor, release, build;
            TAuxFuncs::ObterVersaoExeQuebrada(major, minor, release, build);
            texto = codigo == TAuxFuncs::ObterCodigoVersaoExe()
                        ? TAuxFuncs::ObterVersaoExe()
                        : QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(codigo);
        }
        if (chave.isEmpty())
            chave = QStringLiteral(AMBIQA_CHAVE_TESTE);
        if (!pasta.isEmpty()) {
            QDir().mkpath(pasta);
            saida = QDir(pasta).absoluteFilePath(QStringLiteral("ambiqa-%1.tar.gz").arg(codigo));
        }
        TPacote::TConteudo conteudo;
        for (const QString& a : arquivos) {
            QFile f(a);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "ambiqa-pacote: não foi possível ler %s\n", qPrintable(a));
                return 1;
            }
            conteudo.push_back({QFileInfo(a).fileName(), f.readAll(), QFileInfo(a).isExecutable()});
        }
        TPacote::Criar(saida, codigo, texto, conteudo, chave);
        std::printf("%s\n", qPrintable(saida));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ambiqa-pacote: %s\n", e.what());
        return 1;
    }
}
