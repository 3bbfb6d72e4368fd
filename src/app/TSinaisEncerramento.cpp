/*
 * Turns termination signals into one call of encerrar on the main thread through a self-pipe. The
 * handler AoSinal records the time of the first signal in an atomic and writes the signal's number
 * to the pipe. A QSocketNotifier on the read end wakes LerPipe, which drains the pipe and calls
 * encerrar. The pipe, the timestamp and the saved handlers are file-level statics shared by every
 * instance, so a second instance declines to install while the pipe is open.
 */
#include "TSinaisEncerramento.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {
constexpr int sinais[] = {SIGTERM, SIGINT, SIGHUP};

// Only what a signal handler may touch: plain descriptors and lock-free atomics.
int pipeSinais[2] = {-1, -1};
std::atomic<long long> msPrimeiroSinal{0}; // monotonic; 0: none yet
static_assert(std::atomic<long long>::is_always_lock_free);
struct sigaction anteriores[3];

long long MsMonotonico() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t); // safe in a signal handler
    // The +1 keeps every reading above zero, because 0 in msPrimeiroSinal means no signal yet.
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000 + 1;
}

void AoSinal(int sinal) {
    const long long agora = MsMonotonico();
    long long primeiro = 0;
    // Only the first signal wins the exchange and writes to the pipe, so encerrar runs at most
    // once per instance. A later signal exits directly; e.g. SIGTERM (15) three seconds after a
    // SIGINT exits with 143.
    if (!msPrimeiroSinal.compare_exchange_strong(primeiro, agora)) {
        // The same request told twice (a terminal's Ctrl+C and a script's SIGTERM): the close
        // under way goes on. Asked again later, the close is not coming: end now.
        if (agora - primeiro < TSinaisEncerramento::constMsMesmoPedido)
            return;
        ::_exit(128 + sinal);
    }
    // write may change errno, which the interrupted code could be reading.
    const int salvo = errno;
    const unsigned char byte = static_cast<unsigned char>(sinal);
    // The pipe is non-blocking: if it is full the byte is lost instead of blocking the handler.
    [[maybe_unused]] const ssize_t w = ::write(pipeSinais[1], &byte, 1);
    errno = salvo;
}
} // namespace

TSinaisEncerramento::TSinaisEncerramento(std::function<void(int)> f, QObject* parent)
    : QObject(parent), encerrar(std::move(f)) {
    // An open pipe means another instance is live; Instalado() then stays false.
    if (pipeSinais[0] >= 0 || ::pipe2(pipeSinais, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    msPrimeiroSinal = 0;
    notificador = std::make_unique<QSocketNotifier>(pipeSinais[0], QSocketNotifier::Read);
    connect(notificador.get(), &QSocketNotifier::activated, this, &TSinaisEncerramento::LerPipe);
    struct sigaction sa {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(sinais); ++i)
        sigaction(sinais[i], &sa, &anteriores[i]);
    instalado = true;
}

TSinaisEncerramento::~TSinaisEncerramento() {
    if (!instalado)
        return;
    // Handlers are restored before the pipe closes, so no signal writes to a closed descriptor.
    for (size_t i = 0; i < std::size(sinais); ++i)
        sigaction(sinais[i], &anteriores[i], nullptr);
    notificador.reset();
    ::close(pipeSinais[0]);
    ::close(pipeSinais[1]);
    pipeSinais[0] = pipeSinais[1] = -1;
    msPrimeiroSinal = 0;
}

void TSinaisEncerramento::LerPipe() {
    unsigned char byte = 0;
    int sinal = 0;
    // The read is non-blocking, so the loop ends when the pipe is empty; the last number read
    // wins.
    while (::read(pipeSinais[0], &byte, 1) == 1)
        sinal = byte;
    if (sinal != 0 && encerrar)
        encerrar(sinal);
}

const char* TSinaisEncerramento::NomeSinal(int sinal) {
    switch (sinal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "?";
    }
}
