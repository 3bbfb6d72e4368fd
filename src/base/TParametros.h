#pragma once

#include <mutex>

#include <QMutexLocker>
#include <QString>

// Host of the remote service's API; the one place it is written.
inline constexpr const char* constHostAPI = "api.ambiqa.com.br";

// The program's settings: switches from the INI file beside the executable, the base URL of
// the service, client credentials, the stored login and tokens, the debug switch and the
// database's encryption state. Every operation holds cscParametro (re-entrant); it may log
// while holding it, never the reverse.
class TParametros {
public:
    // arquivoIni empty: the executable's path + ".ini" (or AMBIQA_PASTA + executable name + ".ini").
    explicit TParametros(QString arquivoIni = QString());

    static QString CaminhoArquivoPadrao();
    QString NomeArquivo() const { return nomeArquivo; }

    bool LerLogArquivo();
    bool LerLogVerbose();
    bool LerUsarHTTPS();
    bool LerEnviarReport();
    bool LerAtivarEurekaLog();
    // Seconds between two automatic synchronizations (key IntervaloSincronizacao): the default when
    // missing or unreadable, never below the minimum.
    static constexpr int constIntervaloSincronizacaoPadrao = 900;
    static constexpr int constIntervaloSincronizacaoMinimo = 10;
    int LerIntervaloSincronizacao();

    void GravarLogArquivo(bool valor);
    void GravarLogVerbose(bool valor);
    void GravarEnviarReport(bool valor);
    void GravarUsarHTTPS(bool valor);

    // Write the value in memory to the settings file (a new file beside it, then renamed over it);
    // false, and a log line, when it could not be written.
    bool PersistirLogArquivo();
    bool PersistirLogVerbose();
    bool PersistirEnviarReport();
    bool PersistirUsarHTTPS();

    bool LerBDCriptografado();
    void GravarBDCriptografado(bool valor);
    bool LerCriptografiaBDVerificada();
    void GravarCriptografiaBDVerificada(bool valor);

    bool Debug();
    void SetDebug(bool valor);

    QString GetCaminhoAPI();
    static QString GetClienteID() { return QStringLiteral("BN0"); }
    static QString GetClientSecret() { return QStringLiteral("Lx3mTb7WqN5eYh2RgKd9"); }

    // The stored login in memory. Writing and reading it in the database (GravarToken,
    // LerDadosBancoSessaoAtual, ResetLoginAtivo) is in TParametrosBD.h, with the database layer.
    // lidaBanco: the values are what the database holds (the getters raise until then).
    void DefinirSessao(const QString& login, const QString& tokenAcesso, const QString& tokenRefresh,
                       bool lidaBanco);
    // Runs f holding cscParametro: the database side keeps it across its transaction.
    template <typename F> void ComTrava(F&& f) {
        QMutexLocker trava(&cscParametro);
        f();
    }
    QString GetTokenAcesso();
    QString GetTokenRefresh();
    QString GetLogin();
    void SetLogin(const QString& valor);

private:
    enum class Regra { ligadoSeNaoZero, ligadoSeUm };
    bool LerSwitch(const QString& chave, const QString& padrao, Regra regra, bool& valor, bool& lido);
    QString LerChave(const QString& chave, const QString& padrao);
    bool Persistir(const QString& chave, bool valor);
    QString CaminhoPadraoAPI(bool https) const;

    std::recursive_mutex cscParametro;
    QString nomeArquivo;
    bool bAvisando = false; // a settings problem is being logged (the logger reads settings)

    QString strCaminhoAPI;
    bool bCaminhoAPI = false;
    bool bCaminhoPersonalizado = false;

    QString strLogin, strTokenAcesso, strTokenRefresh;
    bool bSessaoLidaBanco = false;

    bool bLogArquivo = false, bLogArquivoLido = false;
    bool bLogVerbose = false, bLogVerboseLido = false;
    bool bUsarHTTPS = false, bUsarHTTPSLido = false;
    bool bEnviarReport = true, bEnviarReportLido = false;

    bool bDebug = false;
    bool bCriptografiaBDVerificada = false;
    bool bBDCriptografado = false;
};

extern TParametros* oParametros;
