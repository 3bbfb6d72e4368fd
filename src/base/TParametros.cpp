/*
 * Reads program settings from the INI section "Parametros" and caches them, and keeps in memory
 * the API base path, the stored login and tokens, and a few runtime switches. Every read goes
 * through LerChave, which asks TArquivoIni and logs a file problem. Boolean switches are read on
 * first use and cached with a paired "lido" flag; the Gravar setters change only the cached value
 * until a Persistir method writes it back. All members lock the recursive cscParametro, so members
 * that call each other can lock it again without deadlock.
 */
#include "TParametros.h"

#include <algorithm>

#include <QFileInfo>
#include <QMutexLocker>

#include "Constantes.h"
#include "Excecoes.h"
#include "TArquivoIni.h"
#include "TLogging.h"

TParametros* oParametros = nullptr;

namespace {
const QString secao = QStringLiteral("Parametros");
}

TParametros::TParametros(QString arquivoIni) : nomeArquivo(std::move(arquivoIni)) {
    if (nomeArquivo.isEmpty())
        nomeArquivo = CaminhoArquivoPadrao();
}

// Example: with AMBIQA_PASTA blank or unset, an executable at /opt/app/player gives
// /opt/app/player.ini. With it set, the folder comes from constPastaExe() and only the file name
// is kept.
QString TParametros::CaminhoArquivoPadrao() {
    const QFileInfo exe(CaminhoExecutavel());
    if (!qEnvironmentVariable("AMBIQA_PASTA").trimmed().isEmpty())
        return constPastaExe() + exe.fileName() + QStringLiteral(".ini");
    return exe.absoluteFilePath() + QStringLiteral(".ini");
}

QString TParametros::LerChave(const QString& chave, const QString& padrao) {
    QMutexLocker trava(&cscParametro);
    const TArquivoIni::Leitura r = TArquivoIni::Ler(nomeArquivo, secao, chave);
    // bAvisando stops recursion when GravarLog reads settings that fail again: the nested LerChave
    // sees the flag and skips logging. The flag is reset afterwards, so the next top-level read
    // can warn again.
    if (!r.erro.isEmpty() && !bAvisando && oLog) {
        bAvisando = true;
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TParametros.LerChave => Arquivo de configuração com problema: ") +
                            r.erro);
        bAvisando = false;
    }
    // padrao is used only when no value came back; the warning above does not by itself discard a
    // value.
    return r.valor.value_or(padrao);
}

bool TParametros::LerSwitch(const QString& chave, const QString& padrao, Regra regra, bool& valor,
                            bool& lido) {
    QMutexLocker trava(&cscParametro);
    // The first call reads the file and sets lido. Later calls return the cached valor even if the
    // file has changed since.
    if (!lido) {
        const QString texto = LerChave(chave, padrao);
        // Example: the text "2" is on under ligadoSeNaoZero but off under ligadoSeUm; only the
        // exact text "0" turns a ligadoSeNaoZero switch off.
        valor = regra == Regra::ligadoSeUm ? texto == QLatin1String("1") : texto != QLatin1String("0");
        lido = true;
    }
    return valor;
}

bool TParametros::LerLogArquivo() {
    return LerSwitch(QStringLiteral("LogArquivo"), QStringLiteral("0"), Regra::ligadoSeNaoZero, bLogArquivo,
                     bLogArquivoLido);
}
bool TParametros::LerLogVerbose() {
    return LerSwitch(QStringLiteral("LogVerbose"), QStringLiteral("0"), Regra::ligadoSeNaoZero, bLogVerbose,
                     bLogVerboseLido);
}
bool TParametros::LerUsarHTTPS() {
    return LerSwitch(QStringLiteral("UsarHTTPS"), QStringLiteral("0"), Regra::ligadoSeUm, bUsarHTTPS,
                     bUsarHTTPSLido);
}
bool TParametros::LerEnviarReport() {
    return LerSwitch(QStringLiteral("EnviarReport"), QStringLiteral("1"), Regra::ligadoSeNaoZero,
                     bEnviarReport, bEnviarReportLido);
}
// Unlike the switches above, this is read from the file on every call and is on only for the exact
// text "1".
bool TParametros::LerAtivarEurekaLog() {
    QMutexLocker trava(&cscParametro);
    return LerChave(QStringLiteral("AtivarEurekaLog"), QStringLiteral("1")) == QLatin1String("1");
}

int TParametros::LerIntervaloSincronizacao() {
    QMutexLocker trava(&cscParametro);
    const QString texto = LerChave(QStringLiteral("IntervaloSincronizacao"), QString()).trimmed();
    // Example: blank or missing gives 900; "abc" logs a warning and gives 900; "5" and "-3" give
    // 10; "200000" gives 86400, which as milliseconds (86,400,000) fits an int.
    if (texto.isEmpty())
        return constIntervaloSincronizacaoPadrao;
    bool ok = false;
    const qint64 segundos = texto.toLongLong(&ok);
    if (!ok) {
        if (oLog)
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TParametros.LerIntervaloSincronizacao => valor inválido: ") +
                                texto);
        return constIntervaloSincronizacaoPadrao;
    }
    // A day at most: the timer counts milliseconds in an int.
    return int(std::clamp<qint64>(segundos, constIntervaloSincronizacaoMinimo, 86400));
}

void TParametros::GravarLogArquivo(bool valor) {
    QMutexLocker trava(&cscParametro);
    bLogArquivo = valor;
}
void TParametros::GravarLogVerbose(bool valor) {
    QMutexLocker trava(&cscParametro);
    bLogVerbose = valor;
}
void TParametros::GravarEnviarReport(bool valor) {
    QMutexLocker trava(&cscParametro);
    bEnviarReport = valor;
}
// The cached API path follows this switch only when it was built from the default; a path taken
// from the CaminhoAPI key stays as it was read.
void TParametros::GravarUsarHTTPS(bool valor) {
    QMutexLocker trava(&cscParametro);
    bUsarHTTPS = valor;
    // Not worked out yet: GetCaminhoAPI will build it from the switch when first asked.
    if (bCaminhoAPI && !bCaminhoPersonalizado)
        strCaminhoAPI = CaminhoPadraoAPI(valor);
}

bool TParametros::Persistir(const QString& chave, bool valor) {
    QMutexLocker trava(&cscParametro);
    QString erro;
    // Stored as "1" or "0", the texts that the Ler switches treat as on and off under both rules.
    if (TArquivoIni::Gravar(nomeArquivo, secao, chave, valor ? QStringLiteral("1") : QStringLiteral("0"),
                            &erro))
        return true;
    if (oLog)
        oLog->GravarLog(QStringLiteral("TParametros.Persistir => ") + chave + QStringLiteral(" => ") + erro);
    return false;
}

// Each Persistir method writes the value now in memory, whether it came from the file or from a
// Gravar call.
bool TParametros::PersistirLogArquivo() {
    QMutexLocker trava(&cscParametro);
    return Persistir(QStringLiteral("LogArquivo"), bLogArquivo);
}
bool TParametros::PersistirLogVerbose() {
    QMutexLocker trava(&cscParametro);
    return Persistir(QStringLiteral("LogVerbose"), bLogVerbose);
}
bool TParametros::PersistirEnviarReport() {
    QMutexLocker trava(&cscParametro);
    return Persistir(QStringLiteral("EnviarReport"), bEnviarReport);
}
bool TParametros::PersistirUsarHTTPS() {
    QMutexLocker trava(&cscParametro);
    return Persistir(QStringLiteral("UsarHTTPS"), bUsarHTTPS);
}

bool TParametros::LerBDCriptografado() {
    QMutexLocker trava(&cscParametro);
    return bBDCriptografado;
}
void TParametros::GravarBDCriptografado(bool valor) {
    QMutexLocker trava(&cscParametro);
    bBDCriptografado = valor;
}
bool TParametros::LerCriptografiaBDVerificada() {
    QMutexLocker trava(&cscParametro);
    return bCriptografiaBDVerificada;
}
void TParametros::GravarCriptografiaBDVerificada(bool valor) {
    QMutexLocker trava(&cscParametro);
    bCriptografiaBDVerificada = valor;
}
bool TParametros::Debug() {
    QMutexLocker trava(&cscParametro);
    return bDebug;
}
void TParametros::SetDebug(bool valor) {
    QMutexLocker trava(&cscParametro);
    bDebug = valor;
}

QString TParametros::CaminhoPadraoAPI(bool https) const {
    return (https ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://") +
           QLatin1String(constHostAPI) + QStringLiteral("/api/");
}

QString TParametros::GetCaminhoAPI() {
    QMutexLocker trava(&cscParametro);
    // Built once: a later change to the INI key has no effect on this object, though
    // GravarUsarHTTPS can rebuild a default path.
    if (!bCaminhoAPI) {
        const QString texto = LerChave(QStringLiteral("CaminhoAPI"), QString());
        // A blank key falls back to the default path; a non-blank one is kept untrimmed.
        if (texto.trimmed().isEmpty()) {
            bCaminhoPersonalizado = false;
            strCaminhoAPI = CaminhoPadraoAPI(LerUsarHTTPS());
        } else {
            bCaminhoPersonalizado = true;
            strCaminhoAPI = texto;
        }
        bCaminhoAPI = true;
    }
    return strCaminhoAPI;
}

QString TParametros::GetTokenAcesso() {
    QMutexLocker trava(&cscParametro);
    // bSessaoLidaBanco is only ever set to true, by DefinirSessao with lidaBanco; until then the
    // token and login getters raise.
    if (!bSessaoLidaBanco)
        throw Exception(QStringLiteral("Sessão não lida"));
    return strTokenAcesso;
}
QString TParametros::GetTokenRefresh() {
    QMutexLocker trava(&cscParametro);
    if (!bSessaoLidaBanco)
        throw Exception(QStringLiteral("Sessão não lida"));
    return strTokenRefresh;
}
QString TParametros::GetLogin() {
    QMutexLocker trava(&cscParametro);
    if (!bSessaoLidaBanco)
        throw Exception(QStringLiteral("Sessão não lida"));
    return strLogin;
}
void TParametros::DefinirSessao(const QString& login, const QString& tokenAcesso, const QString& tokenRefresh,
                                bool lidaBanco) {
    QMutexLocker trava(&cscParametro);
    strLogin = login;
    strTokenAcesso = tokenAcesso;
    strTokenRefresh = tokenRefresh;
    // With lidaBanco false the values are replaced but the flag keeps its state, so values set
    // before the database was read stay unreadable through the getters.
    if (lidaBanco)
        bSessaoLidaBanco = true;
}

void TParametros::SetLogin(const QString& valor) {
    QMutexLocker trava(&cscParametro);
    strLogin = valor;
}
