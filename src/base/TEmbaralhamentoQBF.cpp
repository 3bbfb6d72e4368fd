#include "TEmbaralhamentoQBF.h"

#include <array>
#include <cstring>

namespace {
// The mask repeats every 60 bytes; 960 = lcm(60, 64) lets whole 64-byte blocks start at any
// phase that is a multiple of 60 apart, so the inner loop is a plain XOR of two aligned streams.
constexpr std::size_t tamanhoBloco = 960;
constexpr std::size_t tamanhoMascara = tamanhoBloco + 64;

struct Mascara {
    alignas(64) std::array<std::uint8_t, tamanhoMascara> bytes{};
    constexpr Mascara() {
        for (std::size_t i = 0; i < tamanhoMascara; ++i)
            bytes[i] = std::uint8_t(
                ~std::uint8_t(TEmbaralhamentoQBF::Hash[(i + 1) % TEmbaralhamentoQBF::TamanhoChave]));
    }
};
constexpr Mascara mascara{};
} // namespace

std::uint8_t TEmbaralhamentoQBF::Mascara(std::uint64_t posicao) {
    return std::uint8_t(~std::uint8_t(Hash[(posicao + 1) % TamanhoChave]));
}

void TEmbaralhamentoQBF::Aplicar(std::uint8_t* dados, std::size_t tamanho, std::uint64_t deslocamento) {
    std::size_t fase = std::size_t(deslocamento % TamanhoChave);
    while (tamanho > 0) {
        // From phase 'fase' the mask is contiguous for tamanhoBloco bytes.
        const std::size_t n = tamanho < tamanhoBloco ? tamanho : tamanhoBloco;
        const std::uint8_t* m = mascara.bytes.data() + fase;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t a, b;
            std::memcpy(&a, dados + i, 8);
            std::memcpy(&b, m + i, 8);
            a ^= b;
            std::memcpy(dados + i, &a, 8);
        }
        for (; i < n; ++i)
            dados[i] ^= m[i];
        dados += n;
        tamanho -= n;
        fase = (fase + n) % TamanhoChave;
    }
}
