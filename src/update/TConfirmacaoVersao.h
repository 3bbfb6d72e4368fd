#pragma once

// A new version confirms itself on this site once it has played music for a while (60 s, or
// AMBIQA_CONFIRMAR_SEGUNDOS for tests): the launcher then keeps it and stops counting its
// crashes. Fed by the play tick with whether music plays; nothing to do when the program does not
// run from a root of versions or its version is confirmed already.

#include <QString>

class TConfirmacaoVersao {
public:
    TConfirmacaoVersao();

    // msDecorridos: since the last call (a stalled tick counts for at most a couple of seconds).
    void Tick(bool tocandoMusica, qint64 msDecorridos);
    bool Concluida() const { return concluida; }

    static constexpr qint64 constSegundosPadrao = 60;

private:
    QString raiz;
    int codigo = 0;
    qint64 msNecessarios = constSegundosPadrao * 1000;
    qint64 msTocados = 0;
    bool concluida = true;
};
