#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class TBDConexao;
class TMascaraRelatorio;

// Who asked for a report. At most one report of each kind runs at a time.
enum class TTipoRelatorio { trBotao, trRemoto, trFalha };

// The support report: a ZIP file with a copy of the database without its secrets and the masked
// logs of the last days, mailed through the service with a text.
//
//   TObjSuporte::GerarRelatorioSuporteAsync(texto, true, TTipoRelatorio::trBotao);   // returns at once
//
// Its files live in a folder of their own under the system's temporary folder (named by a new
// GUID, created with mode 0700), removed at the end whatever happened. Every failure is one log
// line "TObjSuporte.GerarRelatorioSuporte => Erro na geração do relatório" with the reason, and
// nothing is sent unless the whole ZIP file was written and checked.
class TObjSuporte {
public:
    using TAoAceitar = std::function<void(TBDConexao&)>;

    // Starts a report on its own thread (TThrdSuporte) and returns at once; when
    // idGerarReportManual, the program's diagnostic text is appended to corpo. aoAceitar runs on
    // the report's thread once the service accepted the report. False (nothing started) while a
    // report of the same kind is under way.
    static bool GerarRelatorioSuporteAsync(const QString& corpo, bool idGerarReportManual,
                                           TTipoRelatorio tipo, TAoAceitar aoAceitar = {});

    // Builds and sends a report on the calling thread; true when the service accepted it.
    bool GerarRelatorioSuporte(const QString& corpo, TBDConexao& gerenciadorBD);
    // Fill the report folder (steps of GerarRelatorioSuporte; raise on failure).
    void GerarBackupBanco(TBDConexao& gerenciadorBD);
    void CompactarLogs();

    // A text dump of the running program for a person to read: version, times, session, settings,
    // threads, memory, disk and database sizes. No secret in it.
    static QString DiagnosticoPrograma();

    // Asked between and during the steps; true ends the report (as a failure).
    void DefinirCancelamento(std::function<bool()> cancelar) { cancelamento = std::move(cancelar); }
    // Why the last GerarRelatorioSuporte failed (empty after a success).
    const QString& Falha() const { return falha; }

    // Where reports are made and how long the database copy waits for a lock; tests change them.
    struct TConfiguracao {
        QString pastaTemporaria; // empty: the system's temporary folder
        int esperaBancoMs = 10000;
    };
    static TConfiguracao Configuracao();
    static TConfiguracao DefinirConfiguracao(TConfiguracao configuracao); // returns the previous one

    static inline const QString constNomeBackup = QStringLiteral("BDLocal.backup");

    QString diretornoInicial;   // the report's own temporary folder (the GUID folder)
    QString diretorioRelatorio; // the folder whose files go into the ZIP file

private:
    void CriarPastas();
    void VerificarEspaco(TBDConexao& gerenciadorBD);
    void VerificarCancelamento() const;
    bool Cancelado() const { return cancelamento && cancelamento(); }

    std::function<bool()> cancelamento;
    QString arquivoZip;
    QStringList ignorados; // log files left out, with the reason
    QString falha;
    TMascaraRelatorio* mascara = nullptr; // while a report is being made
};
