#pragma once

#include <QStringList>

class QApplication;

// The program's start-up sequence, from the single-instance check to the message loop.
class TInicializacao {
public:
    static constexpr const char* constArgumentoDebug = "/sonda718";
    static constexpr int constEsperaReinicioMs = 10000;
    static constexpr int constFrequenciaAudio = 44100;
    static constexpr int constBytesVerificarFormato = 1048576;

    // Runs steps 1 to 13 and returns the process's exit code.
    static int Executar(int argc, char** argv);
    static bool DebugNosArgumentos(const QStringList& argumentos);
    // The visual style "QBPlayer2" (a style sheet of the program's resources).
    static bool AplicarEstilo(QApplication& app);
    // The session stored in the database becomes the shared one; false when there is none.
    static bool InstalarSessaoArmazenada();
};
