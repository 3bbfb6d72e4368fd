/*
 * Installs handlers that, when the process dies from a fatal signal or std::terminate, write a
 * crash report and then let the process end the way it would have. Reports are written with raw
 * write() calls, hand-made number and date formatting, and paths held in fixed arrays, so the
 * signal path neither allocates nor uses stdio. Each report goes to the report file when one is
 * set and is also appended to the pending file. Once the pending file reaches
 * TRelatorioPendente::constMaximoArquivo, it gets only a header and the time. A path that was not
 * set before the crash gets nothing.
 */
#include "TRelatorioFalha.h"

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Excecoes.h"
#include "TRelatorioPendente.h"

namespace {
// Fixed storage: the signal handler may not allocate.
char caminhoRelatorio[4096] = {0};
char caminhoPendente[4096] = {0};

void DefinirCaminho(char (&destino)[4096], const QString& caminho) {
    const QByteArray bytes = caminho.toUtf8();
    // Paths longer than 4095 bytes are cut, so the terminating zero always fits.
    const size_t n = std::min(sizeof(destino) - 1, size_t(bytes.size()));
    std::memcpy(destino, bytes.constData(), n);
    destino[n] = 0;
}

void Escrever(int fd, const char* texto) {
    size_t n = std::strlen(texto);
    while (n > 0) {
        const ssize_t w = ::write(fd, texto, n);
        // Stops at the first failed or empty write, so a report may end short, but the loop never
        // spins.
        if (w <= 0)
            return;
        texto += w;
        n -= size_t(w);
    }
}

// Decimal without printf (async-signal-safe).
void EscreverNumero(int fd, long long v, int largura = 0) {
    char buf[24];
    int i = 0;
    const bool negativo = v < 0;
    // Negating in unsigned arithmetic keeps the lowest long long from overflowing.
    unsigned long long u =
        negativo ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        buf[i++] = char('0' + u % 10);
        u /= 10;
    } while (u && i < 22);
    // Zero padding up to largura; e.g. 7 with largura 2 gives "07", and 45 ms with width 3 gives
    // "045". The cap of 22 leaves room for the sign and the terminating zero in the 24-byte
    // buffers.
    while (i < largura && i < 22)
        buf[i++] = '0';
    if (negativo)
        buf[i++] = '-';
    char saida[24];
    // Digits were produced lowest first; this reverses them.
    for (int k = 0; k < i; ++k)
        saida[k] = buf[i - 1 - k];
    saida[i] = 0;
    Escrever(fd, saida);
}

// UTC date and time from the epoch by arithmetic only (no locale, no allocation).
void EscreverHora(int fd) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long s = ts.tv_sec;
    long long dias = s / 86400, resto = s % 86400;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    dias += 719468;
    // Example: s = 0 gives dias 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence dia
    // 1, mes 1 and ano 1969 + 1, so 1970-01-01.
    const long long era = dias / 146097;
    const long long doe = dias - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long ano = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long dia = doy - (153 * mp + 2) / 5 + 1;
    const long long mes = mp < 10 ? mp + 3 : mp - 9;
    // The computed year starts in March, so January and February belong to the next calendar year.
    if (mes <= 2)
        ++ano;
    EscreverNumero(fd, ano, 4);
    Escrever(fd, "-");
    EscreverNumero(fd, mes, 2);
    Escrever(fd, "-");
    EscreverNumero(fd, dia, 2);
    Escrever(fd, " ");
    EscreverNumero(fd, resto / 3600, 2);
    Escrever(fd, ":");
    EscreverNumero(fd, resto / 60 % 60, 2);
    Escrever(fd, ":");
    EscreverNumero(fd, resto % 60, 2);
    Escrever(fd, ".");
    EscreverNumero(fd, ts.tv_nsec / 1000000, 3);
    Escrever(fd, " UTC");
}

void EscreverRelatorioEm(int fd, const char* titulo, const char* detalhe, bool completo) {
    Escrever(fd, TRelatorioPendente::constCabecalho);
    Escrever(fd, "\nHora: ");
    EscreverHora(fd);
    // The short entry has only the header and the time, enough to mark that a crash happened.
    if (!completo) {
        Escrever(fd, "\n(relatório completo em Ambiqa.mad)\n\n");
        return;
    }
    Escrever(fd, "\nProcesso: ");
    EscreverNumero(fd, ::getpid());
    Escrever(fd, "\nThread: ");
    EscreverNumero(fd, long(::syscall(SYS_gettid)));
    char nome[32] = {0};
    if (pthread_getname_np(pthread_self(), nome, sizeof nome) == 0 && nome[0]) {
        Escrever(fd, " (");
        Escrever(fd, nome);
        Escrever(fd, ")");
    }
    Escrever(fd, "\n");
    Escrever(fd, titulo);
    if (detalhe) {
        Escrever(fd, ": ");
        Escrever(fd, detalhe);
    }
    Escrever(fd, "\nPilha de chamadas:\n");
    void* quadros[64];
    // At most 64 frames; backtrace_symbols_fd writes the symbols straight to the descriptor
    // instead of building strings.
    const int n = ::backtrace(quadros, 64);
    ::backtrace_symbols_fd(quadros, n, fd);
    Escrever(fd, "\n");
}

void EscreverRelatorio(const char* titulo, const char* detalhe) {
    if (caminhoRelatorio[0] != 0) {
        // The report file is appended to and never truncated, so earlier crashes stay in it.
        const int fd = ::open(caminhoRelatorio, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            EscreverRelatorioEm(fd, titulo, detalhe, true);
            ::close(fd);
        }
    }
    // The mark for the next start; a crash loop adds only short entries to a big file.
    if (caminhoPendente[0] == 0) {
        Escrever(2, "Ambiqa: relatório de falha não enviado => gancho não instalado\n");
    } else {
        // With 0600 only the owner can read the pending file.
        const int fd = ::open(caminhoPendente, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st {};
            // When the size cannot be read the full report is written; a file already at
            // constMaximoArquivo gets only the short entry.
            const bool completo =
                ::fstat(fd, &st) != 0 || st.st_size < TRelatorioPendente::constMaximoArquivo;
            EscreverRelatorioEm(fd, titulo, detalhe, completo);
            ::close(fd);
        }
    }
}

const char* NomeSinal(int sinal) {
    switch (sinal) {
    case SIGSEGV:
        return "SIGSEGV (acesso inválido à memória)";
    case SIGABRT:
        return "SIGABRT (abortado)";
    case SIGBUS:
        return "SIGBUS (erro de barramento)";
    case SIGFPE:
        return "SIGFPE (erro aritmético)";
    case SIGILL:
        return "SIGILL (instrução ilegal)";
    default:
        return "sinal desconhecido";
    }
}

// SA_RESETHAND has already set the default action on entry, so a fault inside this handler kills
// the process instead of running the handler again.
void TratarSinal(int sinal) {
    EscreverRelatorio("Sinal", NomeSinal(sinal));
    // Die as the signal would have made us die.
    ::signal(sinal, SIG_DFL);
    ::raise(sinal);
}

void TratarTerminate() {
    QString texto = QStringLiteral("std::terminate");
    // With no active exception (terminate called directly), the text stays "std::terminate".
    if (std::exception_ptr atual = std::current_exception()) {
        try {
            std::rethrow_exception(atual);
        } catch (const std::exception& e) {
            // The text is built here, outside any signal handler, where allocating is allowed.
            texto = NomeClasseExcecao(e) + QStringLiteral(" => ") + MensagemExcecao(e);
        } catch (...) {
            texto = QStringLiteral("exceção desconhecida");
        }
    }
    // SIGABRT from abort() below must not write a second report.
    ::signal(SIGABRT, SIG_DFL);
    EscreverRelatorio("Exceção não tratada", texto.toUtf8().constData());
    std::abort();
}
} // namespace

void TRelatorioFalha::Instalar() {
    std::set_terminate(TratarTerminate);
    struct sigaction sa {};
    sa.sa_handler = TratarSinal;
    sigemptyset(&sa.sa_mask);
    // Each handler runs once; the same signal again gets the default action.
    sa.sa_flags = SA_RESETHAND;
    for (int sinal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        sigaction(sinal, &sa, nullptr);
    // backtrace() loads libgcc lazily: do it now, not inside a signal handler.
    void* quadro[1];
    ::backtrace(quadro, 1);
}

void TRelatorioFalha::DefinirArquivo(const QString& caminho) {
    DefinirCaminho(caminhoRelatorio, caminho);
}

QString TRelatorioFalha::Arquivo() {
    return QString::fromUtf8(caminhoRelatorio);
}

QString TRelatorioFalha::DefinirArquivoPendente(const QString& caminho) {
    // Read before overwriting, so the caller gets the previous path back, or an empty one when
    // none was set.
    const QString anterior = ArquivoPendente();
    DefinirCaminho(caminhoPendente, caminho);
    return anterior;
}

QString TRelatorioFalha::ArquivoPendente() {
    return QString::fromUtf8(caminhoPendente);
}
