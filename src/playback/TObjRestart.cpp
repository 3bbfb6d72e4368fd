/*
 * Restarts the program by starting a detached copy with the restart argument; only when that start
 * succeeds is it logged and the running application asked to quit, so a failed start leaves this
 * copy running.
 */
#include "TObjRestart.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>

#include "Constantes.h"
#include "TLogging.h"

void TObjRestart::ReiniciarAplicacao() {
    ReiniciarAplicacao(CaminhoExecutavel());
}

bool TObjRestart::ReiniciarAplicacao(const QString& programa) {
    if (!QProcess::startDetached(programa, {QString::fromLatin1(constArgumentoReinicio)})) {
        // Quitting without a successor would leave the site silent: keep going as we are.
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TObjRestart.ReiniciarAplicacao => Não foi possível iniciar ") +
                            programa);
        return false;
    }
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjRestart.ReiniciarAplicacao => Nova cópia iniciada"));
    // Queued, so the quit runs in the event loop after this call has returned true; with no
    // application object, nothing is asked to quit.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}
