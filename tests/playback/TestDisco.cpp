#include <csignal>
#include <cmath>
#include <cstdlib>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AmbienteTeste.h"
#include "AuxAudio.h"
#include "GeradorMP3.h"
#include "TAudio.h"
#include "TObjTocarCanal.h"

namespace {

// The mix written to a file by SDL's disk driver (raw stereo float at 44.1 kHz).
class Disco : public ::testing::Test {
protected:
    void SetUp() override {
        TAudio::Finalizar();
        saida = dir.filePath("mistura.raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", saida.toLocal8Bit().constData(), 1);
        ASSERT_TRUE(TAudio::Inicializar(-1, 44100)) << TAudio::CodigoErro();
        ASSERT_EQ(TAudio::FrequenciaDispositivo(), 44100);
    }
    void TearDown() override {
        TAudio::Finalizar();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }
    // The left channel of what was written, after closing the device.
    std::vector<float> Escrito() {
        TAudio::Finalizar();
        const QByteArray b = TPastaPrograma::LerArquivo(saida);
        std::vector<float> esquerdo(size_t(b.size()) / 8);
        const float* f = reinterpret_cast<const float*>(b.constData());
        for (size_t i = 0; i < esquerdo.size(); ++i)
            esquerdo[i] = f[2 * i];
        return esquerdo;
    }
    static double Rms(const float* v, size_t n) {
        double s = 0;
        for (size_t i = 0; i < n; ++i)
            s += double(v[i]) * v[i];
        return std::sqrt(s / double(n));
    }
    // Waits until the channel's track has played to 'segundos' of its own time (or has ended):
    // what is written depends on frames mixed, not on how long the machine took to mix them.
    static void TocarAte(TObjTocarCanal& canal, double segundos) {
        const quint32 h = canal.Canal();
        const qint64 alvo = TAudio::SegundosParaBytes(h, segundos);
        ASSERT_TRUE(Esperar([&] { return TAudio::ObterPosicao(h) >= alvo || !canal.Tocando(); }, 60000));
    }
    static double Tocado(TObjTocarCanal& canal) {
        return TAudio::BytesParaSegundos(canal.Canal(), TAudio::ObterPosicao(canal.Canal()));
    }
    static double Mediana(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }

    QTemporaryDir dir;
    QString saida;
    TPastaPrograma pasta;
};

TEST_F(Disco, MusicaAUmOitavoESpotInteiroSomamComoOsVolumesDizem) {
    const QByteArray musica = GerarMP3(6.0, 44100, 2, 440);
    const QByteArray spot = GerarMP3(1.2, 44100, 2, 1000);
    const std::vector<float> refMusica = Decodificar(musica), refSpot = Decodificar(spot);
    const double rmsMusica = Rms(refMusica.data() + 8820, refMusica.size() - 17640);
    const double rmsSpot = Rms(refSpot.data() + 8820, refSpot.size() - 17640);
    GravarQBF(pasta.Arquivo("musica.qbf"), musica);
    GravarQBF(pasta.Arquivo("spot.qbf"), spot);

    TObjTocarCanal canalMusica, canalSpot;
    canalMusica.TocarQBF(pasta.Arquivo("musica.qbf"));
    canalMusica.AplicarFade(0.125); // before its first frame: no ramp from full volume
    TocarAte(canalMusica, 0.8);
    canalSpot.TocarQBF(pasta.Arquivo("spot.qbf"));
    canalSpot.AplicarFade(1);
    ASSERT_TRUE(Esperar([&] { return !canalSpot.Tocando(); }, 60000));
    TocarAte(canalMusica, Tocado(canalMusica) + 0.8);
    ASSERT_TRUE(canalMusica.Tocando()); // music alone before and after the spot
    canalMusica.PararTocar();
    canalSpot.PararTocar();

    const std::vector<float> y = Escrito();
    const size_t janela = 2205; // 50 ms
    std::vector<double> soMusica, mistura;
    for (size_t i = 0; i + janela <= y.size(); i += janela) {
        const double r = Rms(y.data() + i, janela);
        if (r > 0.5 * 0.125 * rmsMusica && r < 2 * 0.125 * rmsMusica)
            soMusica.push_back(r);
        else if (r > 0.5 * rmsSpot)
            mistura.push_back(r);
    }
    ASSERT_GE(soMusica.size(), 15u);
    ASSERT_GE(mistura.size(), 15u);
    const double musicaEscrita = Mediana(soMusica);
    const double spotEscrito = std::sqrt(Mediana(mistura) * Mediana(mistura) - musicaEscrita * musicaEscrita);
    EXPECT_NEAR(musicaEscrita / rmsMusica, 0.125, 0.125 * 0.05);
    EXPECT_NEAR(spotEscrito / rmsSpot, 1.0, 0.05);
    EXPECT_NEAR((spotEscrito / rmsSpot) / (musicaEscrita / rmsMusica), 8.0, 8.0 * 0.07);
}

TEST_F(Disco, MudancaDeVolumeNaoSaltaMaisQueUmPassoDaRampa) {
    const QByteArray musica = GerarMP3(8.0, 44100, 2, 100);
    const std::vector<float> ref = Decodificar(musica);
    std::vector<float> x(ref.size() / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = ref[2 * i];
    GravarQBF(pasta.Arquivo("musica.qbf"), musica);

    TObjTocarCanal canal;
    canal.TocarQBF(pasta.Arquivo("musica.qbf"));
    for (double v : {0.125, 1.0, 0.5}) {
        TocarAte(canal, Tocado(canal) + 0.5);
        canal.AplicarFade(v);
    }
    TocarAte(canal, Tocado(canal) + 0.5);
    ASSERT_TRUE(canal.Tocando()); // every volume was reached before the end
    canal.PararTocar();
    const std::vector<float> y = Escrito();

    // Align the output with the decoded track: at volume 1 the first samples are the same.
    auto primeiro = [](const std::vector<float>& v) {
        size_t i = 0;
        while (i < v.size() && std::fabs(v[i]) < 1e-3f)
            ++i;
        return i;
    };
    const size_t ix = primeiro(x), iy = primeiro(y);
    ASSERT_LT(iy, y.size());
    ASSERT_GE(iy, ix);
    const size_t d = iy - ix;
    for (size_t i = ix; i < ix + 2000; ++i)
        ASSERT_NEAR(y[d + i], x[i], 1e-6) << i;

    // The gain the mixer applied, wherever the track is loud enough to read it.
    double anterior = -1, menor = 1, maior = 0;
    size_t iAnterior = 0, lidos = 0;
    for (size_t i = ix; i < x.size() && d + i < y.size(); ++i) {
        if (std::fabs(x[i]) < 0.05f || y[d + i] == 0.0f) // y is exactly 0 once stopped
            continue;
        const double g = double(y[d + i]) / double(x[i]);
        if (anterior >= 0) {
            ASSERT_LE(std::fabs(g - anterior), TAudio::constPassoRampaVolume * double(i - iAnterior) + 1e-4)
                << "frame " << i << ": " << anterior << " -> " << g;
        }
        anterior = g;
        iAnterior = i;
        menor = std::min(menor, g);
        maior = std::max(maior, g);
        ++lidos;
    }
    EXPECT_GT(lidos, 44100u);
    EXPECT_NEAR(menor, 0.125, 1e-3); // the ramps did reach their targets
    EXPECT_NEAR(maior, 1.0, 1e-3);
    EXPECT_NEAR(anterior, 0.5, 1e-3);
}

// Writes beyond a size limit fail, and the disk driver then reports its device as gone.
class LimiteArquivo {
public:
    explicit LimiteArquivo(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &antes);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = antes;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~LimiteArquivo() { Liberar(); }
    void Liberar() { setrlimit(RLIMIT_FSIZE, &antes); }

private:
    rlimit antes{};
};

TEST_F(Disco, DispositivoQueSomeDeixaOsCanaisComoTerminados) {
    GravarQBF(pasta.Arquivo("longa.qbf"), GerarMP3(20));
    const int inicioLog = oLog->QuantidadeMemoria();
    TObjTocarCanal canal;
    {
        // About 4 s of output beyond what the device has written since it opened (silence, while
        // the track was being made): the track starts well before the device goes.
        LimiteArquivo limite(rlim_t(QFileInfo(saida).size()) + 4 * 44100 * 8);
        canal.TocarQBF(pasta.Arquivo("longa.qbf"));
        ASSERT_TRUE(canal.Tocando());
        ASSERT_TRUE(Esperar([] { return TAudio::DispositivoPerdido(); }, 60000));
        EXPECT_FALSE(canal.Tocando());
        EXPECT_EQ(canal.TempoRestanteStr(), "0s");
        EXPECT_TRUE(
            MensagensLog(inicioLog).contains("TAudio.VerificarDispositivo => Dispositivo de áudio perdido"));
        canal.PararTocar();
    }
    // The next track opens the default device again.
    canal.TocarQBF(pasta.Arquivo("longa.qbf"));
    EXPECT_TRUE(canal.Tocando());
    EXPECT_TRUE(MensagensLog(inicioLog).contains("TAudio.CriarStream => Dispositivo de áudio reaberto"));
    EXPECT_FALSE(TAudio::DispositivoPerdido());
    canal.PararTocar();
}

} // namespace
