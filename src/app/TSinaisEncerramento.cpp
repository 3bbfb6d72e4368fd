#include "TSinaisEncerramento.h"

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {
constexpr int sinais[] = {SIGTERM, SIGINT, SIGHUP};

// Only what a signal handler may touch: plain descriptors and a lock-free flag.
int pipeSinais[2] = {-1, -1};
volatile std::sig_atomic_t encerrando = 0;
struct sigaction anteriores[3];

void AoSinal(int sinal) {
    if (encerrando)
        ::_exit(128 + sinal); // the second one: no waiting for the close
    encerrando = 1;
    const int salvo = errno;
    const unsigned char byte = static_cast<unsigned char>(sinal);
    [[maybe_unused]] const ssize_t w = ::write(pipeSinais[1], &byte, 1);
    errno = salvo;
}
} // namespace

TSinaisEncerramento::TSinaisEncerramento(std::function<void(int)> f, QObject* parent)
    : QObject(parent), encerrar(std::move(f)) {
    if (pipeSinais[0] >= 0 || ::pipe2(pipeSinais, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    encerrando = 0;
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
    for (size_t i = 0; i < std::size(sinais); ++i)
        sigaction(sinais[i], &anteriores[i], nullptr);
    notificador.reset();
    ::close(pipeSinais[0]);
    ::close(pipeSinais[1]);
    pipeSinais[0] = pipeSinais[1] = -1;
    encerrando = 0;
}

void TSinaisEncerramento::LerPipe() {
    unsigned char byte = 0;
    int sinal = 0;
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
