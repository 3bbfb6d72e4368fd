#pragma once

#include <QStringList>

class QApplication;
class TGanchosPrograma;

// The program's start-up sequence, from the single-instance check to the message loop.
class TInicializacao {
public:
    static constexpr const char* constArgumentoDebug = "/sonda718";
    static constexpr int constEsperaReinicioMs = 10000;
    static constexpr int constFrequenciaAudio = 44100;
    static constexpr int constBytesVerificarFormato = 1048576;

    // Runs steps 1 to 13 with the program's hooks (installed by the caller) and returns the
    // process's exit code.
    static int Executar(int argc, char** argv, TGanchosPrograma& ganchos);
    static bool DebugNosArgumentos(const QStringList& argumentos);
    // The visual style "QBPlayer2" (a style sheet of the program's resources).
    static bool AplicarEstilo(QApplication& app);
    // The login window, modally; true when it installed a usable session (false: the program ends).
    static bool MostrarLogin(QString* falhaInicio = nullptr);

    // A start that cannot go on (the database cannot be opened or brought up to date, the main
    // window cannot be made) ends with this code and a line on standard error.
    static constexpr int constCodigoFalhaInicio = 1;
    // How much longer than the close's own wait a synchronization is waited for at the end.
    static constexpr int constMsEsperarSincronizacaoNoFim = 10000;

    // That line, on standard error.
    static void AvisarFalhaInicio(const QString& motivo);
};
