#pragma once

#include <atomic>
#include <memory>

#include <QRunnable>

// Sends one recorded activity from a thread of the recorder's pool, on a connection of its own,
// and frees itself when done. Nothing escapes run(): failures are logged.
class TThrdAtividade : public QRunnable {
public:
    // encerrando: set when the program ends; a request in flight is then aborted.
    TThrdAtividade(int codigoPlayer, int codigoAtividade,
                   std::shared_ptr<const std::atomic<bool>> encerrando);
    void run() override;

private:
    int codPlayer;
    int codAtividade;
    std::shared_ptr<const std::atomic<bool>> bEncerrando;
};
