#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
    // Already in a log file: GravarLogDisco does not write it a second time.
    bool NoArquivo() const { return bNoArquivo; }
    void MarcarNoArquivo() { bNoArquivo = true; }

private:
    bool bNoArquivo = false;
    qint32 CodLog;
    TTipoLog EnumLog;
    QDateTime DtLog;
    QString DcMensagem;
};

// The process-wide log writer. Every entry is kept in memory for 6 hours and, when file
// logging is on, appended at once to the day file (opened and closed for every line, so a
// line is on disk when the call returns). Settings are read before cscLog is taken. A line that
// cannot be written anywhere is told on standard error (once, then at most once a minute).
class TLogging {
public:
    TLogging();

    void GravarLog(const QString& mensagemLog);
    void GravarLog(const QString& mensagemLog, const QStringList& params);
    void GravarLog(TTipoLog tipoLog, const QString& mensagemLog);
    void GravarLog(TTipoLog tipoLog, const QString& mensagemLog, const QStringList& params);
    void GravarLog(const std::exception& E, const QString& mensagemLog);

    void GravarLogDisco();

    // What FazerBackupLog left out, and why.
    struct TArquivoIgnorado {
        QString nome;
        QString motivo;
    };
    // Copies the crash reporter's files and the log files of the last constDiasIncluirLogRelatorio
    // days into diretorioBackup, each line through mascarar when given. The files are streamed
    // without holding the log lock (writers go on meanwhile), only regular files are read (a
    // symbolic link is left out), and a huge file contributes its last constMaximoBackupLog bytes.
    // An unreadable file is left out and named in the answer; a file that cannot be written raises.
    static constexpr qint64 constMaximoBackupLog = 64LL * 1024 * 1024;
    QList<TArquivoIgnorado> FazerBackupLog(QString diretorioBackup,
                                           const std::function<QByteArray(const QByteArray&)>& mascarar = {},
                                           const std::function<bool()>& cancelar = {});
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
    friend class TLogSilencio;
    enum class Gravacao { nunca, seLogArquivo, sempre };
    void Registrar(TTipoLog tipo, const QString& mensagem, Gravacao gravacao, bool logArquivo,
                   bool logVerbose);
    void CalcularLocais(const QDateTime& agora);
    bool EscreverLinha(const TLogIndividual& entrada, const QDateTime& agora); // false: not written
    void LimparLogAte(const QDateTime& agora);

    // The standard library's locks, here and in the other shared objects: ThreadSanitizer follows them,
    // while Qt's (not instrumented in the distribution's build) look to it like no lock at all.
    std::recursive_mutex cscLog;
    QString nomeArquivo;
    QString nomeDiretorio;
    std::deque<TLogIndividual> listaLog;
};

extern TLogging* oLog;

// While one lives on a thread, that thread's log calls are held back (lines of a TLogLimitado
// still go through): dropped when it goes away, or written as they came by Liberar. For retries
// in a fault already reported, whose routine lines would only repeat themselves until one of
// them succeeds.
class TLogSilencio {
public:
    TLogSilencio();
    ~TLogSilencio();
    TLogSilencio(const TLogSilencio&) = delete;
    TLogSilencio& operator=(const TLogSilencio&) = delete;
    static bool Ativo();
    // Writes what was held, in order (with the time of writing), and holds nothing more.
    void Liberar();

    static constexpr size_t constMaximoRetidas = 10000;
    struct TRetida; // one held call

    // Lets this thread's calls through again while it lives.
    class TSuspensao {
    public:
        TSuspensao();
        ~TSuspensao();
        TSuspensao(const TSuspensao&) = delete;
        TSuspensao& operator=(const TSuspensao&) = delete;

    private:
        int anterior;
    };

private:
    std::vector<TRetida>* anteriores;
    std::unique_ptr<std::vector<TRetida>> retidas;
    bool liberado = false;
};

// Secrets never reach a log line: a value whose name holds a token, a password, a signature or a
// secret (Portuguese or English) is written as "***"; the line itself stays.
bool NomeDeSegredo(const QString& nome);
inline const QString constMascaraSegredo = QStringLiteral("***");
inline QString ValorParaLog(const QString& nome, const QString& valor) {
    return NomeDeSegredo(nome) ? constMascaraSegredo : valor;
}
