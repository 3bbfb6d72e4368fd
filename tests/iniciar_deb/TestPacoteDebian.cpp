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

#include <QDeadlineTimer>
#include <QThread>

#include "AmbienteTeste.h"
#include "ColetaneaGerada.h"
#include "PlayerProcesso.h"
#include "ProcessoFilho.h"
#include "ServicoTeste.h"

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
    EXPECT_TRUE(postinst.contains("--instalar \"$DESTINO$PACOTE\"")) << postinst.toStdString();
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

// The commands the maintainer scripts need root for, as stand-ins that write each call to a file:
// the user exists once adduser made it and until deluser removes it; runuser runs its command as
// the caller.
void EscreverComandosFalsos(const QString& pasta, const QString& registro, const QString& usuario) {
    QDir().mkpath(pasta);
    const QByteArray inicio = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>'" + registro.toUtf8() + "'\n";
    const QByteArray existe = "'" + usuario.toUtf8() + "'";
    const struct {
        const char* nome;
        QByteArray corpo;
    } comandos[] = {
        {"getent", "[ \"$2\" = ambiqa ] && [ -e " + existe +
                       " ] && echo \"ambiqa:x:999:999::/var/lib/ambiqa:\"\n"
                       "[ \"$2\" = ambiqa ] && [ -e " +
                       existe + " ]\n"},
        {"adduser", "touch " + existe + "\n"},
        {"deluser", "rm -f " + existe + "\n"},
        {"delgroup", ""},
        {"chown", ""},
        {"runuser", "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n"},
        {"deb-systemd-helper", ""},
        {"deb-systemd-invoke", ""},
        {"systemctl", ""},
    };
    for (const auto& c : comandos) {
        const QString arquivo = pasta + "/" + c.nome;
        TPastaPrograma::EscreverArquivo(arquivo, inicio + c.corpo);
        QFile::setPermissions(arquivo, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// The package's own maintainer scripts, run as dpkg runs them for a root of the test (DPKG_ROOT),
// with the commands that need root standing in: install makes the user and installs the packaged
// version into /var/lib/ambiqa; the unit's command line then logs in from the environment against
// the stand-in, plays on the disk driver and ends at SIGTERM with code 0; configuring again does
// neither twice; a purge removes the user and keeps the music and database unless asked.
TEST_F(PacoteDebian, ScriptsDoMantenedorInstalamTocamERemovem) {
    const TSaida controle = Rodar("dpkg-deb", {"-e", deb, Em("DEBIAN")});
    ASSERT_EQ(controle.codigo, 0) << controle.texto.toStdString();
    const QString destino = Em("raiz"), site = destino + "/var/lib/ambiqa", registro = Em("chamadas.txt");
    EscreverComandosFalsos(Em("falsos"), registro, Em("usuario-existe"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), Em("falsos") + ":" + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("DPKG_ROOT"), destino);
    env.remove(QStringLiteral("AMBIQA_APAGAR_DADOS"));
    const auto Script = [&](const QString& script, const QStringList& argumentos,
                            const QProcessEnvironment& ambiente) {
        TProcessoFilho p;
        TSaida r;
        if (!p.Iniciar(QStringLiteral("/bin/sh"), QStringList{Em("DEBIAN/") + script} + argumentos, ambiente))
            return r;
        r.texto = p.LerTudo(120000);
        if (p.EsperarTerminar(120000) && p.SaidaNormal())
            r.codigo = p.Codigo();
        return r;
    };
    const auto Chamadas = [&] { return QString::fromUtf8(Ler(registro)); };

    // A new install.
    TSaida r = Script("postinst", {"configure", ""}, env);
    ASSERT_EQ(r.codigo, 0) << r.texto.toStdString();
    EXPECT_EQ(Chamadas().count(QStringLiteral("adduser --system --group --home /var/lib/ambiqa")), 1)
        << Chamadas().toStdString();
    EXPECT_TRUE(Chamadas().contains("chown ambiqa:ambiqa " + site + "\n")) << Chamadas().toStdString();
    EXPECT_TRUE(Chamadas().contains("runuser -u ambiqa -- " + destino + "/usr/lib/ambiqa/ambiqa-iniciar"));
    EXPECT_EQ(QFileInfo(site).permissions() &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::WriteGroup),
              QFile::Permissions());
    ASSERT_TRUE(QFileInfo(site + "/atual/ambiqa").isExecutable()) << r.texto.toStdString();

    // The unit's command, in the test's root, against the stand-in.
    TServicoTeste servico;
    const auto player = servico.CriarPlayer();
    ColetaneaGerada(servico, player.cdPlayer, "Manhã", 2);
    TPastaPrograma::EscreverArquivo(
        site + "/ambiqa.ini",
        ("[Parametros]\r\nLogArquivo=1\r\nCaminhoAPI=" + servico.UrlApi() + "\r\n").toUtf8());
    const QString mistura = Em("mistura.raw");
    QProcessEnvironment unidade = QProcessEnvironment::systemEnvironment();
    for (const char* nome : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "AMBIQA_PASTA"})
        unidade.remove(QLatin1String(nome));
    unidade.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("disk"));
    unidade.insert(QStringLiteral("SDL_DISKAUDIOFILE"), mistura);
    unidade.insert(QStringLiteral("AMBIQA_USUARIO"), player.login);
    unidade.insert(QStringLiteral("AMBIQA_SENHA"), player.senha);
    TProcessoFilho servicoSite;
    ASSERT_TRUE(servicoSite.Iniciar(destino + "/usr/lib/ambiqa/ambiqa-iniciar",
                                    {"--raiz", site, "--", "--sem-janela"}, unidade));
    QProcessEnvironment leitor = QProcessEnvironment::systemEnvironment();
    leitor.insert(QStringLiteral("AMBIQA_PASTA"), site);
    const auto Estado = [&] {
        TProcessoFilho p;
        TSaida e;
        if (!p.Iniciar(destino + "/usr/bin/ambiqa", {"--estado"}, leitor))
            return e;
        e.texto = p.LerTudo(30000);
        if (p.EsperarTerminar(30000) && p.SaidaNormal())
            e.codigo = p.Codigo();
        return e;
    };
    // Plays: the status says so, and the mix holds sound.
    QDeadlineTimer prazo(120000);
    TSaida estado = Estado();
    while ((estado.codigo != 0 || TPlayerProcesso::SegundosComSom(mistura) < 1.0) && !prazo.hasExpired() &&
           servicoSite.Rodando()) {
        QThread::msleep(500);
        estado = Estado();
    }
    EXPECT_EQ(estado.codigo, 0) << estado.texto.toStdString() << Ler(site + "/Log/iniciar.log").toStdString();
    EXPECT_GE(TPlayerProcesso::SegundosComSom(mistura), 1.0);
    servicoSite.Terminar();
    ASSERT_TRUE(servicoSite.EsperarTerminar(30000));
    EXPECT_TRUE(servicoSite.SaidaNormal());
    EXPECT_EQ(servicoSite.Codigo(), 0);
    EXPECT_EQ(Estado().codigo, 2);
    ASSERT_TRUE(QFileInfo(site + "/Data/BDLocal.db").isFile());

    // Configured again with the same version (a reinstall): no second user, no second install.
    QFile::remove(registro);
    r = Script("postinst", {"configure", "1.0.0.7"}, env);
    ASSERT_EQ(r.codigo, 0) << r.texto.toStdString();
    EXPECT_FALSE(Chamadas().contains("adduser")) << Chamadas().toStdString();
    EXPECT_FALSE(Chamadas().contains("runuser")) << Chamadas().toStdString();
    EXPECT_TRUE(Chamadas().contains("try-restart ambiqa.service") ||
                !QFileInfo::exists("/run/systemd/system"));

    // Removed, then purged: the user goes, the site's data stays; purged asking for it: it goes too,
    // and nothing outside the site's folder.
    for (const char* script : {"prerm", "postrm"})
        ASSERT_EQ(Script(script, {"remove"}, env).codigo, 0) << script;
    r = Script("postrm", {"purge"}, env);
    ASSERT_EQ(r.codigo, 0) << r.texto.toStdString();
    EXPECT_TRUE(Chamadas().contains("deluser --system --quiet ambiqa")) << Chamadas().toStdString();
    EXPECT_TRUE(Chamadas().contains("deb-systemd-helper purge ambiqa.service"));
    EXPECT_FALSE(QFileInfo::exists(Em("usuario-existe")));
    EXPECT_TRUE(QFileInfo(site + "/Data/BDLocal.db").isFile());
    QProcessEnvironment apagar = env;
    apagar.insert(QStringLiteral("AMBIQA_APAGAR_DADOS"), QStringLiteral("1"));
    ASSERT_EQ(Script("postrm", {"purge"}, apagar).codigo, 0);
    EXPECT_FALSE(QFileInfo::exists(site));
    EXPECT_TRUE(QFileInfo(destino + "/usr/lib/ambiqa/ambiqa-iniciar").isExecutable());
    EXPECT_TRUE(QFileInfo(Em("ambiqa-7.tar.gz")).isFile());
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

// lintian finds no error in the package as built (what `./run deb` also refuses).
TEST_F(PacoteDebian, LintianSemErro) {
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        GTEST_SKIP() << "lintian não está instalado";
    const TSaida l = Rodar("lintian", {"--fail-on", "error", deb});
    EXPECT_EQ(l.codigo, 0) << l.texto.toStdString();
    EXPECT_FALSE(
        QRegularExpression(QStringLiteral("(^|\\n)E: ")).match(QString::fromUtf8(l.texto)).hasMatch())
        << l.texto.toStdString();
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
