#include "TGanchosPrograma.h"
#include "TGlobais.h"
#include "TInicializacao.h"
#include "TRelatorioFalha.h"

int main(int argc, char** argv) {
    // The process-wide objects exist before the start-up sequence and are released after it,
    // in reverse order.
    TGlobais globais;
    TRelatorioFalha::Instalar();
    // Every hook of the program, for the whole run: the activity recorder and the song-change
    // sender among them (sends still under way at the end are aborted and wait for the next
    // run's batch).
    TGanchosPrograma ganchos;
    return TInicializacao::Executar(argc, argv, ganchos);
}
