#pragma once

// Sends the song changes asked for on line, from a thread of its own with its own connection,
// while it lives (one in the program, beside the activity recorder). Without one, a change waits
// for the next synchronization's batch. At the end a request in flight is aborted: its flag stays
// and the batch sends it later.
//
//   TEnvioTrocaMusica envioTroca;   // in main, for the whole run (tests: for one test)

#include <atomic>
#include <memory>

#include <QThreadPool>

class TEnvioTrocaMusica {
public:
    TEnvioTrocaMusica();
    ~TEnvioTrocaMusica();
    TEnvioTrocaMusica(const TEnvioTrocaMusica&) = delete;
    TEnvioTrocaMusica& operator=(const TEnvioTrocaMusica&) = delete;

    // Hands a request to the thread; false when no sender lives (the batch will send it).
    static bool Enviar(int codigoMusica, int codigoColetanea);
    // Waits until every request handed over has ended; false when the time ran out.
    bool AguardarEnvios(int msLimite);

private:
    QThreadPool pool;
    std::shared_ptr<std::atomic<bool>> encerrando = std::make_shared<std::atomic<bool>>(false);
};
