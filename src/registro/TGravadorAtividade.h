#pragma once

// Records and sends activities while it lives: it installs itself as the recorder behind
// TObjAtividadeExec::Registrar and restores the previous one when destroyed.
//
//   TGravadorAtividade gravador;   // in main, for the whole run (tests: for one test)
//   TObjAtividadeExec::Registrar(player, TTipoAtividade::taMusicaTocada, c, m, a, bd, true);
//
// Recording writes the row on the caller's connection and never asks the service (see the
// numbering in TObjAtividade.h), so the play tick never waits on the network. When the session is
// on line the activity is then sent: from the recorder's threads (execThread true) or on the
// caller's thread (false). Nothing ever raises to the caller: a failure is logged (a lasting one
// once a minute) and the caller goes on. Off line, activities wait for the next batch.

#include <atomic>
#include <memory>

#include <QThreadPool>

#include "TObjAtividadeExec.h"

class TGravadorAtividade {
public:
    TGravadorAtividade();
    // Aborts the sends in flight (they wait for the next batch) and waits for the threads.
    ~TGravadorAtividade();
    TGravadorAtividade(const TGravadorAtividade&) = delete;
    TGravadorAtividade& operator=(const TGravadorAtividade&) = delete;

    // Waits until every send handed to the threads has ended; false when the time ran out.
    bool AguardarEnvios(int msLimite);

    static constexpr int constMaximoThreads = 2;

private:
    struct TEstado {
        QThreadPool pool;
        std::shared_ptr<std::atomic<bool>> encerrando = std::make_shared<std::atomic<bool>>(false);
    };
    static void Gravar(TEstado& estado, const TPedidoAtividade& pedido, TBDConexao& gerenciadorBD);

    std::shared_ptr<TEstado> estado;
    TObjAtividadeExec::TGravador anterior;
};
