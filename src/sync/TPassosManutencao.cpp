/*
 * Installs maintenance steps into the synchronization run while this object lives, and restores
 * the previous steps on destruction. The steps that are not set here keep the values that were
 * installed before. Activity clean-up runs on a one-thread pool, so at most one runs at a time.
 */
#include "TPassosManutencao.h"

#include "TObjLimpeza.h"
#include "TObjSincronizaArq.h"
#include "TThrdLimparAtividade.h"

TPassosManutencao::TPassosManutencao() : pool(std::make_shared<QThreadPool>()) {
    pool->setMaxThreadCount(1);
    // Swapping in an empty set returns the current steps. These are kept for restoring and used as
    // the base for the new set.
    TSincronizacaoNegocio::TPassosExternos passos = TSincronizacaoNegocio::DefinirPassosExternos({});
    anteriores = passos;
    passos.sincronizarArquivosMusicas = [](TBDConexao& bd) { TObjSincronizaArqMusicas().Sincronizar(bd); };
    passos.sincronizarArquivosSpots = [](TBDConexao& bd) { TObjSincronizaArqSpots().Sincronizar(bd); };
    passos.executarLimpeza = [](TBDConexao&) { TObjLimpeza::ExecutarLimpeza(); };
    // The pool is reached only while this object lives (the step is uninstalled first).
    std::weak_ptr<QThreadPool> fraco = pool;
    passos.limparAtividades = [fraco](int codigoPlayer) {
        if (const auto p = fraco.lock())
            p->start(new TThrdLimparAtividade(codigoPlayer));
    };
    TSincronizacaoNegocio::DefinirPassosExternos(std::move(passos));
}

TPassosManutencao::~TPassosManutencao() {
    // The previous steps are restored before waiting, so no new clean-up can be started during the
    // wait.
    TSincronizacaoNegocio::DefinirPassosExternos(std::move(anteriores));
    pool->waitForDone();
}

bool TPassosManutencao::AguardarLimpezas(int msLimite) {
    return pool->waitForDone(msLimite);
}
