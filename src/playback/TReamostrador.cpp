#include "TReamostrador.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

bool TReamostrador::Esgotado() const {
    return fimEntrada && saidaTotal * origem >= entradaTotal * destino;
}

int TReamostrador::Produzir(float* saida, int quadros) {
    const std::int64_t quadrosHistorico = std::int64_t(historico.size() / 2);
    int feitos = 0;
    while (feitos < quadros && !Esgotado()) {
        // Source time of this output frame, and its place in the history.
        const double t = double(saidaTotal) * origem / destino;
        const double local = t - double(descartados) + largura;
        const auto centro = std::int64_t(std::floor(local));
        const std::int64_t ultimo = centro + largura;
        if (ultimo >= quadrosHistorico && !fimEntrada)
            break; // needs more input
        double esquerdo = 0, direito = 0;
        for (std::int64_t k = std::max<std::int64_t>(0, centro - largura + 1); k <= ultimo; ++k) {
            if (k >= quadrosHistorico)
                break; // silence after the end
            const double p = Peso(local - double(k));
            esquerdo += p * historico[std::size_t(2 * k)];
            direito += p * historico[std::size_t(2 * k + 1)];
        }
        saida[2 * feitos] = float(esquerdo);
        saida[2 * feitos + 1] = float(direito);
        ++feitos;
        ++saidaTotal;
    }
    // Forget what no later output frame can reach.
    const double t = double(saidaTotal) * origem / destino;
    const std::int64_t primeiroUtil = std::int64_t(std::floor(t - double(descartados) + largura)) - largura;
    const std::int64_t descartar = std::clamp<std::int64_t>(primeiroUtil, 0, quadrosHistorico);
    if (descartar > 0) {
        historico.erase(historico.begin(), historico.begin() + std::ptrdiff_t(2 * descartar));
        descartados += descartar;
    }
    return feitos;
}
