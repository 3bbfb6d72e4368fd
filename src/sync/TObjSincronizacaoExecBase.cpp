/*
 * Gives the default split of an entry's report. The report object's Enviar does nothing, so no
 * request travels on the other thread. All of InformarExecutado runs in Concluir, on the queue's
 * thread.
 */
#include "TObjSincronizacaoExecBase.h"

namespace {

class TEnvioNoConcluir : public TEnvioExecutado {
public:
    TEnvioNoConcluir(TObjSincronizacaoExecBase& e, int codigo) : exec(e), codigoSincronizacao(codigo) {}
    void Enviar() override {}
    void Concluir(TBDConexao& gerenciadorBD) override {
        // The object keeps a reference to its exec, so the exec must outlive it.
        exec.InformarExecutado(codigoSincronizacao, gerenciadorBD);
    }

private:
    TObjSincronizacaoExecBase& exec;
    int codigoSincronizacao;
};

} // namespace

std::unique_ptr<TEnvioExecutado>
TObjSincronizacaoExecBase::PrepararInformarExecutado(int codigoSincronizacao) {
    return std::make_unique<TEnvioNoConcluir>(*this, codigoSincronizacao);
}
