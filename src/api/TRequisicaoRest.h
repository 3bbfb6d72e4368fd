#pragma once

// Every call to the service's REST API goes through one TRequisicaoRest, created for one
// operation on the thread that uses it (any thread; nothing is shared but the settings and the
// session, which guard themselves):
//
//   TRequisicaoRest rest;
//   TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPOST);
//   req.SetResource(QStringLiteral("v1/cl/player/atividade"));
//   req.AddBody(json, TQBRestRequest::constJson);
//   TRESTResponse& resp = rest.ExecutarRequisicao(true);   // ERESTException: unreachable, 5xx
//   if (rest.VerificarErro(resp, gerenciadorBD, false))   // 401: one refresh and one retry
//       ... resp.Content(), resp.ValorSimples("cdAtividadeMax"), resp.Json() ...
//
// A login name or any other text that goes into a path is encoded with CodificarSegmento.
// Every call is bounded by the time-outs of TCurl.h. With the LogVerbose setting on, requests and
// answers are logged with tokens, passwords and signatures masked.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include "Excecoes.h"

class TBDConexao;

// The service could not be reached, or answered with a status of 500 or more, or its answer was
// not the service's own (an HTML page of a proxy or captive portal, cut JSON, an oversized body).
AMBIQA_EXCECAO(ERESTException, Exception);

// The service answered and refused: a 400 with its "message", or "<status> => <body>". Logged as
// a plain Exception, as every layer above expects.
class ERESTStatus : public Exception {
public:
    ERESTStatus(QString mensagem, int status) : Exception(std::move(mensagem)), iStatus(status) {}
    QString className() const override { return QStringLiteral("Exception"); }
    int Status() const { return iStatus; }

private:
    int iStatus;
};

enum class TTipoRequisicao { rmPOST, rmPUT, rmGET, rmDELETE, rmPATCH };

// One request: method, resource path, body or form fields.
class TQBRestRequest {
public:
    static inline const QString constJson = QStringLiteral("application/json");

    void SetResource(const QString& recurso) { sResource = recurso; }
    const QString& Resource() const { return sResource; }
    TTipoRequisicao Method() const { return tipo; }

    // A text body; a second call appends to the first (as the "BODY => " log line shows).
    void AddBody(const QString& texto, const QString& tipoConteudo);
    // Raw bytes (a file); never logged.
    void AddBodyBytes(const QByteArray& bytes, const QString& tipoConteudo);
    // A file as the body, read while it is sent (never whole in memory); never logged. The transfer
    // is then bounded by the low-speed limit of downloads rather than the total time of a call.
    void AddBodyArquivo(const QString& caminho, const QString& tipoConteudo);
    // A form field; the fields travel as application/x-www-form-urlencoded and are never logged.
    void AddParameter(const QString& nome, const QString& valor);

    // Every text added through AddBody, for the log only.
    QString corpo;

private:
    friend class TRequisicaoRest;
    TTipoRequisicao tipo = TTipoRequisicao::rmGET;
    QString sResource;
    QByteArray bytesCorpo;
    QString sArquivoCorpo;
    QString sTipoConteudo;
    std::vector<std::pair<QString, QString>> campos;
};

// The answer of the last execution.
class TRESTResponse {
public:
    int StatusCode() const { return iStatus; }
    // "HTTP/1.1 502 Bad Gateway"
    QString StatusLine() const { return sLinhaStatus; }
    QString Content() const { return QString::fromUtf8(bytes); }
    const QByteArray& RawBytes() const { return bytes; }
    // The body parsed as JSON; a null document when it is not JSON.
    const QJsonDocument& Json() const;
    QString ErroJson() const; // why Json() is null ("" when it is not)
    // The text of a top-level member (a string without quotes, a number or boolean as JSON text);
    // empty when the member is missing or null, or the body is not a JSON object.
    QString ValorSimples(const QString& nome) const;
    // Parses the body (if not yet) and lets its bytes go: a long list is then held once, as JSON.
    void LiberarBytes() {
        Json();
        bytes = QByteArray();
    }

private:
    friend class TRequisicaoRest;
    void Limpar();

    int iStatus = 0;
    QString sLinhaStatus;
    QByteArray bytes;
    mutable std::optional<QJsonDocument> json;
    mutable QString erroJson;
};

class TRequisicaoRest {
public:
    TRequisicaoRest();
    ~TRequisicaoRest();
    TRequisicaoRest(const TRequisicaoRest&) = delete;
    TRequisicaoRest& operator=(const TRequisicaoRest&) = delete;

    TQBRestRequest& PrepararRequisicao(TTipoRequisicao tipo);
    TQBRestRequest& Request() { return restRequest; }
    TRESTResponse& Response() { return restResponse; }

    // Executes the prepared request; raises ERESTException on a transport failure or a status of
    // 500 or more. Statuses below 500 are for VerificarErro or the caller to judge.
    TRESTResponse& ExecutarRequisicao(bool incluirTokenAcesso);

    // True when the answer counts as success: an empty 204, or a 200 whose body is JSON (what the
    // service answers); a 200 with anything else (a proxy's page, cut JSON) is no answer of the
    // service and raises ERESTException, whatever executarRaise says, so nothing is taken as
    // delivered. A 401 is answered once with a refresh of the token and a second execution, whose
    // answer is then judged by the same rules (without a second refresh). A 400 with a "message"
    // raises that message; any other failure returns false, or raises "<status> => <body>" when
    // executarRaise is true (both ERESTStatus).
    bool VerificarErro(TRESTResponse& resposta, TBDConexao& gerenciadorBD, bool executarRaise);
    // Whether a 200's body is the service's own answer: one JSON value, nothing more.
    static bool RespostaDoServico(const TRESTResponse& resposta);

    // The base URL as requests use it: without trailing "/".
    QString BaseURL() const { return sBaseURL; }
    // A text made safe for one segment of a path (a login with " ", "?", "#" or "/").
    static QString CodificarSegmento(const QString& texto);
    // Answers larger than this are refused as a transport failure: a list may be large, the
    // acknowledgement of a send never is.
    static constexpr qsizetype constMaximoResposta = 64 * 1024 * 1024;
    static constexpr qsizetype constMaximoRespostaEnvio = 1024 * 1024;

    // Asked during the transfer; returning true aborts it (ERESTException). Without one, the
    // check of the thread's TCancelamentoRest applies.
    void DefinirCancelamento(std::function<bool()> cancelar) { cancelamento = std::move(cancelar); }

private:
    void Executar();
    bool Avaliar(TRESTResponse& resposta, bool executarRaise);

    TQBRestRequest restRequest;
    TRESTResponse restResponse;
    QString sBaseURL;
    QString sTokenAutenticacao; // attached for the life of the instance once set
    bool bAutenticacao = false;
    std::function<bool()> cancelamento;
};

// While it lives, every request made on this thread is aborted (ERESTException) as soon as
// cancelar() answers true: a thread asked to end does not wait for the service's time-outs.
//
//   TCancelamentoRest cancelamento([this] { return isInterruptionRequested(); });
class TCancelamentoRest {
public:
    explicit TCancelamentoRest(std::function<bool()> cancelar);
    ~TCancelamentoRest();
    TCancelamentoRest(const TCancelamentoRest&) = delete;
    TCancelamentoRest& operator=(const TCancelamentoRest&) = delete;
    static const std::function<bool()>& Atual();

private:
    std::function<bool()> anterior;
};
