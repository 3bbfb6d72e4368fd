/*
 * Sends every activity recording through one recorder installed for the whole process. Each
 * Registrar overload packs its codes into a TPedidoAtividade and hands it to Executar, which logs
 * the call, copies the current recorder under a mutex and runs it outside the lock. With no
 * recorder, or when the recorder throws a std::exception, a rate-limited error is logged and the
 * caller goes on.
 */
#include "TObjAtividadeExec.h"

#include <mutex>

#include <QMutexLocker>
#include <QStringList>

#include "TLogLimitado.h"
#include "TLogging.h"

namespace {
std::mutex mtxGravador;
// The single recorder for the process, read and replaced only while mtxGravador is held.
TObjAtividadeExec::TGravador gravadorAtual;
} // namespace

TObjAtividadeExec::TGravador TObjAtividadeExec::DefinirGravador(TGravador gravador) {
    QMutexLocker trava(&mtxGravador);
    // Swaps in the new recorder and returns the old one, so a test can put it back when it is
    // done.
    return std::exchange(gravadorAtual, std::move(gravador));
}

void TObjAtividadeExec::Executar(const TPedidoAtividade& pedido, TBDConexao& gerenciadorBD) {
    QStringList parametros{QString::number(int(pedido.tipo))};
    for (int codigo : pedido.codigos)
        parametros << QString::number(codigo);
    // The logged parameters are the type as a number, each code, then -1 when execThread is set
    // and 0 otherwise: type 3 with codes 10 and 20 on a thread logs 3, 10, 20, -1.
    parametros << (pedido.execThread ? QStringLiteral("-1") : QStringLiteral("0"));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjAtividadeExec.Registrar"), parametros);
    TGravador gravador;
    {
        QMutexLocker trava(&mtxGravador);
        // Running a copy outside the lock means a slow recorder does not hold up DefinirGravador,
        // and a recorder that calls it does not deadlock on the non-recursive mutex.
        gravador = gravadorAtual;
    }
    if (!gravador) {
        // Without a recorder the activity is lost: said, once a minute at most.
        static TLogLimitado semGravador;
        semGravador.GravarLog(TTipoLog::tlErro,
                              QStringLiteral("TObjAtividadeExec.Registrar => gravador não instalado"));
        return;
    }
    // Recording is a side note of what the caller does: it never makes the caller fail.
    try {
        gravador(pedido, gerenciadorBD);
    } catch (const std::exception& e) {
        // A database that takes no writes fails every recording: once, then once a minute.
        static TLogLimitado limite;
        limite.GravarLog(e, QStringLiteral("TObjAtividadeExec.Registrar"));
    }
}

void TObjAtividadeExec::Registrar(int codPlayer, TTipoAtividade tipoAtividade, TBDConexao& gerenciadorBD,
                                  bool execThread) {
    Executar({codPlayer, tipoAtividade, {}, execThread}, gerenciadorBD);
}

void TObjAtividadeExec::Registrar(int codPlayer, TTipoAtividade tipoAtividade, int codigo1,
                                  TBDConexao& gerenciadorBD, bool execThread) {
    Executar({codPlayer, tipoAtividade, {codigo1}, execThread}, gerenciadorBD);
}

void TObjAtividadeExec::Registrar(int codPlayer, TTipoAtividade tipoAtividade, int codigo1, int codigo2,
                                  TBDConexao& gerenciadorBD, bool execThread) {
    Executar({codPlayer, tipoAtividade, {codigo1, codigo2}, execThread}, gerenciadorBD);
}

void TObjAtividadeExec::Registrar(int codPlayer, TTipoAtividade tipoAtividade, int codigo1, int codigo2,
                                  int codigo3, TBDConexao& gerenciadorBD, bool execThread) {
    Executar({codPlayer, tipoAtividade, {codigo1, codigo2, codigo3}, execThread}, gerenciadorBD);
}
