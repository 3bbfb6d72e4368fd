/*
 * Holds the ready version and the download percent in file-scope variables behind one mutex. Each
 * accessor locks it for a single read or write, so a reader gets a whole copy of the pair and
 * never one half-written.
 */
#include "TObjTemAtualizacao.h"

#include <mutex>

namespace {

std::mutex cscAtualizacao;
std::optional<TObjTemAtualizacao::TPronta> pronta;
// -1 until a download reports progress, matching "none runs".
int progresso = -1;

} // namespace

std::optional<TObjTemAtualizacao::TPronta> TObjTemAtualizacao::Pronta() {
    std::lock_guard trava(cscAtualizacao);
    return pronta;
}

void TObjTemAtualizacao::DefinirPronta(int codigo, bool obrigatoria) {
    std::lock_guard trava(cscAtualizacao);
    pronta = TPronta{codigo, obrigatoria};
}

void TObjTemAtualizacao::Limpar() {
    std::lock_guard trava(cscAtualizacao);
    pronta.reset();
}

int TObjTemAtualizacao::Progresso() {
    std::lock_guard trava(cscAtualizacao);
    return progresso;
}

void TObjTemAtualizacao::DefinirProgresso(int p) {
    std::lock_guard trava(cscAtualizacao);
    progresso = p;
}
