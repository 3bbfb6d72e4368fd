// The Debian package of a site as resources/debian/montar-deb.sh builds it around this build's
// update package: read back with dpkg-deb, unpacked into a temporary folder, its launcher installing
// the packaged version there as the maintainer script does, its unit checked by systemd-analyze.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ProcessoFilho.h"

namespace {

const QString bin = QStringLiteral(AMBIQA_BIN_DIR);
const QString montar = QStringLiteral(AMBIQA_FONTE "/resources/debian/montar-deb.sh");

struct TSaida {
    int codigo = -1;
    QByteArray texto; // standard output and error together
};

TSaida Rodar(const QString& programa, const QStringList& argumentos) {
    TSaida r;
    QString caminho = programa;
    if (!programa.contains(QLatin1Char('/')))
        caminho = QStandardPaths::findExecutable(programa);
    if (caminho.isEmpty())
        r.texto = programa.toUtf8() + " não encontrado";
    else
        r.codigo = TProcessoFilho::Executar(caminho, argumentos, &r.texto, 120000);
    return r;
}

QByteArray Ler(const QString& arquivo) {
    QFile f(arquivo);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The update package of the build (code 7) and the Debian package around it, in a folder of the test.
class PacoteDebian : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pasta.isValid());
        const TSaida p =
            Rodar(bin + "/ambiqa-pacote", {"--codigo", "7", "--texto", "1.0.0.7", "--saida",
                                           Em("ambiqa-7.tar.gz"), bin + "/ambiqa", bin + "/ambiqa-iniciar"});
        ASSERT_EQ(p.codigo, 0) << p.texto.toStdString();
        // The programs named relative to the working folder, as `./run deb` names them.
        const QDir aqui = QDir::current();
        const TSaida d = Montar({Em("ambiqa-7.tar.gz"), aqui.relativeFilePath(bin + "/ambiqa-iniciar"),
                                 aqui.relativeFilePath(bin + "/ambiqa"), "7", "1.0.0.7", Em("saida")});
        ASSERT_EQ(d.codigo, 0) << d.texto.toStdString();
        deb = QString::fromUtf8(d.texto.trimmed().split('\n').last());
        ASSERT_TRUE(QFileInfo(deb).isFile()) << d.texto.toStdString();
        const TSaida x = Rodar("dpkg-deb", {"-x", deb, Em("raiz")});
        ASSERT_EQ(x.codigo, 0) << x.texto.toStdString();
    }

    QString Em(const QString& nome) const { return pasta.filePath(nome); }
    static TSaida Montar(const QStringList& argumentos) {
        return Rodar("/bin/sh", QStringList{montar} + argumentos);
    }

    QTemporaryDir pasta;
    QString deb;
};

// What dpkg sees (control fields, maintainer scripts, files with their modes and owners), then the
// files themselves: the update package inside is the one given, and the launcher installs it into
// a new root as postinst does, after which the packaged player answers `--estado` there.
TEST_F(PacoteDebian, ControleArquivosEInstalacaoPeloIniciador) {
    const QString arquitetura = QString::fromUtf8(Rodar("dpkg", {"--print-architecture"}).texto.trimmed());
    EXPECT_TRUE(deb.endsWith(QStringLiteral("/saida/ambiqa_1.0.0.7_%1.deb").arg(arquitetura)))
        << deb.toStdString();

    const TSaida info = Rodar("dpkg-deb", {"--info", deb});
    ASSERT_EQ(info.codigo, 0) << info.texto.toStdString();
    const QString i = QString::fromUtf8(info.texto);
    EXPECT_TRUE(i.contains(QStringLiteral("\n Version: 1.0.0.7\n"))) << info.texto.toStdString();
    EXPECT_TRUE(i.contains(QStringLiteral("\n Architecture: ") + arquitetura + '\n'));
    // The player's libraries, not only the launcher's, and what the scripts call.
    const QString depends = i.section(QStringLiteral("\n Depends: "), 1).section('\n', 0, 0);
    for (const char* d : {"libqt6core6", "libqt6network6", "libsqlcipher0", "libsdl2-2.0-0", "libcurl4",
                          "libsndfile1", "adduser", "init-system-helpers"})
        EXPECT_TRUE(depends.contains(QLatin1String(d))) << d << " em " << depends.toStdString();
    for (const char* script : {"postinst", "prerm", "postrm"}) // the * marks an executable member
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\d+ lines +\* +%1 +#!/bin/sh)").arg(script))
                        .match(i)
                        .hasMatch())
            << script << "\n"
            << info.texto.toStdString();

    const TSaida controle = Rodar("dpkg-deb", {"-e", deb, Em("DEBIAN")});
    ASSERT_EQ(controle.codigo, 0) << controle.texto.toStdString();
    EXPECT_EQ(Ler(Em("DEBIAN/conffiles")), "/etc/default/ambiqa\n");
    const QByteArray postinst = Ler(Em("DEBIAN/postinst"));
    EXPECT_TRUE(postinst.contains("adduser --system --group")) << postinst.toStdString();
    EXPECT_TRUE(postinst.contains("--instalar \"$PACOTE\"")) << postinst.toStdString();
    EXPECT_TRUE(postinst.contains("PACOTE=/usr/lib/ambiqa/pacotes/ambiqa-7.tar.gz\n"))
        << postinst.toStdString();
    EXPECT_FALSE(postinst.contains("@CODIGO@"));
    EXPECT_TRUE(Ler(Em("DEBIAN/md5sums")).contains("  usr/lib/ambiqa/ambiqa-iniciar\n"));

    const TSaida conteudo = Rodar("dpkg-deb", {"--contents", deb});
    ASSERT_EQ(conteudo.codigo, 0) << conteudo.texto.toStdString();
    QMap<QString, QString> modos;
    for (const QByteArray& linha : conteudo.texto.split('\n')) {
        const QStringList campos = QString::fromUtf8(linha).simplified().split(' ');
        if (campos.size() < 6)
            continue;
        EXPECT_EQ(campos.at(1), "root/root") << linha.toStdString();
        modos.insert(campos.last(), campos.at(0));
    }
    const struct {
        const char* caminho;
        const char* modo;
    } esperados[] = {
        {"./usr/bin/ambiqa", "-rwxr-xr-x"},
        {"./usr/lib/ambiqa/ambiqa-iniciar", "-rwxr-xr-x"},
        {"./usr/lib/ambiqa/pacotes/ambiqa-7.tar.gz", "-rw-r--r--"},
        {"./lib/systemd/system/ambiqa.service", "-rw-r--r--"},
        {"./etc/default/ambiqa", "-rw-------"}, // the site's password
        {"./usr/share/applications/ambiqa.desktop", "-rw-r--r--"},
    };
    for (const auto& e : esperados)
        EXPECT_EQ(modos.value(QLatin1String(e.caminho)), QLatin1String(e.modo)) << e.caminho;

    // The unpacked files: the update package unchanged; the unit runs the packaged launcher.
    const QString raiz = Em("raiz");
    EXPECT_EQ(Ler(raiz + "/usr/lib/ambiqa/pacotes/ambiqa-7.tar.gz"), Ler(Em("ambiqa-7.tar.gz")));
    const QByteArray unidade = Ler(raiz + "/lib/systemd/system/ambiqa.service");
    const QString execStart =
        QString::fromUtf8(unidade).section(QStringLiteral("\nExecStart="), 1).section('\n', 0, 0);
    EXPECT_EQ(execStart, "/usr/lib/ambiqa/ambiqa-iniciar --raiz /var/lib/ambiqa -- --sem-janela");
    EXPECT_TRUE(QFileInfo(raiz + execStart.section(' ', 0, 0)).isExecutable());
    for (const char* linha : {"\nRestart=always\n", "\nUser=ambiqa\n", "\nStateDirectory=ambiqa\n"})
        EXPECT_TRUE(unidade.contains(linha)) << linha;

    // The maintainer script's install, into a root of the test.
    const QString site = Em("var/lib/ambiqa");
    const TSaida instalar =
        Rodar(raiz + "/usr/lib/ambiqa/ambiqa-iniciar",
              {"--raiz", site, "--instalar", raiz + "/usr/lib/ambiqa/pacotes/ambiqa-7.tar.gz"});
    ASSERT_EQ(instalar.codigo, 0) << instalar.texto.toStdString();
    ASSERT_TRUE(QFileInfo(site + "/atual/ambiqa").isExecutable());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AMBIQA_PASTA"), site);
    TProcessoFilho estado;
    ASSERT_TRUE(estado.Iniciar(raiz + "/usr/bin/ambiqa", {"--estado"}, env)) << estado.Erro().toStdString();
    const QByteArray saida = estado.LerTudo(30000);
    ASSERT_TRUE(estado.EsperarTerminar(30000));
    EXPECT_EQ(estado.Codigo(), 2) << saida.toStdString(); // installed, never started
    const QJsonObject json = QJsonDocument::fromJson(saida).object();
    EXPECT_EQ(json.value("versao").toString(), "1.0.0.7") << saida.toStdString();
    EXPECT_FALSE(json.value("executando").toBool());
    const QJsonObject versoes = json.value("versoes").toObject();
    EXPECT_EQ(versoes.value("atual").toInt(), 7) << saida.toStdString();
    EXPECT_TRUE(versoes.value("confirmada").toBool());
    EXPECT_EQ(versoes.value("revertidas").toArray(), QJsonArray());
}

// systemd reads the unit as packaged without a complaint, in a root made of this machine's units
// and the package's files (the launcher it runs must exist there).
TEST_F(PacoteDebian, UnidadeAceitaPeloSystemd) {
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        GTEST_SKIP() << "systemd-analyze não está instalado (pacote systemd)";
    const QString unidades = QFileInfo(QStringLiteral("/usr/lib/systemd/system")).isDir()
                                 ? QStringLiteral("/usr/lib/systemd/system")
                                 : QStringLiteral("/lib/systemd/system");
    const QString sistema = Em("sistema");
    ASSERT_TRUE(QDir().mkpath(sistema + "/usr/lib/systemd"));
    ASSERT_TRUE(QFile::link(QStringLiteral("usr/lib"), sistema + "/lib"));
    ASSERT_EQ(Rodar("cp", {"-a", unidades, sistema + "/usr/lib/systemd/system"}).codigo, 0);
    ASSERT_EQ(Rodar("cp", {"-a", Em("raiz/usr/lib/ambiqa"), sistema + "/usr/lib/ambiqa"}).codigo, 0);
    ASSERT_EQ(
        Rodar("cp", {Em("raiz/lib/systemd/system/ambiqa.service"), sistema + "/usr/lib/systemd/system/"})
            .codigo,
        0);

    const TSaida v = Rodar("systemd-analyze", {"verify", "--root=" + sistema, "ambiqa.service"});
    EXPECT_EQ(v.codigo, 0) << v.texto.toStdString();
    EXPECT_EQ(v.texto.trimmed(), "")
        << "avisos do systemd sobre a unidade"; // unknown keys are only warned about
}

// Bad input writes no package and says why (refused before anything is built).
TEST(PacoteDebianEntrada, EntradaRuimNaoDeixaPacote) {
    QTemporaryDir pasta;
    const auto Em = [&pasta](const QString& nome) { return pasta.filePath(nome); };
    const QString pacote = Em("ambiqa-7.tar.gz"), iniciar = bin + "/ambiqa-iniciar", player = bin + "/ambiqa";
    QFile arquivo(pacote);
    ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    const struct {
        const char* nome;
        QStringList argumentos;
        int codigo;
        const char* motivo;
    } casos[] = {
        {"versão que o dpkg recusa",
         {pacote, iniciar, player, "7", "versão 7", Em("ruim")},
         64,
         "versão inválida"},
        {"código que não é número", {pacote, iniciar, player, "sete", "1.0.0.7", Em("ruim")}, 64, "código"},
        {"pacote que não existe",
         {Em("nada.tar.gz"), iniciar, player, "7", "1.0.0.7", Em("ruim")},
         66,
         "não encontrado"},
        // Its libraries could not be found: the package would install without them.
        {"player que não é um programa", {pacote, iniciar, pacote, "7", "1.0.0.7", Em("ruim")}, 65, "ELF"},
        {"argumentos a menos", {pacote, iniciar, player}, 64, "uso:"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const TSaida r = Rodar("/bin/sh", QStringList{montar} + c.argumentos);
        EXPECT_EQ(r.codigo, c.codigo) << r.texto.toStdString();
        EXPECT_TRUE(r.texto.contains(c.motivo)) << r.texto.toStdString();
        EXPECT_TRUE(QDir(Em("ruim")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

} // namespace
