// A file that a channel is playing is replaced by a download: the channel plays on from its own
// copy, and what reaches the output is the old track, whole and untouched.

#include <cmath>
#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include "AuxSinc.h"
#include "TAudio.h"
#include "TDecodificadorAudio.h"
#include "TObjBaixarMp3.h"
#include "TObjHashArquivo.h"
#include "TObjTocarCanal.h"

namespace {

// Polls the condition every 5 ms and runs pending Qt events between polls, so queued signals can
// still change what the condition sees; it returns false once more than limiteMs (30 s by default)
// has passed.
bool Esperar(const std::function<bool()>& condicao, int limiteMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!condicao()) {
        if (t.elapsed() > limiteMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

// The left channel of the decoded track at the output rate.
std::vector<float> Esquerdo(const QByteArray& audio) {
    // Decodes at 44.1 kHz, the rate the mix is opened at in SetUp, so samples can be compared one
    // by one with the output file.
    TDecodificadorAudio d(audio.constData(), audio.size(), 44100);
    std::vector<float> r, bloco(2 * 4096);
    // Each call fills up to 4096 interleaved stereo frames, and the even slots hold the left
    // samples; a return of 0 ends the loop.
    while (const int n = d.Ler(bloco.data(), 4096))
        for (int i = 0; i < n; ++i)
            r.push_back(bloco[size_t(2 * i)]);
    return r;
}

// SDL's disk driver writes the mix to a file (raw stereo float at 44.1 kHz).
class TocandoSubstituido : public ::testing::Test {
protected:
    // Audio is shut down first so the next initialisation opens SDL's disk driver with the file
    // set here.
    void SetUp() override {
        TAudio::Finalizar();
        saida = dir.filePath("mistura.raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", saida.toLocal8Bit().constData(), 1);
        ASSERT_TRUE(TAudio::Inicializar(-1, 44100)) << TAudio::CodigoErro();
    }
    void TearDown() override {
        TAudio::Finalizar();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }
    // Shutting audio down before reading lets the whole mix be in the file. A frame is two 4-byte
    // floats, so 800 bytes give 100 left samples taken from f[0], f[2], f[4] and so on.
    std::vector<float> Escrito() {
        TAudio::Finalizar();
        const QByteArray b = TPastaPrograma::LerArquivo(saida);
        std::vector<float> esquerdo(size_t(b.size()) / 8);
        const float* f = reinterpret_cast<const float*>(b.constData());
        for (size_t i = 0; i < esquerdo.size(); ++i)
            esquerdo[i] = f[2 * i];
        return esquerdo;
    }
    QTemporaryDir dir;
    QString saida;
};

TEST_F(TocandoSubstituido, CanalTocaOArquivoAntigoInteiroSemFalha) {
    TSincTeste t;
    const QJsonObject m = t.Coletanea(1, 1.0)[0].toObject();
    const auto lista = TObjMusicaSincronizacao().LerListaSincronizacao(t.BD());
    const QString caminho = t.CaminhoMusica(m);
    const QByteArray antigo = GerarMP3(2.5, 44100, 2, 660);
    ASSERT_TRUE(GravarQBF(caminho, antigo));
    const std::vector<float> x = Esquerdo(antigo);

    TObjTocarCanal canal;
    canal.TocarQBF(caminho);
    ASSERT_TRUE(canal.Tocando());
    // Waiting for a nonzero position makes the download replace the file in the middle of
    // playback.
    ASSERT_TRUE(Esperar([&] { return canal.PosicaoAtual() > 0; })); // under way
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
    baixar.BaixarArquivo(lista->Valor(0, "dcLinkDownload").AsString(), lista->Valor(0, "dcHash").AsString(),
                         t.BD(), caminho);
    EXPECT_TRUE(canal.Tocando()); // the replaced file did not stop it
    EXPECT_EQ(TPastaPrograma::LerArquivo(caminho), t.Blob(m));
    ASSERT_TRUE(Esperar([&] { return !canal.Tocando(); }));
    canal.PararTocar();

    const std::vector<float> y = Escrito();
    // Index of the first sample at or above 1e-3 in size, which skips the leading silence.
    auto primeiro = [](const std::vector<float>& v) {
        size_t i = 0;
        while (i < v.size() && std::fabs(v[i]) < 1e-3f)
            ++i;
        return i;
    };
    const size_t ix = primeiro(x), iy = primeiro(y);
    ASSERT_LT(iy, y.size());
    ASSERT_GE(iy, ix);
    // Offset that lines the track up with the mix: if the sound starts at 10 in x and at 4410 in
    // y, then d = 4400 and x[i] is compared with y[4400 + i].
    const size_t d = iy - ix;
    // The whole old track must fit inside the mix after the offset, or the comparison below would
    // read past the end of y.
    ASSERT_LE(d + x.size(), y.size());
    size_t diferentes = 0;
    for (size_t i = 0; i < x.size(); ++i)
        diferentes += std::fabs(y[d + i] - x[i]) > 1e-6f ? 1 : 0;
    EXPECT_EQ(diferentes, 0u) << "of " << x.size() << " frames";
}

} // namespace
