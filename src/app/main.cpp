#include "TGlobais.h"
#include "TInicializacao.h"
#include "TRelatorioFalha.h"

int main(int argc, char** argv) {
    // The process-wide objects exist before the start-up sequence and are released after it,
    // in reverse order.
    TGlobais globais;
    TRelatorioFalha::Instalar();
    return TInicializacao::Executar(argc, argv);
}
