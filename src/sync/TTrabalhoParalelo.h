#pragma once

// One task at a time on a thread of its own, started at the first task and ended with the object.
// The thread keeps its own connections to the service (those of TCurl are per thread), so a task
// that repeats a request reuses them. The owner hands over a task, does its own work, then waits:
//
//   TTrabalhoParalelo trabalho;
//   trabalho.Entregar([&] { envio->Enviar(); });   // at most one in hand
//   ...                                            // the owner's work meanwhile
//   if (std::exception_ptr falha = trabalho.Aguardar()) ...
//
// Everything the task touched is the owner's again once Aguardar returns.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class TTrabalhoParalelo {
public:
    TTrabalhoParalelo() = default;
    // Waits for the task in hand, then ends the thread.
    ~TTrabalhoParalelo();
    TTrabalhoParalelo(const TTrabalhoParalelo&) = delete;
    TTrabalhoParalelo& operator=(const TTrabalhoParalelo&) = delete;

    // Starts the task on the thread; a task still in hand is waited for first (its result dropped).
    void Entregar(std::function<void()> tarefa);
    // Waits for the task in hand and returns what it raised (empty: it went well, or there was none).
    std::exception_ptr Aguardar();

private:
    void Rodar();

    std::mutex trava;
    std::condition_variable mudou;
    std::function<void()> tarefa; // guarded by trava
    bool emMaos = false;          // a task handed over and not yet finished; guarded by trava
    bool encerrar = false;        // guarded by trava
    std::exception_ptr falha;     // guarded by trava
    std::thread thread;
};
