/*
 * Starts a child with posix_spawn and reads its standard output from one descriptor, fdSaida,
 * which is either a pipe's read end or the master side of a new pseudo-terminal. Iniciar resets
 * the state. Ler gathers output into lido, from which LerLinha takes one line and LerTudo takes
 * everything. Recolher reaps the child with waitpid and sets terminou, porSinal and codigo, which
 * Rodando, EsperarTerminar, Terminar and Matar depend on. Each wait has a QDeadlineTimer bound,
 * and Executar chains these calls into a one-shot run with standard error merged into the output.
 */
#include "ProcessoFilho.h"

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <QDeadlineTimer>
#include <QFile>

// Kills the child's whole session first when it leads one. It then sends SIGKILL and waits,
// blocking, on a child not yet reaped so that no zombie is left. The output descriptor is closed
// last.
TProcessoFilho::~TProcessoFilho() {
    if (pid > 0 && sessaoPropria)
        kill(-pid, SIGKILL); // whatever the child started is left behind too
    if (pid > 0 && !terminou) {
        kill(pid, SIGKILL);
        Recolher(true);
    }
    if (fdSaida >= 0)
        close(fdSaida);
}

bool TProcessoFilho::Iniciar(const QString& programa, const QStringList& argumentos,
                             const QProcessEnvironment& ambiente, TErroPadrao erroPadrao) {
    // tubo[0] is the end this object keeps: the pipe's read end or the pseudo-terminal master.
    // tubo[1] is the pipe's write end; it stays -1 in terminal mode, where the child opens the
    // slave by name instead.
    int tubo[2] = {-1, -1};
    QByteArray nomeTerminal;
    if (erroPadrao == TErroPadrao::terminal) {
        // O_CLOEXEC keeps the master out of the child. grantpt and unlockpt must succeed before
        // the slave named by ptsname can be opened.
        tubo[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tubo[0] < 0 || grantpt(tubo[0]) != 0 || unlockpt(tubo[0]) != 0 || !ptsname(tubo[0])) {
            erro = QString::fromLocal8Bit(std::strerror(errno));
            if (tubo[0] >= 0)
                close(tubo[0]);
            return false;
        }
        nomeTerminal = ptsname(tubo[0]);
    } else if (pipe2(tubo, O_CLOEXEC) != 0) {
        erro = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The QByteArrays own the bytes that argv and envp point into, so they must outlive
    // posix_spawn. Each vector is filled completely before any pointer is taken, since push_back
    // may reallocate and move its elements.
    std::vector<QByteArray> textos{QFile::encodeName(programa)};
    for (const QString& a : argumentos)
        textos.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& t : textos)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variaveis;
    for (const QString& v : ambiente.toStringList())
        variaveis.push_back(v.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& v : variaveis)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    if (erroPadrao == TErroPadrao::terminal) {
        // Opened after the new session begins: it becomes the session's controlling terminal.
        posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, nomeTerminal.constData(), O_RDWR, 0);
        // Standard output and standard error become copies of that terminal descriptor, so
        // everything the child prints reaches the master.
        posix_spawn_file_actions_adddup2(&acoes, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&acoes, STDIN_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&acoes, tubo[1], STDOUT_FILENO); // the copy loses O_CLOEXEC
        // With nosso, only standard output is redirected and standard error stays inherited from
        // the test.
        if (erroPadrao == TErroPadrao::junto)
            posix_spawn_file_actions_adddup2(&acoes, tubo[1], STDERR_FILENO);
    }
    // The child starts with every signal at its default and none blocked, whatever the test set.
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    sigset_t todos, nenhum;
    sigfillset(&todos);
    // SIGKILL and SIGSTOP are removed because their disposition cannot be changed.
    sigdelset(&todos, SIGKILL);
    sigdelset(&todos, SIGSTOP);
    sigemptyset(&nenhum);
    posix_spawnattr_setsigdefault(&atributos, &todos);
    posix_spawnattr_setsigmask(&atributos, &nenhum);
    // Only terminal mode gets its own session; the destructor uses this flag to kill the whole
    // process group through -pid.
    sessaoPropria = erroPadrao == TErroPadrao::terminal;
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                             (sessaoPropria ? POSIX_SPAWN_SETSID : 0));
    // posix_spawn returns an error number instead of setting errno, and it takes argv[0] as the
    // path without searching PATH.
    const int r = posix_spawn(&pid, argv[0], &acoes, &atributos, argv.data(), envp.data());
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    // The parent's copy of the write end must be closed so that read returns 0 once the child and
    // its descendants close theirs. Otherwise Ler would wait out every deadline.
    if (tubo[1] >= 0)
        close(tubo[1]);
    if (r != 0) {
        close(tubo[0]);
        pid = -1;
        erro = QString::fromLocal8Bit(std::strerror(r));
        return false;
    }
    // Resetting these fields lets one object start a program again after an earlier run.
    fdSaida = tubo[0];
    terminou = porSinal = false;
    codigo = -1;
    lido.clear();
    return true;
}

// Reads until a whole line is buffered (ateLinha) or until end of output, never past the deadline,
// and returns false when time runs out or poll fails. For example, with lido holding "ab\ncd" and
// ateLinha set, it returns true without reading.
bool TProcessoFilho::Ler(int limiteMs, bool ateLinha) {
    QDeadlineTimer prazo(limiteMs);
    while (fdSaida >= 0) {
        if (ateLinha && lido.contains('\n'))
            return true;
        pollfd p{fdSaida, POLLIN, 0};
        // The remaining time is clamped to 0, so an expired deadline polls once without waiting.
        const int n = poll(&p, 1, int(std::max<qint64>(0, prazo.remainingTime())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // time is up
        char bloco[4096];
        const ssize_t k = read(fdSaida, bloco, sizeof bloco);
        if (k < 0 && errno == EINTR)
            continue;
        // Zero means every writer has closed; an error other than EINTR is handled the same way,
        // and later calls return at once.
        if (k <= 0) {
            close(fdSaida);
            fdSaida = -1;
            break;
        }
        lido.append(bloco, qsizetype(k));
    }
    // After end of output, a line request succeeds only if a newline arrived, while a read-all
    // request always succeeds.
    return ateLinha ? lido.contains('\n') : true;
}

// For example, lido "ok\nrest" gives "ok" and keeps "rest". Without a newline, the whole buffer is
// returned and dropped.
QByteArray TProcessoFilho::LerLinha(int limiteMs) {
    Ler(limiteMs, true);
    const qsizetype fim = lido.indexOf('\n');
    QByteArray linha = fim >= 0 ? lido.left(fim) : lido;
    lido.remove(0, fim >= 0 ? fim + 1 : lido.size());
    return linha;
}

QByteArray TProcessoFilho::LerTudo(int limiteMs) {
    Ler(limiteMs, false);
    return std::exchange(lido, QByteArray());
}

// With esperar false, WNOHANG makes waitpid return 0 while the child runs, and r != pid leaves the
// state unchanged. codigo holds the signal number when the child was killed, else the exit status;
// a SIGKILL gives porSinal true and codigo 9.
void TProcessoFilho::Recolher(bool esperar) {
    if (pid <= 0 || terminou)
        return;
    int estado = 0;
    pid_t r;
    do
        r = waitpid(pid, &estado, esperar ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid)
        return;
    terminou = true;
    porSinal = WIFSIGNALED(estado);
    codigo = porSinal ? WTERMSIG(estado) : WEXITSTATUS(estado);
}

bool TProcessoFilho::Rodando() {
    Recolher(false);
    return pid > 0 && !terminou;
}

// Polls Rodando every 5 ms and returns false as soon as the deadline passes with the child still
// alive.
bool TProcessoFilho::EsperarTerminar(int limiteMs) {
    QDeadlineTimer prazo(limiteMs);
    while (Rodando()) {
        if (prazo.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return terminou;
}

// Works only in terminal mode, where fdSaida is the master, so the bytes arrive as the child's
// terminal input. A partial write counts as failure.
bool TProcessoFilho::EscreverTerminal(const QByteArray& texto) {
    return sessaoPropria && fdSaida >= 0 &&
           write(fdSaida, texto.constData(), size_t(texto.size())) == texto.size();
}

// Calling Rodando first reaps a child that has finished, so no signal is sent to a reaped pid.
void TProcessoFilho::Terminar() {
    if (Rodando())
        kill(pid, SIGTERM);
}

void TProcessoFilho::Matar() {
    if (Rodando())
        kill(pid, SIGKILL);
}

// One deadline covers both reading and waiting: LerTudo spends part of it and EsperarTerminar gets
// what remains. A child that outlives it is killed with SIGKILL, reaped for up to 5 s, and -1 is
// returned, as it is for a start failure or a death by signal.
int TProcessoFilho::Executar(const QString& programa, const QStringList& argumentos, QByteArray* saida,
                             int limiteMs) {
    TProcessoFilho p;
    if (!p.Iniciar(programa, argumentos, QProcessEnvironment::systemEnvironment(), TErroPadrao::junto))
        return -1;
    QDeadlineTimer prazo(limiteMs);
    const QByteArray tudo = p.LerTudo(limiteMs);
    if (saida)
        *saida = tudo;
    if (!p.EsperarTerminar(int(std::max<qint64>(0, prazo.remainingTime())))) {
        p.Matar();
        p.EsperarTerminar(5000);
        return -1;
    }
    return p.SaidaNormal() ? p.Codigo() : -1;
}
