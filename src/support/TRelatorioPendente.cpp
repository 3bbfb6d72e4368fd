/*
 * Decides at start-up whether the crashes recorded in the pending file are due to be reported, and
 * builds the report text from that file. Verificar checks the EnviarReport setting, the time of
 * the last attempt kept in a separate file, and whether a crash report is already running. It then
 * records the new attempt time and starts the report through TObjSuporte. The pending file is
 * removed only in the callback that runs after the service accepted the report.
 */
#include "TRelatorioPendente.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include "Constantes.h"
#include "TLogging.h"
#include "TObjSuporte.h"
#include "TParametros.h"
#include "TRelogio.h"
#include "TThrdSuporte.h"

namespace {
QString PastaLog() {
    return constPastaExe() + constNomePastaLogs;
}

// When the last crash report was started (invalid when never, or unreadable).
QDateTime UltimoEnvio() {
    QFile f(TRelatorioPendente::ArquivoUltimoEnvio());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Anything that is not an ISO date with milliseconds yields an invalid time, which Verificar
    // treats as never sent.
    return QDateTime::fromString(QString::fromLatin1(f.read(64)).trimmed(), Qt::ISODateWithMs);
}

bool GravarUltimoEnvio(const QDateTime& quando) {
    QSaveFile f(TRelatorioPendente::ArquivoUltimoEnvio());
    // QSaveFile replaces the file only on commit, so a failed write leaves the previous time
    // intact.
    return f.open(QIODevice::WriteOnly) &&
           f.write(quando.toString(Qt::ISODateWithMs).toLatin1() + "\n") > 0 && f.commit();
}
} // namespace

QString TRelatorioPendente::ArquivoPendente() {
    return PastaLog() + QStringLiteral("Ambiqa.pendente");
}

QString TRelatorioPendente::ArquivoUltimoEnvio() {
    return PastaLog() + QStringLiteral("Ambiqa.ultimorelatorio");
}

QString TRelatorioPendente::Texto(const QString& arquivoPendente, int* quantidade) {
    QFile f(arquivoPendente);
    int n = 0;
    QByteArray primeiro;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray cabecalho(constCabecalho);
        bool noPrimeiro = false;
        // Line by line: the file is bounded by the handler, but read as if it were not.
        while (!f.atEnd()) {
            const QByteArray linha = f.readLine(64 * 1024);
            // Each header line starts a new crash. Only lines from the first header up to the
            // second are kept, and lines before the first header are skipped.
            if (linha.startsWith(cabecalho)) {
                ++n;
                noPrimeiro = n == 1;
            }
            // The limit is checked before appending, so the kept text can pass it by at most one
            // line.
            if (noPrimeiro && primeiro.size() < constMaximoArquivo)
                primeiro += linha;
        }
    }
    if (quantidade)
        *quantidade = n;
    QString texto = QString::fromUtf8(primeiro).trimmed();
    // The two passes turn both CRLF and lone LF into CRLF without doubling: "a\r\nb\nc" becomes
    // "a\r\nb\r\nc".
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texto.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // A missing or unreadable file gives 0 and a text made only of this line.
    texto += QStringLiteral("\r\n\r\nFalhas desde o último relatório: %1").arg(n);
    if (n > 1)
        texto += QStringLiteral(" (acima a primeira; todas em Ambiqa.mad, no anexo)");
    return texto;
}

bool TRelatorioPendente::Verificar() {
    const QString arquivo = ArquivoPendente();
    if (!QFile::exists(arquivo))
        return false;
    if (oParametros && !oParametros->LerEnviarReport()) {
        QFile::remove(arquivo);
        oLog->GravarLog(
            TTipoLog::tlLog,
            QStringLiteral("TRelatorioPendente.Verificar => EnviarReport desligado: relatório de falha "
                           "não enviado"));
        return false;
    }
    const QDateTime agora = TRelogio::Agora();
    const QDateTime ultimo = UltimoEnvio();
    // Example: a last attempt 30 minutes ago gives 1800000 ms, under constIntervaloMs, so nothing
    // starts. A stored time later than now, after the clock moved back, does not block.
    if (ultimo.isValid() && ultimo <= agora && ultimo.msecsTo(agora) < constIntervaloMs)
        return false;
    if (TThrdSuporte::EmAndamento(TTipoRelatorio::trFalha))
        return false;
    int quantidade = 0;
    const QString texto = Texto(arquivo, &quantidade);
    // Counted from the start, sent or not: a crash loop with the service away sends at most one an hour.
    if (!GravarUltimoEnvio(agora))
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TRelatorioPendente.Verificar => não foi possível gravar ") +
                            ArquivoUltimoEnvio());
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TRelatorioPendente.Verificar => relatório de falha"),
                    {QString::number(quantidade)});
    return TObjSuporte::GerarRelatorioSuporteAsync(texto, false, TTipoRelatorio::trFalha,
                                                   [arquivo](TBDConexao&) { QFile::remove(arquivo); });
}
