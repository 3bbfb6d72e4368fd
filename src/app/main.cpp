#include "TEnvioTrocaMusica.h"
#include "TGanchosSuporte.h"
#include "TGlobais.h"
#include "TGravadorAtividade.h"
#include "TInicializacao.h"
#include "TRelatorioFalha.h"

int main(int argc, char** argv) {
    // The process-wide objects exist before the start-up sequence and are released after it,
    // in reverse order.
    TGlobais globais;
    TRelatorioFalha::Instalar();
    // Records and sends activities for the whole run; sends still under way at the end are
    // aborted and wait for the next run's batch.
    TGravadorAtividade gravador;
    // Song changes asked for on line; one still under way at the end waits for the next batch.
    TEnvioTrocaMusica envioTroca;
    // Support reports asked for by the service; those under way at the end are stopped first.
    TGanchosSuporte suporte;
    return TInicializacao::Executar(argc, argv);
}
