// The audio path against baselines measured in the same run:
//   unscrambling (.qbf) against memcpy of the same buffer;
//   decoding one minute of MP3 against the playing time, and against libsndfile read directly;
//   CPU of the mixer per second of audio while two streams play (dummy driver);
//   resident memory while one 10 MB track plays, against the file's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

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

namespace {

using Relogio = std::chrono::steady_clock;

double Segundos(Relogio::time_point a, Relogio::time_point b) {
    return std::chrono::duration<double>(b - a).count();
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
    std::printf("unscramble 10 MB        : %6.2f GB/s   memcpy %6.2f GB/s   ratio %.2f (aim >= 0.50)\n",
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

// libsndfile alone over the same memory (mpg123 underneath): the floor of any decoder on it.
struct MemoriaVirtual {
    const char* dados;
    sf_count_t tamanho, pos;
};
sf_count_t VTamanho(void* u) {
    return static_cast<MemoriaVirtual*>(u)->tamanho;
}
sf_count_t VPos(sf_count_t d, int o, void* u) {
    auto* m = static_cast<MemoriaVirtual*>(u);
    m->pos = (o == SEEK_SET ? 0 : o == SEEK_CUR ? m->pos : m->tamanho) + d;
    return m->pos;
}
sf_count_t VLer(void* p, sf_count_t n, void* u) {
    auto* m = static_cast<MemoriaVirtual*>(u);
    n = std::max<sf_count_t>(0, std::min(n, m->tamanho - m->pos));
    std::memcpy(p, m->dados + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t VEscrever(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t VOnde(void* u) {
    return static_cast<MemoriaVirtual*>(u)->pos;
}

void SndfileDireto(const QByteArray& mp3) {
    SF_VIRTUAL_IO vio{VTamanho, VPos, VLer, VEscrever, VOnde};
    MemoriaVirtual m{mp3.constData(), mp3.size(), 0};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&vio, SFM_READ, &info, &m);
    std::vector<float> bloco(size_t(info.channels) * 4096);
    while (f && sf_readf_float(f, bloco.data(), 4096) > 0) {
    }
    if (f)
        sf_close(f);
}

void Decodificacao() {
    const QByteArray mp3 = GerarMP3(60);
    TSinalTeste s48;
    s48.segundos = 60;
    s48.frequencia = 48000;
    const QByteArray mp348 = GerarAudio(s48);
    const double tSnd = Melhor(5, [&] { SndfileDireto(mp3); });
    const double t44 = Melhor(5, [&] { DecodificarTudo(mp3, 44100); });
    const double tSnd48 = Melhor(5, [&] { SndfileDireto(mp348); });
    const double t48 = Melhor(5, [&] { DecodificarTudo(mp348, 44100); });
    std::printf("decode 60 s MP3 44.1 kHz: %7.0fx real time (%.1f ms); libsndfile alone %.0fx, ratio %.2f\n",
                60 / t44, t44 * 1e3, 60 / tSnd, tSnd / t44);
    std::printf("decode 60 s MP3 48 kHz  : %7.0fx real time (%.1f ms) with resampling; libsndfile alone "
                "%.0fx, ratio %.2f\n",
                60 / t48, t48 * 1e3, 60 / tSnd48, tSnd48 / t48);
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
