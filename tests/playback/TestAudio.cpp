/*
 * Exercises the playback engine through TAudio, then the decoder and the sample-rate converter on
 * their own. The fixture makes sure the dummy device is open before each test and frees in
 * TearDown the handles that Criar recorded, so a test that fails midway leaves no streams behind.
 * Stream tests drive play, pause, stop, volume and invalid input, waiting on positions that the
 * mixer advances in the background. The converter tests feed generated tones in uneven pieces and
 * judge the output by frame count, zero crossings or a least-squares fit.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "AuxAudio.h"
#include "GeradorMP3.h"
#include "TAudio.h"
#include "TDecodificadorAudio.h"
#include "TReamostrador.h"

namespace {

class Audio : public ::testing::Test {
protected:
    void SetUp() override { GarantirAudio(); }
    void TearDown() override {
        for (quint32 h : criados)
            TAudio::Liberar(h);
    }
    // A zero handle means creation failed and is not recorded; any other handle is kept for
    // TearDown.
    quint32 Criar(const QByteArray& dados) {
        const quint32 h = TAudio::CriarStream(dados.constData(), dados.size());
        if (h != 0)
            criados.push_back(h);
        return h;
    }
    std::vector<quint32> criados;
};

TEST_F(Audio, StreamTocaAteOFimSozinhoEFicaAlocado) {
    const QByteArray mp3 = GerarMP3(1.5);
    const int antes = TAudio::QuantidadeStreams();
    const quint32 h = Criar(mp3);
    ASSERT_NE(h, 0u) << TAudio::CodigoErro();
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes + 1);
    EXPECT_EQ(TAudio::EstadoAtivo(h), ecParado);
    const qint64 tamanho = TAudio::ObterTamanho(h);
    EXPECT_EQ(tamanho, qint64(66150) * 2 * 2); // frames x channels x 16-bit
    EXPECT_DOUBLE_EQ(TAudio::BytesParaSegundos(h, tamanho), 1.5);
    // One second is 44100 frames of 4 bytes each, 176400 bytes.
    EXPECT_EQ(TAudio::SegundosParaBytes(h, 1.0), 44100 * 4);
    EXPECT_EQ(TAudio::ObterPosicao(h), 0);

    ASSERT_TRUE(TAudio::Tocar(h, false));
    EXPECT_EQ(TAudio::EstadoAtivo(h), ecTocando);
    // Two waits: the position must first leave 0 and then grow again, showing that playback keeps
    // advancing rather than moving once.
    ASSERT_TRUE(Esperar([&] { return TAudio::ObterPosicao(h) > 0; }));
    const qint64 p1 = TAudio::ObterPosicao(h);
    ASSERT_TRUE(Esperar([&] { return TAudio::ObterPosicao(h) > p1; }));
    EXPECT_LT(TAudio::ObterPosicao(h), tamanho);

    ASSERT_TRUE(Esperar([&] { return TAudio::EstadoAtivo(h) == ecParado; }));
    // At its natural end the stream stops with its position at the full length, and it stays
    // counted until freed.
    EXPECT_EQ(TAudio::ObterPosicao(h), tamanho);
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes + 1);

    // Played again after its end: from the beginning.
    ASSERT_TRUE(TAudio::Tocar(h, false));
    EXPECT_LT(TAudio::ObterPosicao(h), tamanho / 2);
    EXPECT_EQ(TAudio::EstadoAtivo(h), ecTocando);

    ASSERT_TRUE(TAudio::Liberar(h));
    // The handle is already freed, so it is dropped from the list to keep TearDown from freeing it
    // a second time.
    criados.clear();
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
    // A freed handle: every query fails the same way, so time left reads 0 s.
    EXPECT_EQ(TAudio::ObterTamanho(h), -1);
    EXPECT_EQ(TAudio::CodigoErro(), aeHandle);
    EXPECT_EQ(TAudio::ObterPosicao(h), -1);
    EXPECT_EQ(TAudio::BytesParaSegundos(h, -1), -1.0);
    EXPECT_EQ(TAudio::EstadoAtivo(h), ecParado);
    EXPECT_FALSE(TAudio::Tocar(h, false));
    EXPECT_FALSE(TAudio::Liberar(h));
    EXPECT_FALSE(TAudio::DefinirVolume(h, 0.5f));
    EXPECT_EQ(TAudio::CodigoErro(), aeHandle);
}

TEST_F(Audio, PausaRetomaEParaGuardandoAPosicao) {
    const QByteArray mp3 = GerarMP3(3);
    const quint32 h = Criar(mp3);
    ASSERT_NE(h, 0u);
    // Another stream plays all along: how far it gets shows that the mixer ran meanwhile.
    const QByteArray outro = GerarMP3(20, 44100, 2, 660);
    const quint32 testemunha = Criar(outro);
    ASSERT_NE(testemunha, 0u);
    // Waits until the witness stream moves the given time further; for 0.3 s that is 0.3 × 44100 ×
    // 4 = 52920 bytes.
    auto misturarMais = [&](double segundos) {
        const qint64 alvo =
            TAudio::ObterPosicao(testemunha) + TAudio::SegundosParaBytes(testemunha, segundos);
        return Esperar([&] { return TAudio::ObterPosicao(testemunha) >= alvo; }, 30000);
    };
    EXPECT_FALSE(TAudio::Pausar(h)); // not playing yet
    EXPECT_EQ(TAudio::CodigoErro(), aeNaoTocando);
    ASSERT_TRUE(TAudio::Tocar(testemunha, false));
    ASSERT_TRUE(TAudio::Tocar(h, false));
    const qint64 meioSegundo = TAudio::SegundosParaBytes(h, 0.5);
    ASSERT_TRUE(Esperar([&] { return TAudio::ObterPosicao(h) >= meioSegundo; }, 30000));

    ASSERT_TRUE(TAudio::Pausar(h));
    EXPECT_EQ(TAudio::EstadoAtivo(h), ecPausado);
    const qint64 pausada = TAudio::ObterPosicao(h);
    ASSERT_TRUE(misturarMais(0.3));
    // While paused, the position must not move even though the mixer kept running.
    EXPECT_EQ(TAudio::ObterPosicao(h), pausada);
    ASSERT_TRUE(TAudio::Tocar(h, false));
    EXPECT_GE(TAudio::ObterPosicao(h), pausada); // resumed, not restarted
    ASSERT_TRUE(Esperar([&] { return TAudio::ObterPosicao(h) > pausada; }, 30000));

    ASSERT_TRUE(TAudio::Parar(h));
    EXPECT_EQ(TAudio::EstadoAtivo(h), ecParado);
    const qint64 parada = TAudio::ObterPosicao(h);
    ASSERT_TRUE(misturarMais(0.3));
    EXPECT_EQ(TAudio::ObterPosicao(h), parada);
    // Passing true restarts from the beginning, so the position falls below where it stopped;
    // false, as above, resumes.
    ASSERT_TRUE(TAudio::Tocar(h, true));
    EXPECT_LT(TAudio::ObterPosicao(h), parada);
}

TEST_F(Audio, VolumeFicaEntreZeroEUm) {
    const QByteArray mp3 = GerarMP3(0.5);
    const quint32 h = Criar(mp3);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(TAudio::ObterVolume(h), 1.0f);
    const std::vector<std::pair<float, float>> casos = {
        {0.125f, 0.125f}, {0.0f, 0.0f}, {-3.0f, 0.0f}, {7.0f, 1.0f}, {NAN, 0.0f}};
    for (auto [pedido, esperado] : casos) {
        ASSERT_TRUE(TAudio::DefinirVolume(h, pedido));
        EXPECT_EQ(TAudio::ObterVolume(h), esperado) << pedido;
    }
}

TEST_F(Audio, DadosQueNaoSaoAudioNaoCriamStream) {
    const QByteArray mp3 = GerarMP3(2);
    // A fixed seed makes the random bytes the same on every run.
    std::mt19937 g(7);
    QByteArray aleatorio(100000, '\0');
    for (auto& c : aleatorio)
        c = char(g());
    const std::vector<std::pair<const char*, QByteArray>> casos = {
        {"vazio", QByteArray()},
        {"aleatorio", aleatorio},
        {"texto", QByteArray("isto não é áudio\n").repeated(200)},
        {"zeros", QByteArray(50000, '\0')},
        {"MP3 sem o começo", mp3.mid(mp3.size() / 2)},
        {"MP3 de duração zero", GerarMP3(0)},
        {"cabeçalho cortado", mp3.left(100)},
    };
    const int antes = TAudio::QuantidadeStreams();
    // Keeps the decoder's complaints about these inputs out of the test output for the whole loop.
    TQueixasDoDecodificador queixas;
    for (const auto& [nome, dados] : casos) {
        EXPECT_EQ(Criar(dados), 0u) << nome;
        EXPECT_EQ(TAudio::CodigoErro(), aeFormatoArquivo) << nome;
    }
    // A null pointer is rejected even with a nonzero size.
    EXPECT_EQ(TAudio::CriarStream(nullptr, 10), 0u);
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
}

TEST_F(Audio, ArquivosIncompletosOuDeOutroFormatoTocamEAcabam) {
    const QByteArray mp3 = GerarMP3(3);
    TSinalTeste wav;
    wav.segundos = 0.4;
    wav.formato = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    TSinalTeste flac = wav;
    flac.formato = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    flac.frequencia = 22050;
    const std::vector<std::pair<const char*, QByteArray>> casos = {
        {"MP3 cortado", mp3.left(mp3.size() / 4)},
        {"WAV", GerarAudio(wav)},
        {"FLAC 22050 Hz", GerarAudio(flac)},
    };
    for (const auto& [nome, dados] : casos) {
        quint32 h = 0;
        {
            TQueixasDoDecodificador queixas;
            h = Criar(dados);
        }
        ASSERT_NE(h, 0u) << nome;
        ASSERT_TRUE(TAudio::Tocar(h, false)) << nome;
        ASSERT_TRUE(Esperar([&] { return TAudio::EstadoAtivo(h) == ecParado; })) << nome;
        // Even a truncated file ends with its position equal to the length reported for it.
        EXPECT_EQ(TAudio::ObterPosicao(h), TAudio::ObterTamanho(h)) << nome;
    }
}

TEST_F(Audio, StreamDeDuracaoZero) {
    TSinalTeste wav;
    wav.segundos = 0;
    wav.formato = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const QByteArray dados = GerarAudio(wav);
    const quint32 h = Criar(dados);
    ASSERT_NE(h, 0u);
    // A valid WAV with no frames still yields a stream of length 0, which plays and stops with its
    // position still at 0.
    EXPECT_EQ(TAudio::ObterTamanho(h), 0);
    ASSERT_TRUE(TAudio::Tocar(h, false));
    ASSERT_TRUE(Esperar([&] { return TAudio::EstadoAtivo(h) == ecParado; }));
    EXPECT_EQ(TAudio::ObterPosicao(h), 0);
}

TEST_F(Audio, SemDispositivoNaoCriaStream) {
    const QByteArray mp3 = GerarMP3(0.5);
    // Closing the device makes creation fail with aeInicializacao; reopening it restores the state
    // the other tests expect, and a second open is refused.
    TAudio::Finalizar();
    EXPECT_FALSE(TAudio::Inicializado());
    EXPECT_EQ(TAudio::CriarStream(mp3.constData(), mp3.size()), 0u);
    EXPECT_EQ(TAudio::CodigoErro(), aeInicializacao);
    ASSERT_TRUE(TAudio::Inicializar(-1, 44100));
    EXPECT_FALSE(TAudio::Inicializar(-1, 44100));
    EXPECT_EQ(TAudio::CodigoErro(), aeJaInicializado);
}

// The decoder alone: another rate and one channel come out as stereo at the device's rate.
TEST(DecodificadorAudio, ReamostraEDuplicaOCanal) {
    TSinalTeste s;
    s.segundos = 1.0;
    s.frequencia = 48000;
    s.canais = 1;
    s.tomHz = 1000;
    const QByteArray mp3 = GerarAudio(s);
    TDecodificadorAudio d(mp3.constData(), mp3.size(), 44100);
    ASSERT_TRUE(d.Aberto());
    EXPECT_EQ(d.FrequenciaFonte(), 48000);
    EXPECT_EQ(d.CanaisFonte(), 1);
    // One second at 48000 Hz is 48000 source frames; converted to 44100 Hz it should come out as
    // about 44100 output frames.
    EXPECT_EQ(d.QuadrosFonte(), 48000);
    const std::vector<float> saida = Decodificar(mp3);
    const double quadros = double(saida.size()) / 2;
    EXPECT_NEAR(quadros, 44100, 100);
    double pico = 0, soma2 = 0, cruzamentos = 0;
    // Stops one frame short, because each step compares frame i with frame i + 1.
    for (size_t i = 0; i + 1 < saida.size() / 2; ++i) {
        ASSERT_EQ(saida[2 * i], saida[2 * i + 1]);
        pico = std::max(pico, double(std::fabs(saida[2 * i])));
        soma2 += saida[2 * i] * saida[2 * i];
        // A sign change between neighbouring left samples counts as a crossing; a 1 kHz tone
        // crosses twice per cycle, 2000 times in one second.
        if ((saida[2 * i] < 0) != (saida[2 * i + 2] < 0))
            ++cruzamentos;
    }
    EXPECT_NEAR(pico, 0.5, 0.05);
    // A sine of peak 0.5 has an RMS of 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(std::sqrt(soma2 / quadros), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(cruzamentos, 2000, 20); // still 1 kHz: the rate changed, not the pitch

    // From the start again, the same frames.
    ASSERT_TRUE(d.Reiniciar());
    std::vector<float> a(2 * 1000), b(2 * 1000);
    ASSERT_EQ(d.Ler(a.data(), 1000), 1000);
    std::copy(saida.begin(), saida.begin() + 2000, b.begin());
    EXPECT_EQ(a, b);
}

// Pure tones through the converter alone: the right number of frames, the same tone, little error.
TEST(Reamostrador, TomPuroSaiComoOTomIdealNaOutraTaxa) {
    for (auto [origem, destino, tom] : std::vector<std::tuple<int, int, double>>{
             {48000, 44100, 1000}, {22050, 44100, 3000}, {32000, 44100, 440}}) {
        const int n = origem; // one second, fed in uneven pieces
        std::vector<float> entrada(2 * size_t(n));
        for (int i = 0; i < n; ++i)
            entrada[2 * size_t(i)] = entrada[2 * size_t(i) + 1] =
                float(0.5 * std::sin(2 * M_PI * tom * i / origem));
        TReamostrador r(origem, destino);
        std::vector<float> saida;
        std::vector<float> bloco(2 * 700);
        int usados = 0, passo = 1;
        // Drains the converter in blocks of 700 frames and feeds the next piece only when a block
        // comes back short; once all input is in, it calls FinalizarEntrada and stops when
        // Esgotado returns true.
        for (;;) {
            const int k = r.Produzir(bloco.data(), 700);
            saida.insert(saida.end(), bloco.begin(), bloco.begin() + 2 * k);
            if (k == 700)
                continue;
            if (usados == n) {
                if (r.Esgotado())
                    break;
                r.FinalizarEntrada();
                continue;
            }
            const int m = std::min(n - usados, passo);
            r.Acrescentar(entrada.data() + 2 * usados, m);
            usados += m;
            // Piece sizes grow 1, 5, 13, 31, 65 …, so both tiny and large appends are exercised.
            passo = passo * 2 + 3;
        }
        // The expected count is the ceiling of n × destino / origem; with n equal to origem that
        // is destino itself, for example 44100 for 48000 → 44100.
        const size_t esperado = size_t((int64_t(n) * destino + origem - 1) / origem);
        ASSERT_EQ(saida.size() / 2, esperado) << origem;
        double erro = 0;
        for (size_t j = 200; j + 200 < esperado; ++j) { // away from the edges
            const double ideal = 0.5 * std::sin(2 * M_PI * tom * double(j) / destino);
            erro = std::max(erro, std::fabs(saida[2 * j] - ideal));
            // Both channels carried the same tone, so they must stay identical.
            ASSERT_EQ(saida[2 * j], saida[2 * j + 1]);
        }
        EXPECT_LT(erro, 1e-4) << origem << " -> " << destino; // about -74 dB below the tone at worst
    }
}

// Tones of one second through the converter, fed in pieces of growing size; the interleaved
// stereo output.
std::vector<float> Reamostrar(int origem, int destino, double tomEsquerda, double tomDireita) {
    std::vector<float> entrada(2 * size_t(origem));
    for (int i = 0; i < origem; ++i) {
        entrada[2 * size_t(i)] = float(0.5 * std::sin(2 * M_PI * tomEsquerda * i / origem));
        // The right channel has half the level and a phase offset of 1 radian, so it differs from
        // the left even at the same frequency.
        entrada[2 * size_t(i) + 1] = float(0.25 * std::sin(2 * M_PI * tomDireita * i / origem + 1));
    }
    TReamostrador r(origem, destino);
    std::vector<float> saida, bloco(2 * 1000);
    // Pieces grow 7, 11, 17, 26, 40 …; unlike the test above, Esgotado is checked before each
    // block is requested.
    int usados = 0, passo = 7;
    while (!r.Esgotado()) {
        const int k = r.Produzir(bloco.data(), 1000);
        saida.insert(saida.end(), bloco.begin(), bloco.begin() + 2 * k);
        if (k == 1000)
            continue;
        if (usados == origem) {
            r.FinalizarEntrada();
            continue;
        }
        const int m = std::min(origem - usados, passo);
        r.Acrescentar(entrada.data() + 2 * usados, m);
        usados += m;
        passo = passo * 3 / 2 + 1;
    }
    return saida;
}

// A tone of 'frequencia' fitted by least squares to one channel, away from the edges: its
// amplitude, and the RMS of everything else relative to the tone's RMS.
struct TAjuste {
    double amplitude = 0;
    double residuo = 0;
};
// Fits y ≈ A·sin t + B·cos t over the middle half of the frames, [n/4, 3n/4), by solving the 2×2
// normal equations with Cramer's rule. The amplitude is √(A² + B²), and the residue is the RMS of
// what the fit leaves, divided by the tone's RMS, amplitude/√2.
TAjuste Ajustar(const std::vector<float>& sinal, int canal, double frequencia, int taxa) {
    const size_t n = sinal.size() / 2, a = n / 4, b = 3 * n / 4;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = a; i < b; ++i) {
        const double t = 2 * M_PI * frequencia * double(i) / taxa, s = std::sin(t), c = std::cos(t);
        const double y = sinal[2 * i + size_t(canal)];
        ss += s * s, cc += c * c, sc += s * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc, A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
    double erro = 0;
    for (size_t i = a; i < b; ++i) {
        const double t = 2 * M_PI * frequencia * double(i) / taxa;
        const double e = sinal[2 * i + size_t(canal)] - (A * std::sin(t) + B * std::cos(t));
        erro += e * e;
    }
    TAjuste r;
    r.amplitude = std::hypot(A, B);
    r.residuo = std::sqrt(erro / double(b - a)) / (r.amplitude / std::sqrt(2.0));
    return r;
}

// Amplitude ratio in decibels: -80 dB is a ratio of 1e-4, and 0.1 dB is about 1.2 %.
double Db(double razao) {
    return 20 * std::log10(razao);
}

// Quality: a sweep of tones up to 18 kHz comes out at its level (within 0.1 dB) with nothing
// else above -80 dB, in each channel; tones whose alias or image would fall below 18 kHz come
// out at least 80 dB down.
TEST(Reamostrador, PlanoAte18kHzEAliasesOitentaDecibeisAbaixo) {
    for (const double tom : {20.0, 1000.0, 5000.0, 10000.0, 15000.0, 17000.0, 18000.0}) {
        SCOPED_TRACE(tom);
        // The right channel carries another tone: the channels must not mix.
        const std::vector<float> saida = Reamostrar(48000, 44100, tom, 3000);
        // 48000 input frames converted from 48000 to 44100 Hz give exactly 44100 output frames.
        ASSERT_EQ(saida.size() / 2, 44100u);
        const TAjuste e = Ajustar(saida, 0, tom, 44100), d = Ajustar(saida, 1, 3000, 44100);
        EXPECT_NEAR(Db(e.amplitude / 0.5), 0, 0.1);
        EXPECT_LT(Db(e.residuo), -80);
        EXPECT_NEAR(Db(d.amplitude / 0.25), 0, 0.1);
        EXPECT_LT(Db(d.residuo), -80);
    }
    struct Caso {
        int origem;
        double tom;
        double ondeCai; // where the alias or image lands at 44.1 kHz
    };
    // Tones above 22050 Hz fold about the output's Nyquist frequency: 26100 → 44100 − 26100 =
    // 18000, 30000 → 14100, 40000 → 4100. At 24000 Hz a 10000 Hz tone has an image at 24000 −
    // 10000 = 14000, and at 32000 Hz a 12000 Hz tone has one at 20000.
    for (const Caso c : {Caso{96000, 26100, 18000}, Caso{96000, 30000, 14100}, Caso{96000, 40000, 4100},
                         Caso{24000, 10000, 14000}, Caso{32000, 12000, 20000}}) {
        SCOPED_TRACE(c.origem);
        SCOPED_TRACE(c.tom);
        const std::vector<float> saida = Reamostrar(c.origem, 44100, c.tom, c.tom);
        if (c.tom < 22050) { // the tone itself passes
            EXPECT_NEAR(Db(Ajustar(saida, 0, c.tom, 44100).amplitude / 0.5), 0, 0.1);
        }
        // Both channels are checked at the alias frequency, each against its own input level.
        EXPECT_LT(Db(Ajustar(saida, 0, c.ondeCai, 44100).amplitude / 0.5), -80);
        EXPECT_LT(Db(Ajustar(saida, 1, c.ondeCai, 44100).amplitude / 0.25), -80);
    }
}

} // namespace
