/*
 * Decodes an audio file held in memory through libsndfile's virtual I/O, which reads straight from
 * the caller's block by moving a cursor kept in MemoriaVirtual. The constructor opens the block,
 * sizes the scratch buffers and creates a TReamostrador only when the source rate differs from the
 * output rate. Ler then takes source frames either through LerFonte, which folds them to stereo,
 * or through the converter. Reiniciar and Posicionar clear both end flags and the converter's
 * pending frames before seeking, and reopen the block when the seek fails.
 */
#include "TDecodificadorAudio.h"

#include <algorithm>
#include <cstring>

namespace {
// libsndfile's virtual I/O over the memory block.
using MemoriaVio = TDecodificadorAudio::MemoriaVirtual;

sf_count_t VioTamanho(void* u) {
    return static_cast<MemoriaVio*>(u)->tamanho;
}

sf_count_t VioPosicionar(sf_count_t deslocamento, int origem, void* u) {
    auto* m = static_cast<MemoriaVio*>(u);
    // Any origin other than SEEK_SET or SEEK_CUR counts from the end; a target outside 0..tamanho
    // returns -1 and leaves the cursor where it was.
    const sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? m->posicao : m->tamanho;
    const sf_count_t nova = base + deslocamento;
    if (nova < 0 || nova > m->tamanho)
        return -1;
    m->posicao = nova;
    return nova;
}

sf_count_t VioLer(void* destino, sf_count_t n, void* u) {
    auto* m = static_cast<MemoriaVio*>(u);
    // Clamped to what is left of the block, so a read at the end copies 0 bytes and the count is
    // never negative.
    const sf_count_t k = std::max<sf_count_t>(0, std::min(n, m->tamanho - m->posicao));
    std::memcpy(destino, m->dados + m->posicao, std::size_t(k));
    m->posicao += k;
    return k;
}

// Writes always report 0 bytes written, since the block is only ever opened with SFM_READ.
sf_count_t VioEscrever(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t VioPosicao(void* u) {
    return static_cast<MemoriaVio*>(u)->posicao;
}

SF_VIRTUAL_IO vio{VioTamanho, VioPosicionar, VioLer, VioEscrever, VioPosicao};
} // namespace

TDecodificadorAudio::TDecodificadorAudio(const void* dados, std::int64_t tamanho, int freqSaida)
    : memoria{static_cast<const unsigned char*>(dados), sf_count_t(tamanho), 0}, frequenciaSaida(freqSaida) {
    if (dados == nullptr || tamanho <= 0 || freqSaida <= 0 || !Abrir())
        return;
    if (info.channels <= 0 || info.samplerate <= 0) {
        Fechar();
        return;
    }
    // An unknown frame count (0 or negative) or one of 2^40 or more is kept as 0.
    quadrosFonte = info.frames > 0 && info.frames < (sf_count_t(1) << 40) ? info.frames : 0;
    fonte.resize(std::size_t(constBlocoFonte) * std::size_t(info.channels));
    estereo.resize(std::size_t(constBlocoFonte) * 2);
    // For example, a 44100 Hz source with 48000 Hz output gets a converter, while equal rates pass
    // frames through unconverted.
    if (info.samplerate != frequenciaSaida) {
        conversor = std::make_unique<TReamostrador>(info.samplerate, frequenciaSaida);
    }
}

TDecodificadorAudio::~TDecodificadorAudio() {
    Fechar();
}

bool TDecodificadorAudio::Abrir() {
    memoria.posicao = 0;
    info = SF_INFO{};
    arquivo = sf_open_virtual(&vio, SFM_READ, &info, &memoria);
    return arquivo != nullptr;
}

void TDecodificadorAudio::Fechar() {
    if (arquivo != nullptr) {
        sf_close(arquivo);
        arquivo = nullptr;
    }
}

int TDecodificadorAudio::LerFonte(int quadros) {
    // Never more than constBlocoFonte frames, the size both scratch buffers were made for.
    const sf_count_t n = sf_readf_float(arquivo, fonte.data(), std::min(quadros, constBlocoFonte));
    if (n <= 0)
        return 0;
    const int canais = info.channels;
    if (canais == 2) {
        std::memcpy(estereo.data(), fonte.data(), std::size_t(n) * 2 * sizeof(float));
    } else if (canais == 1) {
        for (sf_count_t i = 0; i < n; ++i)
            estereo[std::size_t(2 * i)] = estereo[std::size_t(2 * i + 1)] = fonte[std::size_t(i)];
    } else {
        // More than two channels: the front pair.
        for (sf_count_t i = 0; i < n; ++i) {
            estereo[std::size_t(2 * i)] = fonte[std::size_t(i * canais)];
            estereo[std::size_t(2 * i + 1)] = fonte[std::size_t(i * canais + 1)];
        }
    }
    return int(n);
}

int TDecodificadorAudio::Ler(float* destino, int quadros) {
    if (arquivo == nullptr || fim)
        return 0;
    int feitos = 0;
    while (feitos < quadros && !fim) {
        if (conversor == nullptr) {
            const int n = LerFonte(quadros - feitos);
            if (n == 0) {
                fim = true;
                break;
            }
            std::memcpy(destino + 2 * feitos, estereo.data(), std::size_t(n) * 2 * sizeof(float));
            feitos += n;
            continue;
        }
        // The converter first hands over what it already holds; more source is read only when that
        // falls short.
        feitos += conversor->Produzir(destino + 2 * feitos, quadros - feitos);
        if (feitos == quadros)
            break;
        if (conversor->Esgotado()) {
            fim = true;
            break;
        }
        // The converter takes the decoder's frames as they come (it keeps each channel apart).
        const sf_count_t n = fimFonte ? 0 : sf_readf_float(arquivo, fonte.data(), constBlocoFonte);
        if (n <= 0) {
            fimFonte = true;
            conversor->FinalizarEntrada();
        } else {
            conversor->Acrescentar(fonte.data(), int(n), info.channels);
        }
    }
    return feitos;
}

bool TDecodificadorAudio::Reiniciar() {
    if (arquivo == nullptr)
        return false;
    fim = fimFonte = false;
    if (conversor)
        conversor->Limpar();
    // sf_seek returns the new frame offset, so 0 means it reached the start.
    if (sf_seek(arquivo, 0, SEEK_SET) == 0)
        return true;
    // Some decoders cannot seek back: open the block again.
    Fechar();
    return Abrir();
}

bool TDecodificadorAudio::Posicionar(std::int64_t quadroFonte) {
    if (quadroFonte <= 0)
        return Reiniciar();
    if (arquivo == nullptr)
        return false;
    fim = fimFonte = false;
    if (conversor)
        conversor->Limpar();
    if (sf_seek(arquivo, quadroFonte, SEEK_SET) == quadroFonte)
        return true;
    // Some decoders cannot seek back: open the block again and go forward.
    Fechar();
    // After reopening, the seek starts from frame 0 again.
    return Abrir() && sf_seek(arquivo, quadroFonte, SEEK_SET) == quadroFonte;
}
