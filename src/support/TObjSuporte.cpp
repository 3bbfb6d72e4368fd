/*
 * Builds a support report: a private temporary folder, a cleaned copy of the database, masked
 * copies of the logs, and a ZIP of them that is read back and checked before it is uploaded with a
 * masked text. GerarRelatorioSuporte runs these steps in a fixed order on the calling thread,
 * while GerarRelatorioSuporteAsync hands the work to TThrdSuporte. The steps share the object's
 * folder paths, the cancel callback, the list of left-out logs and a mask that exists only during
 * one report. A scope guard clears that mask and deletes the whole folder on every exit. A
 * process-wide configuration, guarded by a mutex, chooses the temporary folder and the database
 * wait, and DiagnosticoPrograma gathers readable facts about the running process from its session,
 * parameters and /proc.
 */
#include "TObjSuporte.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>
#include <QUuid>

#include "Constantes.h"
#include "Excecoes.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TBDCopiaLimpa.h"
#include "TCompactador.h"
#include "TLogging.h"
#include "TMascaraRelatorio.h"
#include "TObjSessao.h"
#include "TObjUploadRelatorio.h"
#include "TParametros.h"
#include "TRelogio.h"
#include "TThrdSuporte.h"

namespace {

// One mutex for the process-wide configuration; as a function-local static it is built on first
// use from whichever thread comes first.
std::mutex& TravaConfiguracao() {
    static std::mutex trava;
    return trava;
}
// Read and replaced only under TravaConfiguracao; it starts with the struct's defaults.
TObjSuporte::TConfiguracao& ConfiguracaoAtual() {
    static TObjSuporte::TConfiguracao configuracao;
    return configuracao;
}

// Text for an errno value as the C library describes it, decoded from the local 8-bit encoding.
QString Sistema(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

QString Megabytes(qint64 bytes) {
    // Rounds up to whole mebibytes: 0 gives 0, 1 byte gives 1, 1048576 gives 1, 1048577 gives 2.
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

QString SimNao(bool b) {
    return b ? QStringLiteral("sim") : QStringLiteral("não");
}

// A line "Nome:\tvalor" of /proc/self/status.
QString LinhaStatus(const QByteArray& status, const QByteArray& nome) {
    // Example: "VmRSS:\t  51200 kB" with nome "VmRSS" gives "51200 kB". Only the first matching
    // line counts, and a missing name gives an empty string, so the diagnostic shows a blank
    // instead of failing.
    for (const QByteArray& l : status.split('\n'))
        if (l.startsWith(nome + ':'))
            return QString::fromLatin1(l.mid(nome.size() + 1).trimmed());
    return QString();
}

QByteArray LerPequeno(const QString& arquivo) {
    QFile f(arquivo);
    // At most 64 KiB are read, which is enough for the small /proc files it serves; a file that
    // cannot be opened gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.read(64 * 1024) : QByteArray();
}

// The bytes the logs of a report may take (each file counted up to its limit).
qint64 TamanhoLogs() {
    qint64 total = 0;
    const QString pasta = constPastaExe() + constNomePastaLogs;
    // Only regular files matching the three patterns are summed and symbolic links are skipped; a
    // missing folder gives 0.
    for (const QFileInfo& info : QDir(pasta).entryInfoList(
             {QStringLiteral("*.txt"), QStringLiteral("Ambiqa.mad"), QStringLiteral("Ambiqa.el")},
             QDir::Files | QDir::NoSymLinks))
        total += std::min(info.size(), TLogging::constMaximoBackupLog);
    return total;
}

} // namespace

TObjSuporte::TConfiguracao TObjSuporte::Configuracao() {
    // Returns a copy taken under the lock, so the caller keeps a consistent pair even if another
    // thread replaces the configuration afterwards.
    std::lock_guard trava(TravaConfiguracao());
    return ConfiguracaoAtual();
}

TObjSuporte::TConfiguracao TObjSuporte::DefinirConfiguracao(TConfiguracao configuracao) {
    std::lock_guard trava(TravaConfiguracao());
    // The swap leaves the old value in the parameter, which is returned, so a test can restore it
    // by passing it back.
    std::swap(ConfiguracaoAtual(), configuracao);
    return configuracao;
}

bool TObjSuporte::GerarRelatorioSuporteAsync(const QString& corpo, bool idGerarReportManual,
                                             TTipoRelatorio tipo, TAoAceitar aoAceitar) {
    // This check runs before the diagnostic text is built, so a refused request costs nothing.
    // Iniciar checks again under its lock, so two callers racing past this point still start at
    // most one report of the kind.
    if (TThrdSuporte::EmAndamento(tipo))
        return false;
    QString texto = corpo;
    if (idGerarReportManual)
        texto += QStringLiteral("\r\n") + DiagnosticoPrograma();
    return TThrdSuporte::Iniciar(texto, idGerarReportManual, tipo, std::move(aoAceitar));
}

void TObjSuporte::VerificarCancelamento() const {
    // Thrown as an ordinary Exception, so GerarRelatorioSuporte's catch records it in falha and in
    // the log like any other failure.
    if (Cancelado())
        throw Exception(QStringLiteral("relatório interrompido (o programa está terminando)"));
}

void TObjSuporte::CriarPastas() {
    QString base = Configuracao().pastaTemporaria;
    // An empty configured folder falls back to the system temporary folder, and the trailing slash
    // lets the GUID be appended directly.
    if (base.isEmpty())
        base = QDir::tempPath();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString guid = QUuid::createUuid().toString(QUuid::Id128);
    static const QRegularExpression hexadecimal(QStringLiteral("^[0-9a-fA-F]{32}$"));
    // Id128 gives 32 hex digits with no braces or dashes. Anything else, or the nil UUID, stops
    // the report before any folder is made.
    if (!hexadecimal.match(guid).hasMatch() || guid == QString(32, QLatin1Char('0')))
        throw Exception(QStringLiteral("Erro na geração do GUID"));
    // Created here and by no one else (mkdir fails on an existing name), readable by no one else.
    const QString pasta = base + guid;
    if (::mkdir(QFile::encodeName(pasta).constData(), 0700) != 0)
        throw Exception(QStringLiteral("Não foi possível criar a pasta do relatório em ") + base +
                        QStringLiteral(" => ") + Sistema(errno));
    // Set only after mkdir succeeded, so the cleanup in GerarRelatorioSuporte removes this folder
    // even if a later step fails, and never removes a folder this call did not create.
    diretornoInicial = pasta;
    ::chmod(QFile::encodeName(pasta).constData(), 0700); // whatever the umask said

    const QString carimbo = TRelogio::Agora().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    // The ZIP sits beside the folder it compresses (<base><guid>/<stamp>.zip next to
    // <base><guid>/<stamp>/), so the archive never includes itself.
    arquivoZip = diretornoInicial + QLatin1Char('/') + carimbo + QStringLiteral(".zip");
    diretorioRelatorio = diretornoInicial + QLatin1Char('/') + carimbo;
    if (::mkdir(QFile::encodeName(diretorioRelatorio).constData(), 0700) != 0)
        throw Exception(QStringLiteral("Não foi possível criar a pasta do relatório ") + diretorioRelatorio +
                        QStringLiteral(" => ") + Sistema(errno));
}

void TObjSuporte::VerificarEspaco(TBDConexao& gerenciadorBD) {
    // The raw copy and the plain copy of the database, the logs and the archive of both.
    const qint64 banco = QFileInfo(gerenciadorBD.NomeArquivoBD()).size();
    // Example: a 100 MB database and 20 MB of logs need 2*100 + 2*20 = 240 MB free.
    const qint64 necessario = 2 * banco + 2 * TamanhoLogs();
    QStorageInfo disco(diretornoInicial);
    // The report is refused only when the storage info is valid and gives a non-negative free
    // size; in every other case it goes on.
    if (disco.isValid() && disco.bytesAvailable() >= 0 && disco.bytesAvailable() < necessario)
        throw Exception(
            QStringLiteral("Espaço insuficiente na pasta temporária %1: %2 MB livres, %3 MB necessários")
                .arg(QFileInfo(diretornoInicial).absolutePath(), Megabytes(disco.bytesAvailable()),
                     Megabytes(necessario)));
}

void TObjSuporte::GerarBackupBanco(TBDConexao& gerenciadorBD) {
    TMascaraRelatorio propria;
    // Outside GerarRelatorioSuporte, mascara is null and a local mask is used. The secrets found
    // while cleaning are still masked here, but they are discarded when the method returns.
    TMascaraRelatorio* m = mascara ? mascara : &propria;
    TBDCopiaLimpa::TLimpeza limpeza;
    limpeza.colunaSecreta = &TMascaraRelatorio::ColunaSecreta;
    // Each secret value met in the database copy is added to the mask, so the later log copy and
    // the mail text hide it too.
    limpeza.segredosEncontrados = [m](const QStringList& valores) {
        for (const QString& v : valores)
            m->Adicionar(v);
    };
    limpeza.mascarar = [m](const QString& texto) { return m->Texto(texto); };
    // This is the report's own cancel callback, so a stop request also ends the database copy.
    limpeza.cancelar = cancelamento;
    limpeza.esperaMs = Configuracao().esperaBancoMs;
    // The copy is worked on in the GUID folder, and the cleaned result lands in the report folder
    // under constNomeBackup, which is what gets zipped.
    TBDCopiaLimpa::Gerar(gerenciadorBD, diretornoInicial,
                         diretorioRelatorio + QLatin1Char('/') + constNomeBackup, limpeza);
}

void TObjSuporte::CompactarLogs() {
    oLog->GravarLogDisco();
    const TMascaraRelatorio propria;
    const TMascaraRelatorio* m = mascara ? mascara : &propria;
    // Every copied line passes through the mask's Linha; the returned list names the files left
    // out and why.
    const auto fora = oLog->FazerBackupLog(
        diretorioRelatorio, [m](const QByteArray& linha) { return m->Linha(linha); }, cancelamento);
    QStringList nomes;
    for (const auto& f : fora) {
        // ignorados feeds the mail text of the report, while nomes only becomes one warning line
        // in the log.
        ignorados << f.nome + QStringLiteral(" (") + f.motivo + QLatin1Char(')');
        nomes << f.nome + QStringLiteral(": ") + f.motivo;
    }
    if (!nomes.isEmpty())
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TObjSuporte.CompactarLogs => Arquivos de log não incluídos"), nomes);
}

bool TObjSuporte::GerarRelatorioSuporte(const QString& corpo, TBDConexao& gerenciadorBD) {
    // Both are cleared so that a reused object reports only this run's failure and left-out logs.
    falha.clear();
    ignorados.clear();
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Iniciada geração de relatório de suporte"));
    // Nothing of a report stays behind, whatever happened to it.
    struct TRemover {
        // The guard's destructor runs on every exit, return or exception, after the catch block
        // has finished.
        TObjSuporte& s;
        ~TRemover() {
            // mascara points at a local of the try block, so it must not outlive this call.
            s.mascara = nullptr;
            // This is empty when CriarPastas failed before creating a folder; in that case nothing
            // is removed.
            if (!s.diretornoInicial.isEmpty())
                QDir(s.diretornoInicial).removeRecursively();
        }
    } remover{*this};
    try {
        // The database's secrets join it as its copy is cleaned, before the logs are copied.
        TMascaraRelatorio m;
        mascara = &m;
        // How long each step took goes into the last line: a slow report says where.
        QElapsedTimer relogio;
        relogio.start();
        QStringList tempos;
        auto marcar = [&](const char* passo) {
            // restart returns the time since the previous mark, so each entry is one step's
            // length, e.g. "banco 1830 ms".
            tempos << QStringLiteral("%1 %2 ms").arg(QLatin1String(passo)).arg(relogio.restart());
        };
        CriarPastas();
        // Checked before any copying, so a short disk fails at once instead of part-way through a
        // copy.
        VerificarEspaco(gerenciadorBD);
        GerarBackupBanco(gerenciadorBD);
        marcar("banco");
        VerificarCancelamento();
        CompactarLogs();
        marcar("logs");
        VerificarCancelamento();
        // Only top-level files are counted; this number is compared with the member list read back
        // from the archive.
        const int arquivos = int(QDir(diretorioRelatorio).entryList(QDir::Files).size());
        TCompactador::CompactarPasta(diretorioRelatorio, arquivoZip, cancelamento);
        marcar("zip");
        // Read back: an archive that does not open whole is never sent.
        const QStringList membros = TCompactador::Membros(arquivoZip);
        // Example: 5 files in the folder but only 4 members read back aborts the report, so a
        // short archive is never uploaded.
        if (membros.size() != arquivos)
            throw Exception(
                QStringLiteral("ZIP incompleto: %1 de %2 arquivos").arg(membros.size()).arg(arquivos));
        // The loose copies are deleted as soon as the archive is verified, which frees space
        // before the upload; the ZIP stays until the guard removes the whole folder.
        QDir(diretorioRelatorio).removeRecursively();
        VerificarCancelamento();
        // The caller's text is masked too, with the secrets gathered from the database and the
        // logs.
        QString texto = m.Texto(corpo);
        if (!ignorados.isEmpty())
            texto += QStringLiteral("\r\n\r\nArquivos de log não incluídos: ") +
                     ignorados.join(QStringLiteral("; "));
        TObjUploadRelatorio().EnviarRelatorio(gerenciadorBD, arquivoZip, texto);
        marcar("envio");
        oLog->GravarLog(
            TTipoLog::tlLog, QStringLiteral("TObjSuporte.GerarRelatorioSuporte => Relatório enviado"),
            QStringList{QFileInfo(arquivoZip).fileName(), QString::number(QFileInfo(arquivoZip).size())} +
                tempos);
        return true;
    } catch (const std::exception& e) {
        // Only std::exception is caught here; its message is kept for Falha().
        falha = MensagemExcecao(e);
        oLog->GravarLog(e,
                        QStringLiteral("TObjSuporte.GerarRelatorioSuporte => Erro na geração do relatório"));
        return false;
    }
}

QString TObjSuporte::DiagnosticoPrograma() {
    QStringList l;
    l << QStringLiteral("==== Diagnóstico do programa ====");
    l << QStringLiteral("Versão: ") + TAuxFuncs::ObterVersaoExe();
    // The trailing 't' adds the time zone to the timestamp.
    l << QStringLiteral("Hora: ") + TRelogio::Agora().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz t"));
    l << QStringLiteral("Processo: %1").arg(::getpid());
    l << QStringLiteral("Pasta do programa: ") + constPastaExe();
    // Without a shared session the line says so instead of failing.
    if (const auto sessao = objSessaoCompartilhada()) {
        const TDadosSessao d = sessao->Dados();
        l << QStringLiteral("Sessão: usuário %1, player %2, estado %3, on-line %4, token válido %5")
                 .arg(d.sNomeUsuario)
                 .arg(d.iCodigoPlayer)
                 .arg(int(d.enEstadoSessao))
                 .arg(SimNao(d.bSessaoOnline), SimNao(d.bTokenValido));
    } else {
        l << QStringLiteral("Sessão: nenhuma");
    }
    if (oParametros)
        l << QStringLiteral(
                 "Configurações: LogArquivo %1, LogVerbose %2, UsarHTTPS %3, EnviarReport %4, Debug %5")
                 .arg(SimNao(oParametros->LerLogArquivo()), SimNao(oParametros->LerLogVerbose()),
                      SimNao(oParametros->LerUsarHTTPS()), SimNao(oParametros->LerEnviarReport()),
                      SimNao(oParametros->Debug()))
          << QStringLiteral("API: ") +
                 QUrl(oParametros->GetCaminhoAPI()).adjusted(QUrl::RemoveUserInfo).toString();
    const QByteArray status = LerPequeno(QStringLiteral("/proc/self/status"));
    l << QStringLiteral("Memória: residente %1, pico %2, threads %3")
             .arg(LinhaStatus(status, "VmRSS"), LinhaStatus(status, "VmHWM"), LinhaStatus(status, "Threads"));
    QStringList threads;
    // Each entry of /proc/self/task is a thread id, and each one becomes "tid name state".
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray estado = LerPequeno(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        // "tid (name) S ...": the name may hold spaces, the state follows the last ')'.
        const qsizetype fecha = estado.lastIndexOf(')');
        const QString nome =
            QString::fromUtf8(LerPequeno(QStringLiteral("/proc/self/task/%1/comm").arg(tid))).trimmed();
        // Example: in "123 (a b) S 1 ..." the last ')' is at index 8, so the state letter sits at
        // index 10 and is 'S'.
        threads << QStringLiteral("%1 %2 %3").arg(tid, nome, QString::fromLatin1(estado.mid(fecha + 2, 1)));
    }
    l << QStringLiteral("Threads: ") + threads.join(QStringLiteral("; "));
    // Shows the free space for this user and the total size of the disk holding the program, both
    // rounded up to MB.
    const QStorageInfo disco(constPastaExe());
    l << QStringLiteral("Disco do programa: %1 MB livres de %2 MB")
             .arg(Megabytes(disco.bytesAvailable()), Megabytes(disco.bytesTotal()));
    l << QStringLiteral("Banco de dados: %1 bytes").arg(QFileInfo(TBDConexao::CaminhoArquivoBD()).size());
    l << QStringLiteral("Logs: %1 bytes").arg(TamanhoLogs());
    // Lines are joined with CRLF, the same line ends the report text uses elsewhere.
    return l.join(QStringLiteral("\r\n"));
}
