#include "ExcecoesSinc.h"

#include "TRequisicaoRest.h"

bool TFalhaSinc::Contada(const std::exception& e) {
    return dynamic_cast<const EFalhaTransitoria*>(&e) == nullptr;
}

void TFalhaSinc::ExecutarPut(const QString& recurso, TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPUT).SetResource(recurso);
    Executar(rest, gerenciadorBD);
}

void TFalhaSinc::Executar(TRequisicaoRest& rest, TBDConexao& gerenciadorBD) {
    try {
        rest.VerificarErro(rest.ExecutarRequisicao(true), gerenciadorBD, true);
    } catch (const ERESTException& e) {
        // A status of 500 or more is an answer; without any status the service was not reached.
        if (rest.Response().StatusCode() == 0)
            throw EFalhaTransitoria(e.Message());
        throw;
    }
}
