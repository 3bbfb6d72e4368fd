// The watchdog of the audio output, measured on the whole player (real channels, real MP3 tracks,
// encrypted database, the 500 ms play tick). Run by hand; not part of ./run test.
//
//   bench_vigia cpu [seconds]    (300 by default) SDL's dummy driver: the player plays for that
//       long without the watchdog, then as long with it (same run). The process's CPU in each
//       stretch as a share of one core, and their difference; the watchdog's own looks timed one
//       by one on its thread's CPU clock; and the device callback's pass over each buffer with
//       the two counters against the same pass without them (the yardstick, measured here).
//   bench_vigia soak [seconds]   (600 by default) SDL's disk driver into a FIFO: the player plays
//       for that long without faults, then as long with a fault injected every 30-90 s at random
//       (the device stops asking for frames, the decoder hangs, the stream returns silence, the
//       device vanishes and comes back). The audible share of the frames written in each, and
//       the ratio of the two: 0.9 at least, or the exit code is 1.
//   bench_vigia horizonte [tracks]   (20000 by default) the offline horizon worked out on the
//       large catalogue of the benchmarks, against one scan of the tracks' table as the yardstick.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "CatalogoBench.h"
#include "CatalogoMusicaTeste.h"
#include "Constantes.h"
#include "SaidaFifo.h"
#include "TAleatorio.h"
#include "TAudio.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TObjHorizonte.h"
#include "TObjSessao.h"
#include "TObjTocarCanal.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"
#include "TVigiaAudio.h"

namespace {

constexpr int constPlayerBench = 1;

double Cpu(clockid_t relogio) {
    timespec t{};
    clock_gettime(relogio, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the event loop for so many seconds.
void Rodar(double segundos) {
    QTimer::singleShot(int(segundos * 1000), QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

// A program folder with one player, a compilation of tracks on the default schedule (a Monday at
// 10:00, the clock running), and the player: the controller on real channels and its tick.
class TPlayerBench {
public:
    TPlayerBench(int faixas, double segundosFaixa) {
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
            TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, constPlayerBench, 1, "bench")));
        DefinirPastaPlayer(constPlayerBench);
        TAleatorio::Semear(1);
        TRelogio::DefinirCorrendo(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
        bd = std::make_unique<TBDConexao>();
        TBDConexao::ValidarBancoDados(*bd);
        bd->ExecutarSql(
            "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
            "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso) "
            "values (1, 1, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))");
        TBDConexao::InicializarDominio(*bd);
        if (faixas <= 0)
            return;
        TCatalogoMusicaTeste catalogo(*bd, constPlayerBench);
        catalogo.Coletanea(10);
        for (int m = 1; m <= faixas; ++m) {
            catalogo.Musica(m, {10});
            catalogo.GravarArquivoMusica(m, 10, segundosFaixa);
        }
    }
    ~TPlayerBench() {
        Parar();
        bd.reset();
        LiberarSessaoCompartilhada();
        TRelogio::Liberar();
    }
    void Tocar() {
        controle = std::make_unique<TObjTocarMusicaExec>();
        tick = std::make_unique<QTimer>();
        tick->setInterval(500);
        QObject::connect(tick.get(), &QTimer::timeout, tick.get(), [this] {
            try {
                controle->Atualizar(primeiro, *bd);
                primeiro = false;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tick: %s\n", e.what());
            }
        });
        tick->start();
    }
    void Parar() {
        vigia.reset();
        tick.reset();
        controle.reset();
    }

    QTemporaryDir base;
    bool pastaDefinida = (DefinirPastaExe(base.path()), true);
    TGlobais globais{base.filePath("bench.ini")};
    std::unique_ptr<TBDConexao> bd;
    std::unique_ptr<TObjTocarMusicaExec> controle;
    std::unique_ptr<QTimer> tick;
    std::unique_ptr<TVigiaAudio> vigia;
    bool primeiro = true;
};

// The device callback's pass over one buffer, before and after the counters were added to it.
float PassoSemContar(float* out, int amostras) {
    for (int i = 0; i < amostras; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    return out[0];
}
quint64 PassoContando(float* out, int amostras, std::atomic<quint64>& entregues,
                      std::atomic<quint64>& audiveis) {
    quint64 n = 0;
    for (int i = 0; i + 1 < amostras; i += 2) {
        const float e = std::clamp(out[i], -1.0f, 1.0f), d = std::clamp(out[i + 1], -1.0f, 1.0f);
        out[i] = e;
        out[i + 1] = d;
        n += quint64(std::max(std::fabs(e), std::fabs(d)) > TAudio::constLimiarAudivel);
    }
    entregues.fetch_add(quint64(amostras / 2), std::memory_order_relaxed);
    audiveis.fetch_add(n, std::memory_order_relaxed);
    return n;
}

int MedirCpu(double segundos) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!TAudio::Inicializar(-1, 44100)) {
        std::fprintf(stderr, "no audio device (%d)\n", TAudio::CodigoErro());
        return 1;
    }
    TPlayerBench p(6, 60.0);
    p.Tocar();
    Rodar(10); // warm up: first tracks decoded, caches filled

    double c0 = Cpu(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer relogio;
    relogio.start();
    Rodar(segundos);
    const double semVigia = (Cpu(CLOCK_PROCESS_CPUTIME_ID) - c0) / (double(relogio.elapsed()) / 1000.0);

    // The watchdog as the window runs it, its looks timed on the main thread's CPU clock.
    p.vigia = std::make_unique<TVigiaAudio>(*p.controle, *p.bd);
    double proprio = 0;
    int olhadas = 0;
    QTimer olhar;
    olhar.setInterval(int(TVigiaAudio::constIntervaloMs));
    QObject::connect(&olhar, &QTimer::timeout, [&] {
        const double t0 = Cpu(CLOCK_THREAD_CPUTIME_ID);
        p.vigia->Verificar();
        proprio += Cpu(CLOCK_THREAD_CPUTIME_ID) - t0;
        ++olhadas;
    });
    olhar.start();
    c0 = Cpu(CLOCK_PROCESS_CPUTIME_ID);
    relogio.restart();
    Rodar(segundos);
    const double parede = double(relogio.elapsed()) / 1000.0;
    const double comVigia = (Cpu(CLOCK_PROCESS_CPUTIME_ID) - c0) / parede;
    olhar.stop();
    const int incidentes = p.vigia->Contagem().total;
    p.Parar();
    TAudio::Finalizar();

    // The callback's pass: 1024 frames of music a little beyond full scale, as a mix can be.
    std::vector<float> fonte(2048), buffer(2048);
    std::mt19937 gerador(1);
    std::uniform_real_distribution<float> amostra(-1.2f, 1.2f);
    for (float& x : fonte)
        x = amostra(gerador);
    std::atomic<quint64> entregues{0}, audiveis{0};
    constexpr int repeticoes = 200000;
    volatile float sumidouro = 0;
    const auto medir = [&](const std::function<void()>& passo) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < repeticoes; ++i) {
            std::copy(fonte.begin(), fonte.end(), buffer.begin());
            passo();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeticoes;
    };
    const double copia = medir([&] { sumidouro = sumidouro + buffer[0]; });
    const double antes = medir([&] { sumidouro = sumidouro + PassoSemContar(buffer.data(), 2048); }) - copia;
    const double agora =
        medir(
            [&] { sumidouro = sumidouro + float(PassoContando(buffer.data(), 2048, entregues, audiveis)); }) -
        copia;
    const double buffersPorSegundo = 44100.0 / 1024.0;

    std::printf("bench_vigia cpu: %.0f s per stretch, SDL dummy driver, 6 tracks of 60 s\n", segundos);
    std::printf("player without the watchdog : %.3f %% of a core\n", 100 * semVigia);
    std::printf("player with the watchdog    : %.3f %% of a core (%d incidents)\n", 100 * comVigia,
                incidentes);
    std::printf("difference                  : %+.3f %% of a core (aim: under 0.1 %%)\n",
                100 * (comVigia - semVigia));
    std::printf("the watchdog's own looks    : %.4f %% of a core (%d looks, %.1f us each)\n",
                100 * proprio / parede, olhadas, olhadas ? 1e6 * proprio / olhadas : 0.0);
    std::printf("callback pass per buffer    : %.0f ns without the counters (yardstick), %.0f ns with them, "
                "x%.2f; the counters add %.4f %% of a core\n",
                1e9 * antes, 1e9 * agora, agora / antes, 100 * (agora - antes) * buffersPorSegundo);
    return 0;
}

int Soak(double segundos) {
    QTemporaryDir pasta;
    TSaidaFifo saida(pasta.path());
    if (!saida.Aberta() || !TAudio::Inicializar(-1, 44100)) {
        std::fprintf(stderr, "no disk audio device (%d)\n", TAudio::CodigoErro());
        return 1;
    }
    TPlayerBench p(8, 45.0);
    p.Tocar();
    p.vigia = std::make_unique<TVigiaAudio>(*p.controle, *p.bd);
    p.vigia->Iniciar();
    Rodar(5);

    const auto fracao = [&](double s) {
        const auto [q0, a0] = saida.Totais();
        Rodar(s);
        const auto [q1, a1] = saida.Totais();
        return q1 > q0 ? double(a1 - a0) / double(q1 - q0) : 0.0;
    };
    const double semFalhas = fracao(segundos);
    const int incidentesAntes = p.vigia->Contagem().total;

    const char* nomes[] = {"device stops asking for frames", "decoder hangs", "stream returns silence",
                           "device vanishes and comes back"};
    std::map<int, int> injetadas;
    QElapsedTimer desde;
    std::mt19937 gerador(20240603);
    std::uniform_int_distribution<int> intervalo(30000, 90000), tipo(0, 3);
    QTimer falhas;
    falhas.setSingleShot(true);
    QObject::connect(&falhas, &QTimer::timeout, [&] {
        const int t = tipo(gerador);
        ++injetadas[t];
        std::printf("  %6.1f s: %s\n", double(desde.elapsed()) / 1000.0, nomes[t]);
        std::fflush(stdout);
        switch (t) {
        case 0:
            TAudio::InjetarDispositivoParado();
            break;
        case 1:
            TAudio::InjetarTravamentoDecodificador();
            break;
        case 2:
            TAudio::InjetarSilencio(static_cast<TObjTocarCanal&>(p.controle->CanalMusica()).Canal());
            break;
        default:
            TAudio::InjetarDispositivoSumido(false);
            break;
        }
        falhas.start(intervalo(gerador));
    });
    falhas.start(intervalo(gerador));
    desde.start();
    const double comFalhas = fracao(segundos);
    falhas.stop();
    const auto c = p.vigia->Contagem();
    p.Parar();
    TAudio::Finalizar();

    int total = 0;
    for (const auto& [t, n] : injetadas)
        total += n;
    const double razao = semFalhas > 0 ? comFalhas / semFalhas : 0;
    std::printf("bench_vigia soak: %.0f s per stretch, SDL disk driver, 8 tracks of 45 s\n", segundos);
    for (const auto& [t, n] : injetadas)
        std::printf("  injected %-32s %d\n", nomes[t], n);
    std::printf("incidents: %d (before the faults: %d); silence %d, stuck %d, device %d; not recovered %d\n",
                c.total, incidentesAntes, c.silencio, c.travado, c.dispositivo, c.naoRecuperados);
    std::printf("audible share without faults: %.4f\n", semFalhas);
    std::printf("audible share with %d faults  : %.4f\n", total, comFalhas);
    std::printf("ratio                        : %.4f (aim: 0.9 at least) %s\n", razao,
                razao >= 0.9 ? "ok" : "FAILED");
    return razao >= 0.9 ? 0 : 1;
}

int Horizonte(int musicas) {
    TPlayerBench p(0, 0);
    SemearCatalogoBench(*p.bd, musicas);
    const auto medir = [](const std::function<void()>& f, int vezes) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < vezes; ++i)
            f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / vezes;
    };
    const QDateTime agora(QDate(2024, 6, 3), QTime(10, 0));
    int faixas = 0;
    const double horizonte = medir(
        [&] { faixas = TObjHorizonte::Calcular(*p.bd, constPlayer, agora).faixasDisponiveisAgora; }, 20);
    const double varredura = medir(
        [&] {
            p.bd->ObterMMTable(TFDQuery("select cd_musica, vl_tamanho from tb_musica where cd_player = 1 and "
                                        "id_disponivel = 1"));
        },
        20);
    std::printf("bench_vigia horizonte: %d tracks (%d available now), encrypted %s\n", musicas, faixas,
                p.bd->Criptografado() ? "yes" : "no");
    std::printf("yardstick: one scan of the tracks into memory %.2f ms\n", 1e3 * varredura);
    std::printf("the horizon of 168 hours: %.2f ms, %.2f x the yardstick\n", 1e3 * horizonte,
                horizonte / varredura);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString modo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("cpu");
    const double segundos = argc > 2 ? std::max(10.0, std::atof(argv[2])) : (modo == "soak" ? 600.0 : 300.0);
    if (modo == "soak")
        return Soak(segundos);
    if (modo == "horizonte")
        return Horizonte(argc > 2 ? std::max(1000, std::atoi(argv[2])) : 20000);
    if (modo == "cpu")
        return MedirCpu(segundos);
    std::fprintf(stderr, "usage: bench_vigia cpu|soak [seconds] | horizonte [tracks]\n");
    return 2;
}
