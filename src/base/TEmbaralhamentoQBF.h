#pragma once

#include <cstddef>
#include <cstdint>

// The scrambling of .qbf audio files: byte i is XORed with the complement of key byte
// (i + 1) mod 60. The rule is its own inverse. Shared by the player (which only unscrambles)
// and the stand-in service (which scrambles imported files).
class TEmbaralhamentoQBF {
public:
    static constexpr const char* Hash = "Wm4^Tq8!Lz2&Rk6*Hv0@Np5%Bx9#Gs3(Jd7)Fy1+Cw4=Ku8[Ye2]Qa6{Zr0}";
    static constexpr std::size_t TamanhoChave = 60;

    // Applies the rule in place to dados, whose first byte is byte 'deslocamento' of the file.
    static void Aplicar(std::uint8_t* dados, std::size_t tamanho, std::uint64_t deslocamento = 0);
    // The mask byte for file position i (for tests and byte-wise reference).
    static std::uint8_t Mascara(std::uint64_t posicao);
};
