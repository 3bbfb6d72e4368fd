/*
 * Runs the old-activity purge on a pool thread with its own connection. The returned count is
 * dropped, and a std::exception is logged instead of leaving run().
 */
#include "TThrdLimparAtividade.h"

#include "TBDConexao.h"
#include "TFalhaRecorrente.h"
#include "TObjAtividadeSync.h"

TThrdLimparAtividade::TThrdLimparAtividade(int codigoPlayer) : codPlayer(codigoPlayer) {
    setAutoDelete(true);
}

void TThrdLimparAtividade::run() {
    try {
        TBDConexao gerenciadorBDLimparAtiv;
        TObjAtividadeSync::LimparAtividades(codPlayer, gerenciadorBDLimparAtiv);
    } catch (const std::exception& e) {
        LogarFalhaRecorrente(e, QStringLiteral("TThrdLimparAtividade.Create"));
    }
}
