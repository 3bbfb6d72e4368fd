#pragma once

#include <functional>
#include <memory>

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a service stop, Ctrl+C, a logout or a shutdown) end the program
// the way the tray menu's "Sair" does. The handler only writes the signal's number to a pipe;
// the main thread reads it and calls `encerrar` there. A second signal within constMsMesmoPedido
// of the first is the same request (a terminal's Ctrl+C reaches the player and the script that
// started it, which may pass it on); one that comes later, while that close is still under way,
// ends the process at once (exit code 128 + the signal), whatever the main thread is doing. One
// instance at a time; the previous handlers come back when it goes away.
class TSinaisEncerramento : public QObject {
    Q_OBJECT
public:
    explicit TSinaisEncerramento(std::function<void(int sinal)> encerrar, QObject* parent = nullptr);
    ~TSinaisEncerramento() override;
    TSinaisEncerramento(const TSinaisEncerramento&) = delete;
    TSinaisEncerramento& operator=(const TSinaisEncerramento&) = delete;

    bool Instalado() const { return instalado; }
    static constexpr long long constMsMesmoPedido = 2000;
    static const char* NomeSinal(int sinal);

private:
    void LerPipe();

    std::function<void(int)> encerrar;
    std::unique_ptr<QSocketNotifier> notificador;
    bool instalado = false;
};
