#pragma once

// What the play tick may know of the self-update without waiting for anything: whether a version
// is unpacked, checked and ready to be switched to (and whether it is mandatory), and how far the
// installer's download has come. Written by the download worker and the synchronization thread,
// read by the main thread; every access takes one standard lock (cscAtualizacao).

#include <optional>

class TObjTemAtualizacao {
public:
    struct TPronta {
        int codigo = 0;
        bool obrigatoria = false;
    };

    // A version ready to switch to.
    static bool TemAtualizacaoMemoria() { return Pronta().has_value(); }
    static std::optional<TPronta> Pronta();
    static void DefinirPronta(int codigo, bool obrigatoria);
    static void Limpar();

    // The installer's download in percent; -1 while none runs.
    static int Progresso();
    static void DefinirProgresso(int progresso);
};
