/*
 * Runs one REST call over libcurl. PrepararRequisicao sets the method and the base URL, the caller
 * fills the TQBRestRequest, and ExecutarRequisicao attaches the bearer token and logs masked text.
 * Executar then builds the transfer from a file, form fields or bytes. It collects the body and
 * status line through callbacks that share one TRecepcao and cap the size, and it raises on a
 * transport failure or a status of 500 or more. VerificarErro and Avaliar judge the remaining
 * statuses, refreshing the token once on a 401. TRESTResponse parses its JSON lazily and caches
 * it, and TCancelamentoRest installs a per-thread cancel check that nests.
 */
#include "TRequisicaoRest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include "TCurl.h"
#include "TLogging.h"
#include "TMascaraSegredo.h"
#include "TObjSessao.h"
#include "TParametros.h"
#include "TToken.h"

namespace {
QString PalavraMetodo(TTipoRequisicao tipo) {
    switch (tipo) {
    case TTipoRequisicao::rmPOST:
        return QStringLiteral("POST");
    case TTipoRequisicao::rmPUT:
        return QStringLiteral("PUT");
    case TTipoRequisicao::rmGET:
        return QStringLiteral("GET");
    case TTipoRequisicao::rmDELETE:
        return QStringLiteral("DELETE");
    case TTipoRequisicao::rmPATCH:
        return QStringLiteral("PATCH");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("GET");
}

// False while the settings object does not exist yet.
bool LogVerbose() {
    return oParametros && oParametros->LerLogVerbose();
}

// Shared by the body and header callbacks through CURLOPT_WRITEDATA and CURLOPT_HEADERDATA. It
// lives on Executar's stack for the whole transfer.
struct TRecepcao {
    QByteArray* destino;
    qsizetype maximo;
    QString linhaStatus;
    bool excedeu = false;
};

// Returning less than the chunk size makes libcurl stop with a write error; excedeu lets Executar
// tell that case from others. Example: with a 1,048,576-byte cap, 1,048,000 bytes already held and
// a 16,384-byte chunk, the total would be 1,064,384, so the transfer is aborted.
size_t ReceberCorpo(char* dados, size_t tamanho, size_t n, void* usuario) {
    auto* r = static_cast<TRecepcao*>(usuario);
    const size_t total = tamanho * n;
    if (r->destino->size() + qsizetype(total) > r->maximo) {
        r->excedeu = true;
        return 0; // aborts the transfer
    }
    r->destino->append(dados, qsizetype(total));
    return total;
}

// Called for each header line. Each line starting with "HTTP/" overwrites the previous one, so the
// last status line received is kept.
size_t ReceberCabecalho(char* dados, size_t tamanho, size_t n, void* usuario) {
    auto* r = static_cast<TRecepcao*>(usuario);
    const QByteArray linha = QByteArray(dados, qsizetype(tamanho * n)).trimmed();
    if (linha.startsWith("HTTP/"))
        r->linhaStatus = QString::fromLatin1(linha);
    return tamanho * n;
}

// "HTTP/1.1 502 Bad Gateway": the protocol as 1.0, 1.1 or 2.0, the code and the reason phrase.
QString LinhaStatus(const TCurl& curl, int status, const QString& recebida) {
    // Any version not matched below is reported as HTTP/1.1.
    long versao = 0;
    curl_easy_getinfo(curl.Handle(), CURLINFO_HTTP_VERSION, &versao);
    QString protocolo = QStringLiteral("HTTP/1.1");
    if (versao == CURL_HTTP_VERSION_1_0)
        protocolo = QStringLiteral("HTTP/1.0");
    else if (versao == CURL_HTTP_VERSION_2_0)
        protocolo = QStringLiteral("HTTP/2.0");
    else if (versao == CURL_HTTP_VERSION_3)
        protocolo = QStringLiteral("HTTP/3.0");
    // The reason phrase is what follows the code on the received line (HTTP/2 sends none).
    const QStringList partes = recebida.split(QLatin1Char(' '));
    // Example: "HTTP/2 502" splits into two parts, so the reason is empty and the result is
    // "HTTP/2.0 502" after trimming.
    const QString razao = partes.size() > 2 ? partes.mid(2).join(QLatin1Char(' ')) : QString();
    return (protocolo + QLatin1Char(' ') + QString::number(status) + QLatin1Char(' ') + razao).trimmed();
}

// A read error (-1) aborts the upload; 0 at the end of the file ends the body.
size_t LerArquivoCorpo(char* destino, size_t tamanho, size_t n, void* usuario) {
    auto* arquivo = static_cast<QFile*>(usuario);
    const qint64 lidos = arquivo->read(destino, qint64(tamanho * n));
    return lidos < 0 ? CURL_READFUNC_ABORT : size_t(lidos);
}

// Name and value are both percent-encoded and the pairs are joined with "&". Example: ("a b",
// "x&y") becomes "a%20b=x%26y".
QByteArray CodificarFormulario(const std::vector<std::pair<QString, QString>>& campos) {
    QByteArray r;
    for (const auto& [nome, valor] : campos) {
        if (!r.isEmpty())
            r += '&';
        r += QUrl::toPercentEncoding(nome) + '=' + QUrl::toPercentEncoding(valor);
    }
    return r;
}
} // namespace

// ---------------------------------------------------------------------------------------------

void TQBRestRequest::AddBody(const QString& texto, const QString& tipoConteudo) {
    // corpo (for the log) and bytesCorpo (what is sent) both grow. The content type of the last
    // call wins.
    corpo += texto;
    bytesCorpo += texto.toUtf8();
    sTipoConteudo = tipoConteudo;
}

void TQBRestRequest::AddBodyBytes(const QByteArray& bytes, const QString& tipoConteudo) {
    bytesCorpo += bytes;
    sTipoConteudo = tipoConteudo;
}

// Only the path is kept; Executar opens the file at send time.
void TQBRestRequest::AddBodyArquivo(const QString& caminho, const QString& tipoConteudo) {
    sArquivoCorpo = caminho;
    sTipoConteudo = tipoConteudo;
}

// Duplicates are kept, in the order they were added.
void TQBRestRequest::AddParameter(const QString& nome, const QString& valor) {
    campos.emplace_back(nome, valor);
}

// ---------------------------------------------------------------------------------------------

void TRESTResponse::Limpar() {
    // Resetting the cached document makes Json() parse the next body rather than return the old
    // one.
    iStatus = 0;
    sLinhaStatus.clear();
    bytes.clear();
    json.reset();
    erroJson.clear();
}

// Parses at most once per body. The mutable members let const callers fill the cache, and the
// error text is stored alongside the document.
const QJsonDocument& TRESTResponse::Json() const {
    if (!json) {
        QJsonParseError erro;
        json = QJsonDocument::fromJson(bytes, &erro);
        erroJson = erro.error == QJsonParseError::NoError ? QString() : erro.errorString();
    }
    return *json;
}

QString TRESTResponse::ErroJson() const {
    Json();
    return erroJson;
}

QString TRESTResponse::ValorSimples(const QString& nome) const {
    const QJsonDocument& doc = Json();
    if (!doc.isObject())
        return {};
    const QJsonValue v = doc.object().value(nome);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // An integral double prints without a fraction: 42.0 gives "42", while 0.5 gives "0.5"
        // through 'g' with 17 digits.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
// One check per thread. The constructor swaps in the new check and keeps the previous one, and the
// destructor puts it back, so nested scopes restore in reverse order.
thread_local std::function<bool()> tlCancelamento;
}

TCancelamentoRest::TCancelamentoRest(std::function<bool()> cancelar)
    : anterior(std::exchange(tlCancelamento, std::move(cancelar))) {}

TCancelamentoRest::~TCancelamentoRest() {
    tlCancelamento = std::move(anterior);
}

const std::function<bool()>& TCancelamentoRest::Atual() {
    return tlCancelamento;
}

// ---------------------------------------------------------------------------------------------

TRequisicaoRest::TRequisicaoRest() = default;
TRequisicaoRest::~TRequisicaoRest() = default;

// Leaves only unreserved characters, so "a b/c" becomes "a%20b%2Fc" and stays one segment.
QString TRequisicaoRest::CodificarSegmento(const QString& texto) {
    return QString::fromLatin1(QUrl::toPercentEncoding(texto));
}

TQBRestRequest& TRequisicaoRest::PrepararRequisicao(TTipoRequisicao tipo) {
    restRequest.tipo = tipo;
    // Trailing slashes are stripped because Executar joins the base and the resource with "/". A
    // base ending in "api//" becomes "api".
    QString base = oParametros->GetCaminhoAPI();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    sBaseURL = base;
    return restRequest;
}

TRESTResponse& TRequisicaoRest::ExecutarRequisicao(bool incluirTokenAcesso) {
    if (incluirTokenAcesso) {
        const QString token = oParametros->GetTokenAcesso();
        // A blank token attaches nothing. Once set, the header stays for every later execution of
        // this instance, including the retry after a refresh.
        if (!token.trimmed().isEmpty()) {
            sTokenAutenticacao = token;
            bAutenticacao = true;
        }
    }
    const bool verbose = LogVerbose();
    if (verbose) {
        oLog->GravarLog(
            TTipoLog::tlVerbose,
            PalavraMetodo(restRequest.tipo) + QStringLiteral(" => ") + sBaseURL + QLatin1Char('/') +
                TMascaraSegredo::Mascarar(restRequest.sResource) +
                (incluirTokenAcesso ? QStringLiteral(" => TOKEN") : QStringLiteral(" => SEM TOKEN")));
        if (!restRequest.corpo.isEmpty())
            oLog->GravarLog(TTipoLog::tlVerbose,
                            QStringLiteral("BODY => ") + TMascaraSegredo::ParaLog(restRequest.corpo));
    }
    // Executar raises on 500 or more, so the answer lines below are logged only for lower
    // statuses.
    Executar();
    if (verbose) {
        if (restResponse.iStatus == 200)
            oLog->GravarLog(TTipoLog::tlVerbose,
                            QStringLiteral("200 => ") + TMascaraSegredo::ParaLog(restResponse.Content()));
        else
            oLog->GravarLog(TTipoLog::tlVerbose, QString::number(restResponse.iStatus));
    }
    return restResponse;
}

void TRequisicaoRest::Executar() {
    // Cleared first so that a failed run leaves no previous answer behind.
    restResponse.Limpar();
    TCurl curl;
    // GET answers may reach 64 MiB; the answers to any other method are capped at 1 MiB.
    const qsizetype maximo =
        restRequest.tipo == TTipoRequisicao::rmGET ? constMaximoResposta : constMaximoRespostaEnvio;
    TRecepcao recepcao{&restResponse.bytes, maximo, QString(), false};
    const QByteArray url = (sBaseURL + QLatin1Char('/') + restRequest.sResource).toUtf8();
    curl.Definir(CURLOPT_URL, url.constData());
    curl.Definir(CURLOPT_WRITEFUNCTION, &ReceberCorpo);
    curl.Definir(CURLOPT_WRITEDATA, &recepcao);
    curl.Definir(CURLOPT_HEADERFUNCTION, &ReceberCabecalho);
    curl.Definir(CURLOPT_HEADERDATA, &recepcao);
    // The instance's own check takes precedence over the thread's.
    if (cancelamento)
        curl.DefinirCancelamento(cancelamento);
    else if (TCancelamentoRest::Atual())
        curl.DefinirCancelamento(TCancelamentoRest::Atual());

    QByteArray corpo = restRequest.bytesCorpo;
    QString tipoConteudo = restRequest.sTipoConteudo;
    // Form fields replace any body added with AddBody or AddBodyBytes, together with its content
    // type.
    if (!restRequest.campos.empty()) {
        corpo = CodificarFormulario(restRequest.campos);
        tipoConteudo = QStringLiteral("application/x-www-form-urlencoded");
    }
    QFile arquivoCorpo(restRequest.sArquivoCorpo); // opened again for every execution (a retry)
    // For any method but GET, a file body takes precedence over bytes and form fields; for a GET
    // the file is ignored.
    if (!restRequest.sArquivoCorpo.isEmpty() && restRequest.tipo != TTipoRequisicao::rmGET) {
        if (!arquivoCorpo.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Abrindo ") + restRequest.sArquivoCorpo + QStringLiteral(" => ") +
                            arquivoCorpo.errorString());
        if (restRequest.tipo == TTipoRequisicao::rmPOST)
            curl.Definir(CURLOPT_POST, 1L);
        else
            curl.Definir(CURLOPT_CUSTOMREQUEST, PalavraMetodo(restRequest.tipo).toLatin1().constData());
        // The size is declared in advance, and LerArquivoCorpo supplies the content in chunks.
        curl.Definir(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(arquivoCorpo.size()));
        curl.Definir(CURLOPT_READFUNCTION, &LerArquivoCorpo);
        curl.Definir(CURLOPT_READDATA, &arquivoCorpo);
        curl.DefinirLimiteVelocidade();
    } else if (restRequest.tipo == TTipoRequisicao::rmGET) {
        curl.Definir(CURLOPT_HTTPGET, 1L);
    } else {
        if (restRequest.tipo != TTipoRequisicao::rmPOST)
            curl.Definir(CURLOPT_CUSTOMREQUEST, PalavraMetodo(restRequest.tipo).toLatin1().constData());
        // A body even when empty: a PUT that carries everything in its path sends Content-Length: 0.
        curl.Definir(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(corpo.size()));
        // libcurl does not copy CURLOPT_POSTFIELDS, so corpo must stay alive until curl.Executar;
        // as a local of this method it does.
        curl.Definir(CURLOPT_POSTFIELDS, corpo.constData());
    }
    if (!tipoConteudo.isEmpty())
        curl.AdicionarCabecalho("Content-Type: " + tipoConteudo.toUtf8());
    if (bAutenticacao)
        curl.AdicionarCabecalho("Authorization: Bearer " + sTokenAutenticacao.toUtf8());
    // An empty value removes libcurl's default "Expect: 100-continue" header.
    curl.AdicionarCabecalho("Expect:");

    const CURLcode rc = curl.Executar();
    if (rc != CURLE_OK) {
        // excedeu separates the size cap from other curl errors. The response is cleared so that
        // no partial body is read later.
        const QString texto =
            recepcao.excedeu ? QStringLiteral("resposta maior que %1 bytes").arg(maximo) : curl.TextoErro(rc);
        restResponse.Limpar();
        throw ERESTException(QStringLiteral("REST request failed: ") + texto);
    }
    restResponse.iStatus = int(curl.StatusHttp());
    restResponse.sLinhaStatus = LinhaStatus(curl, restResponse.iStatus, recepcao.linhaStatus);
    // The status line is stored before raising; statuses below 500 are returned for judging.
    if (restResponse.iStatus >= 500)
        throw ERESTException(restResponse.sLinhaStatus);
}

// Only a 401 takes the refresh path. The retry is judged by Avaliar, not by VerificarErro, so it
// cannot trigger a second refresh.
bool TRequisicaoRest::VerificarErro(TRESTResponse& resposta, TBDConexao& gerenciadorBD, bool executarRaise) {
    if (resposta.StatusCode() != 401)
        return Avaliar(resposta, executarRaise);
    // One refresh and one retry; the second answer is judged like any other (a second 401 fails).
    // Before any session exists (an update during the login) the pair is stored under the login read.
    const auto sessao = objSessaoCompartilhada();
    // The session's user name is preferred; the login setting is the fallback.
    QString usuario = sessao ? sessao->NomeUsuario() : QString();
    if (usuario.isEmpty())
        usuario = oParametros->GetLogin();
    TToken().ObterTokenRefresh(usuario, gerenciadorBD);
    return Avaliar(ExecutarRequisicao(true), executarRaise);
}

bool TRequisicaoRest::RespostaDoServico(const TRESTResponse& resposta) {
    if (resposta.Json().isObject() || resposta.Json().isArray())
        return true;
    // A lone value (the signature is a JSON string): read inside an array, which must hold it alone.
    const QByteArray corpo = resposta.RawBytes().trimmed();
    if (corpo.isEmpty())
        return false;
    // "Nothing" as the service writes it, in any case.
    if (corpo.toLower() == "null")
        return true;
    QJsonParseError erro;
    // Wrapping the body in brackets lets a lone scalar be checked. Example: "\"abc\"" gives one
    // element and passes; "1,2" gives two and fails; "1 2" is a parse error.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + corpo + ']', &erro);
    return erro.error == QJsonParseError::NoError && doc.array().size() == 1;
}

// Checked in this order: 204, then 200, then a 400 with a message, then the rest.
bool TRequisicaoRest::Avaliar(TRESTResponse& resposta, bool executarRaise) {
    const int status = resposta.StatusCode();
    if (status == 204)
        return true;
    if (status == 200) {
        if (RespostaDoServico(resposta))
            return true;
        // What a proxy or a captive portal says in the service's place, or an answer cut short.
        throw ERESTException(
            QStringLiteral("REST request failed: resposta 200 que não é do serviço (%1 bytes: %2)")
                .arg(resposta.RawBytes().size())
                .arg(TMascaraSegredo::ParaLog(QString::fromUtf8(resposta.RawBytes().left(80)))));
    }
    if (status == 400) {
        // A 400 without a non-blank message falls through to the executarRaise rule.
        const QString mensagem = resposta.ValorSimples(QStringLiteral("message"));
        if (!mensagem.trimmed().isEmpty())
            throw ERESTStatus(TMascaraSegredo::Mascarar(mensagem), status);
    }
    if (executarRaise)
        throw ERESTStatus(QString::number(status) + QStringLiteral(" => ") +
                              TMascaraSegredo::ParaLog(resposta.Content()),
                          status);
    return false;
}
