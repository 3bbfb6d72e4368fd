#include "TReamostrador.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {
double BesselI0(double x) {
    double soma = 1, termo = 1;
    for (int k = 1; k < 50; ++k) {
        termo *= (x / (2 * k)) * (x / (2 * k));
        soma += termo;
        if (termo < soma * 1e-12)
            break;
    }
    return soma;
}
constexpr double constBetaKaiser = 8.6;
} // namespace

TReamostrador::TReamostrador(int o, int d) : origem(o), destino(d) {
    corte = 0.96 * std::min(1.0, double(destino) / double(origem));
    alcance = constCruzamentos / corte;
    largura = int(std::ceil(alcance)) + 1;
    // Kernel sinc(x) * kaiser(x / N), x in zero crossings, sampled constFases times per crossing.
    tabela.resize(std::size_t(constCruzamentos * constFases + 2), 0.0f);
    const double i0b = BesselI0(constBetaKaiser);
    for (int i = 0; i <= constCruzamentos * constFases; ++i) {
        const double x = double(i) / constFases;
        const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double r = x / constCruzamentos;
        const double janela = BesselI0(constBetaKaiser * std::sqrt(std::max(0.0, 1 - r * r))) / i0b;
        tabela[std::size_t(i)] = float(sinc * janela);
    }
    taps = (2 * largura + 3) / 4 * 4; // whole groups of four; the extra taps weigh 0
    const std::int64_t g = std::gcd(origem, destino);
    fasesSaida = destino / g;
    passoFonte = origem / g;
    pesosAvulsos.resize(std::size_t(2 * taps));
    if (fasesSaida * taps <= (1 << 20)) {
        banco.resize(std::size_t(2 * fasesSaida * taps));
        for (std::int64_t p = 0; p < fasesSaida; ++p)
            Pesos(double(p) / double(fasesSaida), banco.data() + 2 * p * taps);
    }
    Limpar();
}

void TReamostrador::Limpar() {
    // Silence before the first frame.
    historico.assign(std::size_t(largura) * 2, 0.0f);
    descartados = 0;
    entradaTotal = 0;
    saidaTotal = 0;
    fimEntrada = false;
}

void TReamostrador::FinalizarEntrada() {
    if (!fimEntrada)
        historico.insert(historico.end(), std::size_t(taps) * 2, 0.0f); // silence after the end
    fimEntrada = true;
}

void TReamostrador::Acrescentar(const float* estereo, int quadros) {
    historico.insert(historico.end(), estereo, estereo + 2 * quadros);
    entradaTotal += quadros;
}

double TReamostrador::Peso(double distancia) const {
    const double x = std::fabs(distancia) * corte * constFases;
    const auto i = std::size_t(x);
    if (i >= std::size_t(constCruzamentos * constFases))
        return 0;
    const double f = x - double(i);
    return corte * (tabela[i] + f * (tabela[i + 1] - tabela[i]));
}

void TReamostrador::Pesos(double fracao, float* pesos) const {
    // Tap i reads the frame at distance fracao + largura - 1 - i from the output's time; each
    // weight is stored twice, once per channel of the interleaved frame.
    for (int i = 0; i < taps; ++i)
        pesos[2 * i] = pesos[2 * i + 1] = float(Peso(fracao + largura - 1 - i));
}

bool TReamostrador::Esgotado() const {
    return fimEntrada && saidaTotal * origem >= entradaTotal * destino;
}

int TReamostrador::Produzir(float* saida, int quadros) {
    const std::int64_t quadrosHistorico = std::int64_t(historico.size() / 2);
    int feitos = 0;
    while (feitos < quadros && !Esgotado()) {
        // Source time of this output frame: whole frame and phase, in exact integers.
        const std::int64_t numerador = saidaTotal * passoFonte;
        const std::int64_t inteiro = numerador / fasesSaida, fase = numerador % fasesSaida;
        const std::int64_t primeiro = inteiro - descartados + 1; // history index of tap 0
        if (primeiro + taps > quadrosHistorico)
            break; // needs more input (after the end the history ends in silence)
        const float* pesos = banco.empty() ? pesosAvulsos.data() : banco.data() + 2 * fase * taps;
        if (banco.empty())
            Pesos(double(fase) / double(fasesSaida), pesosAvulsos.data());
        const float* x = historico.data() + 2 * primeiro;
        // Eight independent sums (four frames of two channels): no long chain of dependent
        // additions, and the compiler turns the inner loop into vector instructions.
        float soma[8] = {};
        for (int i = 0; i < 2 * taps; i += 8)
            for (int k = 0; k < 8; ++k)
                soma[k] += pesos[i + k] * x[i + k];
        saida[2 * feitos] = (soma[0] + soma[2]) + (soma[4] + soma[6]);
        saida[2 * feitos + 1] = (soma[1] + soma[3]) + (soma[5] + soma[7]);
        ++feitos;
        ++saidaTotal;
    }
    // Forget what no later output frame can reach.
    const std::int64_t proximo = saidaTotal * passoFonte / fasesSaida - descartados + 1;
    const std::int64_t descartar = std::clamp<std::int64_t>(proximo, 0, quadrosHistorico);
    if (descartar > 0) {
        historico.erase(historico.begin(), historico.begin() + std::ptrdiff_t(2 * descartar));
        descartados += descartar;
    }
    return feitos;
}
