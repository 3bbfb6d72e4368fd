/*
 * Wires the support report into process-wide slots for one object's life. The constructor installs
 * the crash report's pending file and the report generator. The destructor clears both, then waits
 * for the support threads. A static helper polls for pending crash reports on a timer.
 */
#include "TGanchosSuporte.h"

#include <QTimer>

#include "Constantes.h"
#include "TLogging.h"
#include "TObjPlayer.h"
#include "TObjSuporte.h"
#include "TRelatorioFalha.h"
#include "TRelatorioPendente.h"
#include "TThrdSuporte.h"

namespace {
void VerificarPendente() {
    try {
        TRelatorioPendente::Verificar();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TGanchosSuporte.VerificarPendente"));
    }
}
} // namespace

TGanchosSuporte::TGanchosSuporte() {
    // A crash leaves its report for the next start to send.
    TRelatorioFalha::DefinirArquivoPendente(TRelatorioPendente::ArquivoPendente());
    // A remote request becomes trRemoto and any other trBotao. The acceptance callback is moved
    // through to the async report.
    TObjPlayer::DefinirGeradorRelatorio([](const QString& texto, bool remoto,
                                           TObjPlayer::TAoAceitar aoAceitar) {
        return TObjSuporte::GerarRelatorioSuporteAsync(
            texto, true, remoto ? TTipoRelatorio::trRemoto : TTipoRelatorio::trBotao, std::move(aoAceitar));
    });
}

TGanchosSuporte::~TGanchosSuporte() {
    TObjPlayer::DefinirGeradorRelatorio({});
    TRelatorioFalha::DefinirArquivoPendente(QString());
    // constSegundosEsperarThread is in seconds and Encerrar takes milliseconds, so 5 becomes 5000.
    TThrdSuporte::Encerrar(int(constSegundosEsperarThread * 1000));
}

void TGanchosSuporte::VigiarRelatorioPendente(QObject* dono) {
    auto* timer = new QTimer(dono);
    timer->setInterval(constIntervaloVerificacaoMs);
    QObject::connect(timer, &QTimer::timeout, timer, &VerificarPendente);
    timer->start();
    // The zero-delay shot makes the first check as soon as the loop runs. With timer as context,
    // neither call fires once dono has destroyed it.
    QTimer::singleShot(0, timer, &VerificarPendente);
}
