/*
 * Runs song-change requests on a single-thread pool owned by the live sender object, reached from
 * anywhere through the static Enviar. The constructor publishes its pool and its shutdown flag
 * into file-scope pointers under one mutex, and Enviar reads them under the same mutex to queue a
 * task that holds a shared copy of the flag. The destructor unpublishes itself, sets the flag,
 * drops queued tasks and waits for the running one, so no task outlives the pool it ran on.
 */
#include "TEnvioTrocaMusica.h"

#include <mutex>

#include <QRunnable>

#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjTrocarMusica.h"
#include "TRequisicaoRest.h"

namespace {
// The standard library's lock: ThreadSanitizer follows it.
std::mutex mtxEnvio;
// Null while no sender is published, and Enviar then returns false.
QThreadPool* poolAtual = nullptr;
// Shared with every queued task, so a task can still read the flag after the sender that set it is
// gone.
std::shared_ptr<std::atomic<bool>> encerrandoAtual;

// One request on the sender's thread; nothing escapes run().
class TThrdTrocarMusica : public QRunnable {
public:
    TThrdTrocarMusica(int musica, int coletanea, std::shared_ptr<const std::atomic<bool>> fim)
        : codigoMusica(musica), codigoColetanea(coletanea), encerrando(std::move(fim)) {
        setAutoDelete(true);
    }
    void run() override {
        try {
            if (*encerrando)
                return; // the flag stays: the next batch sends it
            // Copied into the lambda so the cancellation check keeps the flag alive for as long as
            // the lambda itself lives.
            const auto fim = encerrando;
            TCancelamentoRest cancelamento([fim] { return fim->load(); });
            // A connection of the task's own, opened on the pool thread; the caller's connection
            // is never touched here.
            TBDConexao gerenciadorBDTroca;
            TObjTrocarMusica::RegistrarTroca(codigoMusica, codigoColetanea, gerenciadorBDTroca);
        } catch (const std::exception& e) {
            // Failures are only logged with the pair. RegistrarTroca clears the flag after the
            // send, so a send that raised leaves the flag for the batch.
            oLog->GravarLog(e, QStringLiteral("TThrdTrocarMusica.Execute => %1 => %2")
                                   .arg(codigoMusica)
                                   .arg(codigoColetanea));
        }
    }

private:
    int codigoMusica, codigoColetanea;
    std::shared_ptr<const std::atomic<bool>> encerrando;
};
} // namespace

TEnvioTrocaMusica::TEnvioTrocaMusica() {
    // One at a time, in the order asked: two changes of the same track never race.
    pool.setMaxThreadCount(1);
    std::lock_guard<std::mutex> trava(mtxEnvio);
    poolAtual = &pool;
    encerrandoAtual = encerrando;
}

TEnvioTrocaMusica::~TEnvioTrocaMusica() {
    {
        std::lock_guard<std::mutex> trava(mtxEnvio);
        // A later sender may have replaced the published one, since the constructor overwrites
        // unconditionally; only the one still published clears the pointers.
        if (poolAtual == &pool) {
            poolAtual = nullptr;
            encerrandoAtual.reset();
        }
    }
    *encerrando = true;
    // clear removes tasks not yet started, so waitForDone then waits only for the one inside
    // run().
    pool.clear();
    pool.waitForDone();
}

bool TEnvioTrocaMusica::Enviar(int codigoMusica, int codigoColetanea) {
    std::lock_guard<std::mutex> trava(mtxEnvio);
    if (!poolAtual || *encerrandoAtual)
        return false;
    // autoDelete lets the pool delete the task after run(), so the raw new is owned from here on.
    poolAtual->start(new TThrdTrocarMusica(codigoMusica, codigoColetanea, encerrandoAtual));
    return true;
}

bool TEnvioTrocaMusica::AguardarEnvios(int msLimite) {
    // Waits on this instance's pool, whether or not it is still the published one.
    return pool.waitForDone(msLimite);
}
