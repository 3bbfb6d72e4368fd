#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

// Single-producer single-consumer ring of interleaved stereo float frames. The decoder thread
// writes, the audio callback reads; neither side waits or allocates. Limpar() only while both
// sides are known to be idle.
class TAnelAudio {
public:
    static constexpr int constCanais = 2;

    explicit TAnelAudio(int quadrosPotenciaDeDois)
        : capacidade(quadrosPotenciaDeDois), mascara(quadrosPotenciaDeDois - 1) {
        dados.assign(std::size_t(capacidade) * constCanais, 0.0f);
    }

    int Capacidade() const { return capacidade; }
    int Disponivel() const {
        return int(escrita.load(std::memory_order_acquire) - leitura.load(std::memory_order_acquire));
    }
    int Livre() const { return capacidade - Disponivel(); }

    // Producer: the contiguous free region from the write position (quadros gets its size, at
    // most the value passed in).
    float* RegiaoEscrita(int& quadros) {
        const std::uint64_t e = escrita.load(std::memory_order_relaxed);
        const int livre = capacidade - int(e - leitura.load(std::memory_order_acquire));
        const int ate = capacidade - int(e & mascara);
        quadros = std::min({quadros, livre, ate});
        return dados.data() + std::size_t(e & mascara) * constCanais;
    }
    void PublicarEscrita(int quadros) {
        escrita.fetch_add(std::uint64_t(quadros), std::memory_order_release);
    }

    // Consumer: the contiguous readable region from the read position.
    const float* RegiaoLeitura(int& quadros) const {
        const std::uint64_t l = leitura.load(std::memory_order_relaxed);
        const int disp = int(escrita.load(std::memory_order_acquire) - l);
        const int ate = capacidade - int(l & mascara);
        quadros = std::min({quadros, disp, ate});
        return dados.data() + std::size_t(l & mascara) * constCanais;
    }
    void ConsumirLeitura(int quadros) {
        leitura.fetch_add(std::uint64_t(quadros), std::memory_order_release);
    }

    void Limpar() {
        escrita.store(0, std::memory_order_relaxed);
        leitura.store(0, std::memory_order_release);
    }

private:
    int capacidade;
    std::uint64_t mascara;
    std::vector<float> dados;
    alignas(64) std::atomic<std::uint64_t> escrita{0};
    alignas(64) std::atomic<std::uint64_t> leitura{0};
};
