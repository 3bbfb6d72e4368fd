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

namespace {

constexpr int constMaxStreams = 256;
constexpr int constQuadrosAnel = 32768; // ~0.74 s at 44.1 kHz
constexpr int constQuadrosDispositivo = 1024;
// Rings hold ~0.74 s: a look every 40 ms keeps them nearly full with little waking.
constexpr auto constIntervaloDecodificador = std::chrono::milliseconds(40);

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
    TStreamAudio(quint32 h, int s, std::unique_ptr<TDecodificadorAudio> d)
        : handle(h), slot(s), dec(std::move(d)), quadrosFonte(dec->QuadrosFonte()),
          canaisFonte(dec->CanaisFonte()), taxaFonte(dec->FrequenciaFonte()),
          taxaSaida(dec->FrequenciaSaida()) {}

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
            if (k > 0)
                anel.PublicarEscrita(k);
            if (dec->Fim() || k < n) {
                fimDecodificacao.store(true, std::memory_order_release);
                return;
            }
        }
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
    std::mutex mtxDec; // decoder thread vs. the main thread restarting or freeing the stream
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
    // Only the callback touches these (or the main thread under the device lock).
    float volumeAtual = 1.0f;
    bool volumeIniciado = false;
};

struct TMotor {
    ~TMotor() { Fechar(); }

    void Fechar();
    void IniciarDecodificador();
    void PararDecodificador();
    void Decodificar();
    bool AbrirDispositivo(int freq);
    void VerificarDispositivo();
    std::shared_ptr<TStreamAudio> Buscar(quint32 canal) {
        const auto it = streams.find(canal);
        if (it == streams.end()) {
            Erro(aeHandle);
            return nullptr;
        }
        return it->second;
    }
    void Reiniciar(TStreamAudio& s);

    std::mutex mtx; // streams, device state; the decoder thread only copies the list under it
    std::condition_variable cv;
    bool sair = false;
    bool acordar = false;
    std::thread decodificador;
    std::map<quint32, std::shared_ptr<TStreamAudio>> streams;
    quint32 ultimoHandle = 0;

    SDL_AudioDeviceID dispositivo = 0;
    int frequencia = 0;
    int frequenciaPedida = 0;
    bool perdido = false;
    bool falharLiberar = false;
    // Walked by the callback; changed only under the device lock.
    TStreamAudio* ativos[constMaxStreams] = {};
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
    for (int i = 0; i < amostras; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

bool TMotor::AbrirDispositivo(int freq) {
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
    if (dispositivo == 0 || perdido || SDL_GetAudioDeviceStatus(dispositivo) != SDL_AUDIO_STOPPED)
        return;
    // The device went away (unplugged, driver failure): SDL no longer calls the callback, so
    // what was playing will never advance. Those streams read as ended.
    perdido = true;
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

void TMotor::Reiniciar(TStreamAudio& s) {
    std::lock_guard guarda(s.mtxDec);
    {
        TTravaDispositivo trava;
        s.estado.store(ecParado);
        s.anel.Limpar();
        s.quadrosTocados.store(0);
        s.terminou.store(false);
        s.fimDecodificacao.store(false);
        s.volumeIniciado = false;
    }
    if (s.dec && s.dec->Reiniciar())
        s.Encher();
    else
        s.fimDecodificacao.store(true);
}

void TMotor::IniciarDecodificador() {
    if (decodificador.joinable())
        return;
    sair = false;
    decodificador = std::thread([this] { Decodificar(); });
}

void TMotor::PararDecodificador() {
    {
        std::lock_guard l(mtx);
        sair = true;
    }
    cv.notify_all();
    if (decodificador.joinable())
        decodificador.join();
}

void TMotor::Decodificar() {
    std::vector<std::shared_ptr<TStreamAudio>> copia;
    std::unique_lock l(mtx);
    bool haTrabalho = false;
    while (!sair) {
        // With every stream decoded to its end there is nothing to look at until told otherwise.
        if (haTrabalho)
            cv.wait_for(l, constIntervaloDecodificador, [this] { return sair || acordar; });
        else
            cv.wait(l, [this] { return sair || acordar; });
        acordar = false;
        if (sair)
            break;
        haTrabalho = false;
        for (auto& [h, s] : streams) {
            copia.push_back(s);
            haTrabalho = haTrabalho || !s->fimDecodificacao.load(std::memory_order_relaxed);
        }
        l.unlock();
        for (auto& s : copia) {
            std::lock_guard guarda(s->mtxDec);
            s->Encher();
        }
        copia.clear();
        l.lock();
    }
}

void TMotor::Fechar() {
    PararDecodificador();
    std::lock_guard l(mtx);
    if (dispositivo != 0 || perdido) {
        if (dispositivo != 0)
            SDL_CloseAudioDevice(dispositivo);
        dispositivo = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::fill(std::begin(ativos), std::end(ativos), nullptr);
    streams.clear();
    perdido = false;
    frequencia = 0;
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
    std::lock_guard l(motor.mtx);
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
    auto s = std::make_shared<TStreamAudio>(motor.ultimoHandle, slot, std::move(dec));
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
    if (reiniciar || s->terminou.load())
        motor.Reiniciar(*s);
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
        std::lock_guard guarda(s->mtxDec);
        s->liberado = true;
        s->dec.reset();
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

void TAudio::InjetarFalhaLiberar(bool falhar) {
    std::lock_guard l(motor.mtx);
    motor.falharLiberar = falhar;
}
