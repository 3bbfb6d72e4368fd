#pragma once

#include <cstdint>
#include <vector>

// Sample-rate conversion of interleaved stereo float: windowed-sinc interpolation (Kaiser
// window, 16 zero crossings each side, cut-off just below the lower of the two Nyquist
// frequencies). The rates' ratio is rational, so the output frames fall on a few fractional
// positions only (147 from 48 kHz to 44.1 kHz): their weights are computed once. Output frame j is taken at
// source time j * origem / destino exactly, so long tracks do not drift, and a track of n frames gives ceil(n
// * destino / origem) frames.
class TReamostrador {
public:
    TReamostrador(int origem, int destino);

    void Limpar();
    void Acrescentar(const float* estereo, int quadros);
    // No more input: the tail is produced against silence.
    void FinalizarEntrada();
    // Up to 'quadros' output frames; fewer when more input is needed (or at the end).
    int Produzir(float* destino, int quadros);
    // Everything produced after FinalizarEntrada.
    bool Esgotado() const;

private:
    double Peso(double distancia) const;
    // The taps' weights for an output frame whose source time is 'fracao' past a frame.
    void Pesos(double fracao, float* pesos) const;

    int origem, destino;
    double corte;                        // cut-off as a fraction of the source's Nyquist frequency
    double alcance;                      // kernel half-width in source frames
    int largura;                         // frames kept before and after the interpolation point
    int taps;                            // 2 * largura
    std::int64_t fasesSaida, passoFonte; // destino and origem over their gcd
    std::vector<float> tabela;
    std::vector<float> banco; // weights per output phase, when the phases are few
    std::vector<float> pesosAvulsos;
    std::vector<float> historico; // stereo frames; frame 0 is source frame 'descartados - largura'
    std::int64_t descartados = 0;
    std::int64_t entradaTotal = 0;
    std::int64_t saidaTotal = 0;
    bool fimEntrada = false;

    static constexpr int constCruzamentos = 16;
    static constexpr int constFases = 512;
};
