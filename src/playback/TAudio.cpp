#include "TAudio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <SDL.h>
#include <sndfile.h>

#include "TAnelAudio.h"
#include "TDecodificadorAudio.h"
#include "TLogging.h"

// How the work is split, and why:
// - Decoding (libsndfile, mpg123, resampling) may allocate and take locks, so it never runs in
//   the device callback. One decoder thread keeps every stream's ring about 0.7 s ahead.
// - The callback only reads the rings (lock-free, single producer and single consumer), applies
//   the volume ramp and adds into the output. It allocates nothing and logs nothing.
// - The table of streams that the callback walks is a fixed array of pointers changed only
//   under SDL's device lock, which the main thread holds just long enough to store a pointer or
//   reset a few fields (never while decoding or freeing). Freed streams leave that array first,
//   so the callback never sees one that is going away.
// - The callback's only other work is two counters (frames handed to the device, and those above
//   -50 dBFS) that the watchdog of the output reads; the decoder marks, per block of the track,
//   whether the track itself is audible there, so that a quiet passage by design is told apart.
// - A decoder that stops answering (a library stuck inside one stream) must not take the main
//   thread with it: the main thread waits for a stream's decoder only a short while, a stream it
//   cannot take back is left behind with the memory it reads, and restarting the device starts a
//   new decoder thread beside a stuck one.

namespace {

constexpr int constMaxStreams = 256;
constexpr int constQuadrosAnel = 32768; // ~0.74 s at 44.1 kHz
constexpr int constQuadrosDispositivo = 1024;
// Rings hold ~0.74 s: a look every 40 ms keeps them nearly full with little waking.
constexpr auto constIntervaloDecodificador = std::chrono::milliseconds(40);
// How long the main thread waits for the decoder to leave a stream.
constexpr auto constEsperaDecodificador = std::chrono::milliseconds(300);
// A decoder inside one stream for longer than this has stopped answering.
constexpr qint64 constDecodificadorTravadoMs = 1000;
// The decoded level is kept per block of this many output frames.
constexpr qint64 constQuadrosBlocoNivel = 1024;

// The mutex within 'espera', or false. Polled: ThreadSanitizer does not follow a timed lock.
bool TravarAte(std::unique_lock<std::mutex>& trava, std::chrono::milliseconds espera) {
    const auto fim = std::chrono::steady_clock::now() + espera;
    while (!trava.try_lock()) {
        if (std::chrono::steady_clock::now() >= fim)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

qint64 AgoraMonotonicoMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int> codigoErro{aeOk};
std::atomic<int> configVerificar{0x4000};

int Erro(int codigo) {
    codigoErro.store(codigo);
    return codigo;
}

bool SndfileLeMp3() {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    return sf_format_check(&info) != 0;
}

struct TStreamAudio {
    TStreamAudio(quint32 h, int s, std::unique_ptr<TDecodificadorAudio> d, std::shared_ptr<const void> o)
        : handle(h), slot(s), dono(std::move(o)), dec(std::move(d)), quadrosFonte(dec->QuadrosFonte()),
          canaisFonte(dec->CanaisFonte()), taxaFonte(dec->FrequenciaFonte()),
          taxaSaida(dec->FrequenciaSaida()) {
        // Output frames of the whole track, with room for the resampler's rounding.
        const qint64 quadrosSaida =
            quadrosFonte * taxaSaida / std::max(1, taxaFonte) + 4 * constQuadrosBlocoNivel;
        palavrasNivel = std::size_t((quadrosSaida / constQuadrosBlocoNivel + 63) / 64);
        nivel = std::make_unique<std::atomic<std::uint64_t>[]>(palavrasNivel);
    }

    qint64 BytesPorQuadro() const { return qint64(canaisFonte) * 2; }
    qint64 Tamanho() const { return quadrosFonte * BytesPorQuadro(); }
    qint64 Posicao() const {
        if (terminou.load(std::memory_order_acquire))
            return Tamanho();
        const double q = double(quadrosTocados.load(std::memory_order_relaxed)) * taxaFonte / taxaSaida;
        return std::min(quadrosFonte, qint64(std::llround(q))) * BytesPorQuadro();
    }

    // Decoder side (mtxDec held): fill the ring as far as it goes.
    void Encher() {
        if (liberado || !dec || fimDecodificacao.load(std::memory_order_relaxed))
            return;
        for (;;) {
            int n = anel.Livre();
            if (n == 0)
                return;
            float* p = anel.RegiaoEscrita(n);
            const int k = dec->Ler(p, n);
            if (k > 0) {
                MarcarNivel(p, k);
                if (silenciar.load(std::memory_order_relaxed))
                    std::fill(p, p + 2 * k, 0.0f);
                anel.PublicarEscrita(k);
            }
            if (dec->Fim() || k < n) {
                fimDecodificacao.store(true, std::memory_order_release);
                return;
            }
        }
    }

    // Decoder side: which blocks of the track hold an audible sample.
    void MarcarNivel(const float* p, int quadros) {
        int i = 0;
        while (i < quadros) {
            const qint64 q = quadrosDecodificados + i;
            const qint64 bloco = q / constQuadrosBlocoNivel;
            const int fim = int(std::min<qint64>(quadros, i + (bloco + 1) * constQuadrosBlocoNivel - q));
            float pico = 0.0f;
            for (int j = 2 * i; j < 2 * fim; ++j)
                pico = std::max(pico, std::fabs(p[j]));
            if (pico > TAudio::constLimiarAudivel && std::size_t(bloco / 64) < palavrasNivel)
                nivel[std::size_t(bloco / 64)].fetch_or(std::uint64_t(1) << (bloco % 64),
                                                        std::memory_order_relaxed);
            i = fim;
        }
        quadrosDecodificados += quadros;
    }

    // Main thread: no audible block of the track among the output frames [de, ate).
    bool SilencioEntre(qint64 de, qint64 ate) const {
        for (qint64 b = std::max<qint64>(0, de) / constQuadrosBlocoNivel; b * constQuadrosBlocoNivel < ate;
             ++b) {
            if (std::size_t(b / 64) >= palavrasNivel)
                break;
            if (nivel[std::size_t(b / 64)].load(std::memory_order_relaxed) >> (b % 64) & 1)
                return false;
        }
        return true;
    }

    // Device callback side.
    void Misturar(float* saida, int quadros) noexcept {
        const float alvo = volumeAlvo.load(std::memory_order_relaxed);
        if (!volumeIniciado) {
            // A volume set before the first frame applies at once (no ramp from full volume).
            volumeAtual = alvo;
            volumeIniciado = true;
        }
        int feitos = 0;
        while (feitos < quadros) {
            int n = quadros - feitos;
            const float* fonte = anel.RegiaoLeitura(n);
            if (n == 0)
                break;
            float* o = saida + 2 * feitos;
            if (volumeAtual == alvo) {
                for (int i = 0; i < 2 * n; ++i)
                    o[i] += alvo * fonte[i];
            } else {
                for (int i = 0; i < n; ++i) {
                    volumeAtual += std::clamp(alvo - volumeAtual, -TAudio::constPassoRampaVolume,
                                              TAudio::constPassoRampaVolume);
                    o[2 * i] += volumeAtual * fonte[2 * i];
                    o[2 * i + 1] += volumeAtual * fonte[2 * i + 1];
                }
            }
            anel.ConsumirLeitura(n);
            feitos += n;
        }
        quadrosTocados.store(quadrosTocados.load(std::memory_order_relaxed) + feitos,
                             std::memory_order_relaxed);
        if (feitos < quadros && fimDecodificacao.load(std::memory_order_acquire) && anel.Disponivel() == 0) {
            terminou.store(true, std::memory_order_release);
            estado.store(ecParado, std::memory_order_release);
        }
    }

    const quint32 handle;
    const int slot;
    // Decoder thread vs. the main thread restarting or freeing the stream.
    std::mutex mtxDec;
    // Keeps the memory the decoder reads alive as long as the stream exists.
    std::shared_ptr<const void> dono;
    std::unique_ptr<TDecodificadorAudio> dec;
    bool liberado = false;
    TAnelAudio anel{constQuadrosAnel};
    const qint64 quadrosFonte;
    const int canaisFonte, taxaFonte, taxaSaida;

    std::atomic<int> estado{ecParado};
    std::atomic<float> volumeAlvo{1.0f};
    std::atomic<bool> fimDecodificacao{false};
    std::atomic<bool> terminou{false};
    std::atomic<qint64> quadrosTocados{0};
    std::atomic<bool> silenciar{false};
    // Only the callback touches these (or the main thread under the device lock).
    float volumeAtual = 1.0f;
    bool volumeIniciado = false;
    // Decoded level, one bit per block of output frames; written by whoever decodes (under mtxDec).
    std::unique_ptr<std::atomic<std::uint64_t>[]> nivel;
    std::size_t palavrasNivel = 0;
    qint64 quadrosDecodificados = 0;
};

struct TMotor {
    ~TMotor() { Fechar(); }

    void Fechar();
    void IniciarDecodificador();
    void PararDecodificador();
    void Decodificar(quint64 geracao);
    // A decoder thread inside one stream for too long is left behind and a new one takes over.
    void SubstituirDecodificadorTravado();
    void EsperarInjetado();
    bool AbrirDispositivo(int freq);
    void VerificarDispositivo();
    // The streams left behind whose decoder has gone are let go.
    void SoltarAbandonados();
    std::shared_ptr<TStreamAudio> Buscar(quint32 canal) {
        const auto it = streams.find(canal);
        if (it == streams.end()) {
            Erro(aeHandle);
            return nullptr;
        }
        return it->second;
    }
    bool Reiniciar(TStreamAudio& s, std::optional<qint64> quadroSaida = std::nullopt);

    std::mutex mtx; // streams, device state; the decoder thread only copies the list under it
    std::condition_variable cv;
    bool sair = false;
    bool acordar = false;
    std::thread decodificador;
    // The current decoder thread's number; a thread of an older number ends at its next look.
    std::atomic<quint64> geracaoDecodificador{0};
    // When the current decoder entered the stream it fills (0: it is not inside one).
    std::atomic<qint64> decodificandoDesdeMs{0};
    // Decoder threads that have not ended yet (the current one and any left behind).
    std::atomic<int> decodificadoresVivos{0};
    std::map<quint32, std::shared_ptr<TStreamAudio>> streams;
    // Freed while a stuck decoder was inside them: kept (with their memory) until it leaves.
    std::vector<std::shared_ptr<TStreamAudio>> abandonados;
    quint32 ultimoHandle = 0;

    SDL_AudioDeviceID dispositivo = 0;
    int frequencia = 0;
    int frequenciaPedida = 0;
    bool perdido = false;
    bool falharLiberar = false;
    // Walked by the callback; changed only under the device lock.
    TStreamAudio* ativos[constMaxStreams] = {};

    // Only the callback adds to these.
    std::atomic<quint64> quadrosEntregues{0};
    std::atomic<quint64> quadrosAudiveis{0};
    quint64 perdasDispositivo = 0;

    // Injected faults (tests).
    enum { fdNenhuma, fdSumiu, fdSumiuDeVez } falhaDispositivo = fdNenhuma;
    std::atomic<int> travamentosPendentes{0};
    std::mutex mtxInjetado;
    std::condition_variable cvInjetado;
    quint64 liberacoesInjetadas = 0;
};

TMotor motor;

// Holds SDL's device lock: the callback is not running while it lives.
class TTravaDispositivo {
public:
    TTravaDispositivo() : dispositivo(motor.dispositivo) {
        if (dispositivo != 0)
            SDL_LockAudioDevice(dispositivo);
    }
    ~TTravaDispositivo() {
        if (dispositivo != 0)
            SDL_UnlockAudioDevice(dispositivo);
    }
    TTravaDispositivo(const TTravaDispositivo&) = delete;
    TTravaDispositivo& operator=(const TTravaDispositivo&) = delete;

private:
    SDL_AudioDeviceID dispositivo;
};

void Misturar(void*, Uint8* saida, int bytes) {
    float* out = reinterpret_cast<float*>(saida);
    const int amostras = bytes / int(sizeof(float));
    std::fill(out, out + amostras, 0.0f);
    for (TStreamAudio* s : motor.ativos)
        if (s != nullptr && s->estado.load(std::memory_order_acquire) == ecTocando)
            s->Misturar(out, amostras / 2);
    // The clamp pass also counts the audible frames (no branch: the comparison is added).
    quint64 audiveis = 0;
    for (int i = 0; i + 1 < amostras; i += 2) {
        const float e = std::clamp(out[i], -1.0f, 1.0f), d = std::clamp(out[i + 1], -1.0f, 1.0f);
        out[i] = e;
        out[i + 1] = d;
        audiveis += quint64(std::max(std::fabs(e), std::fabs(d)) > TAudio::constLimiarAudivel);
    }
    motor.quadrosEntregues.fetch_add(quint64(amostras / 2), std::memory_order_relaxed);
    motor.quadrosAudiveis.fetch_add(audiveis, std::memory_order_relaxed);
}

bool TMotor::AbrirDispositivo(int freq) {
    if (falhaDispositivo == fdSumiuDeVez)
        return false;
    falhaDispositivo = fdNenhuma; // an injected absence ends at the first attempt
    SDL_AudioSpec desejado{};
    desejado.freq = freq;
    desejado.format = AUDIO_F32SYS;
    desejado.channels = 2;
    desejado.samples = constQuadrosDispositivo;
    desejado.callback = Misturar;
    SDL_AudioSpec obtido{};
    dispositivo = SDL_OpenAudioDevice(nullptr, 0, &desejado, &obtido, 0);
    if (dispositivo == 0)
        return false;
    frequencia = obtido.freq;
    perdido = false;
    SDL_PauseAudioDevice(dispositivo, 0);
    return true;
}

void TMotor::VerificarDispositivo() {
    if (dispositivo == 0 || perdido ||
        (falhaDispositivo == fdNenhuma && SDL_GetAudioDeviceStatus(dispositivo) != SDL_AUDIO_STOPPED))
        return;
    // The device went away (unplugged, driver failure): SDL no longer calls the callback, so
    // what was playing will never advance. Those streams read as ended.
    perdido = true;
    ++perdasDispositivo;
    {
        TTravaDispositivo trava;
        for (auto& [h, s] : streams)
            if (s->estado.load() != ecParado) {
                s->terminou.store(true);
                s->estado.store(ecParado);
            }
    }
    if (oLog)
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TAudio.VerificarDispositivo => Dispositivo de áudio perdido"));
}

// From the beginning, or from an output frame (a position set by the main thread). False when
// the decoder did not let go of the stream in time.
bool TMotor::Reiniciar(TStreamAudio& s, std::optional<qint64> quadroSaida) {
    std::unique_lock guarda(s.mtxDec, std::defer_lock);
    if (!TravarAte(guarda, constEsperaDecodificador))
        return false;
    qint64 quadroFonte = 0, inicio = 0;
    if (quadroSaida && s.taxaSaida > 0) {
        quadroFonte = std::clamp<qint64>(*quadroSaida * s.taxaFonte / s.taxaSaida, 0, s.quadrosFonte);
        inicio = quadroFonte * s.taxaSaida / std::max(1, s.taxaFonte);
    }
    {
        TTravaDispositivo trava;
        if (!quadroSaida)
            s.estado.store(ecParado);
        s.anel.Limpar();
        s.quadrosTocados.store(inicio);
        s.terminou.store(false);
        s.fimDecodificacao.store(false);
        if (!quadroSaida)
            s.volumeIniciado = false;
    }
    bool pronto = s.dec && s.dec->Posicionar(quadroFonte);
    if (!pronto && quadroFonte > 0 && s.dec && s.dec->Reiniciar()) {
        // Where it was cannot be reached: from the beginning rather than not at all.
        inicio = 0;
        s.quadrosTocados.store(0);
        pronto = true;
    }
    s.quadrosDecodificados = inicio;
    if (pronto)
        s.Encher();
    else
        s.fimDecodificacao.store(true);
    return true;
}

void TMotor::IniciarDecodificador() {
    if (decodificador.joinable())
        return;
    sair = false;
    const quint64 geracao = geracaoDecodificador.load();
    decodificadoresVivos.fetch_add(1);
    decodificador = std::thread([this, geracao] { Decodificar(geracao); });
}

void TMotor::PararDecodificador() {
    {
        std::lock_guard l(mtx);
        sair = true;
    }
    cv.notify_all();
    if (!decodificador.joinable())
        return;
    const qint64 desde = decodificandoDesdeMs.load();
    if (desde != 0 && AgoraMonotonicoMs() - desde >= constDecodificadorTravadoMs)
        decodificador.detach(); // stuck for good: waiting for it would hang whoever closes
    else
        decodificador.join();
}

void TMotor::SubstituirDecodificadorTravado() {
    const qint64 desde = decodificandoDesdeMs.load();
    if (desde == 0 || AgoraMonotonicoMs() - desde < constDecodificadorTravadoMs || !decodificador.joinable())
        return;
    // It cannot be joined while it hangs; it ends by itself when (if ever) it comes back.
    geracaoDecodificador.fetch_add(1);
    decodificandoDesdeMs.store(0);
    decodificador.detach();
    const quint64 geracao = geracaoDecodificador.load();
    decodificadoresVivos.fetch_add(1);
    decodificador = std::thread([this, geracao] { Decodificar(geracao); });
    acordar = true;
    cv.notify_all();
    if (oLog)
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TAudio.ReiniciarDispositivo => Decodificador parado substituído"));
}

void TMotor::EsperarInjetado() {
    std::unique_lock l(mtxInjetado);
    if (travamentosPendentes.load() <= 0)
        return;
    travamentosPendentes.fetch_sub(1);
    const quint64 liberacao = liberacoesInjetadas;
    cvInjetado.wait(l, [&] { return liberacoesInjetadas != liberacao; });
}

void TMotor::SoltarAbandonados() {
    std::erase_if(abandonados, [](const std::shared_ptr<TStreamAudio>& s) {
        std::unique_lock guarda(s->mtxDec, std::try_to_lock);
        if (!guarda.owns_lock())
            return false;
        s->liberado = true;
        s->dec.reset();
        return true;
    });
}

void TMotor::Decodificar(quint64 geracao) {
    const auto atual = [this, geracao] {
        return geracao == geracaoDecodificador.load(std::memory_order_acquire);
    };
    std::vector<std::shared_ptr<TStreamAudio>> copia;
    std::unique_lock l(mtx);
    bool haTrabalho = false;
    while (!sair && atual()) {
        // With every stream decoded to its end there is nothing to look at until told otherwise.
        if (haTrabalho)
            cv.wait_for(l, constIntervaloDecodificador, [&] { return sair || acordar || !atual(); });
        else
            cv.wait(l, [&] { return sair || acordar || !atual(); });
        acordar = false;
        if (sair || !atual())
            break;
        haTrabalho = false;
        for (auto& [h, s] : streams) {
            copia.push_back(s);
            haTrabalho = haTrabalho || !s->fimDecodificacao.load(std::memory_order_relaxed);
        }
        l.unlock();
        for (auto& s : copia) {
            if (!atual())
                break;
            // A stream another decoder is stuck in (or the main thread is working on) waits.
            std::unique_lock guarda(s->mtxDec, std::try_to_lock);
            if (!guarda.owns_lock())
                continue;
            decodificandoDesdeMs.store(AgoraMonotonicoMs());
            if (travamentosPendentes.load(std::memory_order_relaxed) > 0)
                EsperarInjetado();
            if (atual()) {
                s->Encher();
                decodificandoDesdeMs.store(0);
            }
        }
        copia.clear();
        if (!atual())
            break; // left behind: nothing of the layer is touched any more
        l.lock();
    }
    decodificadoresVivos.fetch_sub(1);
}

void TMotor::Fechar() {
    {
        // Injected hangs end, and the decoders stuck in them with them.
        std::lock_guard l(mtxInjetado);
        travamentosPendentes.store(0);
        ++liberacoesInjetadas;
    }
    cvInjetado.notify_all();
    PararDecodificador();
    for (int i = 0; i < 200 && decodificadoresVivos.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard l(mtx);
    if (dispositivo != 0 || perdido) {
        if (dispositivo != 0)
            SDL_CloseAudioDevice(dispositivo);
        dispositivo = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::fill(std::begin(ativos), std::end(ativos), nullptr);
    streams.clear();
    SoltarAbandonados();
    perdido = false;
    frequencia = 0;
    falhaDispositivo = fdNenhuma;
}

} // namespace

quint32 TAudio::VersaoPara(int sdlMajor, int sdlMinor, int sdlPatch, bool sndfileLeMp3) {
    const bool sdlOk = sdlMajor == 2 && (sdlMinor > 0 || sdlPatch >= 18);
    if (sdlOk && sndfileLeMp3)
        return 0x02040000u | quint32(sdlMinor & 0xFF) << 8 | quint32(sdlPatch & 0xFF);
    // Incompatible: report the SDL version itself, which can never read as 2.4.
    return quint32(sdlMajor & 0xFF) << 24 | quint32(sdlMinor & 0xFF) << 16 | quint32(sdlPatch & 0xFF);
}

quint32 TAudio::ObterVersao() {
    SDL_version v;
    SDL_GetVersion(&v);
    return VersaoPara(v.major, v.minor, v.patch, SndfileLeMp3());
}

QString TAudio::DescricaoBibliotecas() {
    SDL_version v;
    SDL_GetVersion(&v);
    return QStringLiteral("SDL %1.%2.%3, %4, MP3: %5")
        .arg(v.major)
        .arg(v.minor)
        .arg(v.patch)
        .arg(QString::fromLatin1(sf_version_string()))
        .arg(SndfileLeMp3() ? QStringLiteral("sim") : QStringLiteral("não"));
}

bool TAudio::Inicializar(int numeroDispositivo, int freq) {
    std::unique_lock l(motor.mtx);
    if (motor.dispositivo != 0 || motor.perdido)
        return Erro(aeJaInicializado), false;
    if (numeroDispositivo != -1 || freq <= 0)
        return Erro(aeDispositivo), false;
    // SDL's own SIGINT/SIGTERM handlers only queue a quit event nobody reads: the program's stay.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return Erro(aeDriver), false;
    if (!motor.AbrirDispositivo(freq)) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Erro(aeDispositivo), false;
    }
    motor.frequenciaPedida = freq;
    motor.IniciarDecodificador();
    Erro(aeOk);
    return true;
}

bool TAudio::DefinirConfig(int opcao, int valor) {
    if (opcao != constAudioConfigVerificar || valor < 0)
        return Erro(aeParametro), false;
    configVerificar.store(valor);
    Erro(aeOk);
    return true;
}

int TAudio::ObterConfig(int opcao) {
    return opcao == constAudioConfigVerificar ? configVerificar.load() : -1;
}

int TAudio::CodigoErro() {
    return codigoErro.load();
}

int TAudio::FrequenciaDispositivo() {
    std::lock_guard l(motor.mtx);
    return motor.frequencia;
}

bool TAudio::Inicializado() {
    std::lock_guard l(motor.mtx);
    return motor.dispositivo != 0 || motor.perdido;
}

void TAudio::Finalizar() {
    motor.Fechar();
}

quint32 TAudio::CriarStream(const void* dados, qint64 tamanho) {
    return CriarStream(dados, tamanho, nullptr);
}

quint32 TAudio::CriarStream(const void* dados, qint64 tamanho, std::shared_ptr<const void> dono) {
    std::lock_guard l(motor.mtx);
    motor.SoltarAbandonados();
    if (motor.dispositivo == 0 && !motor.perdido)
        return Erro(aeInicializacao), 0;
    motor.VerificarDispositivo();
    if (motor.perdido) {
        // Try the default device again (it may be back, or another one may have taken its place).
        if (motor.dispositivo != 0)
            SDL_CloseAudioDevice(motor.dispositivo);
        motor.dispositivo = 0;
        if (!motor.AbrirDispositivo(motor.frequenciaPedida)) {
            // The subsystem stays up; the next stream looks again.
            motor.perdido = true;
            return Erro(aeDispositivo), 0;
        }
        if (oLog)
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TAudio.CriarStream => Dispositivo de áudio reaberto"));
    }
    if (dados == nullptr || tamanho <= 0)
        return Erro(aeFormatoArquivo), 0;
    auto dec = std::make_unique<TDecodificadorAudio>(dados, tamanho, motor.frequencia);
    if (!dec->Aberto())
        return Erro(aeFormatoArquivo), 0;
    int slot = 0;
    while (slot < constMaxStreams && motor.ativos[slot] != nullptr)
        ++slot;
    if (slot == constMaxStreams)
        return Erro(aeSemCanal), 0;
    do
        ++motor.ultimoHandle;
    while (motor.ultimoHandle == 0 || motor.streams.count(motor.ultimoHandle) != 0);
    auto s = std::make_shared<TStreamAudio>(motor.ultimoHandle, slot, std::move(dec), std::move(dono));
    s->Encher(); // ready to sound at once; no other thread knows the stream yet
    motor.streams.emplace(s->handle, s);
    {
        TTravaDispositivo trava;
        motor.ativos[slot] = s.get();
    }
    motor.acordar = true;
    motor.cv.notify_one();
    Erro(aeOk);
    return s->handle;
}

bool TAudio::Tocar(quint32 canal, bool reiniciar) {
    std::lock_guard l(motor.mtx);
    motor.VerificarDispositivo();
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    if (motor.dispositivo == 0 || motor.perdido) {
        // Nothing can play it: it reads as ended, so that whoever waits for its end goes on.
        s->terminou.store(true);
        s->estado.store(ecParado);
        return Erro(aeInicio), false;
    }
    if ((reiniciar || s->terminou.load()) && !motor.Reiniciar(*s))
        return Erro(aeOcupado), false;
    s->estado.store(ecTocando, std::memory_order_release);
    motor.acordar = true;
    motor.cv.notify_one();
    Erro(aeOk);
    return true;
}

bool TAudio::Parar(quint32 canal) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    s->estado.store(ecParado, std::memory_order_release);
    TTravaDispositivo
        esperaMistura; // a callback in flight finishes first: the position stands still from here
    Erro(aeOk);
    return true;
}

bool TAudio::Pausar(quint32 canal) {
    std::lock_guard l(motor.mtx);
    motor.VerificarDispositivo();
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    int tocando = ecTocando;
    if (!s->estado.compare_exchange_strong(tocando, ecPausado))
        return Erro(aeNaoTocando), false;
    TTravaDispositivo esperaMistura; // as in Parar
    Erro(aeOk);
    return true;
}

bool TAudio::Liberar(quint32 canal) {
    std::lock_guard l(motor.mtx);
    if (motor.falharLiberar) {
        motor.falharLiberar = false;
        throw std::runtime_error("falha injetada ao liberar o stream");
    }
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    motor.streams.erase(canal);
    {
        TTravaDispositivo trava;
        motor.ativos[s->slot] = nullptr;
        s->estado.store(ecParado);
    }
    {
        // Waits for the decoder thread to leave the stream; afterwards nothing reads its memory.
        // A decoder that does not leave keeps the stream, which keeps its memory (when it has an
        // owner; without one there is no choice but to wait).
        std::unique_lock guarda(s->mtxDec, std::defer_lock);
        if (s->dono ? !TravarAte(guarda, constEsperaDecodificador) : (guarda.lock(), false)) {
            motor.abandonados.push_back(s);
            if (oLog)
                oLog->GravarLog(TTipoLog::tlErro,
                                QStringLiteral("TAudio.Liberar => Decodificador não liberou o stream"));
        } else {
            s->liberado = true;
            s->dec.reset();
        }
    }
    Erro(aeOk);
    return true;
}

TEstadoCanal TAudio::EstadoAtivo(quint32 canal) {
    std::lock_guard l(motor.mtx);
    motor.VerificarDispositivo();
    auto s = motor.Buscar(canal);
    if (!s)
        return ecParado;
    Erro(aeOk);
    return TEstadoCanal(s->estado.load(std::memory_order_acquire));
}

bool TAudio::DefinirVolume(quint32 canal, float volume) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    s->volumeAlvo.store(std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f),
                        std::memory_order_relaxed);
    Erro(aeOk);
    return true;
}

float TAudio::ObterVolume(quint32 canal) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return -1.0f;
    Erro(aeOk);
    return s->volumeAlvo.load(std::memory_order_relaxed);
}

qint64 TAudio::ObterTamanho(quint32 canal) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return -1;
    Erro(aeOk);
    return s->Tamanho();
}

qint64 TAudio::ObterPosicaoMisturada(quint32 canal) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return -1;
    Erro(aeOk);
    const double q = double(s->quadrosTocados.load(std::memory_order_relaxed)) * s->taxaFonte / s->taxaSaida;
    return std::min(s->quadrosFonte, qint64(std::llround(q))) * s->BytesPorQuadro();
}

bool TAudio::Posicionar(quint32 canal, qint64 bytes) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    if (bytes < 0 || bytes > s->Tamanho())
        return Erro(aeParametro), false;
    const qint64 quadroSaida = bytes / s->BytesPorQuadro() * s->taxaSaida / std::max(1, s->taxaFonte);
    if (!motor.Reiniciar(*s, quadroSaida))
        return Erro(aeOcupado), false;
    motor.acordar = true;
    motor.cv.notify_one();
    Erro(aeOk);
    return true;
}

bool TAudio::FonteSilenciosa(quint32 canal, double segundos) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return false;
    Erro(aeOk);
    // The last quarter second is left out: the output's counters were read a moment earlier.
    const qint64 tocados = s->quadrosTocados.load(std::memory_order_relaxed);
    const qint64 ate = tocados - s->taxaSaida / 4;
    if (ate <= 0 || !(segundos > 0))
        return false;
    return s->SilencioEntre(tocados - qint64(segundos * s->taxaSaida), ate);
}

qint64 TAudio::ObterPosicao(quint32 canal) {
    std::lock_guard l(motor.mtx);
    motor.VerificarDispositivo();
    auto s = motor.Buscar(canal);
    if (!s)
        return -1;
    Erro(aeOk);
    return s->Posicao();
}

double TAudio::BytesParaSegundos(quint32 canal, qint64 bytes) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return -1.0;
    if (bytes < 0)
        return Erro(aeParametro), -1.0;
    Erro(aeOk);
    return double(bytes) / double(s->BytesPorQuadro()) / double(s->taxaFonte);
}

qint64 TAudio::SegundosParaBytes(quint32 canal, double segundos) {
    std::lock_guard l(motor.mtx);
    auto s = motor.Buscar(canal);
    if (!s)
        return -1;
    if (!(segundos >= 0))
        return Erro(aeParametro), -1;
    Erro(aeOk);
    return qint64(std::floor(segundos * s->taxaFonte)) * s->BytesPorQuadro();
}

int TAudio::QuantidadeStreams() {
    std::lock_guard l(motor.mtx);
    return int(motor.streams.size());
}

bool TAudio::DispositivoPerdido() {
    std::lock_guard l(motor.mtx);
    motor.VerificarDispositivo();
    return motor.perdido;
}

bool TAudio::ReiniciarDispositivo() {
    std::lock_guard l(motor.mtx);
    if (motor.dispositivo == 0 && !motor.perdido)
        return Erro(aeInicializacao), false;
    if (motor.dispositivo != 0)
        SDL_CloseAudioDevice(motor.dispositivo);
    motor.dispositivo = 0;
    motor.SubstituirDecodificadorTravado();
    if (!motor.AbrirDispositivo(motor.frequenciaPedida)) {
        motor.perdido = true; // the next stream looks again
        return Erro(aeDispositivo), false;
    }
    motor.SoltarAbandonados();
    motor.acordar = true;
    motor.cv.notify_all();
    if (oLog)
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TAudio.ReiniciarDispositivo => Dispositivo de áudio reaberto"));
    Erro(aeOk);
    return true;
}

TAudio::TContadoresSaida TAudio::LerContadoresSaida() {
    std::lock_guard l(motor.mtx);
    motor.VerificarDispositivo();
    TContadoresSaida c;
    c.quadrosEntregues = motor.quadrosEntregues.load(std::memory_order_relaxed);
    c.quadrosAudiveis = motor.quadrosAudiveis.load(std::memory_order_relaxed);
    c.dispositivoPerdido = motor.perdido;
    c.perdasDispositivo = motor.perdasDispositivo;
    c.frequencia = motor.frequencia > 0 ? motor.frequencia : motor.frequenciaPedida;
    return c;
}

void TAudio::InjetarFalhaLiberar(bool falhar) {
    std::lock_guard l(motor.mtx);
    motor.falharLiberar = falhar;
}

void TAudio::InjetarSilencio(quint32 canal) {
    std::lock_guard l(motor.mtx);
    if (auto s = motor.Buscar(canal))
        s->silenciar.store(true);
}

void TAudio::InjetarTravamentoDecodificador() {
    std::lock_guard l(motor.mtxInjetado);
    motor.travamentosPendentes.fetch_add(1);
}

void TAudio::LiberarTravamentosDecodificador() {
    {
        std::lock_guard l(motor.mtxInjetado);
        motor.travamentosPendentes.store(0);
        ++motor.liberacoesInjetadas;
    }
    motor.cvInjetado.notify_all();
}

void TAudio::InjetarDispositivoParado() {
    std::lock_guard l(motor.mtx);
    if (motor.dispositivo != 0)
        SDL_PauseAudioDevice(motor.dispositivo, 1);
}

void TAudio::InjetarDispositivoSumido(bool deVez) {
    std::lock_guard l(motor.mtx);
    if (motor.dispositivo != 0)
        SDL_PauseAudioDevice(motor.dispositivo, 1);
    motor.falhaDispositivo = deVez ? TMotor::fdSumiuDeVez : TMotor::fdSumiu;
}

void TAudio::DispositivoVoltou() {
    std::lock_guard l(motor.mtx);
    motor.falhaDispositivo = TMotor::fdNenhuma;
}
