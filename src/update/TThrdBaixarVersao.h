#pragma once

// The worker that makes the recorded version ready: downloads its installer when the file is not
// complete, checks it, unpacks it into the root of installed versions and marks it ready
// (TObjTemAtualizacao). One at a time: a start while one runs is ignored. Its transfer ends at the
// storage's low-speed time-out; Parar aborts it (the program's end waits for it).
//
// A package that is refused (its hash, signature, manifest or name) is remembered for the life of
// the process: it is said once in the log and not downloaded again until the service announces
// something else.

#include <QString>

class TThrdBaixarVersao {
public:
    // Starts the worker; false when one already runs.
    static bool Iniciar();
    // Asks the worker to end and waits for it.
    static void Parar();
    static bool Rodando();
    // Waits at most limiteMs for a running worker to end; true when none runs.
    static bool EsperarTerminar(int limiteMs);

    // A refusal of chave (the announced address and hash): logged once, remembered.
    static void Recusar(const QString& chave, const QString& mensagem);
    static bool Recusada(const QString& chave);
    static void EsquecerRecusas(); // tests
};
