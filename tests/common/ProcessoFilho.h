#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program the test starts and ends itself: posix_spawn, a pipe for its standard output (and
// its standard error too when asked; otherwise that goes to ours). QProcess in this Qt starts children with
// vfork semantics, and the child's calls, made on the parent's memory, corrupt ThreadSanitizer's state for
// the rest of the test process (false races); posix_spawn's child makes none. Every wait is bounded.
class TProcessoFilho {
public:
    TProcessoFilho() = default;
    ~TProcessoFilho(); // a child still running is killed and reaped
    TProcessoFilho(const TProcessoFilho&) = delete;
    TProcessoFilho& operator=(const TProcessoFilho&) = delete;

    // The child's standard error: on ours, or in the pipe; or the child's whole standard input and
    // output are a new pseudo-terminal, whose session it leads (as a command typed at a terminal:
    // EscreverTerminal types, Ctrl+C included).
    enum class TErroPadrao { nosso, junto, terminal };

    // False (with Erro()) when the program cannot be started.
    bool Iniciar(const QString& programa, const QStringList& argumentos,
                 const QProcessEnvironment& ambiente = QProcessEnvironment::systemEnvironment(),
                 TErroPadrao erroPadrao = TErroPadrao::nosso);
    // One line of standard output (without the line break), waiting at most limiteMs; what came
    // so far when the line did not end in time or the output closed.
    QByteArray LerLinha(int limiteMs);
    // Standard output until it closes (the program ended or closed it), at most limiteMs.
    QByteArray LerTudo(int limiteMs);
    bool Rodando();
    // True once the program has ended (within limiteMs).
    bool EsperarTerminar(int limiteMs);
    // Typed at the child's terminal (TErroPadrao::terminal); false when it could not be written.
    bool EscreverTerminal(const QByteArray& texto);
    void Terminar(); // SIGTERM
    void Matar();    // SIGKILL
    bool SaidaNormal() const { return terminou && !porSinal; }
    int Codigo() const { return codigo; } // exit code, or the signal's number
    pid_t Pid() const { return pid; }
    QString Erro() const { return erro; }

    // Starts, waits for the end and returns the exit code (-1 when it did not end normally
    // within limiteMs); standard output, and standard error with it, in saida.
    static int Executar(const QString& programa, const QStringList& argumentos, QByteArray* saida,
                        int limiteMs);

private:
    bool Ler(int limiteMs, bool ateLinha);
    void Recolher(bool esperar);

    pid_t pid = -1;
    int fdSaida = -1;
    bool sessaoPropria = false; // a session (and process group) of its own: ended as a whole
    bool terminou = false, porSinal = false;
    int codigo = -1;
    QByteArray lido;
    QString erro;
};
