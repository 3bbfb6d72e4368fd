#pragma once

// `ambiqa --estado`: the state of the player installed in this program folder, running or not,
// as one JSON object on standard output. Exit code 0 when it plays, 1 when it runs but does not
// play (or its database cannot be read), 2 when it does not run.
//
// Whether it runs comes from the single-instance lock (a live process named ambiqa holding it).
// What only the running process knows (the track, the session's state, the last synchronization)
// comes from its status file (TArquivoEstado); the counts of files, and for a player that does not
// run its stored session, come from the database, opened read-only with a short wait for a lock:
// while a run holds the database for seconds, the status file's counts stand in. The database is
// read on a thread of its own and given up after constLimiteBancoMs, so the command never takes
// much more than that. It writes nothing (no log file, no settings, no folder), so any user allowed
// to read the folder can run it beside the service. No token, password or signature is printed.
//
// Members: "versao", "pasta", "executando", "pid", "tocando", "motivo" (why it does not play or
// run), "sessao" {"estado", "online", "codigoPlayer", "usuario", "mensagem"}, "codigoPlayer",
// "ultimaSincronizacao" {"inicio", "fim", "tipo", "resultado"}, "arquivos" {"disponiveis",
// "naFila", "desistidos", "musicas" {...}, "spots" {...}}, "faixa" {"nome", "coletanea", "desde"},
// "spot", "semMusica", "travado", "sincronizando", "semJanela", "atualizadoEm",
// "segundosDesdeAtualizacao", "ultimaExecucao" (a player that does not run: what its status file
// said last), "banco" {"ok", "ocupado", "motivo"}, "incidentesAudio" (the watchdog's of the last
// 24 h, TVigiaAudio::JsonIncidentes), "horizonte" (TObjHorizonte::Json: as the running player's
// last run left it, else worked out afresh from the database).

#include <QJsonObject>
#include <QString>

class TComandoEstado {
public:
    static constexpr const char* constArgumento = "--estado";

    static constexpr int constCodigoTocando = 0;
    static constexpr int constCodigoSemTocar = 1;
    static constexpr int constCodigoParado = 2;

    // The database's lock is waited for this long, and the whole reading at most constLimiteBancoMs.
    static constexpr int constEsperaTravaMs = 300;
    static constexpr int constLimiteBancoMs = 1500;
    // A running player rewrites its status file every 30 s: one older than this is stuck.
    static constexpr int constSegundosEstadoVelho = 90;

    // The whole command; returns the exit code.
    static int Executar(int argc, char** argv);

    struct TResposta {
        QJsonObject json;
        int codigo = constCodigoParado;
        bool bancoAbandonado = false; // the reading thread is still at work (the caller must not wait)
    };
    // Why the folder cannot be written to (a read-only file system, no permission), or empty.
    static QString MotivoSemGravar(const QString& pasta);
    // The answer for the program folder (constPastaExe); needs the process-wide objects.
    static TResposta Consultar();
};
