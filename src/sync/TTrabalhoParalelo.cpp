/*
 * Runs handed-over tasks one at a time on a worker thread that Entregar starts at the first task;
 * the task, the busy flag and the caught exception pass between owner and worker under trava, each
 * change signalled on mudou. The thread is told to end only once no task is in hand.
 */
#include "TTrabalhoParalelo.h"

#include "Excecoes.h"

TTrabalhoParalelo::~TTrabalhoParalelo() {
    // No task was ever handed over, so no thread exists to stop.
    if (!thread.joinable())
        return;
    {
        std::unique_lock<std::mutex> t(trava);
        mudou.wait(t, [this] { return !emMaos; });
        encerrar = true;
    }
    mudou.notify_all();
    thread.join();
}

void TTrabalhoParalelo::Entregar(std::function<void()> nova) {
    Aguardar();
    {
        std::lock_guard<std::mutex> t(trava);
        tarefa = std::move(nova);
        falha = nullptr;
        emMaos = true;
    }
    if (!thread.joinable())
        thread = std::thread([this] { Rodar(); });
    mudou.notify_all();
}

std::exception_ptr TTrabalhoParalelo::Aguardar() {
    std::unique_lock<std::mutex> t(trava);
    mudou.wait(t, [this] { return !emMaos; });
    std::exception_ptr r = falha;
    falha = nullptr;
    return r;
}

void TTrabalhoParalelo::Rodar() {
    std::unique_lock<std::mutex> t(trava);
    for (;;) {
        mudou.wait(t, [this] { return encerrar || (emMaos && tarefa); });
        if (encerrar)
            return;
        std::function<void()> agora = std::move(tarefa);
        tarefa = nullptr;
        // Unlocked while the task runs, so the owner can wait on mudou meanwhile.
        t.unlock();
        std::exception_ptr erro;
        try {
            agora();
        } catch (const std::exception&) {
            erro = std::current_exception();
        } catch (...) {
            erro =
                std::make_exception_ptr(Exception(QStringLiteral("falha desconhecida numa tarefa paralela")));
        }
        agora = nullptr; // what the task captured goes before the owner takes over again
        t.lock();
        falha = erro;
        emMaos = false;
        mudou.notify_all();
    }
}
