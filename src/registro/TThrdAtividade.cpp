/*
 * Sends one activity on a pool thread. It returns at once if shutdown is flagged; otherwise it
 * opens its own connection and sends with a cancellation tied to the flag. Exceptions are logged.
 */
#include "TThrdAtividade.h"

#include "TBDConexao.h"
#include "TFalhaRecorrente.h"
#include "TObjAtividadeSync.h"
#include "TRequisicaoRest.h"

TThrdAtividade::TThrdAtividade(int codigoPlayer, int codigoAtividade,
                               std::shared_ptr<const std::atomic<bool>> encerrando)
    : codPlayer(codigoPlayer), codAtividade(codigoAtividade), bEncerrando(std::move(encerrando)) {
    setAutoDelete(true);
}

void TThrdAtividade::run() {
    try {
        if (*bEncerrando)
            return; // the activity waits for the next batch
        // The lambda holds its own copy of the shared flag for as long as the cancellation lives.
        const auto encerrando = bEncerrando;
        TCancelamentoRest cancelamento([encerrando] { return encerrando->load(); });
        TBDConexao gerenciadorBDAtiv;
        TObjAtividadeSync::EnviarAtividade(codPlayer, codAtividade, gerenciadorBDAtiv);
    } catch (const std::exception& e) {
        LogarFalhaRecorrente(e, QStringLiteral("TThrdAtividade.Create"));
    }
}
