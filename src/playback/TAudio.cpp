#include "TAudio.h"

#include <atomic>
#include <cstring>

#include <SDL.h>
#include <sndfile.h>

namespace {
std::atomic<int> codigoErro{aeOk};
std::atomic<int> configVerificar{0x4000};
SDL_AudioDeviceID dispositivo = 0;
int frequencia = 0;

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

void Silencio(void*, Uint8* saida, int bytes) { std::memset(saida, 0, size_t(bytes)); }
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
    if (dispositivo != 0)
        return Erro(aeJaInicializado), false;
    if (numeroDispositivo != -1 || freq <= 0)
        return Erro(aeDispositivo), false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return Erro(aeDriver), false;
    SDL_AudioSpec desejado{};
    desejado.freq = freq;
    desejado.format = AUDIO_F32SYS;
    desejado.channels = 2;
    desejado.samples = 1024;
    desejado.callback = Silencio;
    SDL_AudioSpec obtido{};
    dispositivo = SDL_OpenAudioDevice(nullptr, 0, &desejado, &obtido, 0);
    if (dispositivo == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Erro(aeDispositivo), false;
    }
    frequencia = obtido.freq;
    SDL_PauseAudioDevice(dispositivo, 0);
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

int TAudio::ObterConfig(int opcao) { return opcao == constAudioConfigVerificar ? configVerificar.load() : -1; }

int TAudio::CodigoErro() { return codigoErro.load(); }
int TAudio::FrequenciaDispositivo() { return frequencia; }
bool TAudio::Inicializado() { return dispositivo != 0; }

void TAudio::Finalizar() {
    if (dispositivo != 0) {
        SDL_CloseAudioDevice(dispositivo);
        dispositivo = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}
