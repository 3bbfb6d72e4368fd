#pragma once

#include <memory>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TProcessoFilho;

// One HTTP exchange done with libcurl, as a test sees it.
struct TRespostaHttp {
    long status = 0;                         // 0 when the transfer failed (see erro)
    QByteArray corpo;                        // body as received (also the partial body of a broken transfer)
    QString erro;                            // libcurl's error text; empty on a complete transfer
    QMap<QByteArray, QByteArray> cabecalhos; // names in lower case
    double segundos = 0;                     // total time of the exchange

    QJsonObject Objeto() const;
    QJsonArray Array() const;
    QString Mensagem() const { return Objeto().value(QStringLiteral("message")).toString(); }
};

// Tiny libcurl helper for tests: every call is bounded by a time-out.
class THttpTeste {
public:
    // corpo is sent when enviarCorpo is true (a PUT or POST with an empty body sends Content-Length: 0).
    static TRespostaHttp Executar(const QString& metodo, const QString& url, const QByteArray& corpo = {},
                                  const QByteArray& tipo = {}, const QString& token = {},
                                  long timeoutMs = 30000, bool enviarCorpo = true);
    static TRespostaHttp Get(const QString& url, const QString& token = {}, long timeoutMs = 30000);
    // A GET with more header lines ("Range: bytes=10-").
    static TRespostaHttp GetComCabecalhos(const QString& url, const QList<QByteArray>& cabecalhos);
    static TRespostaHttp PostJson(const QString& url, const QJsonValue& json, const QString& token = {});
    static TRespostaHttp PutJson(const QString& url, const QJsonValue& json, const QString& token = {});
    static TRespostaHttp PostForm(const QString& url, const QList<QPair<QString, QString>>& campos);
    // A certificate (PEM) to trust for https addresses, such as the service's own with --tls.
    static void DefinirCertificadoConfiavel(const QString& arquivoPem);
    // Downloads into a file (streamed); the response body stays empty.
    static TRespostaHttp Baixar(const QString& url, const QString& arquivo, long timeoutMs = 60000);
};

// The stand-in service (build/bin/ambiqa-service) running on 127.0.0.1 with a free port, in a
// fresh folder (or a given one), for one test. Stopped when destroyed.
class TServicoTeste {
public:
    explicit TServicoTeste(const QStringList& argumentosExtras = {});
    TServicoTeste(const QString& pasta, const QStringList& argumentosExtras);
    ~TServicoTeste();

    void Iniciar();   // starts and reads the address from the first line of its output
    void Parar();     // SIGTERM, waits; the exit code is checked (a crash fails the test)
    void Reiniciar(); // same folder, new port
    // Same folder and port (the service coming back where the player expects it).
    void ReiniciarNaMesmaPorta();
    // A folder seeded with the demo catalogue by the executable's own command; false on failure.
    static bool SemearDemo(const QString& pasta, const QStringList& opcoes);
    bool Rodando() const;

    QString Url() const { return sUrl; } // "http://127.0.0.1:PORT/"
    int Porta() const;
    qint64 Pid() const; // of the running service, for its memory figures
    QString UrlApi() const { return sUrl + QStringLiteral("api/"); }
    QString Pasta() const { return sPasta; }
    static QString Executavel();

    // Administration over HTTP (POST /admin/<comando>); a refusal fails the test and returns {}.
    QJsonObject Admin(const QString& comando, const QJsonObject& args = {});
    TRespostaHttp AdminBruto(const QString& comando, const QJsonObject& args = {});
    // The same commands as a subcommand of the executable; returns its exit code (standard output in saida).
    int AdminCli(const QString& comando, const QJsonObject& args, QByteArray* saida = nullptr);

    // API calls relative to UrlApi() ("v1/cl/player/coletanea"); a non-empty corpo goes as JSON.
    TRespostaHttp Api(const QString& metodo, const QString& caminho, const QString& token = {},
                      const QByteArray& corpo = {}, const QByteArray& tipo = "application/json");

    struct TTokens {
        long status = 0;
        QString acesso, refresh;
        QJsonObject corpo;
    };
    TTokens Login(const QString& login, const QString& senha);
    TTokens Refresh(const QString& refresh);

    struct TPlayerTeste {
        qint64 cdConta = 0, cdUsuario = 0, cdPlayer = 0;
        QString login, senha;
    };
    // Account + user + player (default limits and the default music schedule).
    TPlayerTeste CriarPlayer(const QString& login = QStringLiteral("loja"),
                             const QString& senha = QStringLiteral("segredo"));
    qint64 CriarColetanea(const QString& nome);
    QJsonArray ImportarMp3(qint64 coletanea,
                           const QStringList& arquivos); // [{cdMusica, dcHash, vlTamanho, caminho}]
    void Associar(qint64 player, qint64 coletanea, int qtdeMusicas);
    qint64 Falha(const QJsonObject& regra); // {padrao, tipo, status (200..599), corpo (object) or corpoTexto
                                            // (raw), atrasoMs, bytes, bytesPorSegundo, vezes,
                                            // pular: matching requests let through first}
    void LimparFalhas();
    void ValidadeToken(int segundos);
    void ValidadeAssinatura(int segundos);
    QJsonObject Relatorio(qint64 player);

    // Requests answered and body bytes written per path since the last reset (administration left out).
    struct TTrafego {
        QMap<QString, qint64> requisicoes, bytes;
        qint64 Requisicoes() const; // all paths
        qint64 Requisicoes(const QString& prefixo) const;
        qint64 Bytes(const QString& prefixo) const;
    };
    TTrafego Trafego(bool zerar = false);

private:
    std::unique_ptr<QTemporaryDir> dirProprio;
    QString sPasta, sUrl;
    QStringList extras;
    QString sEscuta = QStringLiteral("127.0.0.1:0");
    std::unique_ptr<TProcessoFilho> processo;
};
