#pragma once

// A fault that lasts is logged once, then at most once an interval (a minute by default) with how
// many times it happened since its last line, so that a fault lasting a day leaves kilobytes of
// log, not gigabytes. Keep one instance where the fault is seen (a thread's run, a timer, a layer
// that retries) and send every occurrence through it:
//
//   TLogLimitado limite;
//   ...
//   catch (const std::exception& e) {
//       limite.GravarLog(e, "TThrdSincArquivos.Execute => Download");  // at once, then once a minute
//   }
//   ...
//   limite.Encerrar(chave, "TThrdSincArquivos.Execute => Download normalizado");  // the fault is over
//
// Occurrences are told apart by their text (the key: the message, without the values of the
// parameter form, and for the exception form with the exception's class and message): another
// text is a new fault and is logged at once. A repeated line is the first one's text +
// " => Repetido desde a última linha", with the count as the last parameter ([n;], or
// [values...;n;]). Its lines are written also inside a TLogSilencio. Time is the program's clock (tests move
// it); a clock set back counts as the interval having passed. Thread-safe.

#include <exception>
#include <functional>
#include <map>

#include <QMutex>
#include <QString>
#include <QStringList>

#include "TLogging.h"

class TLogLimitado {
public:
    static constexpr qint64 constIntervaloPadraoMs = 60000;
    // Keys not seen for this long are forgotten (a later occurrence is a new fault).
    static constexpr qint64 constEsquecerMs = 3600000;
    static constexpr size_t constMaximoChaves = 256;

    explicit TLogLimitado(qint64 intervaloMs = constIntervaloPadraoMs);

    // One occurrence; true when a line was written now.
    bool GravarLog(TTipoLog tipo, const QString& mensagem);
    bool GravarLog(TTipoLog tipo, const QString& mensagem, const QStringList& params);
    bool GravarLog(const std::exception& E, const QString& mensagemLog);
    static QString ChaveExcecao(const std::exception& E, const QString& mensagemLog);

    // The decision alone, for callers that write their own line (or write elsewhere than the log):
    // 0 when nothing is to be written now; otherwise how many occurrences the line written now
    // stands for (1 for the first).
    int Ocorrencia(const QString& chave);

    // The fault of `chave` is over: forgets it and returns how many of its occurrences were not
    // written; with a message, writes it at tlAviso with that number as its parameter, when the
    // fault was known.
    int Encerrar(const QString& chave, const QString& mensagemFim = QString());
    bool Ativo(const QString& chave);

private:
    struct TEstado {
        qint64 ultimaLinhaMs = 0;
        qint64 ultimaOcorrenciaMs = 0;
        int naoGravadas = 0;
    };
    void Esquecer(qint64 agora);

    qint64 intervaloMs;
    QMutex mtx;
    std::map<QString, TEstado> estados;
};
