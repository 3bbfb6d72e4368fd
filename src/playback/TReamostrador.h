#pragma once

#include <cstdint>
#include <vector>

// Sample-rate conversion of interleaved stereo float: windowed-sinc interpolation (Kaiser
// window, 16 zero crossings each side, cut-off just below the lower of the two Nyquist
// frequencies): flat to 18 kHz and at least 80 dB down wherever an alias would fall into that
// band. The rates' ratio is rational, so the output frames fall on a few fractional positions
// only (147 from 48 kHz to 44.1 kHz): their weights are computed once. Output frame j is taken
// at source time j * origem / destino exactly (stepped in integers, so long tracks do not
// drift), and a track of n frames gives ceil(n * destino / origem) frames.
class TReamostrador {
public:
    TReamostrador(int origem, int destino);

    void Limpar();
    // Interleaved frames of 'canais' channels: one channel is played on both sides, of more than
    // two the front pair is kept.
    void Acrescentar(const float* dados, int quadros, int canais = 2);
    // No more input: the tail is produced against silence.
    void FinalizarEntrada();
    // Up to 'quadros' interleaved stereo output frames; fewer when more input is needed (or at
    // the end).
    int Produzir(float* destino, int quadros);
    // Everything produced after FinalizarEntrada.
    bool Esgotado() const;

    // The state the conversion loop steps through (one copy per vector width of the CPU).
    struct TPasso {
        const float* esquerda; // history of each channel, from the first frame still needed
        const float* direita;
        std::int64_t quadros;      // frames in that history
        std::int64_t primeiro;     // history index of the next output frame's first tap
        std::int64_t fase;         // the next output frame's phase, 0..fasesSaida-1
        std::int64_t passoInteiro; // source frames per output frame, whole part
        std::int64_t passoFase;    // and the remainder, in phases
        std::int64_t fasesSaida;
        int taps;
        const float* banco; // taps weights per phase
    };

private:
    double Peso(double distancia) const;
    // The taps' weights for an output frame whose source time is 'fracao' past a frame.
    void Pesos(double fracao, float* pesos) const;
    int ProduzirAvulso(float* destino, int quadros, std::int64_t limite);

    int origem, destino;
    double corte;                        // cut-off as a fraction of the source's Nyquist frequency
    double alcance;                      // kernel half-width in source frames
    int largura;                         // frames kept before and after the interpolation point
    int taps;                            // whole vectors of 8, at least 2 * largura
    std::int64_t fasesSaida, passoFonte; // destino and origem over their gcd
    std::vector<float> tabela;
    std::vector<float> banco; // weights per output phase, when the phases are few
    std::vector<float> pesosAvulsos;
    // History per channel; index 'inicio' is source frame 'descartados - largura'.
    std::vector<float> esquerda, direita;
    std::int64_t inicio = 0;
    std::int64_t descartados = 0;
    // The next output frame's source time: whole frame and phase.
    std::int64_t inteiro = 0, fase = 0;
    std::int64_t entradaTotal = 0;
    std::int64_t saidaTotal = 0;
    std::int64_t saidaFinal = -1; // frames in all, once the input has ended
    bool fimEntrada = false;

    static constexpr int constCruzamentos = 16;
    static constexpr int constFases = 512;
};
