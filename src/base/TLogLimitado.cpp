/*
 * Every call goes through Ocorrencia, which under the mutex keeps three things per key: when its
 * last line was written, when it last occurred, and how many occurrences were skipped since. The
 * GravarLog forms turn that count into at most one line on oLog, adding the repeat note and the
 * count as the last parameter when the line stands for more than one occurrence. Lines are written
 * inside a TSuspensao, so an active TLogSilencio on the thread does not hold them back.
 */
#include "TLogLimitado.h"

#include "Excecoes.h"
#include "TRelogio.h"

namespace {
const QString textoRepetido = QStringLiteral(" => Repetido desde a última linha");
}

TLogLimitado::TLogLimitado(qint64 intervalo) : intervaloMs(intervalo) {}

void TLogLimitado::Esquecer(qint64 agora) {
    for (auto it = estados.begin(); it != estados.end();) {
        // Keys idle longer than constEsquecerMs are dropped, and so are keys whose last occurrence
        // lies in the future because the clock was set back; this runs only when a new key is
        // about to be added.
        const qint64 parado = agora - it->second.ultimaOcorrenciaMs;
        if (parado > constEsquecerMs || parado < 0)
            it = estados.erase(it);
        else
            ++it;
    }
    // Many different texts in an hour: the oldest go first.
    while (estados.size() > constMaximoChaves) {
        auto maisAntigo = estados.begin();
        for (auto it = estados.begin(); it != estados.end(); ++it)
            if (it->second.ultimaOcorrenciaMs < maisAntigo->second.ultimaOcorrenciaMs)
                maisAntigo = it;
        estados.erase(maisAntigo);
    }
}

int TLogLimitado::Ocorrencia(const QString& chave) {
    QMutexLocker trava(&mtx);
    const qint64 agora = TRelogio::AgoraMs();
    auto it = estados.find(chave);
    if (it == estados.end()) {
        Esquecer(agora);
        // A new key counts as written now: with the default 60000 ms interval, a second occurrence
        // 10 s later returns 0.
        estados[chave] = TEstado{agora, agora, 0};
        return 1;
    }
    TEstado& e = it->second;
    e.ultimaOcorrenciaMs = agora;
    const qint64 desde = agora - e.ultimaLinhaMs;
    if (desde >= 0 && desde < intervaloMs) {
        ++e.naoGravadas;
        return 0;
    }
    // Example: three occurrences were skipped, and the next one comes 61 s after the last line; it
    // returns 4 and the skipped count starts again from zero.
    const int representadas = e.naoGravadas + 1;
    e.naoGravadas = 0;
    e.ultimaLinhaMs = agora;
    return representadas;
}

bool TLogLimitado::GravarLog(TTipoLog tipo, const QString& mensagem) {
    const int n = Ocorrencia(mensagem);
    if (n == 0 || !oLog)
        return n != 0;
    TLogSilencio::TSuspensao fora;
    if (n == 1)
        oLog->GravarLog(tipo, mensagem);
    else
        oLog->GravarLog(tipo, mensagem + textoRepetido, {QString::number(n)});
    return true;
}

bool TLogLimitado::GravarLog(TTipoLog tipo, const QString& mensagem, const QStringList& params) {
    // The values may change from one occurrence to the next: the message alone is the key.
    const int n = Ocorrencia(mensagem);
    if (n == 0 || !oLog)
        return n != 0;
    TLogSilencio::TSuspensao fora;
    if (n == 1)
        oLog->GravarLog(tipo, mensagem, params);
    else
        oLog->GravarLog(tipo, mensagem + textoRepetido, QStringList(params) << QString::number(n));
    return true;
}

// This is the same text TLogging builds for an exception line, so a repeated line reads like the
// first one plus the note.
QString TLogLimitado::ChaveExcecao(const std::exception& E, const QString& mensagemLog) {
    return QStringLiteral("ERRO => ") + mensagemLog + QStringLiteral(" => ") + NomeClasseExcecao(E) +
           QStringLiteral(" => ") + MensagemExcecao(E);
}

bool TLogLimitado::GravarLog(const std::exception& E, const QString& mensagemLog) {
    const QString chave = ChaveExcecao(E, mensagemLog);
    const int n = Ocorrencia(chave);
    if (n == 0 || !oLog)
        return n != 0;
    TLogSilencio::TSuspensao fora;
    if (n == 1)
        oLog->GravarLog(E, mensagemLog);
    else
        oLog->GravarLog(TTipoLog::tlErro, chave + textoRepetido, {QString::number(n)});
    return true;
}

int TLogLimitado::Encerrar(const QString& chave, const QString& mensagemFim) {
    int naoGravadas = 0;
    bool conhecida = false;
    {
        QMutexLocker trava(&mtx);
        auto it = estados.find(chave);
        if (it != estados.end()) {
            conhecida = true;
            naoGravadas = it->second.naoGravadas;
            // The key is erased under the lock, but the closing line is written after the lock is
            // released, so oLog is never called while mtx is held.
            estados.erase(it);
        }
    }
    if (conhecida && !mensagemFim.isEmpty() && oLog) {
        TLogSilencio::TSuspensao fora;
        oLog->GravarLog(TTipoLog::tlAviso, mensagemFim, {QString::number(naoGravadas)});
    }
    return naoGravadas;
}

bool TLogLimitado::Ativo(const QString& chave) {
    QMutexLocker trava(&mtx);
    return estados.count(chave) > 0;
}
