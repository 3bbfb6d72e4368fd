/*
 * Provides test helpers for HTTP and for running the service executable. Transferir performs each
 * HTTP exchange with a new libcurl easy handle and collects the body (in memory or in a file), the
 * lower-cased headers, the status and the time into a TRespostaHttp. THttpTeste's methods only
 * choose the method, body, content type and headers to pass it. TServicoTeste runs the executable
 * through TProcessoFilho, reads the URL printed on its first output line, and stops it with
 * SIGTERM while checking the exit code. Its administration helpers post JSON to admin/<command>
 * and report a gtest failure when the answer is not 200.
 */
#include "ServicoTeste.h"

#include <curl/curl.h>

#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include "ProcessoFilho.h"

namespace {
// Deleters let unique_ptr free the handle and the header list on every return path of Transferir.
struct TFecharCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TFecharLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A function-local static holds one value shared by every later transfer in the process. An empty
// value leaves libcurl's default CA store in use.
QString& CertificadoConfiavel() {
    static QString arquivo;
    return arquivo;
}

// This is libcurl's write callback. A return smaller than tam*n would abort the transfer, so every
// byte is appended and the full count is returned.
size_t Receber(char* dados, size_t tam, size_t n, void* destino) {
    static_cast<QByteArray*>(destino)->append(dados, qsizetype(tam * n));
    return tam * n;
}
// Returns what QFile wrote. Any count other than tam*n makes libcurl stop with a write error, so a
// failed disk write ends the download.
size_t ReceberArquivo(char* dados, size_t tam, size_t n, void* destino) {
    return size_t(static_cast<QFile*>(destino)->write(dados, qint64(tam * n)));
}
// Runs once per received header line, including the status line and the blank line, which hold no
// colon past position 0 and are skipped. For example, "Content-Length: 42\r\n" stores
// "content-length" → "42". A repeated name keeps its last value, since QMap::insert replaces.
size_t Cabecalho(char* dados, size_t tam, size_t n, void* destino) {
    const QByteArray linha = QByteArray(dados, qsizetype(tam * n)).trimmed();
    const qsizetype p = linha.indexOf(':');
    if (p > 0)
        static_cast<QMap<QByteArray, QByteArray>*>(destino)->insert(linha.left(p).trimmed().toLower(),
                                                                    linha.mid(p + 1).trimmed());
    return tam * n;
}

// Each call performs one request on its own handle. With arquivo set, the body goes into that file
// instead of r.corpo.
TRespostaHttp Transferir(const QString& metodo, const QString& url, const QByteArray& corpo,
                         const QByteArray& tipo, const QString& token, long timeoutMs, bool enviarCorpo,
                         QFile* arquivo, const QList<QByteArray>& outrosCabecalhos = {}) {
    // A function-local static makes curl_global_init run only once, on the first transfer.
    static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
    Q_UNUSED(iniciado);
    TRespostaHttp r;
    std::unique_ptr<CURL, TFecharCurl> c(curl_easy_init());
    std::unique_ptr<curl_slist, TFecharLista> cabecalhos;
    auto adicionar = [&](const QByteArray& h) {
        // release hands the current list head to curl_slist_append, and the head it returns is
        // owned by cabecalhos again.
        cabecalhos.reset(curl_slist_append(cabecalhos.release(), h.constData()));
    };
    const QByteArray u = url.toUtf8(), m = metodo.toUtf8(), ca = CertificadoConfiavel().toLocal8Bit();
    if (!ca.isEmpty())
        curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca.constData());
    char erro[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c.get(), CURLOPT_URL, u.constData());
    // CUSTOMREQUEST sends the method word exactly as given, so PUT, DELETE or any other verb goes
    // out unchanged.
    curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, m.constData());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // NOSIGNAL stops libcurl from using signals for its time-outs.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(c.get(), CURLOPT_PATH_AS_IS, 1L); // traversal tests send ".." as written
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, Cabecalho);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &r.cabecalhos);
    if (arquivo) {
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, ReceberArquivo);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, arquivo);
    } else {
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Receber);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.corpo);
    }
    // HEAD also needs NOBODY, or libcurl would wait for a body that never comes.
    if (metodo == QLatin1String("HEAD"))
        curl_easy_setopt(c.get(), CURLOPT_NOBODY, 1L);
    // GET and HEAD never carry a body, even when enviarCorpo is set.
    if (enviarCorpo && metodo != QLatin1String("GET") && metodo != QLatin1String("HEAD")) {
        // POSTFIELDS does not copy, so corpo must stay alive through curl_easy_perform. The
        // explicit size lets bodies with zero bytes through and makes an empty body send
        // Content-Length: 0.
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, corpo.constData());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(corpo.size()));
    }
    if (!tipo.isEmpty())
        adicionar("Content-Type: " + tipo);
    if (!token.isEmpty())
        adicionar("Authorization: Bearer " + token.toUtf8());
    // An empty Expect: removes the header libcurl adds for larger bodies, so the request does not
    // wait for a 100 Continue.
    adicionar("Expect:");
    for (const QByteArray& h : outrosCabecalhos)
        adicionar(h);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, cabecalhos.get());
    const CURLcode rc = curl_easy_perform(c.get());
    // The total time is read even when the transfer fails, so segundos shows how long the failure
    // took.
    curl_easy_getinfo(c.get(), CURLINFO_TOTAL_TIME, &r.segundos);
    // On failure the status is forced to 0, and erro takes libcurl's detailed message when it
    // wrote one, else the generic text for the code. Any partial body stays in corpo.
    if (rc != CURLE_OK) {
        r.erro = QString::fromUtf8(erro[0] ? erro : curl_easy_strerror(rc));
        r.status = 0;
        return r;
    }
    // Any HTTP status, including 4xx and 5xx, counts as a completed transfer and leaves erro
    // empty.
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}
} // namespace

// Invalid JSON, or a JSON array, gives an empty object here.
QJsonObject TRespostaHttp::Objeto() const {
    return QJsonDocument::fromJson(corpo).object();
}
// Invalid JSON, or a JSON object, gives an empty array.
QJsonArray TRespostaHttp::Array() const {
    return QJsonDocument::fromJson(corpo).array();
}

TRespostaHttp THttpTeste::Executar(const QString& metodo, const QString& url, const QByteArray& corpo,
                                   const QByteArray& tipo, const QString& token, long timeoutMs,
                                   bool enviarCorpo) {
    return Transferir(metodo, url, corpo, tipo, token, timeoutMs, enviarCorpo, nullptr);
}

TRespostaHttp THttpTeste::Get(const QString& url, const QString& token, long timeoutMs) {
    return Transferir(QStringLiteral("GET"), url, {}, {}, token, timeoutMs, false, nullptr);
}

TRespostaHttp THttpTeste::GetComCabecalhos(const QString& url, const QList<QByteArray>& cabecalhos) {
    // Uses a fixed 30 s time-out, sends no token, and adds each extra header line as given.
    return Transferir(QStringLiteral("GET"), url, {}, {}, {}, 30000, false, nullptr, cabecalhos);
}

// A JSON array is sent as an array; any other value goes through toObject, so a scalar becomes {}.
TRespostaHttp THttpTeste::PostJson(const QString& url, const QJsonValue& json, const QString& token) {
    const QByteArray b = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    return Executar(QStringLiteral("POST"), url, b, "application/json", token);
}

TRespostaHttp THttpTeste::PutJson(const QString& url, const QJsonValue& json, const QString& token) {
    const QByteArray b = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    return Executar(QStringLiteral("PUT"), url, b, "application/json", token);
}

// Each key and value is percent-encoded before entering the query, and the query is then rendered
// fully encoded as the request body.
TRespostaHttp THttpTeste::PostForm(const QString& url, const QList<QPair<QString, QString>>& campos) {
    QUrlQuery q;
    for (const auto& [k, v] : campos)
        q.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(k)),
                       QString::fromUtf8(QUrl::toPercentEncoding(v)));
    return Executar(QStringLiteral("POST"), url, q.query(QUrl::FullyEncoded).toUtf8(),
                    "application/x-www-form-urlencoded");
}

void THttpTeste::DefinirCertificadoConfiavel(const QString& arquivoPem) {
    CertificadoConfiavel() = arquivoPem;
}

// The file is truncated before the transfer. If it cannot be opened, no request is made and the
// result keeps status 0 with erro set. f closes on return, after libcurl's last write.
TRespostaHttp THttpTeste::Baixar(const QString& url, const QString& arquivo, long timeoutMs) {
    QFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        TRespostaHttp r;
        r.erro = QStringLiteral("não foi possível criar ") + arquivo;
        return r;
    }
    return Transferir(QStringLiteral("GET"), url, {}, {}, {}, timeoutMs, false, &f);
}

// ---------------------------------------------------------------------------------------------

TServicoTeste::TServicoTeste(const QStringList& argumentosExtras)
    : dirProprio(std::make_unique<QTemporaryDir>()), extras(argumentosExtras) {
    // The service gets a subfolder of a temporary directory owned by this object, which is removed
    // with it.
    sPasta = dirProprio->path() + QStringLiteral("/servico");
    Iniciar();
}

// A given folder is used as it is and is not removed afterwards.
TServicoTeste::TServicoTeste(const QString& pasta, const QStringList& argumentosExtras)
    : sPasta(pasta), extras(argumentosExtras) {
    Iniciar();
}

// Only a service still running is stopped and checked; one that has already exited is left alone.
TServicoTeste::~TServicoTeste() {
    if (Rodando())
        Parar();
}

QString TServicoTeste::Executavel() {
    return QStringLiteral(AMBIQA_BIN_DIR "/ambiqa-service");
}

// Parsed from the URL the service printed; QUrl gives -1 when sUrl has no port or is empty.
int TServicoTeste::Porta() const {
    return QUrl(sUrl).port();
}

qint64 TServicoTeste::Pid() const {
    return processo ? processo->Pid() : 0;
}

bool TServicoTeste::Rodando() const {
    return processo && processo->Rodando();
}

// Each start creates a new TProcessoFilho, which destroys the previous one and kills it if it is
// still running. --listen takes sEscuta, whose port 0 lets the system pick a free one, and
// standard error goes to the test's own. The first output line must be the address, read within 30
// s.
void TServicoTeste::Iniciar() {
    processo = std::make_unique<TProcessoFilho>();
    if (!processo->Iniciar(Executavel(), QStringList{QStringLiteral("serve"), QStringLiteral("--dir"), sPasta,
                                                     QStringLiteral("--listen"), sEscuta,
                                                     QStringLiteral("--stop-with-parent")} +
                                             extras)) {
        ADD_FAILURE() << "ambiqa-service não iniciou: " << processo->Erro().toStdString();
        return;
    }
    // A failed start or a first line not starting with "http" adds a gtest failure without
    // stopping the test, and sUrl then keeps whatever was read.
    sUrl = QString::fromUtf8(processo->LerLinha(30000)).trimmed();
    if (!sUrl.startsWith(QLatin1String("http")))
        ADD_FAILURE() << "ambiqa-service não informou o endereço: " << sUrl.toStdString();
}

// Sends SIGTERM and allows 15 s. A service still alive after that is killed and fails the test,
// and a clean stop must be a normal exit with code 0. processo is dropped in every case, so
// Rodando becomes false.
void TServicoTeste::Parar() {
    if (!processo)
        return;
    processo->Terminar();
    if (!processo->EsperarTerminar(15000)) {
        processo->Matar();
        processo->EsperarTerminar(5000);
        ADD_FAILURE() << "ambiqa-service não terminou com SIGTERM";
    } else {
        EXPECT_TRUE(processo->SaidaNormal()) << "ambiqa-service terminou com o sinal " << processo->Codigo();
        EXPECT_EQ(processo->Codigo(), 0);
    }
    processo.reset();
}

void TServicoTeste::Reiniciar() {
    Parar();
    // Port 0 again lets the system choose, so the new URL may differ from the old one.
    sEscuta = QStringLiteral("127.0.0.1:0");
    Iniciar();
}

void TServicoTeste::ReiniciarNaMesmaPorta() {
    const int porta = Porta();
    Parar();
    sEscuta = QStringLiteral("127.0.0.1:%1").arg(porta);
    Iniciar();
}

// Runs the demo subcommand with up to 10 minutes; its output, including standard error, is shown
// in the failure message.
bool TServicoTeste::SemearDemo(const QString& pasta, const QStringList& opcoes) {
    QByteArray saida;
    const int codigo = TProcessoFilho::Executar(
        Executavel(), QStringList{QStringLiteral("demo"), QStringLiteral("--dir"), pasta} + opcoes, &saida,
        600000);
    if (codigo != 0)
        ADD_FAILURE() << "ambiqa-service demo => " << codigo << ": " << saida.toStdString();
    return codigo == 0;
}

// Relies on sUrl ending in a slash, as the printed address does, to form .../admin/<comando>.
TRespostaHttp TServicoTeste::AdminBruto(const QString& comando, const QJsonObject& args) {
    return THttpTeste::PostJson(sUrl + QStringLiteral("admin/") + comando, args);
}

// Any status other than 200, including 0 for a failed transfer, adds a failure with the status,
// body and libcurl error. It returns an empty object, so chained value() calls yield 0 or empty.
QJsonObject TServicoTeste::Admin(const QString& comando, const QJsonObject& args) {
    const TRespostaHttp r = AdminBruto(comando, args);
    if (r.status != 200) {
        ADD_FAILURE() << "admin " << comando.toStdString() << " => " << r.status << " "
                      << r.corpo.toStdString() << r.erro.toStdString();
        return {};
    }
    return r.Objeto();
}

// Sums the request counters of every path.
qint64 TServicoTeste::TTrafego::Requisicoes() const {
    qint64 n = 0;
    for (qint64 v : requisicoes)
        n += v;
    return n;
}

// Sums the entries whose key starts with prefixo; an empty prefix counts every path.
qint64 TServicoTeste::TTrafego::Requisicoes(const QString& prefixo) const {
    qint64 n = 0;
    for (auto it = requisicoes.cbegin(); it != requisicoes.cend(); ++it)
        if (it.key().startsWith(prefixo))
            n += it.value();
    return n;
}

qint64 TServicoTeste::TTrafego::Bytes(const QString& prefixo) const {
    qint64 n = 0;
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        if (it.key().startsWith(prefixo))
            n += it.value();
    return n;
}

// Passes zerar to the service's trafego command and copies both maps from the answer; a failed
// call yields empty maps.
TServicoTeste::TTrafego TServicoTeste::Trafego(bool zerar) {
    const QJsonObject o = Admin(QStringLiteral("trafego"), {{QStringLiteral("zerar"), zerar}});
    TTrafego t;
    const QJsonObject r = o.value(QStringLiteral("requisicoes")).toObject();
    for (auto it = r.begin(); it != r.end(); ++it)
        t.requisicoes.insert(it.key(), it.value().toInteger());
    const QJsonObject b = o.value(QStringLiteral("bytes")).toObject();
    for (auto it = b.begin(); it != b.end(); ++it)
        t.bytes.insert(it.key(), it.value().toInteger());
    return t;
}

// Runs the admin subcommand against the same folder, with args as one compact JSON argument. A
// result of -1 (no start, or no normal exit within 60 s) adds a failure, and any other exit code
// is returned for the test to check.
int TServicoTeste::AdminCli(const QString& comando, const QJsonObject& args, QByteArray* saida) {
    const int codigo = TProcessoFilho::Executar(
        Executavel(),
        QStringList{QStringLiteral("admin"), QStringLiteral("--dir"), sPasta, comando,
                    QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))},
        saida, 60000);
    if (codigo == -1)
        ADD_FAILURE() << "ambiqa-service admin não terminou";
    return codigo;
}

// No Content-Type is sent for an empty body, even though tipo defaults to JSON.
TRespostaHttp TServicoTeste::Api(const QString& metodo, const QString& caminho, const QString& token,
                                 const QByteArray& corpo, const QByteArray& tipo) {
    return THttpTeste::Executar(metodo, UrlApi() + caminho, corpo, corpo.isEmpty() ? QByteArray() : tipo,
                                token);
}

// Posts a password grant as a form to api/token with the fixed client identity. The status and
// parsed body are kept whatever the outcome, so a refused login gives empty tokens along with the
// error body.
TServicoTeste::TTokens TServicoTeste::Login(const QString& login, const QString& senha) {
    const TRespostaHttp r =
        THttpTeste::PostForm(UrlApi() + QStringLiteral("token"),
                             {{QStringLiteral("grant_type"), QStringLiteral("password")},
                              {QStringLiteral("username"), login},
                              {QStringLiteral("password"), senha},
                              {QStringLiteral("client_id"), QStringLiteral("BN0")},
                              {QStringLiteral("client_secret"), QStringLiteral("Lx7dOn2QzM4nCw9TeVt2")}});
    TTokens t;
    t.status = r.status;
    t.corpo = r.Objeto();
    t.acesso = t.corpo.value(QStringLiteral("access_token")).toString();
    t.refresh = t.corpo.value(QStringLiteral("refresh_token")).toString();
    return t;
}

// Same form exchange as Login with the refresh_token grant; a refused refresh leaves acesso and
// refresh empty.
TServicoTeste::TTokens TServicoTeste::Refresh(const QString& refresh) {
    const TRespostaHttp r =
        THttpTeste::PostForm(UrlApi() + QStringLiteral("token"),
                             {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                              {QStringLiteral("refresh_token"), refresh},
                              {QStringLiteral("client_id"), QStringLiteral("BN0")},
                              {QStringLiteral("client_secret"), QStringLiteral("Lx7dOn2QzM4nCw9TeVt2")}});
    TTokens t;
    t.status = r.status;
    t.corpo = r.Objeto();
    t.acesso = t.corpo.value(QStringLiteral("access_token")).toString();
    t.refresh = t.corpo.value(QStringLiteral("refresh_token")).toString();
    return t;
}

// Makes three admin calls in order, each using the identifier returned by the previous one. When a
// call fails, its identifier is 0 and the next call receives 0.
TServicoTeste::TPlayerTeste TServicoTeste::CriarPlayer(const QString& login, const QString& senha) {
    TPlayerTeste p;
    p.login = login;
    p.senha = senha;
    p.cdConta = Admin(QStringLiteral("criar-conta"),
                      QJsonObject{{QStringLiteral("nmEmpresa"), QStringLiteral("Empresa ") + login}})
                    .value(QStringLiteral("cdConta"))
                    .toInteger();
    p.cdUsuario = Admin(QStringLiteral("criar-usuario"), QJsonObject{{QStringLiteral("cdConta"), p.cdConta},
                                                                     {QStringLiteral("login"), login},
                                                                     {QStringLiteral("senha"), senha}})
                      .value(QStringLiteral("cdUsuario"))
                      .toInteger();
    p.cdPlayer =
        Admin(QStringLiteral("criar-player"), QJsonObject{{QStringLiteral("cdUsuario"), p.cdUsuario}})
            .value(QStringLiteral("cdPlayer"))
            .toInteger();
    return p;
}

// Returns cdColetanea from the answer, or 0 when the call fails.
qint64 TServicoTeste::CriarColetanea(const QString& nome) {
    return Admin(QStringLiteral("criar-coletanea"), QJsonObject{{QStringLiteral("nome"), nome}})
        .value(QStringLiteral("cdColetanea"))
        .toInteger();
}

// Returns the answer's musicas array, which is empty when the call fails.
QJsonArray TServicoTeste::ImportarMp3(qint64 coletanea, const QStringList& arquivos) {
    return Admin(QStringLiteral("importar-mp3"),
                 QJsonObject{{QStringLiteral("cdColetanea"), coletanea},
                             {QStringLiteral("arquivos"), QJsonArray::fromStringList(arquivos)}})
        .value(QStringLiteral("musicas"))
        .toArray();
}

// The answer is ignored; any refusal is already reported by Admin.
void TServicoTeste::Associar(qint64 player, qint64 coletanea, int qtdeMusicas) {
    Admin(QStringLiteral("associar"), QJsonObject{{QStringLiteral("cdPlayer"), player},
                                                  {QStringLiteral("cdColetanea"), coletanea},
                                                  {QStringLiteral("qtdeMusicas"), qtdeMusicas}});
}

// Sends the rule object unchanged and returns its cdFalha, or 0 on refusal.
qint64 TServicoTeste::Falha(const QJsonObject& regra) {
    return Admin(QStringLiteral("falha"), regra).value(QStringLiteral("cdFalha")).toInteger();
}

void TServicoTeste::LimparFalhas() {
    Admin(QStringLiteral("limpar-falhas"));
}

// This and ValidadeAssinatura both use the configurar command, each sending only its own key.
void TServicoTeste::ValidadeToken(int segundos) {
    Admin(QStringLiteral("configurar"), QJsonObject{{QStringLiteral("validadeTokenSegundos"), segundos}});
}

void TServicoTeste::ValidadeAssinatura(int segundos) {
    Admin(QStringLiteral("configurar"),
          QJsonObject{{QStringLiteral("validadeAssinaturaSegundos"), segundos}});
}

// Returns the answer object whole, or an empty one on refusal.
QJsonObject TServicoTeste::Relatorio(qint64 player) {
    return Admin(QStringLiteral("relatorio"), QJsonObject{{QStringLiteral("cdPlayer"), player}});
}
