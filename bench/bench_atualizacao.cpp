// The self-update as a site lives it: the time from "update waiting" (the new version unpacked,
// checked and ready) to the new version playing, and the silence from the switch (the end of the
// last track of the old version) to the first track of the new one, against the yardstick of a
// plain restart of the same version (from the stop to the first track), in the same run: the
// launcher over a root of this build's packages, the stand-in service beside it, SDL's dummy driver.
//   bench_atualizacao [rounds]   (3 updates and 3 restarts by default, alternating)
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "GeradorMP3.h"
#include "ServicoBench.h"

namespace {

// Folder of this build's programs, from the AMBIQA_BIN_DIR macro; used to find the launcher, the
// packager and the player.
const QString bin = QStringLiteral(AMBIQA_BIN_DIR);

// A whole site inside a temporary folder. The constructor registers an account, user, player and
// compilation of four generated tracks with the service, publishes version 1, installs package 1
// into the root and writes the ini that points the launcher at the service. After that, Iniciar
// and Parar run the launcher, and Log, Momento and Esperar read timings from its log files.
class TSite {
public:
    TSite() : servico(dir.filePath("servico")) {
        const qint64 conta =
            servico.Admin("criar-conta", {{"nmEmpresa", "Bench"}}).value("cdConta").toInteger();
        const qint64 usuario =
            servico.Admin("criar-usuario", {{"cdConta", conta}, {"login", "loja"}, {"senha", "segredo"}})
                .value("cdUsuario")
                .toInteger();
        player = servico.Admin("criar-player", {{"cdUsuario", usuario}}).value("cdPlayer").toInteger();
        servico.Admin("definir-player", {{"cdPlayer", player}, {"idLogArquivo", true}});
        const qint64 coletanea =
            servico.Admin("criar-coletanea", {{"nome", "Bench"}}).value("cdColetanea").toInteger();
        QStringList mp3;
        QDir().mkpath(dir.filePath("mp3"));
        // Four 2 s tracks at 330, 440, 550 and 660 Hz (330 + 110·i).
        for (int i = 0; i < 4; ++i) {
            mp3 << dir.filePath(QStringLiteral("mp3/%1.mp3").arg(i));
            QFile f(mp3.last());
            if (!f.open(QIODevice::WriteOnly) || f.write(GerarMP3(2.0, 44100, 2, 330.0 + 110 * i)) <= 0)
                Falhar("mp3");
        }
        servico.Admin("importar-mp3",
                      {{"cdColetanea", coletanea}, {"arquivos", QJsonArray::fromStringList(mp3)}});
        servico.Admin("associar", {{"cdPlayer", player}, {"cdColetanea", coletanea}, {"qtdeMusicas", 4}});
        servico.Admin("publicar-versao", {{"cdVersao", 1}, {"versao", "1.0.0.1"}});
        // Installs package 1 into the root through the launcher; any nonzero exit, or -1 from a
        // crash, ends the benchmark.
        if (Executar(bin + "/ambiqa-iniciar", {"--raiz", Raiz(), "--instalar", Pacote(1)}) != 0)
            Falhar("instalação");
        QFile ini(Raiz() + "ambiqa.ini");
        if (!ini.open(QIODevice::WriteOnly))
            Falhar("ini");
        // File logging is switched on here because every timing is read from the log's timestamps.
        ini.write(("[Parametros]\r\nCaminhoAPI=" + servico.base +
                   "api/\r\nLogArquivo=1\r\nIntervaloSincronizacao=10\r\n")
                      .toUtf8());
    }
    // Stops the launcher before the service and the temporary folder are destroyed.
    ~TSite() { Parar(); }

    QString Raiz() const { return dir.filePath("raiz") + '/'; }
    // Builds the package for a version code only once; later calls reuse the file already in
    // pacotes.
    QString Pacote(int codigo) {
        const QString arquivo = dir.filePath(QStringLiteral("pacotes/ambiqa-%1.tar.gz").arg(codigo));
        if (!QFile::exists(arquivo) &&
            Executar(bin + "/ambiqa-pacote",
                     {"--codigo", QString::number(codigo), "--pasta", dir.filePath("pacotes"),
                      bin + "/ambiqa", bin + "/ambiqa-iniciar"}) != 0)
            Falhar("pacote");
        return arquivo;
    }
    // Publishes the version as mandatory and only for this site's player.
    void Publicar(int codigo) {
        servico.Admin("publicar-versao",
                      {{"arquivo", Pacote(codigo)}, {"obrigatorio", true}, {"players", QJsonArray{player}}});
    }
    // Credentials and headless, silent drivers come through the environment. Output goes to the
    // null device, so the log files are the only source of timings.
    void Iniciar() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("AMBIQA_USUARIO", "loja");
        env.insert("AMBIQA_SENHA", "segredo");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SDL_AUDIODRIVER", "dummy");
        lancador.setProcessEnvironment(env);
        lancador.setProcessChannelMode(QProcess::MergedChannels);
        lancador.setStandardOutputFile(QProcess::nullDevice());
        lancador.start(bin + "/ambiqa-iniciar", {"--raiz", Raiz()});
        if (!lancador.waitForStarted(10000))
            Falhar("ambiqa-iniciar não iniciou");
    }
    // Does nothing when the launcher is not running, so the destructor may follow an explicit
    // stop.
    void Parar() {
        if (lancador.state() == QProcess::NotRunning)
            return;
        lancador.terminate();
        if (!lancador.waitForFinished(30000))
            Falhar("ambiqa-iniciar não terminou");
    }
    // Concatenates log*.txt in name order. Callers take Log().size() as a "from now on" offset
    // into this concatenation.
    QString Log() const {
        QString texto;
        const QDir pasta(Raiz() + "Log");
        for (const QString& nome : pasta.entryList({"log*.txt"}, QDir::Files, QDir::Name)) {
            QFile f(pasta.filePath(nome));
            if (f.open(QIODevice::ReadOnly))
                texto += QString::fromUtf8(f.readAll());
        }
        return texto;
    }
    // The time of the first line holding texto at or after desde; -1 when none.
    static qint64 Momento(const QString& log, const QString& texto, qsizetype desde,
                          qsizetype* onde = nullptr) {
        const qsizetype i = log.indexOf(texto, desde);
        if (i < 0)
            return -1;
        // Only the text between the line start and the match is searched, so the timestamp must
        // come before texto on that line. If no timestamp is found, the result is -1 even though
        // *onde was set.
        const qsizetype inicioLinha = log.lastIndexOf('\n', i) + 1;
        static const QRegularExpression hora(R"((\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}))");
        const auto m = hora.match(log.mid(inicioLinha, i - inicioLinha));
        if (onde)
            *onde = i;
        return m.hasMatch()
                   ? QDateTime::fromString(m.captured(1), "dd/MM/yyyy hh:mm:ss.zzz").toMSecsSinceEpoch()
                   : -1;
    }
    // Polls every 50 ms, rereading all the logs each time. On timeout it exits, printing up to the
    // last 3000 characters written since desde.
    qint64 Esperar(const QString& texto, qsizetype desde, qsizetype* onde = nullptr, int limiteMs = 120000) {
        QDeadlineTimer prazo(limiteMs);
        for (;;) {
            const qint64 t = Momento(Log(), texto, desde, onde);
            if (t >= 0)
                return t;
            if (prazo.hasExpired())
                Falhar("não apareceu no log: " + texto + "\n" + Log().mid(desde).right(3000));
            QThread::msleep(50);
        }
    }

private:
    static int Executar(const QString& programa, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(programa, args);
        p.waitForFinished(120000);
        // A crash yields -1 instead of an exit code.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Declared before servico so the folder exists when the constructor's initializer calls
    // dir.filePath.
    QTemporaryDir dir;
    TServicoBench servico;
    qint64 player = 0;
    QProcess lancador;
};

// Every track start (from the file or from the cache).
const QString constTocando = QStringLiteral(" => Tocando => ");

// Upper median: {1,2,3,4} gives v[2] = 3; an empty vector gives 0.
double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At least one round; any argument below 1 becomes 1.
    const int rodadas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    TSite site;
    site.Iniciar();
    // Version 1 must be playing before the first update is timed.
    site.Esperar(constTocando, 0);

    std::vector<double> esperaAteTocar, silencioTroca, reinicio;
    int versao = 1;
    for (int r = 0; r < rodadas; ++r) {
        // An update: published, made ready by the worker, switched to between two tracks.
        qsizetype desde = site.Log().size(), onde = 0;
        // Versions go 2, 3, …; each round publishes the next code.
        site.Publicar(++versao);
        // onde moves to each found line, so the switch is searched after "ready" and the first
        // track after the switch.
        const qint64 pronta =
            site.Esperar(QStringLiteral("Versão pronta para instalar [%1;").arg(versao), desde, &onde);
        const qint64 troca = site.Esperar("ExecutarAtualizacao => Versão instalada", onde, &onde);
        const qint64 tocando = site.Esperar(constTocando, onde);
        esperaAteTocar.push_back(double(tocando - pronta));
        silencioTroca.push_back(double(tocando - troca));

        // The yardstick: the same version stopped and started again.
        site.Esperar(constTocando, site.Log().size());
        // By this point a further track start has appeared since the update, so the stop falls
        // inside the new version's playback. desde marks where the restart's lines begin.
        desde = site.Log().size();
        site.Parar();
        // The stop is timed from the launcher's own SIGTERM line, not from when Parar was called.
        const qint64 parada = site.Esperar("Sinal recebido => SIGTERM", desde, &onde);
        site.Iniciar();
        reinicio.push_back(double(site.Esperar(constTocando, onde) - parada));
        std::printf("rodada %d: pronta→tocando %.0f ms, troca→tocando %.0f ms, reinício %.0f ms\n", r + 1,
                    esperaAteTocar.back(), silencioTroca.back(), reinicio.back());
    }
    site.Parar();
    const double base = Mediana(reinicio);
    std::printf(
        "medianas: reinício da mesma versão %.0f ms; da atualização pronta à nova versão tocando %.0f ms "
        "(%.2f× o reinício); silêncio da troca %.0f ms (%.2f× o reinício)\n",
        base, Mediana(esperaAteTocar), Mediana(esperaAteTocar) / base, Mediana(silencioTroca),
        Mediana(silencioTroca) / base);
    return 0;
}
