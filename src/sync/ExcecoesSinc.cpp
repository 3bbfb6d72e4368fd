/*
 * Sorts synchronization failures into three classes (cfPropria, cfParar, cfSeguir), by exception
 * type or by HTTP status, and performs PUT requests on a given resource. A PUT can run at once, or
 * be split into a send and a later check. Both status functions share one list of statuses that
 * say nothing about the entry itself.
 */
#include "ExcecoesSinc.h"

#include "BDExcecoes.h"
#include "TObjSincronizacaoExecBase.h"
#include "TRequisicaoRest.h"
#include "TSincronizacaoNegocio.h"
#include "TToken.h"

namespace {
class TEnvioPut : public TEnvioExecutado {
public:
    // The request is prepared here, while the cancel test comes from the preparing thread through
    // PrepararPut and is applied only when sending.
    TEnvioPut(const QString& recurso, std::function<bool()> cancelar) : cancelamento(std::move(cancelar)) {
        rest.PrepararRequisicao(TTipoRequisicao::rmPUT).SetResource(recurso);
    }
    void Enviar() override {
        // The thread that hands the request over is the one whose end cancels it.
        if (cancelamento)
            rest.DefinirCancelamento(cancelamento);
        rest.ExecutarRequisicao(true);
    }
    // The check is kept apart from Enviar, so the caller decides when the result is verified with
    // its database connection.
    void Concluir(TBDConexao& gerenciadorBD) override {
        rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    }

private:
    std::function<bool()> cancelamento;
    TRequisicaoRest rest;
};

// Statuses that say nothing about the entry: authentication, a proxy, time, too many requests.
bool StatusDoCaminho(long status) {
    // Example: 302, 401, 429 and 503 all count here; 400 and 404 do not.
    return status == 401 || status == 403 || status == 407 || status == 408 || status == 429 ||
           status >= 500 || (status >= 300 && status < 400);
}
} // namespace

TClasseFalha TFalhaSinc::ClassificarStatusArquivo(long status) {
    // Example: 404 gives cfPropria; 503, or 0 with no response, gives cfParar; 400 or 200 gives
    // cfSeguir.
    if (status == 404 || status == 410)
        return TClasseFalha::cfPropria;
    if (StatusDoCaminho(status) || status <= 0)
        return TClasseFalha::cfParar;
    return TClasseFalha::cfSeguir;
}

TClasseFalha TFalhaSinc::ClassificarStatusServico(int status) {
    if (StatusDoCaminho(status) || status <= 0)
        return TClasseFalha::cfParar;
    // Unlike the file case, any other 4xx here, e.g. 404 or 422, counts as the entry's own
    // failure.
    if (status >= 400)
        return TClasseFalha::cfPropria; // the service refuses this entry
    return TClasseFalha::cfSeguir;
}

TClasseFalha TFalhaSinc::Classificar(const std::exception& e) {
    if (dynamic_cast<const EDownloadException*>(&e) || dynamic_cast<const ENomeArquivoRecusado*>(&e))
        return TClasseFalha::cfPropria;
    // Checked before the general list below, so an exception that carries a status is judged by
    // that status.
    if (const auto* s = dynamic_cast<const ERESTStatus*>(&e))
        return ClassificarStatusServico(s->Status());
    if (dynamic_cast<const EFalhaTransitoria*>(&e) || dynamic_cast<const ERESTException*>(&e) ||
        dynamic_cast<const ELoginException*>(&e) || dynamic_cast<const EDatabaseError*>(&e) ||
        dynamic_cast<const EBDError*>(&e) || dynamic_cast<const EOSError*>(&e) ||
        dynamic_cast<const ESincronizacaoInterrompida*>(&e) || dynamic_cast<const std::bad_alloc*>(&e))
        return TClasseFalha::cfParar;
    // Any exception type not listed above, e.g. a plain std::runtime_error, gives cfSeguir.
    return TClasseFalha::cfSeguir;
}

void TFalhaSinc::ExecutarPut(const QString& recurso, TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPUT).SetResource(recurso);
    // Unlike PrepararPut, this sends at once and sets no cancel test.
    rest.VerificarErro(rest.ExecutarRequisicao(true), gerenciadorBD, true);
}

std::unique_ptr<TEnvioExecutado> TFalhaSinc::PrepararPut(const QString& recurso) {
    return std::make_unique<TEnvioPut>(recurso, TCancelamentoRest::Atual());
}
