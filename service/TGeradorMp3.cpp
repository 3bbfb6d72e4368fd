/*
 * Synthesises music into float stereo buffers and encodes them as MP3 through libsndfile.
 * GerarMusica and GerarVinheta draw every choice from a std::mt19937 seeded with semente. The same
 * seed, length and style therefore produce the same notes. Both add notes, kicks and noise into a
 * TMixagem, whose Gravar must come last to fade, normalise and write the file. Times are in
 * seconds, pitches are MIDI note numbers, and samples are placed at the fixed 44100 Hz rate.
 * Scales and chord progressions are tables read through Grau.
 */
#include "TGeradorMp3.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "TErroServico.h"

namespace {
constexpr int constTaxa = 44100;
constexpr double constPi = 3.14159265358979323846;

struct TFecharSndfile {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Equal temperament with MIDI 69 at 440 Hz, one semitone per step; for example, 57 gives 440 *
// 2^-1 = 220 Hz.
double Frequencia(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// A few harmonics give each timbre its colour without aliasing.
double Onda(int timbre, double fase) {
    // Timbre 0 is a pure sine, and any value above 2 takes the FM branch. Sums of harmonics can
    // exceed 1, which Gravar's normalisation absorbs.
    switch (timbre) {
    case 0:
        return std::sin(fase);
    case 1:
        return std::sin(fase) + 0.33 * std::sin(3 * fase) + 0.2 * std::sin(5 * fase); // hollow
    case 2:
        return std::sin(fase) + 0.5 * std::sin(2 * fase) + 0.33 * std::sin(3 * fase) +
               0.25 * std::sin(4 * fase); // bright
    default:
        return std::sin(fase + 0.8 * std::sin(2 * fase)); // bell-ish FM
    }
}

// Holds two zeroed channels of quadros samples. Every adder sums into them and stops at the buffer
// end, so sounds running past the length are cut.
class TMixagem {
public:
    explicit TMixagem(double segundos)
        : quadros(size_t(segundos * constTaxa)), l(quadros, 0.f), r(quadros, 0.f) {}

    // One note with an attack/decay envelope, panned (-1 left .. 1 right).
    void Nota(double inicio, double duracao, double midi, double volume, int timbre, double pan,
              double ataque = 0.01, double decaimento = 0.0) {
        const size_t a = size_t(inicio * constTaxa);
        const size_t n = size_t(duracao * constTaxa);
        const double f = Frequencia(midi), passo = 2 * constPi * f / constTaxa;
        // Constant-power panning: pan 0 gives both sides volume * 0.707; pan -1 gives the left the
        // full volume and the right 0.
        const double gl = volume * std::sqrt((1 - pan) / 2), gr = volume * std::sqrt((1 + pan) / 2);
        for (size_t i = 0; i < n && a + i < quadros; ++i) {
            const double t = double(i) / constTaxa;
            // Linear rise over ataque seconds times a linear fall over the note's last 30 ms, so
            // notes start and stop without clicks. With ataque 0.01, full level is reached after
            // 441 samples.
            double env = std::min(1.0, t / ataque) * std::min(1.0, (duracao - t) / 0.03);
            if (decaimento > 0)
                env *= std::exp(-t / decaimento);
            // The phase is derived from the sample index rather than accumulated, so it does not
            // drift over long notes.
            const double s = Onda(timbre, passo * double(i)) * env;
            l[a + i] += float(s * gl);
            r[a + i] += float(s * gr);
        }
    }

    void Bumbo(double inicio, double volume) {
        const size_t a = size_t(inicio * constTaxa);
        double fase = 0;
        // A 0.25 s kick whose pitch falls from 140 Hz toward 50 Hz. The phase is accumulated
        // because the frequency changes on every sample.
        for (size_t i = 0; i < size_t(0.25 * constTaxa) && a + i < quadros; ++i) {
            const double t = double(i) / constTaxa;
            fase += 2 * constPi * (50 + 90 * std::exp(-t * 30)) / constTaxa;
            const float s = float(std::sin(fase) * std::exp(-t * 12) * volume);
            l[a + i] += s;
            r[a + i] += s;
        }
    }

    void Ruido(double inicio, double duracao, double volume, double pan, std::mt19937& rng, double brilho) {
        std::uniform_real_distribution<double> u(-1, 1);
        const size_t a = size_t(inicio * constTaxa);
        double anterior = 0;
        for (size_t i = 0; i < size_t(duracao * constTaxa) && a + i < quadros; ++i) {
            const double t = double(i) / constTaxa;
            const double x = u(rng);
            // Brilho blends differenced noise (x - anterior, weighted to highs) with raw noise.
            // The sound decays with a time constant of a quarter of its duration.
            const double s =
                (brilho * (x - anterior) + (1 - brilho) * x) * std::exp(-t / (duracao / 4)) * volume;
            anterior = x;
            l[a + i] += float(s * std::sqrt((1 - pan) / 2));
            r[a + i] += float(s * std::sqrt((1 + pan) / 2));
        }
    }

    void Gravar(const QString& arquivo) {
        // Gentle fades and a peak of -2 dBFS.
        float pico = 1e-6f;
        // Fade length is a quarter of the buffer, capped at 1.5 s: 10 s gets 1.5 s fades, 4 s gets
        // 1 s fades. Pico starts above zero so a silent buffer does not divide by zero.
        const size_t fade = std::min<size_t>(quadros / 4, size_t(1.5 * constTaxa));
        for (size_t i = 0; i < quadros; ++i) {
            double g = 1;
            if (i < fade)
                g = double(i) / double(fade);
            // Taking the minimum keeps the lower gain where the two ramps meet.
            if (quadros - i < fade)
                g = std::min(g, double(quadros - i) / double(fade));
            l[i] = float(l[i] * g);
            r[i] = float(r[i] * g);
            pico = std::max({pico, std::fabs(l[i]), std::fabs(r[i])});
        }
        // Scales the loudest sample to 0.8.
        const float ganho = 0.8f / pico;
        // libsndfile takes frames interleaved left, right.
        std::vector<float> intercalado(quadros * 2);
        for (size_t i = 0; i < quadros; ++i) {
            intercalado[2 * i] = l[i] * ganho;
            intercalado[2 * i + 1] = r[i] * ganho;
        }
        SF_INFO info{};
        info.samplerate = constTaxa;
        info.channels = 2;
        // MPEG Layer III output works only if libsndfile was built with MP3 support; otherwise
        // sf_open fails and the 500 below is thrown.
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        // The deleter closes the file on every path, including the throws below.
        std::unique_ptr<SNDFILE, TFecharSndfile> f(
            sf_open(arquivo.toLocal8Bit().constData(), SFM_WRITE, &info));
        // With a null handle, sf_strerror reports the error of the failed open.
        if (!f)
            throw TErroServico(500, QStringLiteral("Não foi possível criar o MP3 ") + arquivo +
                                        QStringLiteral(": ") + QString::fromUtf8(sf_strerror(nullptr)));
        if (sf_writef_float(f.get(), intercalado.data(), sf_count_t(quadros)) != sf_count_t(quadros))
            throw TErroServico(500, QStringLiteral("Erro gravando o MP3 ") + arquivo + QStringLiteral(": ") +
                                        QString::fromUtf8(sf_strerror(f.get())));
    }

private:
    size_t quadros;
    std::vector<float> l, r;
};

// Semitone offsets of the major and natural minor scales.
const int constMaior[7] = {0, 2, 4, 5, 7, 9, 11};
const int constMenor[7] = {0, 2, 3, 5, 7, 8, 10};
// Each row holds four scale degrees, one per bar, with 0 as the tonic.
const int constProgressoes[6][4] = {{0, 4, 5, 3}, {0, 5, 3, 4}, {5, 3, 0, 4},
                                    {0, 3, 4, 3}, {1, 4, 0, 0}, {0, 6, 5, 4}};

// Wraps any degree into an octave and adds 12 per octave, rounding toward minus infinity for
// negatives. Degree 9 in major gives 4 + 12 = 16, and degree -1 gives 11 - 12 = -1.
int Grau(const int* escala, int grau) {
    return escala[((grau % 7) + 7) % 7] + 12 * (grau >= 0 ? grau / 7 : (grau - 6) / 7);
}
} // namespace

void TGeradorMp3::GerarMusica(const QString& arquivo, unsigned semente, double segundos, TEstilo estilo) {
    std::mt19937 rng(semente);
    auto inteiro = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

    // Tempo ranges by style: 62..88, 112..148, or 84..112 for Acustico.
    const int bpm = estilo == TEstilo::Calmo     ? inteiro(62, 88)
                    : estilo == TEstilo::Animado ? inteiro(112, 148)
                                                 : inteiro(84, 112);
    const double batida = 60.0 / bpm;
    const int raiz = inteiro(45, 56);
    const int* escala = chance(estilo == TEstilo::Animado ? 0.3 : 0.5) ? constMenor : constMaior;
    const int* progressao = constProgressoes[inteiro(0, 5)];
    const int timbreMelodia = inteiro(0, 3), timbreAcorde = estilo == TEstilo::Acustico ? 3 : inteiro(0, 2);
    // Each chance call draws from rng only when reached, so the style changes which later values
    // the same seed produces.
    const bool bateria = estilo == TEstilo::Animado || (estilo == TEstilo::Acustico && chance(0.5));
    const bool arpejo = estilo != TEstilo::Animado || chance(0.4);
    const double panMelodia = std::uniform_real_distribution<double>(-0.6, 0.6)(rng);

    TMixagem mix(segundos);
    int notaMelodia = inteiro(7, 11);
    // Whole four-beat bars are added while a bar starts before the end; the last bar's overflow is
    // cut by TMixagem.
    for (int compasso = 0; compasso * 4 * batida < segundos; ++compasso) {
        const double t0 = compasso * 4 * batida;
        const int grau = progressao[compasso % 4];
        // Chord: three notes of the scale from the degree.
        for (int v = 0; v < 3; ++v) {
            // Degrees grau, grau+2 and grau+4 form a triad one octave above the root.
            const double midi = raiz + 12 + Grau(escala, grau + 2 * v);
            // Arpeggiated chords repeat on each of the four beats, with voice v delayed by v/3 of
            // a beat.
            if (arpejo)
                for (int k = 0; k < 4; ++k)
                    mix.Nota(t0 + (k + v / 3.0) * batida, batida * 1.5, midi, 0.12, timbreAcorde,
                             -0.5 + 0.5 * v, 0.01, batida);
            else
                mix.Nota(t0, 4 * batida, midi, 0.1, timbreAcorde, -0.6 + 0.6 * v, 0.3);
        }
        // Bass on the root.
        for (int k = 0; k < 4; k += (estilo == TEstilo::Calmo ? 2 : 1))
            mix.Nota(t0 + k * batida, batida * (estilo == TEstilo::Calmo ? 1.9 : 0.9),
                     raiz + Grau(escala, grau) - 12 + 12, 0.25, 0, 0, 0.02);
        // Melody: a random walk on the scale, in eighths and quarters, resting now and then.
        double t = t0;
        // The 1e-9 tolerance stops rounding error from adding a note at the very end of the bar.
        while (t < t0 + 4 * batida - 1e-9) {
            const double dur = chance(0.5) ? batida / 2 : batida;
            // Steps of up to two degrees, clamped to degrees 3..14.
            notaMelodia = std::clamp(notaMelodia + inteiro(-2, 2), 3, 14);
            // About 15% of steps are rests; their duration still advances t.
            if (!chance(0.15))
                mix.Nota(t, dur * 0.95, raiz + 12 + Grau(escala, notaMelodia), 0.2, timbreMelodia, panMelodia,
                         0.015);
            t += dur;
        }
        // Drum noise also draws from rng, so with drums enabled every later melody choice changes.
        if (bateria)
            for (int k = 0; k < 8; ++k) {
                const double tb = t0 + k * batida / 2;
                // On eight eighth-note slots, the kick falls on slots 0 and 4, or on every beat
                // for Animado. Slots 2 and 6 get a longer, darker noise, and every slot gets a
                // short, bright one.
                if (k % 4 == 0 || (estilo == TEstilo::Animado && k % 2 == 0))
                    mix.Bumbo(tb, 0.7);
                if (k % 4 == 2)
                    mix.Ruido(tb, 0.18, 0.3, 0.1, rng, 0.3);
                mix.Ruido(tb, 0.05, 0.12, 0.4, rng, 0.95);
            }
    }
    mix.Gravar(arquivo);
}

void TGeradorMp3::GerarVinheta(const QString& arquivo, unsigned semente, double segundos) {
    std::mt19937 rng(semente);
    auto inteiro = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    TMixagem mix(segundos);
    // The root is MIDI 60..67, an octave higher than GerarMusica's.
    const int raiz = inteiro(60, 67);
    // Ding-dong, then a rising arpeggio held to the end.
    mix.Nota(0.2, 1.2, raiz + 7, 0.35, 3, -0.2, 0.005, 0.5);
    // Both chime notes use timbre 3 with exponential decay.
    mix.Nota(0.8, 1.6, raiz, 0.35, 3, 0.2, 0.005, 0.6);
    const int passos[5] = {0, 4, 7, 12, 16};
    // Each arpeggio step lasts 0.12..0.21 s.
    const double ritmo = 0.12 + 0.03 * inteiro(0, 3);
    // Groups of five steps repeat from 2 s; a new group starts only more than 1 s before the end.
    // With ritmo 0.15, a group starts every 0.75 s.
    for (double t = 2.0; t < segundos - 1; t += ritmo * 5) {
        for (int k = 0; k < 5; ++k)
            mix.Nota(t + k * ritmo, ritmo * 1.8, raiz + passos[k] + (inteiro(0, 1) ? 0 : 2), 0.18, 2,
                     -0.4 + 0.2 * k, 0.005, 0.3);
        // A bass note two octaves below the lowest arpeggio step holds under each group.
        mix.Nota(t, ritmo * 5, raiz - 12, 0.2, 0, 0, 0.02);
    }
    mix.Gravar(arquivo);
}
