/*
 * Counts milliseconds of played music and, once a threshold is reached, confirms the running
 * version in its root of versions exactly once. The constructor decides whether there is anything
 * to count. concluida starts true and becomes false only when the executable is this version's own
 * in the root and that version is not yet confirmed. Tick then adds up time until msNecessarios.
 */
#include "TConfirmacaoVersao.h"

#include <algorithm>

#include <QFileInfo>

#include "Constantes.h"
#include "TAuxFuncs.h"
#include "TLogging.h"
#include "TRaizVersoes.h"

TConfirmacaoVersao::TConfirmacaoVersao() {
    const auto r = TRaizVersoes::DaPastaPrograma(constPastaExe());
    codigo = TAuxFuncs::ObterCodigoVersaoExe();
    // Only the tree of this version in that root confirms itself (not a build run with the folder).
    if (!r || QFileInfo(CaminhoExecutavel()).canonicalFilePath() !=
                  QFileInfo(r->Executavel(codigo)).canonicalFilePath())
        return;
    if (r->Confirmada(codigo))
        return;
    raiz = r->Pasta();
    bool ok = false;
    const qint64 segundos = qEnvironmentVariable("AMBIQA_CONFIRMAR_SEGUNDOS").toLongLong(&ok);
    // A missing, non-numeric, zero or negative value keeps the 60-second default; 5 gives 5000 ms.
    if (ok && segundos > 0)
        msNecessarios = segundos * 1000;
    concluida = false;
}

void TConfirmacaoVersao::Tick(bool tocandoMusica, qint64 msDecorridos) {
    if (concluida || !tocandoMusica)
        return;
    // Each call adds between 0 and 2000 ms: a stalled tick of 30 s counts 2 s, and a negative one
    // counts nothing.
    msTocados += std::clamp<qint64>(msDecorridos, 0, 2000);
    if (msTocados < msNecessarios)
        return;
    // Set before confirming, so a failing Confirmar is logged once and not retried on every tick.
    concluida = true;
    try {
        TRaizVersoes(raiz).Confirmar(codigo);
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TConfirmacaoVersao.Tick => Versão confirmada neste player"),
                        {QString::number(codigo), QString::number(msTocados / 1000)});
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TConfirmacaoVersao.Tick"));
    }
}
