// The player without a window against the same player with its window (the yardstick, on Qt's
// offscreen platform), both as processes on the same program folder with a stored session (the
// service out of reach, as an off-line start), measured in the same run, alternating:
//   - CPU (user + system, whole process, every thread) and resident memory while music plays, over
//     a window of seconds after the first track started (SDL's dummy driver consumes the mix at the
//     device's pace);
//   - start to first sound: from the launch until the mix that SDL's disk driver writes holds the
//     first audible sample.
//   bench_semjanela [segundos de CPU] [partidas]     (60 s and 5 starts of each by default)

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "Constantes.h"
#include "PlayerProcesso.h"
#include "TGlobais.h"

namespace {

struct TUso {
    double cpuSegundos = -1;
    qint64 rssKiB = -1;
};

TUso LerUso(qint64 pid) {
    TUso u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const QByteArray linha = stat.readAll();
        const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
        if (campos.size() > 12)
            u.cpuSegundos =
                double(campos[11].toLongLong() + campos[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                u.rssKiB = l.mid(6).trimmed().split(' ').value(0).toLongLong();
    return u;
}

// Whether the float mix holds an audible sample past `lido` (which it moves on).
bool TemSom(const QString& mistura, qint64& lido) {
    QFile f(mistura);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(lido))
        return false;
    const QByteArray bytes = f.read((f.size() - lido) / 4 * 4);
    lido += bytes.size();
    const float* a = reinterpret_cast<const float*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / 4; ++i)
        if (std::fabs(a[i]) > 0.01f)
            return true;
    return false;
}

QStringList Argumentos(bool semJanela) {
    return semJanela ? QStringList{QStringLiteral("--sem-janela")} : QStringList{};
}

// Milliseconds from the launch to the first audible sample (-1: none within 60 s).
double PartidaAteSom(const QString& pasta, bool semJanela) {
    const QString mistura = pasta + QStringLiteral("mistura.raw");
    QFile::remove(mistura);
    TPlayerProcesso p(pasta);
    QElapsedTimer relogio;
    relogio.start();
    p.Iniciar(Argumentos(semJanela),
              {QStringLiteral("SDL_AUDIODRIVER=disk"), QStringLiteral("SDL_DISKAUDIOFILE=") + mistura,
               QStringLiteral("SDL_DISKAUDIODELAY=0")});
    double ms = -1;
    qint64 lido = 0;
    while (relogio.elapsed() < 60000 && p.Rodando()) {
        if (TemSom(mistura, lido)) {
            ms = double(relogio.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(2);
    }
    p.Sinal(SIGTERM);
    p.EsperarFim(30000);
    return ms;
}

// CPU as a share of one core, and resident memory, over `segundos` while a track plays.
TUso Tocando(const QString& pasta, bool semJanela, int segundos, double& fracaoNucleo) {
    TPlayerProcesso p(pasta);
    p.Iniciar(Argumentos(semJanela));
    TUso fim;
    fracaoNucleo = -1;
    if (!p.EsperarLog(QStringLiteral("IniciarMusica => Música Próxima Tocando"), 60000))
        return fim;
    QThread::sleep(2); // the start's own work is over
    const TUso inicio = LerUso(p.Pid());
    QElapsedTimer relogio;
    relogio.start();
    QThread::sleep(unsigned(segundos));
    fim = LerUso(p.Pid());
    fracaoNucleo = (fim.cpuSegundos - inicio.cpuSegundos) / (double(relogio.elapsed()) / 1000.0);
    p.Sinal(SIGTERM);
    p.EsperarFim(30000);
    return fim;
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The process-wide objects the seeding of the program folder uses, in a folder of their own.
    QTemporaryDir propria;
    DefinirPastaExe(propria.path());
    TGlobais globais(propria.filePath(QStringLiteral("bench.ini")));
    const int segundos = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int partidas = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
    // Tracks long enough that no track change falls inside the window.
    TPastaPlayer pasta({.faixas = 3, .segundosFaixa = double(segundos + 60)});

    std::vector<double> somJanela, somSemJanela;
    PartidaAteSom(pasta.Caminho(), true); // libraries into the page cache for both
    for (int i = 0; i < partidas; ++i) {
        somJanela.push_back(PartidaAteSom(pasta.Caminho(), false));
        somSemJanela.push_back(PartidaAteSom(pasta.Caminho(), true));
    }
    const double mJanela = Mediana(somJanela), mSemJanela = Mediana(somSemJanela);
    std::printf("start to first sound, stored session (medians of %d alternating starts): without a window "
                "%.0f ms, with the window %.0f ms: ratio %.2f (aim: under 1000 ms)\n",
                partidas, mSemJanela, mJanela, mSemJanela / mJanela);
    std::fflush(stdout);

    double cpuJanela = -1, cpuSemJanela = -1;
    const TUso janela = Tocando(pasta.Caminho(), false, segundos, cpuJanela);
    const TUso semJanela = Tocando(pasta.Caminho(), true, segundos, cpuSemJanela);
    std::printf("while playing (%d s, whole process): without a window %.3f %% of a core, %.1f MB resident; "
                "with the window %.3f %% of a core, %.1f MB resident: CPU ratio %.2f, memory ratio %.2f "
                "(aim: under 0.5 %% of a core and at most the window's)\n",
                segundos, 100 * cpuSemJanela, double(semJanela.rssKiB) / 1024.0, 100 * cpuJanela,
                double(janela.rssKiB) / 1024.0, cpuSemJanela / cpuJanela,
                double(semJanela.rssKiB) / double(janela.rssKiB));
    return (cpuJanela < 0 || cpuSemJanela < 0 || mJanela < 0 || mSemJanela < 0) ? 1 : 0;
}
