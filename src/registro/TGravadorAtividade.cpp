#include "TGravadorAtividade.h"

#include "TFalhaRecorrente.h"
#include "TLogging.h"
#include "TObjAtividade.h"
#include "TObjAtividadeSync.h"
#include "TObjSessao.h"
#include "TThrdAtividade.h"

TGravadorAtividade::TGravadorAtividade() : estado(std::make_shared<TEstado>()) {
    estado->pool.setMaxThreadCount(constMaximoThreads);
    // The recorder holds the state, not this object: a call already under way when this object
    // goes away still finds it.
    anterior = TObjAtividadeExec::DefinirGravador(
        [e = estado](const TPedidoAtividade& pedido, TBDConexao& gerenciadorBD) {
            Gravar(*e, pedido, gerenciadorBD);
        });
}

TGravadorAtividade::~TGravadorAtividade() {
    TObjAtividadeExec::DefinirGravador(std::move(anterior));
    *estado->encerrando = true;
    estado->pool.waitForDone();
}

bool TGravadorAtividade::AguardarEnvios(int msLimite) {
    return estado->pool.waitForDone(msLimite);
}

void TGravadorAtividade::Gravar(TEstado& estado, const TPedidoAtividade& pedido, TBDConexao& gerenciadorBD) {
    // An activity belongs to a player: without one (a session that lost it, a close before any
    // login) there is nothing to record it under, and its row would break the player's key.
    if (pedido.codPlayer <= 0)
        return;
    try {
        TObjAtividade atividade(pedido.codPlayer, pedido.tipo, pedido.codigos);
        const int codAtividade = atividade.RegistrarBD(gerenciadorBD);
        if (codAtividade == 0) {
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TObjAtividadeExec.Registrar => codAtividade <= 0"));
            return;
        }
        const auto sessao = objSessaoCompartilhada();
        if (!sessao || !sessao->SessaoOnline())
            return;
        if (pedido.execThread) {
            if (!*estado.encerrando)
                estado.pool.start(new TThrdAtividade(pedido.codPlayer, codAtividade, estado.encerrando));
        } else
            TObjAtividadeSync::EnviarAtividade(pedido.codPlayer, codAtividade, gerenciadorBD);
    } catch (const std::exception& e) {
        LogarFalhaRecorrente(e, QStringLiteral("TObjAtividadeExec.Registrar"));
    }
}
