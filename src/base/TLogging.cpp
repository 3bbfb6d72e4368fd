#include "TLogging.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "Constantes.h"
#include "Excecoes.h"
#include "TParametros.h"
#include "TRelogio.h"

TLogging* oLog = nullptr;

namespace {
qint32 codigoLogInc = 0; // guarded by cscLog of the one instance

QString PalavraNivel(TTipoLog tipo) {
    switch (tipo) {
    case TTipoLog::tlLog:
        return QStringLiteral("Log => ");
    case TTipoLog::tlAviso:
        return QStringLiteral("Aviso => ");
    case TTipoLog::tlErro:
        return QStringLiteral("ERRO => ");
    case TTipoLog::tlVerbose:
        break;
    }
    return QString();
}

QString ComParametros(const QString& mensagem, const QStringList& params) {
    QString r = mensagem + QStringLiteral(" [");
    for (const QString& p : params)
        r += p + QLatin1Char(';');
    return r + QLatin1Char(']');
}

// Opens for appending; a file that is new (or empty) starts with the UTF-8 byte-order mark.
bool AbrirParaAcrescentar(QFile& f) {
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (f.size() == 0)
        f.write("\xEF\xBB\xBF", 3);
    return true;
}
} // namespace

QString TLogIndividual::Linha() const {
    return QString::number(CodLog) + QStringLiteral(" => ") + PalavraNivel(EnumLog) +
           DtLog.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")) + QStringLiteral(" => ") + DcMensagem;
}

TLogging::TLogging() {
    CalcularLocais(TRelogio::Agora());
}

QString TLogging::NomeArquivoDia(const QString& diretorio, const QDateTime& data) {
    return diretorio + QStringLiteral("log") + data.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".txt");
}

void TLogging::CalcularLocais(const QDateTime& agora) {
    nomeDiretorio = constPastaExe() + constNomePastaLogs;
    nomeArquivo = NomeArquivoDia(nomeDiretorio, agora);
}

void TLogging::GravarLog(const QString& mensagemLog) {
    const bool logArquivo = oParametros ? oParametros->LerLogArquivo() : false;
    Registrar(TTipoLog::tlErro, mensagemLog, Gravacao::seLogArquivo, logArquivo, true);
}

void TLogging::GravarLog(const QString& mensagemLog, const QStringList& params) {
    const bool logArquivo = oParametros ? oParametros->LerLogArquivo() : false;
    Registrar(TTipoLog::tlErro, ComParametros(mensagemLog, params), Gravacao::seLogArquivo, logArquivo, true);
}

void TLogging::GravarLog(TTipoLog tipoLog, const QString& mensagemLog) {
    const bool logArquivo = oParametros ? oParametros->LerLogArquivo() : false;
    const bool logVerbose = oParametros ? oParametros->LerLogVerbose() : false;
    Registrar(tipoLog, mensagemLog, Gravacao::seLogArquivo, logArquivo, logVerbose);
}

void TLogging::GravarLog(TTipoLog tipoLog, const QString& mensagemLog, const QStringList& params) {
    const bool logArquivo = oParametros ? oParametros->LerLogArquivo() : false;
    const bool logVerbose = oParametros ? oParametros->LerLogVerbose() : false;
    Registrar(tipoLog, ComParametros(mensagemLog, params),
              tipoLog == TTipoLog::tlErro ? Gravacao::sempre : Gravacao::seLogArquivo, logArquivo,
              logVerbose);
}

void TLogging::GravarLog(const std::exception& E, const QString& mensagemLog) {
    const QString mensagem = QStringLiteral("ERRO => ") + mensagemLog + QStringLiteral(" => ") +
                             NomeClasseExcecao(E) + QStringLiteral(" => ") + MensagemExcecao(E);
    Registrar(TTipoLog::tlErro, mensagem, Gravacao::sempre, true, true);
}

void TLogging::Registrar(TTipoLog tipo, const QString& mensagem, Gravacao gravacao, bool logArquivo,
                         bool logVerbose) {
    QMutexLocker trava(&cscLog);
    // One reading of the clock: the entry's time and its day file always agree.
    const QDateTime agora = TRelogio::Agora();
    CalcularLocais(agora);
    if (tipo != TTipoLog::tlVerbose || logVerbose) {
        TLogIndividual entrada(codigoLogInc, tipo, agora, mensagem);
        if (gravacao == Gravacao::sempre || (gravacao == Gravacao::seLogArquivo && logArquivo))
            EscreverLinha(entrada, agora);
        ++codigoLogInc;
        listaLog.push_back(std::move(entrada));
    }
    LimparLogAte(agora);
}

void TLogging::EscreverLinha(const TLogIndividual& entrada, const QDateTime& agora) {
    QDir().mkpath(nomeDiretorio);
    const QByteArray linha = entrada.Linha().toUtf8() + "\r\n";
    QString nome = nomeArquivo;
    QDateTime instanteNome = agora;
    for (int tentativa = 0; tentativa < 4; ++tentativa) {
        if (tentativa > 0) {
            // A fresh fallback name each time, even when the clock has not moved.
            QString fallback;
            do {
                fallback = nomeDiretorio + QStringLiteral("log") +
                           instanteNome.toString(QStringLiteral("yyyyMMddhhmmsszzz")) +
                           QStringLiteral(".txt");
                instanteNome = instanteNome.addMSecs(1);
            } while (fallback == nome);
            nome = fallback;
        }
        QFile f(nome);
        if (!AbrirParaAcrescentar(f))
            continue;
        f.write(linha);
        f.close();
        return;
    }
}

void TLogging::GravarLogDisco() {
    QMutexLocker trava(&cscLog);
    CalcularLocais(TRelogio::Agora());
    QDir().mkpath(nomeDiretorio);
    QFile f(nomeArquivo);
    if (!AbrirParaAcrescentar(f))
        return;
    QByteArray dados;
    for (const TLogIndividual& e : listaLog)
        dados += e.Linha().toUtf8() + "\r\n";
    if (f.write(dados) != dados.size() || !f.flush())
        return; // keep the entries: they did not reach the disk
    f.close();
    listaLog.clear();
}

void TLogging::LimparLog() {
    QMutexLocker trava(&cscLog);
    LimparLogAte(TRelogio::Agora());
}

void TLogging::LimparLogAte(const QDateTime& agora) {
    const QDateTime limite = agora.addSecs(-3600 * quantidadeHoras);
    while (!listaLog.empty() && listaLog.front().DataHoraLog() <= limite)
        listaLog.pop_front();
}

void TLogging::FazerBackupLog(QString diretorioBackup) {
    QMutexLocker trava(&cscLog);
    const QDateTime agora = TRelogio::Agora();
    CalcularLocais(agora);
    if (!diretorioBackup.endsWith(QLatin1Char('/')))
        diretorioBackup += QLatin1Char('/');
    for (const QString& nome : {QStringLiteral("Ambiqa.el"), QStringLiteral("Ambiqa.mad")}) {
        if (QFile::exists(nomeDiretorio + nome)) {
            QFile::remove(diretorioBackup + nome);
            QFile::copy(nomeDiretorio + nome, diretorioBackup + nome);
        }
    }
    const QFileInfoList arquivos =
        QDir(nomeDiretorio).entryInfoList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : arquivos) {
        const qint64 dias = info.lastModified().msecsTo(agora) / (24LL * 3600 * 1000);
        if (dias <= constDiasIncluirLogRelatorio && !QFile::exists(diretorioBackup + info.fileName()))
            QFile::copy(info.absoluteFilePath(), diretorioBackup + info.fileName());
    }
}

QString TLogging::NomeArquivo() {
    QMutexLocker trava(&cscLog);
    CalcularLocais(TRelogio::Agora());
    return nomeArquivo;
}

QString TLogging::NomeDiretorio() {
    QMutexLocker trava(&cscLog);
    CalcularLocais(TRelogio::Agora());
    return nomeDiretorio;
}

int TLogging::QuantidadeMemoria() {
    QMutexLocker trava(&cscLog);
    return int(listaLog.size());
}

QList<TLogIndividual> TLogging::CopiaMemoria() {
    QMutexLocker trava(&cscLog);
    return QList<TLogIndividual>(listaLog.begin(), listaLog.end());
}

qint32 TLogging::ProximoCodigo() {
    if (!oLog)
        return codigoLogInc;
    QMutexLocker trava(&oLog->cscLog);
    return codigoLogInc;
}
