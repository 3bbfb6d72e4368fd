#pragma once

// The player's associations sent up (RegistrarAutoVinculo) on a thread of its own, with its own
// connection, so that the window that asked keeps answering while the service takes its time. The
// request is bounded by the REST time-outs and aborted at once when the thread is asked to end
// (requestInterruption, also by the destructor, which waits).
//
//   auto envio = std::make_unique<TThrdEnvioAssociacao>();
//   connect(envio.get(), &QThread::finished, janela, [&] { auto r = envio->Resultado(); ... });
//   envio->start();

#include <mutex>

#include <QString>
#include <QThread>

class TThrdEnvioAssociacao : public QThread {
public:
    struct TResultado {
        bool enviado = false;   // the service accepted them, and they are recorded as agreed
        bool cancelado = false; // asked to end before the answer came
        QString erro;           // why it was not sent (empty when sent or cancelled)
    };

    explicit TThrdEnvioAssociacao(QObject* parent = nullptr) : QThread(parent) {}
    ~TThrdEnvioAssociacao() override;

    // Once finished.
    TResultado Resultado() const;

protected:
    void run() override;

private:
    mutable std::mutex trava; // the result crosses from this thread to the one that reads it
    TResultado resultado;
};
