/*
 * Encodes synthetic sine tones with libsndfile straight into memory and turns audio into its .qbf
 * form. The five callbacks make one Saida, a growing byte array with a position, behave as the
 * file libsndfile writes, seeks and reads back. GerarAudio fills blocks of samples and returns the
 * finished bytes. EmbaralharQBF and GravarQBF apply the scrambling to a copy and write it to disk.
 */
#include "GeradorMP3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TEmbaralhamentoQBF.h"

namespace {
// The in-memory file: dados holds the bytes written so far, and posicao may point past their end
// after a seek.
struct Saida {
    QByteArray dados;
    sf_count_t posicao = 0;
};

sf_count_t Tamanho(void* u) {
    return static_cast<Saida*>(u)->dados.size();
}
sf_count_t Posicionar(sf_count_t d, int origem, void* u) {
    auto* s = static_cast<Saida*>(u);
    // The seek base for each origin: 0, the current position, or the end of the data; anything
    // else is treated as the end.
    const sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? s->posicao : s->dados.size();
    // A target before the start is refused with -1; one past the end is allowed.
    if (base + d < 0)
        return -1;
    s->posicao = base + d;
    return s->posicao;
}
sf_count_t Ler(void* p, sf_count_t n, void* u) {
    auto* s = static_cast<Saida*>(u);
    // Clamped to zero when the position lies past the end, so nothing is copied.
    const sf_count_t k = std::max<sf_count_t>(0, std::min<sf_count_t>(n, s->dados.size() - s->posicao));
    std::memcpy(p, s->dados.constData() + s->posicao, size_t(k));
    s->posicao += k;
    return k;
}
sf_count_t Escrever(const void* p, sf_count_t n, void* u) {
    auto* s = static_cast<Saida*>(u);
    // A write past the end grows the array to cover it.
    if (s->posicao + n > s->dados.size())
        s->dados.resize(qsizetype(s->posicao + n));
    std::memcpy(s->dados.data() + s->posicao, p, size_t(n));
    s->posicao += n;
    return n;
}
sf_count_t Posicao(void* u) {
    return static_cast<Saida*>(u)->posicao;
}
} // namespace

QByteArray GerarAudio(const TSinalTeste& sinal) {
    SF_VIRTUAL_IO vio{Tamanho, Posicionar, Ler, Escrever, Posicao};
    Saida saida;
    SF_INFO info{};
    info.samplerate = sinal.frequencia;
    info.channels = sinal.canais;
    info.format = sinal.formato != 0 ? sinal.formato : (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    SNDFILE* f = sf_open_virtual(&vio, SFM_WRITE, &info, &saida);
    if (f == nullptr)
        return {};
    // The constant-rate settings apply only to the default MP3 output; an explicit format skips
    // them.
    if (sinal.formato == 0 && sinal.taxaConstante) {
        int modo = SF_BITRATE_MODE_CONSTANT;
        sf_command(f, SFC_SET_BITRATE_MODE, &modo, sizeof modo);
        double nivel = 0.0; // highest bit rate
        sf_command(f, SFC_SET_COMPRESSION_LEVEL, &nivel, sizeof nivel);
    }
    // The frame count is rounded from the duration: 1.5 s at 44100 Hz gives 66150 frames, written
    // as eight full blocks of 8192 and one of 614.
    const sf_count_t total = sf_count_t(std::llround(sinal.segundos * sinal.frequencia));
    constexpr sf_count_t bloco = 8192;
    std::vector<float> buffer(size_t(bloco * sinal.canais));
    for (sf_count_t inicio = 0; inicio < total; inicio += bloco) {
        const sf_count_t n = std::min(bloco, total - inicio);
        for (sf_count_t i = 0; i < n; ++i) {
            const double t = double(inicio + i) / sinal.frequencia;
            // The silence window is half-open: from silencioDe up to, but not including,
            // silencioAte.
            const bool calado = t >= sinal.silencioDe && t < sinal.silencioAte;
            // Every channel of a frame gets the same sample.
            const float v = calado ? 0.0f : float(sinal.amplitude * std::sin(2 * M_PI * sinal.tomHz * t));
            for (int c = 0; c < sinal.canais; ++c)
                buffer[size_t(i * sinal.canais + c)] = v;
        }
        sf_writef_float(f, buffer.data(), n);
    }
    sf_close(f);
    // The bytes are taken after sf_close, which finishes the encoded stream; when the open fails,
    // the result is empty.
    return saida.dados;
}

QByteArray EmbaralharQBF(QByteArray audio) {
    // Scrambles the copy taken by value in place, so the length stays the same and the caller's
    // bytes are untouched.
    TEmbaralhamentoQBF::Aplicar(reinterpret_cast<std::uint8_t*>(audio.data()), size_t(audio.size()));
    return audio;
}

bool GravarQBF(const QString& caminho, const QByteArray& audio) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    // The written count is compared with the unscrambled size, which equals the scrambled one.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(EmbaralharQBF(audio)) == audio.size();
}
