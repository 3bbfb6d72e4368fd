#pragma once

#include <deque>
#include <exception>
#include <mutex>

#include <QDateTime>
#include <QString>
#include <QStringList>

enum class TTipoLog : int { tlLog = 1, tlAviso = 2, tlErro = 3, tlVerbose = 4 };

class TLogIndividual {
public:
    TLogIndividual(qint32 codigo, TTipoLog tipo, QDateTime data, QString mensagem)
        : CodLog(codigo), EnumLog(tipo), DtLog(std::move(data)), DcMensagem(std::move(mensagem)) {}
    qint32 CodigoLog() const { return CodLog; }
    TTipoLog TipoLog() const { return EnumLog; }
    const QDateTime& DataHoraLog() const { return DtLog; }
    const QString& Mensagem() const { return DcMensagem; }
    QString Linha() const; // the line as written to the file, without CR LF

private:
    qint32 CodLog;
    TTipoLog EnumLog;
    QDateTime DtLog;
    QString DcMensagem;
};

// The process-wide log writer. Every entry is kept in memory for 6 hours and, when file
// logging is on, appended at once to the day file (opened and closed for every line, so a
// line is on disk when the call returns). Settings are read before cscLog is taken.
class TLogging {
public:
    TLogging();

    void GravarLog(const QString& mensagemLog);
    void GravarLog(const QString& mensagemLog, const QStringList& params);
    void GravarLog(TTipoLog tipoLog, const QString& mensagemLog);
    void GravarLog(TTipoLog tipoLog, const QString& mensagemLog, const QStringList& params);
    void GravarLog(const std::exception& E, const QString& mensagemLog);

    void GravarLogDisco();
    void FazerBackupLog(QString diretorioBackup);
    void LimparLog();

    // Read-only views for the support report and tests.
    QString NomeArquivo();
    QString NomeDiretorio();
    int QuantidadeMemoria();
    QList<TLogIndividual> CopiaMemoria();
    static qint32 ProximoCodigo();
    static QString NomeArquivoDia(const QString& diretorio, const QDateTime& data);

    static constexpr int quantidadeHoras = 6;

private:
    enum class Gravacao { nunca, seLogArquivo, sempre };
    void Registrar(TTipoLog tipo, const QString& mensagem, Gravacao gravacao, bool logArquivo,
                   bool logVerbose);
    void CalcularLocais(const QDateTime& agora);
    void EscreverLinha(const TLogIndividual& entrada, const QDateTime& agora);
    void LimparLogAte(const QDateTime& agora);

    // The standard library's locks, here and in the other shared objects: ThreadSanitizer follows them,
    // while Qt's (not instrumented in the distribution's build) look to it like no lock at all.
    std::recursive_mutex cscLog;
    QString nomeArquivo;
    QString nomeDiretorio;
    std::deque<TLogIndividual> listaLog;
};

extern TLogging* oLog;
