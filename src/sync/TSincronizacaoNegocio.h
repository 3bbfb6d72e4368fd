#pragma once

// The steps of a synchronization run before its downloads, in order: the session renewed by the
// short alive report, the service's change counters, each category that moved pulled (player
// record, compilations and associations, music, music schedules, spot schedules, spots; the
// player's own changes of associations and schedules are sent just before their pull, and a pull
// never overwrites what still waits to be sent), the files on disk reconciled, plays, activities
// and song rejections sent, clean-up and the update check. Runs on the synchronization thread
// with its connection:
//
//   TSincronizacaoNegocio negocio;
//   bool precisaSelecionarColetaneas = negocio.Sincronizar(primeiraExec, TTipoSinc::tsAutomatica,
//                                                          thread, bd);
//
// A step that pulls a category and raises ends the run (the exception reaches the caller); its
// category keeps its old counter and is pulled again by the next run. The steps that send or tidy
// (local associations, files, reports, clean-up, update check) stand apart: one that raises is
// logged in one line and the run goes on, so the downloads still come. Between two steps the run stops
// (raising ESincronizacaoInterrompida) once the thread has been asked to end.

#include <functional>

#include "Excecoes.h"

class IThreadSincronizacao;
class TBDConexao;

enum class TTipoSinc : int { tsAutomatica = 1, tsManual = 2 };

// The thread was asked to end between two steps.
AMBIQA_EXCECAO(ESincronizacaoInterrompida, Exception);

class TSincronizacaoNegocio {
public:
    // Steps carried out by parts of the program that plug into the run; an empty one is logged as
    // an error and skipped, and the run goes on. Installed by the program (tests install their own).
    struct TPassosExternos {
        // The music files and spot files on disk against the database.
        std::function<void(TBDConexao&)> sincronizarArquivosMusicas;
        std::function<void(TBDConexao&)> sincronizarArquivosSpots;
        // Old backups and log files.
        std::function<void(TBDConexao&)> executarLimpeza;
        // The announced version prepared, its installer downloaded when needed.
        std::function<void(TBDConexao&)> validarAtualizacao;
        // Sent activities older than a week deleted, on a thread of its own (player code).
        std::function<void(int)> limparAtividades;
    };
    // Returns the steps installed before.
    static TPassosExternos DefinirPassosExternos(TPassosExternos passos);

    // True when the player has no associated compilation (the user must choose some).
    bool Sincronizar(bool primeiraExec, TTipoSinc tipoSinc, IThreadSincronizacao& thread,
                     TBDConexao& gerenciadorBD);
};
