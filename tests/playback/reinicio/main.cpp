// Plays a program that restarts itself: the first copy holds the single-instance lock, asks
// for a restart from its event loop and, once the loop has ended, keeps the lock until the new
// copy has started and a moment more (a slow shutdown). The copy started with the restart
// argument says it has started, waits for the lock, notes what it saw in the program folder and
// ends. The first copy ends with 4 when the new one never starts.
#include <string_view>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "Constantes.h"
#include "TGlobais.h"
#include "TInicializacao.h"
#include "TInstanciaUnica.h"
#include "TObjRestart.h"

namespace {
void Anotar(const QString& nome, const QString& texto) {
    QFile f(constPastaExe() + nome);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(texto.toUtf8());
}
qint64 Agora() {
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

int main(int argc, char** argv) {
    TGlobais globais;
    QCoreApplication app(argc, argv);
    TInstanciaUnica instancia;
    if (app.arguments().contains(QLatin1String(constArgumentoReinicio))) {
        const qint64 inicio = Agora();
        Anotar("segunda-iniciou.txt", QString::number(inicio));
        const bool adquiriu = instancia.Adquirir(TInicializacao::constEsperaReinicioMs);
        Anotar("segunda.txt", QStringLiteral("%1 %2 %3").arg(adquiriu ? 1 : 0).arg(inicio).arg(Agora()));
        return 0;
    }
    if (!instancia.Adquirir(0))
        return 3;
    QTimer::singleShot(0, [] { TObjRestart::ReiniciarAplicacao(); });
    const int codigo = app.exec();
    // However slowly the new copy starts, it must find the lock still held.
    QDeadlineTimer prazo(60000);
    while (!QFile::exists(constPastaExe() + "segunda-iniciou.txt")) {
        if (prazo.hasExpired())
            return 4;
        QThread::msleep(10);
    }
    QThread::msleep(300);
    Anotar("primeira.txt", QString::number(Agora()));
    return codigo;
}
