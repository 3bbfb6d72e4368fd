#include "TLogging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "Constantes.h"
#include "Excecoes.h"
#include "TCopiaTexto.h"
#include "TLogLimitado.h"
#include "TParametros.h"
#include "TRelogio.h"

TLogging* oLog = nullptr;

namespace {
qint32 codigoLogInc = 0; // guarded by cscLog of the one instance
thread_local int profundidadeSilencio = 0;
thread_local std::vector<TLogSilencio::TRetida>* retidasAtuais = nullptr; // the innermost silence's

// Why a write failed: the system's reason when it gave one.
QString MotivoEscrita(const QFile& f) {
    const int erro = errno;
    return erro != 0 ? QString::fromLocal8Bit(std::strerror(erro)) : f.errorString();
}

// When the log cannot reach its file, standard error says so (the service manager keeps it).
void AvisarFalhaGravacao(const QString& arquivo, QString motivo) {
    static TLogLimitado limite;
    const QString pasta = arquivo.section(QLatin1Char('/'), 0, -2);
    // A folder that could not be made shows as a missing file: say why it could not be made.
    if (!QFileInfo(pasta).isDir() &&
        ::access(QFile::encodeName(pasta.section(QLatin1Char('/'), 0, -2)).constData(), W_OK) != 0)
        motivo = QStringLiteral("a pasta %1 não pôde ser criada => %2")
                     .arg(pasta, QString::fromLocal8Bit(std::strerror(errno)));
    const QString chave = pasta + QStringLiteral(" => ") + motivo;
    const int n = limite.Ocorrencia(chave);
    if (n == 0)
        return;
    QString texto = QStringLiteral("Ambiqa: não foi possível gravar o log em ") + arquivo +
                    QStringLiteral(" => ") + motivo;
    if (n > 1)
        texto += QStringLiteral(" (%1 vezes desde o último aviso)").arg(n);
    std::fprintf(stderr, "%s\n", texto.toLocal8Bit().constData());
    std::fflush(stderr);
}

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
// Unbuffered, so that a full disk shows in the write itself. A file this call made and could not
// write is removed again (a full disk must not fill the folder with empty files). On failure,
// motivo says why.
bool AbrirParaAcrescentar(QFile& f, QString& motivo) {
    const bool existia = f.exists();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        motivo = f.errorString();
        return false;
    }
    errno = 0;
    if (f.size() == 0 && f.write("\xEF\xBB\xBF", 3) != 3) {
        motivo = MotivoEscrita(f);
        f.close();
        if (!existia)
            f.remove();
        return false;
    }
    return true;
}

} // namespace

struct TLogSilencio::TRetida {
    TTipoLog tipo;
    QString mensagem;
    int gravacao;
    bool logArquivo, logVerbose;
};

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
    if (profundidadeSilencio > 0) {
        if (retidasAtuais && retidasAtuais->size() < TLogSilencio::constMaximoRetidas)
            retidasAtuais->push_back({tipo, mensagem, int(gravacao), logArquivo, logVerbose});
        return;
    }
    QMutexLocker trava(&cscLog);
    // One reading of the clock: the entry's time and its day file always agree.
    const QDateTime agora = TRelogio::Agora();
    CalcularLocais(agora);
    if (tipo != TTipoLog::tlVerbose || logVerbose) {
        TLogIndividual entrada(codigoLogInc, tipo, agora, mensagem);
        if (!somenteMemoria &&
            (gravacao == Gravacao::sempre || (gravacao == Gravacao::seLogArquivo && logArquivo)) &&
            EscreverLinha(entrada, agora))
            entrada.MarcarNoArquivo();
        ++codigoLogInc;
        listaLog.push_back(std::move(entrada));
    }
    LimparLogAte(agora);
}

bool TLogging::EscreverLinha(const TLogIndividual& entrada, const QDateTime& agora) {
    QDir().mkpath(nomeDiretorio);
    const QByteArray linha = entrada.Linha().toUtf8() + "\r\n";
    QString nome = nomeArquivo;
    QDateTime instanteNome = agora;
    QString motivo;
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
        if (!AbrirParaAcrescentar(f, motivo))
            continue;
        errno = 0;
        if (f.write(linha) == linha.size()) {
            f.close();
            return true;
        }
        motivo = MotivoEscrita(f);
        f.close();
    }
    // The entry stays in the memory list.
    AvisarFalhaGravacao(nomeArquivo, motivo);
    return false;
}

void TLogging::GravarLogDisco() {
    if (somenteMemoria)
        return;
    QMutexLocker trava(&cscLog);
    CalcularLocais(TRelogio::Agora());
    QDir().mkpath(nomeDiretorio);
    QFile f(nomeArquivo);
    QString motivo;
    if (!AbrirParaAcrescentar(f, motivo)) {
        AvisarFalhaGravacao(nomeArquivo, motivo);
        return;
    }
    // The lines that are in a file already are not written again (a stop that logs an error would
    // otherwise repeat the last six hours).
    QByteArray dados;
    for (const TLogIndividual& e : listaLog)
        if (!e.NoArquivo())
            dados += e.Linha().toUtf8() + "\r\n";
    errno = 0;
    if (f.write(dados) != dados.size()) {
        AvisarFalhaGravacao(nomeArquivo, MotivoEscrita(f));
        return; // keep the entries: they did not reach the disk
    }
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

QList<TLogging::TArquivoIgnorado>
TLogging::FazerBackupLog(QString diretorioBackup,
                         const std::function<QByteArray(const QByteArray&)>& mascarar,
                         const std::function<bool()>& cancelar) {
    // Only the names are taken under the lock: copying days of log under it would stop every
    // thread that logs (the play tick among them) for as long as the copy takes.
    QString diretorio;
    QDateTime agora;
    {
        QMutexLocker trava(&cscLog);
        agora = TRelogio::Agora();
        CalcularLocais(agora);
        // A copy of its own: shared with the writer's string, its release on this thread and the
        // writer's next assignment would meet in Qt's reference count, which ThreadSanitizer
        // does not see.
        diretorio = QString(nomeDiretorio.constData(), nomeDiretorio.size());
    }
    if (!diretorioBackup.endsWith(QLatin1Char('/')))
        diretorioBackup += QLatin1Char('/');

    QList<TArquivoIgnorado> ignorados;
    TCopiaTexto::TOpcoes opcoes;
    opcoes.filtrar = mascarar;
    opcoes.cancelar = cancelar;
    opcoes.maximoBytes = constMaximoBackupLog;
    auto copiar = [&](const QString& nome, bool substituir) {
        opcoes.substituir = substituir;
        const auto r = TCopiaTexto::Copiar(diretorio + nome, diretorioBackup + nome, opcoes);
        if (!r.erroOrigem.isEmpty())
            ignorados.append({nome, r.erroOrigem});
    };
    for (const QString& nome : {QStringLiteral("Ambiqa.el"), QStringLiteral("Ambiqa.mad")})
        if (QFileInfo(diretorio + nome).exists() || QFileInfo(diretorio + nome).isSymLink())
            copiar(nome, true);
    const QFileInfoList arquivos =
        QDir(diretorio).entryInfoList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : arquivos) {
        // A link's age would be its target's: it is tried, and refused, whatever its age.
        const qint64 dias = info.lastModified().msecsTo(agora) / (24LL * 3600 * 1000);
        if (dias <= constDiasIncluirLogRelatorio || info.isSymLink())
            copiar(info.fileName(), false);
    }
    return ignorados;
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

TLogSilencio::TLogSilencio() : anteriores(retidasAtuais), retidas(std::make_unique<std::vector<TRetida>>()) {
    ++profundidadeSilencio;
    retidasAtuais = retidas.get();
}

TLogSilencio::~TLogSilencio() {
    if (!liberado) {
        --profundidadeSilencio;
        retidasAtuais = anteriores;
    }
}

void TLogSilencio::Liberar() {
    if (liberado)
        return;
    liberado = true;
    --profundidadeSilencio;
    retidasAtuais = anteriores;
    if (!oLog)
        return;
    for (const TRetida& r : *retidas)
        oLog->Registrar(r.tipo, r.mensagem, TLogging::Gravacao(r.gravacao), r.logArquivo, r.logVerbose);
    retidas->clear();
}

bool TLogSilencio::Ativo() {
    return profundidadeSilencio > 0;
}

TLogSilencio::TSuspensao::TSuspensao() : anterior(profundidadeSilencio) {
    profundidadeSilencio = 0;
}

TLogSilencio::TSuspensao::~TSuspensao() {
    profundidadeSilencio = anterior;
}

bool NomeDeSegredo(const QString& nome) {
    static const char* const partes[] = {"token",     "senha",  "password", "assinatura",
                                         "signature", "secret", "segredo"};
    for (const char* p : partes)
        if (nome.contains(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    return false;
}
