// The soak run: the player plays short tracks with a spot after every song, and is killed
// (kill -9) at random moments, start-up included, again and again for a bounded time. After
// every kill the database must pass its integrity check and its play counters must never go
// down; after every restart music must be back within 5 s. Prints its figures at the end; the
// exit code is 0 when every check held.
//
//   estresse_player [seconds]       (600 when not given; AMBIQA_ESTRESSE_SEGUNDOS also works)

#include <algorithm>
#include <cstdio>
#include <random>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include "Constantes.h"
#include "PlayerProcesso.h"
#include "TGlobais.h"

namespace {
constexpr qint64 constMusicaEmMs = 5000;
constexpr int constMinimoSegundos = 600;
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int segundos = qEnvironmentVariableIntValue("AMBIQA_ESTRESSE_SEGUNDOS");
    if (argc > 1)
        segundos = QString::fromLocal8Bit(argv[1]).toInt();
    if (segundos <= 0)
        segundos = constMinimoSegundos;

    QTemporaryDir propria; // this program's own settings and log
    DefinirPastaExe(propria.path());
    TGlobais globais(propria.filePath(QStringLiteral("ambiqa.ini")));
    const TPastaPlayer pasta({.faixas = 6, .segundosFaixa = 3.0, .spotCadaMusicas = 1, .segundosSpot = 1.0});
    std::printf("estresse: %d s of kills at random moments, folder %s\n", segundos,
                pasta.Caminho().toLocal8Bit().constData());
    std::fflush(stdout);

    std::mt19937 aleatorio(std::random_device{}());
    QElapsedTimer total;
    total.start();
    int reinicios = 0, mortes = 0, mortesNoInicio = 0, semMusica = 0, lentos = 0;
    int integridadeRuim = 0, contadorDesceu = 0, esquemaRuim = 0, codigosRuins = 0;
    qint64 maiorIntervalo = 0, somaIntervalos = 0, intervalosMedidos = 0;
    TEstadoBanco anterior = LerEstadoBanco(pasta.Caminho());
    const TEstadoBanco primeiro = anterior;

    while (total.elapsed() < qint64(segundos) * 1000) {
        // Each run's log is its own: the database is what the run leaves behind.
        QDir(pasta.Caminho() + constNomePastaLogs).removeRecursively();
        TPlayerProcesso player(pasta.Caminho());
        QElapsedTimer desdeInicio;
        desdeInicio.start();
        player.Iniciar();
        ++reinicios;
        if (std::uniform_int_distribution<int>(0, 3)(aleatorio) == 0) {
            // A quarter of the kills land in the start-up itself.
            QThread::msleep(std::uniform_int_distribution<int>(0, 1500)(aleatorio));
            ++mortesNoInicio;
        } else {
            // Music must be back within 5 s of the restart; then a kill at a random moment.
            if (player.EsperarLog(QStringLiteral("IniciarMusica => Música Próxima Tocando"), 60000)) {
                const qint64 intervalo = desdeInicio.elapsed();
                maiorIntervalo = std::max(maiorIntervalo, intervalo);
                somaIntervalos += intervalo;
                ++intervalosMedidos;
                if (intervalo > constMusicaEmMs)
                    ++lentos;
            } else {
                ++semMusica;
                std::fprintf(stderr, "estresse: no music after a restart; log:\n%s\n",
                             player.Log().right(2000).toLocal8Bit().constData());
            }
            QThread::msleep(std::uniform_int_distribution<int>(0, 8000)(aleatorio));
        }
        if (!player.Rodando()) {
            const TPlayerProcesso::TFim fim = player.EsperarFim(1000);
            ++codigosRuins;
            std::fprintf(stderr, "estresse: the player ended by itself (code %d): %s\n", fim.codigo,
                         fim.saidaErro.constData());
        }
        player.Matar();
        player.EsperarFim(60000);
        ++mortes;

        const TEstadoBanco estado = LerEstadoBanco(pasta.Caminho());
        if (estado.integridade != QLatin1String("ok")) {
            ++integridadeRuim;
            std::fprintf(stderr, "estresse: integrity_check => %s %s\n",
                         estado.integridade.toLocal8Bit().constData(), estado.erro.toLocal8Bit().constData());
        }
        if (estado.versao != 24 || estado.naoConcluidas != 0)
            ++esquemaRuim;
        if (estado.tocadasMusica < anterior.tocadasMusica || estado.tocadasSpot < anterior.tocadasSpot) {
            ++contadorDesceu;
            std::fprintf(stderr, "estresse: a play counter went down (%lld -> %lld, %lld -> %lld)\n",
                         anterior.tocadasMusica, estado.tocadasMusica, anterior.tocadasSpot,
                         estado.tocadasSpot);
        }
        anterior = estado;
    }

    const bool ok = integridadeRuim == 0 && contadorDesceu == 0 && esquemaRuim == 0 && semMusica == 0 &&
                    lentos == 0 && codigosRuins == 0;
    std::printf("estresse: %lld s, kills %d (%d during start-up), restarts %d\n", total.elapsed() / 1000,
                mortes, mortesNoInicio, reinicios);
    std::printf("estresse: music back after a restart: longest %lld ms, mean %lld ms over %lld restarts; "
                "over 5 s: %d; never: %d\n",
                maiorIntervalo, intervalosMedidos ? somaIntervalos / intervalosMedidos : 0, intervalosMedidos,
                lentos, semMusica);
    std::printf("estresse: integrity_check not ok: %d; schema not whole: %d; counters went down: %d; "
                "player ended by itself: %d\n",
                integridadeRuim, esquemaRuim, contadorDesceu, codigosRuins);
    std::printf("estresse: play counters, music %lld -> %lld, spots %lld -> %lld\n", primeiro.tocadasMusica,
                anterior.tocadasMusica, primeiro.tocadasSpot, anterior.tocadasSpot);
    std::printf("estresse: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
