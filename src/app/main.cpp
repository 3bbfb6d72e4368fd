#include <openssl/crypto.h>

#include <QStringList>

#include "TComandoEstado.h"
#include "TExecucaoSemJanela.h"
#include "TGanchosPrograma.h"
#include "TGlobais.h"
#include "TInicializacao.h"
#include "TRelatorioFalha.h"

int main(int argc, char** argv) {
    // No clean-up of the crypto library at exit: a pooled thread that used it (the database's cipher,
    // TLS) may still be ending its thread-local state when the main thread returns, and the two would
    // free it twice. The process ends anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QStringList argumentos;
    for (int i = 0; i < argc; ++i)
        argumentos << QString::fromLocal8Bit(argv[i]);
    // The status of the player of this program folder: reads, writes nothing, never waits long.
    if (argumentos.contains(QLatin1String(TComandoEstado::constArgumento)))
        return TComandoEstado::Executar(argc, argv);

    // The process-wide objects exist before the start-up sequence and are released after it,
    // in reverse order.
    TGlobais globais;
    TRelatorioFalha::Instalar();
    // Every hook of the program, for the whole run: the activity recorder and the song-change
    // sender among them (sends still under way at the end are aborted and wait for the next
    // run's batch).
    TGanchosPrograma ganchos;
    QString motivo;
    if (TExecucaoSemJanela::Pedida(argumentos, &motivo))
        return TExecucaoSemJanela::Executar(argc, argv, ganchos, motivo);
    return TInicializacao::Executar(argc, argv, ganchos);
}
