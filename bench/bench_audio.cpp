// The audio path against baselines measured in the same run:
//   unscrambling (.qbf) against memcpy of the same buffer;
//   decoding a minute of music-like MP3 (a chord that moves, over noise; 128 and 320 kbit/s, 44.1
//   and 48 kHz) against the playing time and against libmpg123 called directly on the same bytes,
//   in alternating rounds (CPU time of the thread, medians); the 48 kHz path (with resampling)
//   against the 44.1 kHz one;
//   CPU of the mixer per second of audio while two streams play (dummy driver);
//   resident memory while one 10 MB track plays, against the file's size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <mpg123.h>
#include <sndfile.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "Constantes.h"
#include "GeradorMP3.h"
#include "TAudio.h"
#include "TDecodificadorAudio.h"
#include "TEmbaralhamentoQBF.h"
#include "TGlobais.h"
#include "TObjArquivoQBF.h"
#include "TObjTocarCanal.h"
#include "TReamostrador.h"

namespace {

using Relogio = std::chrono::steady_clock;

double Segundos(Relogio::time_point a, Relogio::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// CPU time of this thread: decoding is single-threaded work, and on a machine shared with other
// work its wall time says more about the neighbours than about the decoder.
double CpuThread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double CpuProcesso() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long RssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith("VmRSS:"))
            return linha.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Best of several runs of f, in seconds.
template <class F> double Melhor(int vezes, F f) {
    double melhor = 1e9;
    for (int i = 0; i < vezes; ++i) {
        const auto a = Relogio::now();
        f();
        melhor = std::min(melhor, Segundos(a, Relogio::now()));
    }
    return melhor;
}

void Desembaralhar() {
    const size_t n = 10 * 1000 * 1000;
    std::vector<std::uint8_t> a(n), b(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = std::uint8_t(i * 131 + 7);
    std::memcpy(b.data(), a.data(), n); // both buffers faulted in
    const double tMemcpy = Melhor(30, [&] {
        std::memcpy(b.data(), a.data(), n);
        asm volatile("" ::"r"(b.data()) : "memory");
    });
    const double tXor = Melhor(30, [&] {
        TEmbaralhamentoQBF::Aplicar(b.data(), n);
        asm volatile("" ::"r"(b.data()) : "memory");
    });
    std::printf("unscramble 10 MB        : %6.2f GB/s   memcpy %6.2f GB/s   ratio %.2f (aim >= 0.90)\n",
                n / tXor / 1e9, n / tMemcpy / 1e9, tMemcpy / tXor);
}

// A 10 MB track (320 kbit/s, 250 s) stored as .qbf.
QString GerarFaixaDezMB(const QString& pasta) {
    TSinalTeste s;
    s.segundos = 250;
    s.taxaConstante = true;
    const QString caminho = pasta + QStringLiteral("/dez.qbf");
    GravarQBF(caminho, GerarAudio(s));
    return caminho;
}

void CarregarArquivo(const QString& caminho) {
    const qint64 tamanho = QFile(caminho).size();
    const double tLer = Melhor(10, [&] {
        QFile f(caminho);
        f.open(QIODevice::ReadOnly);
        const QByteArray b = f.readAll();
        asm volatile("" ::"r"(b.constData()) : "memory");
    });
    const double tCarregar = Melhor(10, [&] {
        auto b = TObjArquivoQBF::CarregarRetornarMP3(caminho);
        asm volatile("" ::"r"(b->constData()) : "memory");
    });
    std::printf("load .qbf %4.1f MB       : %6.2f ms       plain readAll %6.2f ms   ratio %.2f\n",
                tamanho / 1e6, tCarregar * 1e3, tLer * 1e3, tLer / tCarregar);
}

void DecodificarTudo(const QByteArray& mp3, int frequencia) {
    TDecodificadorAudio d(mp3.constData(), mp3.size(), frequencia);
    std::vector<float> bloco(2 * 4096);
    while (d.Ler(bloco.data(), 4096) > 0) {
    }
}

// libsndfile's virtual I/O over a block in memory (read and write).
struct MemoriaVirtual {
    QByteArray dados;
    sf_count_t pos = 0;
};
sf_count_t VTamanho(void* u) {
    return static_cast<MemoriaVirtual*>(u)->dados.size();
}
sf_count_t VPos(sf_count_t d, int o, void* u) {
    auto* m = static_cast<MemoriaVirtual*>(u);
    m->pos = (o == SEEK_SET ? 0 : o == SEEK_CUR ? m->pos : m->dados.size()) + d;
    return m->pos;
}
sf_count_t VLer(void* p, sf_count_t n, void* u) {
    auto* m = static_cast<MemoriaVirtual*>(u);
    n = std::max<sf_count_t>(0, std::min<sf_count_t>(n, m->dados.size() - m->pos));
    std::memcpy(p, m->dados.constData() + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t VEscrever(const void* p, sf_count_t n, void* u) {
    auto* m = static_cast<MemoriaVirtual*>(u);
    if (m->pos + n > m->dados.size())
        m->dados.resize(qsizetype(m->pos + n));
    std::memcpy(m->dados.data() + m->pos, p, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t VOnde(void* u) {
    return static_cast<MemoriaVirtual*>(u)->pos;
}

// A minute of music-like stereo: a chord of six partials whose notes change every half second
// and whose levels swell, over noise, each channel its own; encoded at a constant bit rate.
QByteArray MP3Musical(int frequencia, int kbps) {
    SF_VIRTUAL_IO vio{VTamanho, VPos, VLer, VEscrever, VOnde};
    MemoriaVirtual m;
    SF_INFO info{};
    info.samplerate = frequencia;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* f = sf_open_virtual(&vio, SFM_WRITE, &info, &m);
    if (f == nullptr)
        return {};
    int modo = SF_BITRATE_MODE_CONSTANT;
    sf_command(f, SFC_SET_BITRATE_MODE, &modo, sizeof modo);
    // The library maps the level linearly from 320 (0.0) down to 32 kbit/s (1.0).
    double nivel = (320.0 - kbps) / (320.0 - 32.0);
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &nivel, sizeof nivel);
    const double notas[] = {220.0, 261.6, 293.7, 329.6, 392.0, 440.0, 493.9, 587.3};
    std::minstd_rand ruido(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int total = 60 * frequencia;
    std::vector<float> bloco(2 * 4096);
    double fase[2][6] = {};
    for (int inicio = 0; inicio < total; inicio += 4096) {
        const int n = std::min(4096, total - inicio);
        for (int i = 0; i < n; ++i) {
            const int quadro = inicio + i;
            const int passo = quadro / (frequencia / 2);
            const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * quadro / (3.0 * frequencia));
            for (int c = 0; c < 2; ++c) {
                double v = 0;
                for (int k = 0; k < 6; ++k) {
                    const double f0 = notas[(passo * (k + 1) + c * 3 + k) % 8] * (1 << (k / 2));
                    fase[c][k] += 2 * M_PI * f0 / frequencia;
                    v += std::sin(fase[c][k]) / (k + 2);
                }
                bloco[size_t(2 * i + c)] = float(0.35 * envelope * v + 0.05 * u(ruido));
            }
        }
        sf_writef_float(f, bloco.data(), n);
    }
    sf_close(f);
    return m.dados;
}

// libmpg123 alone over the same bytes, float output as libsndfile asks of it: the decoder that
// any player of MP3 would otherwise use.
void Mpg123Direto(const QByteArray& mp3) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    for (long taxa : {44100L, 48000L})
        mpg123_format(h, taxa, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open_feed(h);
    mpg123_feed(h, reinterpret_cast<const unsigned char*>(mp3.constData()), size_t(mp3.size()));
    std::vector<unsigned char> saida(2 * 4096 * sizeof(float));
    for (;;) {
        size_t feitos = 0;
        const int r = mpg123_read(h, saida.data(), saida.size(), &feitos);
        asm volatile("" ::"r"(saida.data()) : "memory");
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_delete(h);
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Decodificacao() {
    mpg123_init();
    struct Caso {
        int frequencia, kbps;
        double nossa = 0, direta = 0; // real time over decoding time (medians)
    };
    std::vector<Caso> casos = {{44100, 128}, {44100, 320}, {48000, 128}, {48000, 320}};
    for (Caso& c : casos) {
        const QByteArray mp3 = MP3Musical(c.frequencia, c.kbps);
        std::vector<double> nossas, diretas;
        for (int rodada = 0; rodada < 7; ++rodada) {
            double a = CpuThread();
            DecodificarTudo(mp3, 44100);
            nossas.push_back(60 / (CpuThread() - a));
            a = CpuThread();
            Mpg123Direto(mp3);
            diretas.push_back(60 / (CpuThread() - a));
        }
        c.nossa = Mediana(nossas);
        c.direta = Mediana(diretas);
        std::printf("decode 60 s MP3 %4.1f kHz %3d kbit/s: %5.0fx real time%s; libmpg123 directly %5.0fx, "
                    "ratio %.2f (aim >= 1000x real time)\n",
                    c.frequencia / 1000.0, int(std::lround(mp3.size() * 8.0 / 60 / 1000)), c.nossa,
                    c.frequencia == 44100 ? "                 " : " with resampling", c.direta,
                    c.nossa / c.direta);
    }
    for (int i = 0; i < 2; ++i)
        std::printf(
            "resampling path %3d kbit/s: 48 kHz at %.2f of the 44.1 kHz path (aim >= 0.80); libmpg123 "
            "alone decodes 48 kHz at %.2f of its 44.1 kHz speed\n",
            casos[size_t(i)].kbps, casos[size_t(i + 2)].nossa / casos[size_t(i)].nossa,
            casos[size_t(i + 2)].direta / casos[size_t(i)].direta);
    mpg123_exit();

    // The converter alone, 48 to 44.1 kHz, fed and drained in the decoder's blocks.
    std::vector<float> entrada(2 * 4096), saida(2 * 4096);
    for (size_t i = 0; i < entrada.size(); ++i)
        entrada[i] = float(std::sin(double(i) * 0.01));
    std::vector<double> conversoes;
    for (int rodada = 0; rodada < 5; ++rodada) {
        const double a = CpuThread();
        TReamostrador r(48000, 44100);
        int usados = 0;
        for (;;) {
            const int k = r.Produzir(saida.data(), 4096);
            asm volatile("" ::"r"(saida.data()) : "memory");
            if (k == 4096)
                continue;
            if (usados >= 60 * 48000) {
                if (r.Esgotado())
                    break;
                r.FinalizarEntrada();
                continue;
            }
            r.Acrescentar(entrada.data(), 4096);
            usados += 4096;
        }
        conversoes.push_back(CpuThread() - a);
    }
    const double tConversor = Mediana(conversoes);
    std::printf("resampler alone, 48 -> 44.1 kHz stereo: %.1f ms per minute of audio (%.0fx real time)\n",
                tConversor * 1e3, 60 / tConversor);
}

void Mixer() {
    const QByteArray a = GerarMP3(60, 44100, 2, 440), b = GerarMP3(60, 48000, 2, 660);
    if (!TAudio::Inicializar(-1, 44100)) {
        std::printf("mixer: no device (%d)\n", TAudio::CodigoErro());
        return;
    }
    const double segundos = 4;
    auto medir = [&] {
        const double c0 = CpuProcesso();
        const auto t0 = Relogio::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
        return std::make_pair(CpuProcesso() - c0, Segundos(t0, Relogio::now()));
    };
    const auto [cpuOcioso, tOcioso] = medir();
    const quint32 ha = TAudio::CriarStream(a.constData(), a.size());
    const quint32 hb = TAudio::CriarStream(b.constData(), b.size());
    TAudio::Tocar(ha, false);
    TAudio::Tocar(hb, false);
    TAudio::DefinirVolume(ha, 0.125f);
    const auto [cpuTocando, tTocando] = medir();
    const double audio = double(TAudio::ObterPosicao(ha)) / (44100.0 * 4);
    TAudio::Liberar(ha);
    TAudio::Liberar(hb);
    TAudio::Finalizar();
    const double tocando = cpuTocando / tTocando * 1e3, ocioso = cpuOcioso / tOcioso * 1e3;
    // Decoding the same two streams alone, per second of audio, measured here too.
    const double t0 = CpuProcesso();
    DecodificarTudo(a, 44100);
    DecodificarTudo(b, 44100);
    const double decodificar = (CpuProcesso() - t0) / 60 * 1e3;
    std::printf(
        "mixer, 2 streams playing: %6.2f ms CPU per second of audio (%.2f%% of a core); of which idle device"
        " %.2f ms/s and decoding both streams %.2f ms/s; mixing and threads %.2f ms/s, %.1fx the decoding"
        " (%.1f s of audio played in %.1f s)\n",
        tocando, tocando / 10, ocioso, decodificar, tocando - ocioso - decodificar,
        (tocando - ocioso - decodificar) / decodificar, audio, tTocando);
}

void Memoria(const QString& caminho) {
    const qint64 tamanho = QFile(caminho).size();
    if (!TAudio::Inicializar(-1, 44100))
        return;
    malloc_trim(0); // what earlier work freed is not counted as ours
    const long antes = RssKb();
    {
        TObjTocarCanal canal;
        canal.TocarQBF(caminho);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long durante = RssKb();
        std::printf("resident memory, %.1f MB track playing: +%.1f MB, ratio to file size %.2f (the file "
                    "itself is 1.00)\n",
                    tamanho / 1e6, (durante - antes) / 1e3, (durante - antes) * 1e3 / double(tamanho));
        canal.PararTocar();
    }
    TAudio::Finalizar();
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    DefinirPastaExe(dir.path());
    TGlobais globais(dir.filePath(QStringLiteral("ambiqa.ini")));
    const QString faixa = GerarFaixaDezMB(dir.path());
    Memoria(faixa);
    Desembaralhar();
    CarregarArquivo(faixa);
    Decodificacao();
    Mixer();
    return 0;
}
