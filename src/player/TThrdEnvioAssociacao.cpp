/*
 * Runs RegistrarAutoVinculo on this thread with its own connection and publishes a TResultado
 * under the lock when run ends. The destructor asks for interruption, which the cancellation
 * object turns into an aborted request, then waits.
 */
#include "TThrdEnvioAssociacao.h"

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjPlayerColetaneas.h"
#include "TRequisicaoRest.h"

TThrdEnvioAssociacao::~TThrdEnvioAssociacao() {
    requestInterruption();
    wait();
}

TThrdEnvioAssociacao::TResultado TThrdEnvioAssociacao::Resultado() const {
    std::lock_guard l(trava);
    return resultado;
}

void TThrdEnvioAssociacao::run() {
    TCancelamentoRest cancelamento([this] { return isInterruptionRequested(); });
    TResultado r;
    try {
        TBDConexao gerenciadorBD;
        r.enviado = TObjPlayerColetaneas().RegistrarAutoVinculo(gerenciadorBD);
        if (!r.enviado)
            r.erro = QStringLiteral("o serviço não aceitou as associações");
    } catch (const std::exception& e) {
        // A failure raised after interruption was asked counts as a cancel, so erro stays empty.
        r.cancelado = isInterruptionRequested();
        if (!r.cancelado)
            r.erro = MensagemExcecao(e);
        oLog->GravarLog(e, QStringLiteral("TThrdEnvioAssociacao.Execute => associações não enviadas"));
    }
    std::lock_guard l(trava);
    resultado = r;
}
