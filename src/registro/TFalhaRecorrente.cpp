/*
 * Rate-limits failure logs with one timer and one omitted count per origem, kept until
 * ReiniciarFalhasRecorrentes.
 */
#include "TFalhaRecorrente.h"

#include <mutex>

#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>

#include "TLogging.h"

namespace {
struct TEstado {
    QElapsedTimer desdeLog;
    int omitidas = 0;
};
std::mutex mtx;
QHash<QString, TEstado> estados;
constexpr qint64 constMsEntreLogs = 60000;
} // namespace

void LogarFalhaRecorrente(const std::exception& e, const QString& origem) {
    int omitidas = 0;
    {
        QMutexLocker trava(&mtx);
        TEstado& estado = estados[origem];
        // Example: logged at 0 s, ten more within the minute only counted, the next one at 61 s
        // logged with "mais 10".
        if (estado.desdeLog.isValid() && estado.desdeLog.elapsed() < constMsEntreLogs) {
            ++estado.omitidas;
            return;
        }
        omitidas = std::exchange(estado.omitidas, 0);
        estado.desdeLog.start();
    }
    // Written outside the lock, so a slow log does not hold up other reporters.
    oLog->GravarLog(
        e, omitidas == 0 ? origem
                         : origem + QStringLiteral(" (mais %1 ocorrências no último minuto)").arg(omitidas));
}

void ReiniciarFalhasRecorrentes() {
    QMutexLocker trava(&mtx);
    estados.clear();
}
