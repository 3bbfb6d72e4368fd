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
constexpr int constLargura = 8; // floats per vector
// History already consumed is dropped once it is this long (one move per many input blocks).
constexpr std::int64_t constDescarteMinimo = 16384;

using TVetor = float __attribute__((vector_size(constLargura * sizeof(float))));

// The output frames the history allows, up to 'quadros'. One clone per vector width of the
// CPU: 256-bit units (with fused multiply-add) where present, two 128-bit halves elsewhere. The
// phase steps in integers: no division per frame.
// ThreadSanitizer's runtime is not ready when the clones' resolver runs at load: one version there.
#if defined(__SANITIZE_THREAD__)
#define AMBIQA_CLONES
#else
#define AMBIQA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
AMBIQA_CLONES int Converter(TReamostrador::TPasso& p, float* saida, int quadros) {
    using TMeio = float __attribute__((vector_size(4 * sizeof(float))));
    // The state in locals: the stores to 'saida' cannot then make the compiler reload it.
    const int taps = p.taps;
    const float* const banco = p.banco;
    const float* const esquerda = p.esquerda;
    const float* const direita = p.direita;
    const std::int64_t ultimo = p.quadros - taps, passoInteiro = p.passoInteiro, passoFase = p.passoFase,
                       fases = p.fasesSaida;
    std::int64_t primeiro = p.primeiro, fase = p.fase;
    int feitos = 0;
    for (; feitos < quadros && primeiro <= ultimo; ++feitos) {
        const float* pesos = banco + fase * taps;
        const float* e = esquerda + primeiro;
        const float* d = direita + primeiro;
        // Two sums per channel: shorter chains of dependent additions. (Vectors stay inside this
        // function: passing them would depend on the clone's ABI.)
        TVetor e0 = {}, e1 = {}, d0 = {}, d1 = {};
        int i = 0;
        for (; i + 2 * constLargura <= taps; i += 2 * constLargura) {
            TVetor w0, w1, x0, x1, y0, y1;
            std::memcpy(&w0, pesos + i, sizeof(w0));
            std::memcpy(&w1, pesos + i + constLargura, sizeof(w1));
            std::memcpy(&x0, e + i, sizeof(x0));
            std::memcpy(&x1, e + i + constLargura, sizeof(x1));
            std::memcpy(&y0, d + i, sizeof(y0));
            std::memcpy(&y1, d + i + constLargura, sizeof(y1));
            e0 += w0 * x0;
            e1 += w1 * x1;
            d0 += w0 * y0;
            d1 += w1 * y1;
        }
        if (i < taps) {
            TVetor w, x, y;
            std::memcpy(&w, pesos + i, sizeof(w));
            std::memcpy(&x, e + i, sizeof(x));
            std::memcpy(&y, d + i, sizeof(y));
            e0 += w * x;
            d0 += w * y;
        }
        const TVetor se = e0 + e1, sd = d0 + d1;
        const TMeio a =
            __builtin_shufflevector(se, se, 0, 1, 2, 3) + __builtin_shufflevector(se, se, 4, 5, 6, 7);
        const TMeio b =
            __builtin_shufflevector(sd, sd, 0, 1, 2, 3) + __builtin_shufflevector(sd, sd, 4, 5, 6, 7);
        const TMeio c = __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
        saida[2 * feitos] = c[0] + c[1];
        saida[2 * feitos + 1] = c[2] + c[3];
        primeiro += passoInteiro;
        fase += passoFase;
        if (fase >= fases) {
            fase -= fases;
            ++primeiro;
        }
    }
    p.primeiro = primeiro;
    p.fase = fase;
    return feitos;
}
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
    // Whole vectors; the extra taps lie beyond the kernel and weigh 0.
    taps = (2 * largura + constLargura - 1) / constLargura * constLargura;
    const std::int64_t g = std::gcd(origem, destino);
    fasesSaida = destino / g;
    passoFonte = origem / g;
    pesosAvulsos.resize(std::size_t(taps));
    if (fasesSaida * taps <= (1 << 20)) {
        banco.resize(std::size_t(fasesSaida * taps));
        for (std::int64_t p = 0; p < fasesSaida; ++p)
            Pesos(double(p) / double(fasesSaida), banco.data() + p * taps);
    }
    Limpar();
}

void TReamostrador::Limpar() {
    // Silence before the first frame.
    esquerda.assign(std::size_t(largura), 0.0f);
    direita.assign(std::size_t(largura), 0.0f);
    inicio = 0;
    descartados = 0;
    inteiro = 0;
    fase = 0;
    entradaTotal = 0;
    saidaTotal = 0;
    saidaFinal = -1;
    fimEntrada = false;
}

void TReamostrador::FinalizarEntrada() {
    if (fimEntrada)
        return;
    // Silence after the end, as far as the last frame's taps reach.
    esquerda.insert(esquerda.end(), std::size_t(taps), 0.0f);
    direita.insert(direita.end(), std::size_t(taps), 0.0f);
    saidaFinal = (entradaTotal * destino + origem - 1) / origem;
    fimEntrada = true;
}

void TReamostrador::Acrescentar(const float* dados, int quadros, int canais) {
    if (quadros <= 0 || canais <= 0)
        return;
    const std::size_t n = esquerda.size();
    esquerda.resize(n + std::size_t(quadros));
    direita.resize(n + std::size_t(quadros));
    float* e = esquerda.data() + n;
    float* d = direita.data() + n;
    const int segundo = canais > 1 ? 1 : 0;
    for (int i = 0; i < quadros; ++i) {
        e[i] = dados[std::size_t(i) * std::size_t(canais)];
        d[i] = dados[std::size_t(i) * std::size_t(canais) + std::size_t(segundo)];
    }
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
    // Tap i reads the frame at distance fracao + largura - 1 - i from the output's time.
    for (int i = 0; i < taps; ++i)
        pesos[i] = float(Peso(fracao + largura - 1 - i));
}

bool TReamostrador::Esgotado() const {
    return fimEntrada && saidaTotal >= saidaFinal;
}

int TReamostrador::ProduzirAvulso(float* saida, int quadros, std::int64_t quadrosHistorico) {
    // Rates whose phases are too many to keep: the weights of each output frame are computed.
    int feitos = 0;
    while (feitos < quadros) {
        const std::int64_t primeiro = inicio + inteiro - descartados + 1;
        if (primeiro + taps > quadrosHistorico)
            break;
        Pesos(double(fase) / double(fasesSaida), pesosAvulsos.data());
        double e = 0, d = 0;
        for (int i = 0; i < taps; ++i) {
            e += double(pesosAvulsos[std::size_t(i)]) * esquerda[std::size_t(primeiro + i)];
            d += double(pesosAvulsos[std::size_t(i)]) * direita[std::size_t(primeiro + i)];
        }
        saida[2 * feitos] = float(e);
        saida[2 * feitos + 1] = float(d);
        ++feitos;
        fase += passoFonte;
        inteiro += fase / fasesSaida;
        fase %= fasesSaida;
    }
    return feitos;
}

int TReamostrador::Produzir(float* saida, int quadros) {
    std::int64_t limite = quadros;
    if (fimEntrada)
        limite = std::min(limite, saidaFinal - saidaTotal);
    if (limite <= 0)
        return 0;
    const std::int64_t quadrosHistorico = std::int64_t(esquerda.size());
    int feitos;
    if (banco.empty()) {
        feitos = ProduzirAvulso(saida, int(limite), quadrosHistorico);
    } else {
        TPasso p{esquerda.data() + inicio,
                 direita.data() + inicio,
                 quadrosHistorico - inicio,
                 inteiro - descartados + 1,
                 fase,
                 passoFonte / fasesSaida,
                 passoFonte % fasesSaida,
                 fasesSaida,
                 taps,
                 banco.data()};
        feitos = Converter(p, saida, int(limite));
        inteiro = p.primeiro + descartados - 1;
        fase = p.fase;
    }
    saidaTotal += feitos;
    // Forget what no later output frame can reach.
    const std::int64_t proximo = inteiro - descartados + 1;
    const std::int64_t descartar = std::clamp<std::int64_t>(proximo, 0, quadrosHistorico - inicio);
    inicio += descartar;
    descartados += descartar;
    if (inicio >= constDescarteMinimo || inicio == quadrosHistorico) {
        esquerda.erase(esquerda.begin(), esquerda.begin() + std::ptrdiff_t(inicio));
        direita.erase(direita.begin(), direita.begin() + std::ptrdiff_t(inicio));
        inicio = 0;
    }
    return feitos;
}
