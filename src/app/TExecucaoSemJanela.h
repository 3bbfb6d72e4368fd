#pragma once

// The player without any window (`ambiqa --sem-janela`, and whenever no display can be opened):
// the start-up sequence of the window's program up to the audio device, the login without a
// window (TLoginSemJanela), then the engine (TExecucaoPlayer) presented by nobody
// (TVisaoSemJanela), on a QCoreApplication: no platform plugin, no display connection, no widget
// library initialised. Same program folder, database, play, synchronization, reports and updates
// as with the window; the log says once that it runs without one. A start without an audio device
// goes on and opens it when it appears (looked for every 5 s, said once a minute). SIGTERM, SIGINT
// and SIGHUP end it with code 0 after the engine's close (taPlayerFechado).

#include <QString>
#include <QStringList>

class TGanchosPrograma;

class TExecucaoSemJanela {
public:
    static constexpr const char* constArgumento = "--sem-janela";

    // The arguments ask for it, or no display can be opened for the window (motivo: why, for the log).
    static bool Pedida(const QStringList& argumentos, QString* motivo = nullptr);
    // Whether Qt could open its display: the platform named by QT_QPA_PLATFORM (one that needs no
    // display server counts as open), else a Wayland or X display whose socket answers.
    static bool TelaDisponivel(QString* motivo = nullptr);

    // The whole run; returns the exit code.
    static int Executar(int argc, char** argv, TGanchosPrograma& ganchos, const QString& motivo);

    // A failed attempt costs a few milliseconds: the device is looked for often, its absence logged
    // once a minute.
    static constexpr int constIntervaloAudioMs = 5000;
};
