#pragma once

#include <QString>

// Restarts the program: a new copy is started (it waits for this one's single-instance lock)
// and this one is asked to quit through its event loop.
class TObjRestart {
public:
    // The argument that makes the new copy wait for the old one instead of giving up at once.

    static void ReiniciarAplicacao();
    // The same with another program (tests); false when it could not be started, and then the
    // application is left running.
    static bool ReiniciarAplicacao(const QString& programa);
};
