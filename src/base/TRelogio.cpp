/*
 * Provides a process-wide clock that follows the system, stands still at a set instant, or runs on
 * from a set instant by keeping an offset. Its state lives in two atomics, so any thread may read
 * it.
 */
#include "TRelogio.h"

#include <atomic>

namespace {
enum Modo : int { mdSistema, mdParado, mdCorrendo };
std::atomic<int> modo{mdSistema};
std::atomic<qint64> valorMs{0}; // fixed instant, or offset from the system clock
} // namespace

qint64 TRelogio::AgoraMs() {
    switch (modo.load(std::memory_order_acquire)) {
    case mdParado:
        return valorMs.load(std::memory_order_acquire);
    case mdCorrendo:
        // Example: DefinirCorrendo one hour ahead stores 3,600,000, and every later read adds that
        // to the system time.
        return QDateTime::currentMSecsSinceEpoch() + valorMs.load(std::memory_order_acquire);
    default:
        return QDateTime::currentMSecsSinceEpoch();
    }
}

QDateTime TRelogio::Agora() {
    if (modo.load(std::memory_order_acquire) == mdSistema)
        return QDateTime::currentDateTime();
    return QDateTime::fromMSecsSinceEpoch(AgoraMs());
}

void TRelogio::Definir(const QDateTime& instante) {
    // The value is stored before the mode, so a reader that sees the new mode also sees its value.
    valorMs.store(instante.toMSecsSinceEpoch(), std::memory_order_release);
    modo.store(mdParado, std::memory_order_release);
}

void TRelogio::DefinirCorrendo(const QDateTime& instante) {
    valorMs.store(instante.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch(),
                  std::memory_order_release);
    modo.store(mdCorrendo, std::memory_order_release);
}

void TRelogio::Avancar(qint64 ms) {
    if (modo.load(std::memory_order_acquire) == mdSistema) {
        DefinirCorrendo(QDateTime::currentDateTime().addMSecs(ms));
        return;
    }
    // Shifts the fixed instant or the offset alike; when the clock follows the system, it instead
    // starts running ms ahead of now.
    valorMs.fetch_add(ms, std::memory_order_acq_rel);
}

void TRelogio::Liberar() {
    modo.store(mdSistema, std::memory_order_release);
    valorMs.store(0, std::memory_order_release);
}
