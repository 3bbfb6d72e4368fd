/*
 * Checks that TEmbaralhamentoQBF::Aplicar XORs each byte with a mask that depends only on its
 * position. Applying it twice therefore restores the data, also when done in pieces that each pass
 * their file offset.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TEmbaralhamentoQBF.h"

namespace {

// Seeded generator: each size gets the same bytes on every run.
std::vector<std::uint8_t> Aleatorio(std::size_t n, unsigned semente) {
    std::mt19937 g(semente);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = std::uint8_t(g());
    return v;
}

TEST(EmbaralhamentoQBF, SessentaEUmBytesUsamChaveUmAteCinquentaENoveDepoisZeroEUm) {
    std::vector<std::uint8_t> zeros(61, 0);
    TEmbaralhamentoQBF::Aplicar(zeros.data(), zeros.size());
    for (std::size_t i = 0; i < 61; ++i) {
        // On zero input the output is the mask itself: byte 0 uses Hash[1], byte 58 Hash[59], then
        // byte 59 wraps to Hash[0] and byte 60 to Hash[1].
        const std::size_t k = i < 59 ? i + 1 : i - 59;
        EXPECT_EQ(zeros[i], std::uint8_t(~std::uint8_t(TEmbaralhamentoQBF::Hash[k]))) << i;
    }
}

TEST(EmbaralhamentoQBF, IdaEVoltaEFasesConsistentes) {
    for (std::size_t n : {0u, 1u, 7u, 59u, 60u, 61u, 959u, 960u, 961u, 100003u}) {
        const auto original = Aleatorio(n, unsigned(n));
        auto dados = original;
        TEmbaralhamentoQBF::Aplicar(dados.data(), dados.size());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(dados[i], std::uint8_t(original[i] ^ TEmbaralhamentoQBF::Mascara(i))) << n << " " << i;
        // In pieces of awkward sizes, each starting at its file offset, it comes back.
        std::size_t pos = 0, passo = 1;
        while (pos < n) {
            const std::size_t k = std::min(passo, n - pos);
            TEmbaralhamentoQBF::Aplicar(dados.data() + pos, k, pos);
            pos += k;
            // Steps grow 1, 4, 13, 40, 121, so piece borders fall at uneven offsets.
            passo = passo * 3 + 1;
        }
        EXPECT_EQ(dados, original) << n;
    }
}

} // namespace
