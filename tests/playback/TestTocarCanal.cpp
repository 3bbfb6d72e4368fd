/*
 * Tests the channel player in two layers: pure helpers that format the remaining time and compute
 * a percentage position, then real playback through TAudio. The fixture writes a generated 2.2 s
 * MP3 to a QBF file and records where the log stood. Most playback tests compare
 * TAudio::QuantidadeStreams before and after, so a channel must free its stream when it is
 * stopped, replaced, fails or is destroyed. Failing loads must throw EFOpenError or EAudioInvalido
 * and leave the channel stopped and reading zero.
 */
#include <random>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <QLocale>

#include "AmbienteTeste.h"
#include "AuxAudio.h"
#include "GeradorMP3.h"
#include "TAudio.h"
#include "TObjArquivoQBF.h"
#include "TObjTocarCanal.h"

namespace {

// Leading zero units are dropped, but inner units are padded to two digits: 187 s gives 3m07s and
// 3909 s gives 1h05m09s.
TEST(TempoRestante, TextoCurto) {
    const std::vector<std::pair<int, QString>> casos = {
        {0, "0s"},          {42, "42s"},        {59, "59s"},
        {60, "1m00s"},      {187, "3m07s"},     {3599, "59m59s"},
        {3600, "1h00m00s"}, {3909, "1h05m09s"}, {36000 + 61, "10h01m01s"},
    };
    for (const auto& [s, texto] : casos)
        EXPECT_EQ(TObjTocarCanal::TempoRestanteStrDe(QTime(0, 0).addSecs(s)), texto) << s;
}

// Remaining seconds are length minus position, rounded half to even: 10 − 7.5 = 2.5 gives 2, 10 −
// 6.5 = 3.5 gives 4, 3909.5 gives 3910 but 3908.5 gives 3908.
TEST(TempoRestante, SegundosArredondadosAoParNasMetades) {
    struct Caso {
        double comprimento, posicao;
        int segundos;
    };
    // Negative differences, such as position 6 in a length of 5, clamp to 0.
    const std::vector<Caso> casos = {
        {10, 7.5, 2},      {10, 6.5, 4},      {10, 6.4, 4}, {10, 6.6, 3}, {3909.4, 0, 3909},
        {3909.5, 0, 3910}, {3908.5, 0, 3908}, {-1, -1, 0}, // a stream that is gone: both the same error value
        {0, 0, 0},         {5, 6, 0},                      // never below zero
    };
    for (const auto& c : casos)
        EXPECT_EQ(QTime(0, 0).secsTo(TObjTocarCanal::TempoRestanteDe(c.comprimento, c.posicao)), c.segundos)
            << c.comprimento << " " << c.posicao;
}

// The percentage is pos/len × 100 rounded half to even: 1/200 is 0.5 and gives 0, 3/200 is 1.5 and
// gives 2, 5/200 is 2.5 and gives 2, and 1/3 gives 33. A zero length gives 0 instead of a division
// by zero.
TEST(PosicaoAtual, PercentualArredondadoAoPar) {
    const std::vector<std::tuple<double, double, int>> casos = {
        {0, 0, 0},   {0, 5, 0}, // length 0
        {200, 1, 0}, {200, 3, 2}, {200, 5, 2}, {200, 100, 50}, {200, 200, 100}, {3, 1, 33},
    };
    for (const auto& [len, pos, pct] : casos)
        EXPECT_EQ(TObjTocarCanal::PosicaoDe(len, pos), pct) << len << " " << pos;
}

// Each test gets a fresh program folder holding a 2.2 s track under a music-library-style path.
// Because inicioLog is taken after setup, Log() returns only the lines the test itself produced.
class TocarCanal : public ::testing::Test {
protected:
    void SetUp() override {
        GarantirAudio();
        mp3 = GerarMP3(2.2);
        arquivo = pasta.Arquivo("Musicas/PLR00000001/COL00000001/0000000001.qbf");
        GravarQBF(arquivo, mp3);
        inicioLog = oLog->QuantidadeMemoria();
    }
    QStringList Log() { return MensagensLog(inicioLog); }

    TPastaPrograma pasta;
    QByteArray mp3;
    QString arquivo;
    int inicioLog = 0;
};

TEST_F(TocarCanal, TocaOArquivoAteOFimEDepoisLeZero) {
    const int antes = TAudio::QuantidadeStreams();
    {
        TObjTocarCanal canal;
        EXPECT_EQ(canal.TempoRestanteStr(), "0s"); // nothing loaded
        canal.TocarQBF(arquivo);
        EXPECT_TRUE(Log().contains("Tocando => " + arquivo)) << Log().join('|').toStdString();
        EXPECT_TRUE(canal.Tocando());
        EXPECT_EQ(TAudio::QuantidadeStreams(), antes + 1);
        EXPECT_EQ(canal.TempoRestanteStr(), "2s");
        // Waiting on the position instead of on wall time keeps the check independent of mixing
        // speed. At 40% of 2.2 s about 1.3 s remain, which rounds to 1 or less.
        ASSERT_TRUE(Esperar([&] { return canal.PosicaoAtual() >= 40; }));
        EXPECT_LE(QTime(0, 0).secsTo(canal.TempoRestante()), 1);
        ASSERT_TRUE(Esperar([&] { return !canal.Tocando(); }));
        EXPECT_EQ(canal.TempoRestante(), QTime(0, 0));
        EXPECT_EQ(canal.TempoRestanteStr(), "0s");
        EXPECT_EQ(canal.PosicaoAtual(), 100);
        // A track that has ended keeps its stream until PararTocar, which logs a forced stop and
        // frees it.
        EXPECT_EQ(TAudio::QuantidadeStreams(), antes + 1); // ended, still allocated

        canal.PararTocar();
        EXPECT_EQ(Log().last(), "Parou de Tocar forçado");
        EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
        EXPECT_EQ(canal.TempoRestanteStr(), "0s");
        EXPECT_FALSE(canal.Tocando());
    }
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
}

TEST_F(TocarCanal, DuasVezesSeguidasDeixamUmStream) {
    const int antes = TAudio::QuantidadeStreams();
    const QString segundo = pasta.Arquivo("Musicas/b.qbf");
    GravarQBF(segundo, GerarMP3(3, 44100, 2, 660));
    TObjTocarCanal canal;
    canal.TocarQBF(arquivo);
    const quint32 primeiro = canal.Canal();
    // Playing again on the same channel replaces the handle. The stream count stays one above the
    // start, and the old handle's length reads -1.
    canal.TocarQBF(segundo);
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes + 1);
    EXPECT_NE(canal.Canal(), primeiro);
    EXPECT_EQ(TAudio::ObterTamanho(primeiro), -1); // the first one is gone
    EXPECT_TRUE(canal.Tocando());
    EXPECT_EQ(canal.TempoRestanteStr(), "3s");
}

TEST_F(TocarCanal, ArquivoAusenteLancaEFOpenErrorEDeixaOCanalParado) {
    const int antes = TAudio::QuantidadeStreams();
    TObjTocarCanal canal;
    canal.TocarQBF(arquivo);
    ASSERT_TRUE(canal.Tocando());
    // Even for a missing file, the current stream is stopped and freed before the exception
    // reaches the caller.
    EXPECT_THROW(canal.TocarQBF(pasta.Arquivo("Musicas/nao-existe.qbf")), EFOpenError);
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes); // the previous sound has stopped and gone
    EXPECT_FALSE(canal.Tocando());
    EXPECT_EQ(canal.TempoRestanteStr(), "0s");
}

TEST_F(TocarCanal, BytesQueNaoSaoAudioOuSemSomLevantamAudioInvalidoELeemZero) {
    const int antes = TAudio::QuantidadeStreams();
    // Seed 3 makes the random bytes identical on every run.
    std::mt19937 g(3);
    QByteArray lixo(20000, '\0');
    for (auto& c : lixo)
        c = char(g());
    TSinalTeste semSom;
    semSom.segundos = 0;
    semSom.formato = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const QByteArray wavVazio = GerarAudio(semSom);
    ASSERT_FALSE(wavVazio.isEmpty());
    // There are five kinds of unplayable input: random bytes, an empty file, an unscrambled MP3, a
    // cut-off MP3 and a WAV with no frames.
    const std::vector<std::pair<QString, QByteArray>> casos = {
        {pasta.Arquivo("Spots/aleatorio.qbf"), EmbaralharQBF(lixo)},
        {pasta.Arquivo("Spots/vazio.qbf"), QByteArray()},
        {pasta.Arquivo("Spots/nao-embaralhado.qbf"), mp3}, // stored without the scrambling
        {pasta.Arquivo("Spots/cortado.qbf"), EmbaralharQBF(mp3.left(64))},
        {pasta.Arquivo("Spots/sem-som.qbf"), EmbaralharQBF(wavVazio)}, // a header, no frames
    };
    TObjTocarCanal canal;
    for (const auto& [caminho, dados] : casos) {
        SCOPED_TRACE(caminho.toStdString());
        TPastaPrograma::EscreverArquivo(caminho, dados);
        // Each case starts from a playing track, so the test also checks that a failed load stops
        // the previous sound.
        canal.TocarQBF(arquivo);
        ASSERT_TRUE(canal.Tocando());
        const int linhas = oLog->QuantidadeMemoria();
        try {
            canal.TocarQBF(caminho);
            ADD_FAILURE() << "no error";
        } catch (const EAudioInvalido& e) {
            EXPECT_TRUE(e.Message().startsWith("Não foi possível criar canal => " + caminho));
        }
        // The channel logs nothing on this failure, so the log line count must be unchanged.
        EXPECT_EQ(oLog->QuantidadeMemoria(), linhas); // the caller tells it, once
        EXPECT_EQ(canal.TempoRestanteStr(), "0s");
        EXPECT_EQ(canal.TempoRestante(), QTime(0, 0));
        EXPECT_FALSE(canal.Tocando());
        EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
    }
    // The in-memory overload rejects both bytes that are not audio and a null pointer with the
    // same exception type.
    EXPECT_THROW(canal.TocarQBF(std::make_unique<QByteArray>(lixo)), EAudioInvalido);
    EXPECT_THROW(canal.TocarQBF(std::unique_ptr<QByteArray>()), EAudioInvalido);
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
}

TEST_F(TocarCanal, TocaStreamEmMemoria) {
    TObjTocarCanal canal;
    canal.TocarQBF(TObjArquivoQBF::CarregarRetornarMP3(arquivo));
    EXPECT_EQ(Log().last(), "Tocando => Stream");
    EXPECT_TRUE(canal.Tocando());
    EXPECT_EQ(canal.TempoRestanteStr(), "2s");
}

TEST_F(TocarCanal, FadePausaEResumir) {
    TLogLigado verbose(false, true);
    TObjTocarCanal canal;
    canal.TocarQBF(arquivo);
    canal.AplicarFade(0.875);
    EXPECT_EQ(TAudio::ObterVolume(canal.Canal()), 0.875f);
    // The logged volume uses the system locale's decimal separator, so the expected text is built
    // from it.
    EXPECT_EQ(Log().last(), QStringLiteral("Aplicando Fade => 0") + QLocale::system().decimalPoint() + "875");
    canal.AplicarFade(1);
    EXPECT_EQ(Log().last(), "Aplicando Fade => 1");

    canal.Pause();
    EXPECT_TRUE(canal.Pausado());
    EXPECT_FALSE(canal.Tocando());
    canal.Resumir();
    EXPECT_TRUE(canal.Tocando());
    EXPECT_FALSE(canal.Pausado());

    canal.PararTocar();
    // Once stopped there is no stream, so fade and pause are ignored and Pausado stays false.
    canal.AplicarFade(0.5); // no stream: no effect, no failure
    canal.Pause();
    EXPECT_FALSE(canal.Pausado());
}

TEST_F(TocarCanal, FalhaAoLiberarRegistraEPedeReinicio) {
    const int antes = TAudio::QuantidadeStreams();
    int reinicios = 0;
    {
        // The constructor's callback is counted to confirm that one failed release asks for
        // exactly one restart.
        TObjTocarCanal canal([&] { ++reinicios; });
        canal.TocarQBF(arquivo);
        // After this, the next release throws std::runtime_error. The channel logs the exception,
        // sets its handle to 0 and calls the callback.
        TAudio::InjetarFalhaLiberar(true);
        canal.PararTocar();
        const QStringList log = Log();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log[log.size() - 3], "Parou de Tocar forçado");
        EXPECT_TRUE(
            log[log.size() - 2].contains("TObjTocarCanal.PararTocar = Exception => std::runtime_error => "))
            << log[log.size() - 2].toStdString();
        EXPECT_EQ(log.last(), "TObjTocarCanal.PararTocar = Restart solicitado");
        EXPECT_EQ(reinicios, 1);
        EXPECT_EQ(canal.Canal(), 0u);
        EXPECT_EQ(canal.TempoRestanteStr(), "0s");
    }
    // The stream that could not be freed then is freed with the channel, after its memory was kept.
    EXPECT_EQ(TAudio::QuantidadeStreams(), antes);
}

} // namespace
