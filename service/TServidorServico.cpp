/*
 * Builds the service's HTTP server, plain or TLS depending on whether a certificate is given, and
 * registers every API, blob and administration route. Rota records each route's method, pattern
 * and body limit, so that RecusarCorpo can refuse an oversized or unroutable body before it is
 * read. Each registered handler then runs inside Atender, which applies injected faults, checks
 * the bearer token, reads the body and calls the handler under mtx. The estado services are used
 * only while that lock is held. Transmitir streams bodies in chunks for the blob route and for
 * responses carrying transfer faults, and counts each chunk into the shared traffic totals.
 */
#include "TServidorServico.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "TErroServico.h"
#include "TEstadoServico.h"
#include "TJsonEntrada.h"
#include "TServidorHttp.h"

namespace {
using httplib::Request;
using httplib::Response;

// The limit for ordinary JSON bodies, 4 MiB. Routes pass it, 0 or constLimiteCorpo to Rota as
// their own limit.
constexpr size_t constLimiteCorpoJson = 4 * 1024 * 1024;
// The largest body a route accepts, used by the e-mail attachment upload.
constexpr size_t constLimiteCorpo = 64 * 1024 * 1024;
// Admin bodies carry injected bodies of up to constLimiteCorpo characters, escaped as JSON.
constexpr size_t constLimiteAdmin = 2 * constLimiteCorpo;
// The most that one call of a content provider copies and writes: 512 KiB.
constexpr size_t constBloco = 512 * 1024;

// The transfer faults of the request being handled on this thread (the handler runs synchronously
// inside the wrapper), for handlers that stream their own body.
thread_local qint64 tlCorte = -1;
// 0 means no pacing. Atender sets both values just before it calls the handler, and the blob route
// reads them.
thread_local qint64 tlBps = 0;

// QJsonDocument holds only objects and arrays, so a bare value is wrapped in an array and the
// brackets are stripped: the string abc becomes ["abc"] and then "abc".
QByteArray Serializar(const QJsonValue& v) {
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    if (v.isNull() || v.isUndefined())
        return QByteArrayLiteral("null");
    // A bare value: serialized inside an array, brackets removed.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

void Responder(Response& res, int status, const QJsonValue& corpo) {
    res.status = status;
    const QByteArray b = Serializar(corpo);
    res.set_content(b.constData(), size_t(b.size()), "application/json; charset=utf-8");
}

// Accepts any 127.x address, IPv6 ::1, and IPv4 loopback mapped into IPv6 (::ffff:127.x).
bool Loopback(const std::string& endereco) {
    return endereco.rfind("127.", 0) == 0 || endereco == "::1" || endereco.rfind("::ffff:127.", 0) == 0;
}

// i is a capture group of the route pattern; group 0 would be the whole matched path.
QString Captura(const Request& req, size_t i) {
    return QString::fromUtf8(req.matches[i].str().c_str());
}

QByteArray Corpo(const Request& req) {
    return QByteArray(req.body.data(), qsizetype(req.body.size()));
}

// Sends 'tamanho' bytes read by 'ler', cutting the connection after 'corte' bytes (when >= 0) and
// pacing to 'bps' bytes per second (when > 0); 'enviados' hears of every piece written.
void Transmitir(Response& res, size_t tamanho, const char* tipo,
                std::function<bool(size_t, char*, size_t)> ler, qint64 corte, qint64 bps,
                std::function<void(qint64)> enviados = {}) {
    // Pacing is measured from this moment, so time spent before the first chunk counts toward the
    // rate.
    const auto inicio = std::chrono::steady_clock::now();
    // One buffer per response, reused for every chunk.
    auto buffer = std::make_shared<std::unique_ptr<char[]>>(new char[constBloco]);
    // httplib calls this with increasing offsets until tamanho bytes are written or it returns
    // false.
    res.set_content_provider(tamanho, tipo, [=](size_t offset, size_t length, httplib::DataSink& sink) {
        // Example: with corte = 1000, the first call sends at most 1000 bytes and the call at
        // offset 1000 returns false, so the client gets a truncated body under a Content-Length of
        // the full size.
        if (corte >= 0 && offset >= size_t(corte))
            return false; // drops the connection mid-body
        size_t n = std::min<size_t>(length, constBloco);
        if (corte >= 0)
            n = std::min(n, size_t(corte) - offset);
        // A chunk is at most a twentieth of the rate, and it waits until the time at which its
        // last byte is due. With bps = 20000 each chunk is 1000 bytes, and the first leaves 50 ms
        // after start, about 20 per second.
        if (bps > 0) {
            n = std::min(n, size_t(std::max<qint64>(1, bps / 20)));
            const auto devido =
                inicio + std::chrono::microseconds(qint64(double(offset + n) * 1e6 / double(bps)));
            std::this_thread::sleep_until(devido);
        }
        // A failed read aborts the response; nothing was counted yet.
        if (!ler(offset, buffer->get(), n))
            return false;
        // Counted before it goes out: the client may ask for the count as soon as it has the bytes.
        if (enviados)
            enviados(qint64(n));
        // A failed write takes back the count added just before it, so the totals hold only bytes
        // that left.
        if (!sink.write(buffer->get(), n)) {
            if (enviados)
                enviados(-qint64(n));
            return false;
        }
        return true;
    });
}

// One range of a "Range: bytes=a-b" header ("a-" to the end, "-n" the last n bytes) over a body of
// 'tamanho' bytes. Empty when there is none or it is not a single range this server serves (the
// whole body then goes with 200); fora is set when it starts beyond the body (416).
std::optional<std::pair<size_t, size_t>> IntervaloPedido(const Request& req, size_t tamanho, bool& fora) {
    // Reset first, since the caller reads fora whatever path returns.
    fora = false;
    if (!req.has_header("Range"))
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
    const QRegularExpressionMatch m = re.match(QString::fromStdString(req.get_header_value("Range")));
    // Several ranges, other units or "bytes=-" fail to match and give the whole body with 200.
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    bool ok1 = true, ok2 = true;
    const qulonglong a = m.captured(1).isEmpty() ? 0 : m.captured(1).toULongLong(&ok1);
    const qulonglong b = m.captured(2).isEmpty() ? 0 : m.captured(2).toULongLong(&ok2);
    // A number too large for an unsigned 64-bit value fails conversion and also falls back to the
    // whole body.
    if (!ok1 || !ok2)
        return std::nullopt;
    // A suffix range, for a body of 1000 bytes: "-200" gives 800-999, and "-5000" is clamped to
    // the whole body, 0-999.
    if (m.captured(1).isEmpty()) { // the last b bytes
        // "-0" asks for no bytes at all and is answered 416.
        if (b == 0) {
            fora = true;
            return std::nullopt;
        }
        const size_t n = size_t(std::min<qulonglong>(b, tamanho));
        return std::make_pair(tamanho - n, tamanho - 1);
    }
    // "1000-" on a 1000-byte body starts past the last byte (999) and gives 416.
    if (a >= tamanho) {
        fora = true;
        return std::nullopt;
    }
    // An open end runs to the last byte, and an end beyond it is clamped: "500-" and "500-9999"
    // both give 500-999.
    const size_t fim = m.captured(2).isEmpty() ? tamanho - 1 : size_t(std::min<qulonglong>(b, tamanho - 1));
    // An inverted range such as "5-2" is ignored, and the whole body goes with 200.
    if (fim < a)
        return std::nullopt;
    return std::make_pair(size_t(a), fim);
}

// Any Content-Length header counts, even 0, as does a chunked transfer encoding.
bool TemCorpo(const Request& req) {
    return req.has_header("Content-Length") ||
           req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

// Closes the connection after this response when the request's body was left unread.
void FecharSeCorpoPendente(const Request& req) {
    if (TemCorpo(req))
        TServidorHttp::FecharAposResposta(req);
}

// An injected status answers with the chosen body (204 and 304 with none), as it is.
void ResponderFalha(Response& res, const TFalhaServico::TFalha& f) {
    // Marked final so the error handler keeps an injected error status exactly as chosen instead
    // of writing its own message.
    TServidorHttp::Atual().respostaPronta = true;
    for (auto it = f.cabecalhos.begin(); it != f.cabecalhos.end(); ++it)
        res.set_header(it.key().toStdString(), it.value().toString().toStdString());
    // These statuses carry no body, so any configured body is dropped.
    if (f.status == 204 || f.status == 304) {
        res.status = f.status;
        return;
    }
    // Raw text is sent verbatim, so a fault can deliver malformed JSON.
    if (f.corpoTexto) {
        res.status = f.status;
        res.set_content(f.corpoTexto->constData(), size_t(f.corpoTexto->size()),
                        "application/json; charset=utf-8");
        return;
    }
    QJsonObject corpo = f.corpo;
    if (corpo.isEmpty())
        corpo.insert(QStringLiteral("message"), QStringLiteral("Falha simulada %1").arg(f.status));
    Responder(res, f.status, corpo);
}

// The body into req.body, bounded by limite also when its length was not declared (chunked).
void LerCorpo(const Request& req, const httplib::ContentReader& leitor, size_t limite) {
    if (!TemCorpo(req))
        return; // a PUT or POST without a body counts as empty instead of being waited for
    std::string corpo;
    bool excedeu = false;
    const bool lido = leitor([&](const char* dados, size_t n) {
        // Checked before appending, so the buffer never grows past limite. Returning false stops
        // the reader.
        if (corpo.size() + n > limite) {
            excedeu = true;
            return false;
        }
        corpo.append(dados, n);
        return true;
    });
    // Oversize is reported first, because stopping the reader also makes lido false.
    if (excedeu)
        throw TErroServico(413,
                           QStringLiteral("Corpo da requisição grande demais (máximo %1 bytes)").arg(limite));
    if (!lido) {
        // prazoEsgotado is set by the connection when a read passed the request deadline, so a
        // slow sender gets 408 rather than 400.
        if (TServidorHttp::Atual().prazoEsgotado)
            throw TErroServico(408, QStringLiteral("Requisição não recebida a tempo"));
        throw TErroServico(400, QStringLiteral("Corpo da requisição incompleto"));
    }
    // The request object belongs to the server and is not const there.
    const_cast<Request&>(req).body = std::move(corpo);
}
} // namespace

// A non-empty certificate path selects TLS; the key path is used only then.
TServidorServico::TServidorServico(TEstadoServico& e, const QString& certificado, const QString& chave)
    : estado(e) {
    if (!certificado.isEmpty()) {
        // Both servers use the default connection options, with nothing taken from the caller.
        auto s = std::make_unique<TServidorTls>(TOpcoesConexao{}, certificado.toLocal8Bit().constData(),
                                                chave.toLocal8Bit().constData());
        // An unusable certificate or key makes construction fail, rather than leaving a server
        // that cannot accept connections.
        if (!s->is_valid())
            throw TErroServico(500, QStringLiteral("Certificado ou chave TLS inválidos: ") + certificado);
        // svr holds the server through its base type, so binding goes through this lambda on the
        // concrete type. The raw pointer stays valid while svr owns the object.
        vincular = [p = s.get()](const std::string& host, int porta) { return p->Vincular(host, porta); };
        svr = std::move(s);
        // Read by urlBlob, so blob links carry the scheme the server really serves.
        bTls = true;
    } else {
        auto s = std::make_unique<TServidorPlano>(TOpcoesConexao{});
        vincular = [p = s.get()](const std::string& host, int porta) { return p->Vincular(host, porta); };
        svr = std::move(s);
    }
    // Routes and handlers are installed only after svr exists.
    Configurar();
}

TServidorServico::~TServidorServico() = default;

// The lock is needed because chunks are counted from many connection threads at once. A negative n
// takes back a failed write.
void TServidorServico::TTrafego::Contar(const std::string& caminho, qint64 n) {
    std::lock_guard trava(mtx);
    bytes[caminho] += n;
}

// The totals are copied under the lock before clearing, so a reset answer still carries everything
// counted up to it.
QJsonObject TServidorServico::Trafego(bool zerar) {
    std::lock_guard trava(trafego->mtx);
    QJsonObject requisicoes, bytes;
    for (const auto& [caminho, n] : trafego->requisicoes)
        requisicoes.insert(QString::fromStdString(caminho), n);
    for (const auto& [caminho, n] : trafego->bytes)
        bytes.insert(QString::fromStdString(caminho), n);
    if (zerar) {
        trafego->requisicoes.clear();
        trafego->bytes.clear();
    }
    return QJsonObject{{QStringLiteral("requisicoes"), requisicoes}, {QStringLiteral("bytes"), bytes}};
}

// Returns the bound port, or -1. Port 0 binds a free port, which is then returned.
int TServidorServico::Vincular(const QString& host, int porta) {
    return vincular(host.toStdString(), porta);
}

// Binding must come first. httplib's listen_after_bind serves on the calling thread until Parar
// stops it.
void TServidorServico::Servir() {
    svr->listen_after_bind();
}

void TServidorServico::Parar() {
    svr->stop();
}

// The anchored copy of the pattern lets RecusarCorpo match whole paths like the router does,
// before httplib has routed the request.
void TServidorServico::Rota(const std::string& metodo, const std::string& padrao, bool bearer, size_t limite,
                            TFn fn) {
    rotas.push_back(
        TRota{metodo, QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(padrao))),
              limite});
    // GET handlers get no reader and a limit of 0, so any body sent with a GET is refused up
    // front.
    if (metodo == "GET") {
        svr->Get(padrao, [this, bearer, fn](const Request& req, Response& res) {
            Atender(req, res, nullptr, bearer, 0, fn);
        });
        return;
    }
    // Bodies are read by the route itself, once the faults, the token and the limit allow it.
    auto h = [this, bearer, limite, fn](const Request& req, Response& res,
                                        const httplib::ContentReader& leitor) {
        Atender(req, res, &leitor, bearer, limite, fn);
    };
    // Every method other than GET and PUT is registered as POST.
    if (metodo == "PUT")
        svr->Put(padrao, h);
    else
        svr->Post(padrao, h);
}

// Runs before routing and on "Expect: 100-continue". True means res already holds the refusal and
// processing stops there.
bool TServidorServico::RecusarCorpo(const Request& req, Response& res) {
    if (!TemCorpo(req))
        return false;
    const bool emPartes = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const std::string declarado = req.get_header_value("Content-Length");
    size_t tamanho = 0;
    if (!emPartes) {
        // More than 18 digits is refused before conversion, because 18 digits always fit in an
        // unsigned 64-bit value and stoull can then never overflow.
        if (declarado.empty() || declarado.size() > 18 ||
            !std::all_of(declarado.begin(), declarado.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            Responder(res, 400,
                      QJsonObject{{QStringLiteral("message"), QStringLiteral("Content-Length inválido")}});
            TServidorHttp::FecharAposResposta(req);
            return true;
        }
        tamanho = size_t(std::stoull(declarado));
        // A declared empty body is never refused; a chunked body has no declared size and goes on
        // to the route's check.
        if (tamanho == 0)
            return false;
    }
    const QString caminho = QString::fromUtf8(req.path.c_str());
    // The first route that matches, in registration order.
    const auto rota = std::find_if(rotas.begin(), rotas.end(), [&](const TRota& r) {
        return r.metodo == req.method && r.padrao.match(caminho).hasMatch();
    });
    // No route would read this body, so it is refused with 404, and the connection closes instead
    // of leaving the body for the next request.
    if (rota == rotas.end()) {
        Responder(res, 404,
                  QJsonObject{
                      {QStringLiteral("message"), QStringLiteral("Caminho não encontrado: %1 %2")
                                                      .arg(QString::fromStdString(req.method),
                                                           QString::fromUtf8(req.path.c_str()).left(200))}});
        TServidorHttp::FecharAposResposta(req);
        return true;
    }
    // Example: a 5 MB Content-Length on sincronizacao, whose limit is 4 MiB, is refused 413 before
    // any byte is read. A chunked body is refused only where the limit is 0.
    if (tamanho > rota->limite || (emPartes && rota->limite == 0)) {
        Responder(
            res, 413,
            QJsonObject{
                {QStringLiteral("message"),
                 QStringLiteral("Corpo da requisição grande demais (máximo %1 bytes)").arg(rota->limite)}});
        TServidorHttp::FecharAposResposta(req);
        return true;
    }
    return false;
}

// Every route of the API, the blob storage and the administration goes through here: injected
// faults first, then the bearer token, then the body, then the handler under the lock; refusals
// become JSON error bodies. Nothing waits (delays, bodies being read) while holding the lock.
void TServidorServico::Atender(const Request& req, Response& res, const httplib::ContentReader* leitor,
                               bool bearer, size_t limite, const TFn& fn) {
    // -1 and 0 mean no cut and no pacing.
    qint64 corte = -1, bps = 0;
    // A GET has nothing to read, so it never leaves an unread body.
    bool corpoLido = leitor == nullptr;
    try {
        QList<TFalhaServico::TFalha> falhas;
        {
            std::lock_guard<std::mutex> trava(mtx);
            // Faults are consumed under the lock, since estado is shared by every connection
            // thread.
            falhas = estado.falhas.ConsumirFalhas(QString::fromUtf8(req.path.c_str()));
        }
        int atrasoMs = 0;
        // Delays add up, while a later cut or rate fault replaces an earlier one.
        for (const auto& f : falhas) {
            if (f.tipo == QLatin1String("atraso"))
                atrasoMs += f.atrasoMs;
            if (f.tipo == QLatin1String("corte"))
                corte = f.bytes;
            if (f.tipo == QLatin1String("lento"))
                bps = f.bytesPorSegundo;
        }
        // The first injected status answers alone, after the summed delay; the token, the body and
        // the handler are skipped.
        for (const auto& f : falhas)
            if (f.tipo == QLatin1String("status")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(atrasoMs));
                // Sent as injected: httplib is kept from cutting it to the request's range.
                const_cast<Request&>(req).ranges.clear();
                ResponderFalha(res, f);
                if (!corpoLido)
                    FecharSeCorpoPendente(req);
                return;
            }
        TAcesso acesso;
        // Whatever the validation throws is caught below, with the body still unread, and the
        // connection is then closed after the error.
        if (bearer) {
            std::lock_guard<std::mutex> trava(mtx);
            acesso = estado.autenticacao.ValidarBearer(
                QString::fromUtf8(req.get_header_value("Authorization").c_str()));
        }
        // Read only now, so a request refused by a fault or by its token never makes the server
        // wait for its body.
        if (leitor) {
            LerCorpo(req, *leitor, limite);
            corpoLido = true;
        }
        // The delay comes after the body, so that it never counts against the client's time to send it.
        std::this_thread::sleep_for(std::chrono::milliseconds(atrasoMs));
        // Set on this thread just before the handler, so the blob route can pass them to its own
        // stream.
        tlCorte = corte;
        tlBps = bps;
        // The handler runs under the lock, but a streamed body is written after Atender returns,
        // so the transfer and its pacing happen outside the lock.
        std::lock_guard<std::mutex> trava(mtx);
        fn(req, res, acesso);
    } catch (const TErroServico& e) {
        Responder(res, e.Status(), e.Corpo());
    } catch (const std::exception& e) {
        Responder(res, 500,
                  QJsonObject{{QStringLiteral("message"),
                               QStringLiteral("Erro interno: ") + QString::fromUtf8(e.what())}});
    }
    // Also covers an exception thrown before or during LerCorpo: the error answer goes out and the
    // connection closes.
    if (!corpoLido)
        FecharSeCorpoPendente(req);
    // A response with an ordinary body is turned into a stream so that cut and pacing faults apply
    // to it too; one that is already streamed, such as a blob, is left as it is.
    if ((corte >= 0 || bps > 0) && !res.content_provider_) {
        auto corpo = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        const std::string tipo = res.get_header_value("Content-Type");
        // set_content_provider sets Content-Type itself, so the old header is removed to avoid
        // sending it twice.
        res.headers.erase("Content-Type");
        Transmitir(
            res, corpo->size(), tipo.empty() ? "application/json" : tipo.c_str(),
            [corpo](size_t offset, char* destino, size_t n) {
                std::copy_n(corpo->data() + offset, n, destino);
                return true;
            },
            corte, bps, [t = trafego, caminho = req.path](qint64 n) { t->Contar(caminho, n); });
    }
}

void TServidorServico::Configurar() {
    // Large enough for the largest route; each route's own limit is judged before (RecusarCorpo).
    svr->set_payload_max_length(constLimiteAdmin);
    // Counted before any refusal, so a request the client abandons midway still shows up.
    // Administration paths are never counted.
    svr->set_pre_routing_handler([this](const Request& req, Response& res) {
        // Counted as it arrives: a response the client drops halfway is still a request it made.
        if (req.path.rfind("/admin/", 0) != 0) {
            std::lock_guard trava(trafego->mtx);
            ++trafego->requisicoes[req.path];
        }
        // Handled ends processing with the refusal RecusarCorpo wrote into res.
        return RecusarCorpo(req, res) ? httplib::Server::HandlerResponse::Handled
                                      : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that waits for "100 Continue" is refused before it sends the body.
    svr->set_expect_100_continue_handler(
        [this](const Request& req, Response& res) { return RecusarCorpo(req, res) ? res.status : 100; });

    // Runs for any error status. It leaves responses that are final or already have a body, and
    // fills only the empty ones with a JSON message.
    svr->set_error_handler([](const Request& req, Response& res) {
        auto& atual = TServidorHttp::Atual();
        if (atual.respostaPronta || !res.body.empty() || res.content_provider_)
            return;
        QString msg;
        // The connection missed its deadline, so the answer becomes 408 and the connection is
        // closed, since part of the request may still be on its way.
        if (atual.prazoEsgotado) {
            res.status = 408;
            msg = QStringLiteral("Requisição não recebida a tempo");
            TServidorHttp::FecharAposResposta(req);
        } else if (res.status == 404)
            msg = QStringLiteral("Caminho não encontrado: %1 %2")
                      .arg(QString::fromStdString(req.method), QString::fromUtf8(req.path.c_str()).left(200));
        else if (res.status == 413)
            msg = QStringLiteral("Corpo da requisição grande demais");
        else
            msg = QStringLiteral("Erro HTTP %1").arg(res.status);
        const QByteArray b = Serializar(QJsonObject{{QStringLiteral("message"), msg}});
        res.set_content(b.constData(), size_t(b.size()), "application/json; charset=utf-8");
    });
    // Turns an exception that escaped a handler into a JSON 500 error, including the exception's
    // message when it is a std::exception.
    svr->set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        QString msg = QStringLiteral("Erro interno");
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            msg += QStringLiteral(": ") + QString::fromUtf8(e.what());
        } catch (...) {
        }
        Responder(res, 500, QJsonObject{{QStringLiteral("message"), msg}});
    });
    // Bytes are counted here only for ordinary bodies; streamed ones are counted chunk by chunk
    // through Contar instead.
    svr->set_logger([this](const Request& req, const Response& res) {
        if (bVerboso)
            std::fprintf(stderr, "%s %s => %d\n", req.method.c_str(), req.path.c_str(), res.status);
        if (req.path.rfind("/admin/", 0) != 0 && !res.content_provider_) {
            std::lock_guard trava(trafego->mtx);
            trafego->bytes[req.path] += qint64(res.body.size());
        }
    });

    auto json = [](Response& res, const QJsonValue& v) { Responder(res, 200, v); };
    // Blob links use the host the client asked for, so they resolve from the client's side.
    // Without a Host header the local address and port are used.
    auto urlBlob = [this](const Request& req) {
        std::string host = req.get_header_value("Host");
        if (host.empty())
            host = req.local_addr + ":" + std::to_string(req.local_port);
        return QString::fromStdString((bTls ? "https://" : "http://") + host + "/blob/");
    };
    // The fixed success body used by routes that return nothing else.
    auto ok = [](Response& res) { Responder(res, 200, QJsonObject{{QStringLiteral("sucesso"), true}}); };
    const std::string api = "/api/";

    // OAuth.
    Rota("POST", api + "token",

         false, constLimiteCorpoJson, [this, json](const Request& req, Response& res, const TAcesso&) {
             // A wrong content type is refused with an OAuth-shaped error body alongside the
             // message.
             if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") ==
                 std::string::npos)
                 throw TErroServico(
                     400, QStringLiteral("O corpo deve ser application/x-www-form-urlencoded"),
                     QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_request")},
                                 {QStringLiteral("error_description"),
                                  QStringLiteral("O corpo deve ser application/x-www-form-urlencoded")}});
             QMap<QString, QString> campos;
             QByteArray corpo = Corpo(req);
             // '+' becomes a space before percent-decoding, so a literal plus sent as %2B survives
             // as '+'.
             corpo.replace('+', ' ');
             for (const QByteArray& par : corpo.split('&')) {
                 const qsizetype igual = par.indexOf('=');
                 // Pairs without '=' or with an empty name are skipped. A repeated name keeps its
                 // last value.
                 if (igual <= 0)
                     continue;
                 campos.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(par.left(igual))),
                               QString::fromUtf8(QByteArray::fromPercentEncoding(par.mid(igual + 1))));
             }
             json(res, estado.autenticacao.Token(campos));
         });

    // Session.
    Rota("PUT", api + "v1/cl/player/registrar-alive/?", true, 0,
         [this, json](const Request&, Response& res, const TAcesso& a) {
             // Routes with a limit of 0 accept only empty bodies; any declared length above 0 is
             // refused with 413.
             json(res, estado.player.RegistrarAlive(a, true));
         });
    Rota("PUT", api + "v1/cl/player/registrar-alive-sinc/?", true, 0,
         [this, json](const Request&, Response& res, const TAcesso& a) {
             json(res, estado.player.RegistrarAlive(a, false));
         });
    // A login may hold any character, "/" included (sent percent-encoded; matched decoded).
    Rota("POST", api + "v1/ca/usuario/validar-status/(.+)", false, constLimiteCorpoJson,
         [this, json](const Request& req, Response& res, const TAcesso&) {
             // The login is decoded from the path, then trimmed of surrounding whitespace.
             json(res, estado.autenticacao.ValidarStatus(Captura(req, 1).trimmed(), Corpo(req)));
         });
    Rota("POST", api + "v1/ca/usuario/verificar-atualizacao", false, constLimiteCorpoJson,
         [this, json](const Request& req, Response& res, const TAcesso&) {
             // The same call as validar-status, with an empty login.
             json(res, estado.autenticacao.ValidarStatus(QString(), Corpo(req)));
         });

    // Player record, compilations, activities (the fixed paths before the player code).
    Rota("PUT", api + "v1/cl/player/relatorio-enviado", true, 0,
         [this, ok](const Request&, Response& res, const TAcesso& a) {
             estado.player.RelatorioEnviado(a);
             ok(res);
         });
    Rota("PUT", api + "v1/cl/player/sincronizacao", true, constLimiteCorpoJson,
         [this, json](const Request& req, Response& res, const TAcesso& a) {
             // The only player route here that reads a JSON body.
             json(res, estado.player.Sincronizacao(a, Corpo(req)));
         });
    Rota("GET", api + "v1/ms/coletanea/sincronizar", true, 0,
         [this, json](const Request&, Response& res, const TAcesso&) {
             json(res, estado.musicas.Coletaneas());
         });
    Rota("GET", api + "v1/cl/player/coletanea", true, 0,
         [this, json](const Request&, Response& res, const TAcesso& a) {
             json(res, estado.musicas.Associacoes(a));
         });
    Rota("PUT", api + "v1/cl/player/coletanea/auto-vinculo", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.musicas.AutoVinculo(a, Corpo(req));
             ok(res);
         });
    Rota("POST", api + "v1/cl/player/atividade", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.player.GravarAtividade(a, Corpo(req));
             ok(res);
         });
    Rota("POST", api + "v1/cl/player/atividade/varios", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.player.GravarAtividades(a, Corpo(req));
             ok(res);
         });
    Rota("GET", api + "v1/cl/player/atividade/max", true, 0,
         [this, json](const Request&, Response& res, const TAcesso& a) {
             json(res, estado.player.AtividadeMax(a));
         });
    // Also matches "coletanea"; that path reaches Associacoes only because its route was
    // registered earlier.
    Rota("GET", api + "v1/cl/player/([^/]+)", true, 0,
         [this, json](const Request& req, Response& res, const TAcesso& a) {
             // Any code other than the token's player gets 403 from Player.
             json(res, estado.player.Player(a, Captura(req, 1)));
         });

    // Music.
    Rota("GET", api + "v1/ms/sincronizacao/lista", true, 0,
         [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
             // The last argument selects the active list, and the blob base URL goes along for the
             // links.
             json(res, estado.musicas.ListaMusicas(a, urlBlob(req), false));
         });
    Rota("GET", api + "v1/ms/sincronizacao/musicas-ativa", true, 0,
         [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.musicas.ListaMusicas(a, urlBlob(req), true));
         });
    Rota("PUT", api + "v1/ms/sincronizacao/executado/([^/]+)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             // The same service call for both outcomes, with true for executed and false for
             // error.
             estado.musicas.MarcarMusicaSinc(a, Captura(req, 1), true);
             ok(res);
         });
    Rota("PUT", api + "v1/ms/sincronizacao/erro/([^/]+)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.musicas.MarcarMusicaSinc(a, Captura(req, 1), false);
             ok(res);
         });
    Rota("GET", api + "v1/ms/musica/info/([^/]+)/([^/]+)", true, 0,
         [this, json](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.musicas.MusicaInfo(a, Captura(req, 1), Captura(req, 2)));
         });
    Rota("PUT", api + "v1/ms/musica/tocado", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.musicas.MusicasTocadas(a, Corpo(req));
             ok(res);
         });
    Rota("PUT", api + "v1/ms/musica/trocar/([^/]+)/([^/]+)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.musicas.TrocarMusica(a, Captura(req, 1), Captura(req, 2));
             ok(res);
         });

    // Spots.
    Rota("GET", api + "v1/sp/sincronizacao/lista", true, 0,
         [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.spots.ListaSpots(a, urlBlob(req), false));
         });
    Rota("GET", api + "v1/sp/sincronizacao/spot-ativa", true, 0,
         [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.spots.ListaSpots(a, urlBlob(req), true));
         });
    Rota("PUT", api + "v1/sp/sincronizacao/executado/([^/]+)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.spots.MarcarSpotSinc(a, Captura(req, 1), true);
             ok(res);
         });
    Rota("PUT", api + "v1/sp/sincronizacao/erro/([^/]+)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.spots.MarcarSpotSinc(a, Captura(req, 1), false);
             ok(res);
         });
    Rota("PUT", api + "v1/sp/spot/tocado", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.spots.SpotsTocados(a, Corpo(req));
             ok(res);
         });

    // Signatures.
    Rota("GET", api + "v1/ca/sas/download/([^/]+)", true, 0,
         [this, json](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.versoes.AssinaturaDownload(a, Captura(req, 1)));
         });
    Rota("GET", api + "v1/ca/sas/upgrade/(.+)", true, 0,
         [this, json](const Request& req, Response& res, const TAcesso& a) {
             // "(.+)" lets the captured value contain slashes.
             json(res, estado.versoes.AssinaturaUpgrade(a, Captura(req, 1).trimmed()));
         });

    // Schedules.
    Rota("GET", api + "v1/ms/player-agendamento", true, 0,
         [this, json](const Request&, Response& res, const TAcesso& a) {
             json(res, estado.agendamentos.AgendamentosMusica(a));
         });
    Rota("PUT", api + "v1/ms/player-agendamento/(true|false)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.agendamentos.GravarAgendamentosMusica(a, Corpo(req));
             ok(res);
         });
    Rota("GET", api + "v1/sp/agendamento/vinculados", true, 0,
         [this, json](const Request&, Response& res, const TAcesso& a) {
             json(res, estado.agendamentos.AgendamentosSpot(a));
         });

    // Versions.
    Rota("PUT", api + "v1/ug/versao/upgrade/([^/]+)/([^/]+)", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.versoes.VersaoUpgrade(a, Captura(req, 1), Captura(req, 2).trimmed());
             ok(res);
         });
    Rota("PUT", api + "v1/ug/versao/download/([^/]+)/([^/]+)", true, constLimiteCorpoJson,
         [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
             json(res,
                  estado.versoes.VersaoDownload(a, Captura(req, 1), Captura(req, 2).trimmed(), urlBlob(req)));
         });
    Rota("POST", api + "v1/ug/versao/aviso-nao-atualizado/([^/]+)/([^/]+)/([^/]+)", true,
         constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.versoes.VersaoAvisoNaoAtualizado(a, Captura(req, 1), Captura(req, 2),
                                                     Captura(req, 3).trimmed());
             ok(res);
         });

    // E-mail.
    Rota("POST", api + "v1/if/email/anexo", true, constLimiteCorpo,
         [this, json](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.emails.GravarAnexo(a, Corpo(req)));
         });
    Rota("POST", api + "v1/if/email/envio-email", true, constLimiteCorpoJson,
         [this, ok](const Request& req, Response& res, const TAcesso& a) {
             estado.emails.EnviarEmail(a, Corpo(req));
             ok(res);
         });

    // Blob storage: /blob/<container>/<name>, readable only with the container's unexpired signature.
    Rota("GET", "/blob/([^/]+)/(.*)", false, 0, [this](const Request& req, Response& res, const TAcesso&) {
        // The name may span several path segments, since the second group accepts '/'.
        const QString container = Captura(req, 1), relativo = Captura(req, 2);
        static const QStringList containers{QStringLiteral("musicas"), QStringLiteral("spots"),
                                            QStringLiteral("versoes")};
        // A segment may not start with a dot, which rules out "." and "..", and ".." anywhere in
        // it is refused too.
        static const QRegularExpression segmento(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]*$"));
        if (!containers.contains(container))
            throw TErroServico(404, QStringLiteral("Container desconhecido: ") + container.left(40));
        const QStringList partes = relativo.split(QLatin1Char('/'));
        for (const QString& p : partes)
            if (!segmento.match(p).hasMatch() || p.contains(QLatin1String("..")))
                throw TErroServico(400, QStringLiteral("Caminho de arquivo inválido"));
        // The signature must name this exact container (sr) and pass AssinaturaValida with its
        // expiry (se) and value (sig).
        if (QString::fromUtf8(req.get_param_value("sr").c_str()) != container ||
            !estado.versoes.AssinaturaValida(container, QString::fromUtf8(req.get_param_value("se").c_str()),
                                             QString::fromUtf8(req.get_param_value("sig").c_str())))
            throw TErroServico(403, QStringLiteral("Assinatura inválida ou expirada"));
        const QString arquivo =
            estado.contexto.PastaBlobs() + QLatin1Char('/') + container + QLatin1Char('/') + relativo;
        const QFileInfo info(arquivo);
        // canonicalFilePath resolves symbolic links, so a file whose real location lies outside
        // the blob folder is answered 404.
        if (!info.isFile() ||
            !info.canonicalFilePath().startsWith(QFileInfo(estado.contexto.PastaBlobs()).canonicalFilePath() +
                                                 QLatin1Char('/')))
            throw TErroServico(404, QStringLiteral("Arquivo não encontrado"));
        // Shared because the content provider is copied and outlives this handler. The file stays
        // open until the last chunk is read.
        auto f = std::make_shared<QFile>(arquivo);
        if (!f->open(QIODevice::ReadOnly))
            throw TErroServico(404, QStringLiteral("Arquivo não encontrado"));
        const size_t tamanho = size_t(f->size());
        // Ranges are served here, as a storage does (206 with Content-Range, 416 beyond the end);
        // httplib is kept from applying them a second time.
        bool fora = false;
        const auto intervalo = IntervaloPedido(req, tamanho, fora);
        // Ranges are handled here, so httplib is told there are none and will not slice the body a
        // second time.
        const_cast<Request&>(req).ranges.clear();
        // 416 has no body. It is marked final so the error handler does not add a message.
        if (fora) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(tamanho));
            TServidorHttp::Atual().respostaPronta = true;
            return;
        }
        size_t inicio = 0, quantidade = tamanho;
        res.status = 200;
        if (intervalo) {
            inicio = intervalo->first;
            // Example: range 800-999 of a 1000-byte file sends 200 bytes with "bytes
            // 800-999/1000".
            quantidade = intervalo->second - intervalo->first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(intervalo->first) + "-" +
                                                std::to_string(intervalo->second) + "/" +
                                                std::to_string(tamanho));
        }
        res.set_header("Accept-Ranges", "bytes");
        Transmitir(
            res, quantidade, "application/octet-stream",
            [f, inicio](size_t offset, char* destino, size_t n) {
                // Each chunk seeks to its own offset. A short read aborts the transfer.
                return f->seek(qint64(inicio + offset)) && f->read(destino, qint64(n)) == qint64(n);
            },
            tlCorte, tlBps, [t = trafego, caminho = req.path](qint64 n) { t->Contar(caminho, n); });
    });

    // Administration, loopback only (judged before the body is read).
    rotas.push_back(
        TRota{"POST", QRegularExpression(QStringLiteral("^/admin/([a-z0-9-]+)$")), constLimiteAdmin});
    // Registered directly, not through Rota, so it gets neither the fault injection nor the token
    // check. The rotas entry above still lets RecusarCorpo apply the admin limit.
    svr->Post("/admin/([a-z0-9-]+)", [this](const Request& req, Response& res,
                                            const httplib::ContentReader& leitor) {
        bool corpoLido = false;
        try {
            // Checked before the body is read, so a refused caller's body is never read, and the
            // connection is closed after the answer.
            if (!Loopback(req.remote_addr))
                throw TErroServico(403, QStringLiteral("Administração só pelo endereço local"));
            LerCorpo(req, leitor, constLimiteAdmin);
            corpoLido = true;
            // An empty body means no arguments; a non-empty one must be a JSON object.
            const QJsonObject args = req.body.empty() ? QJsonObject() : TJsonEntrada::Objeto(Corpo(req));
            // Traffic is answered without mtx, since the traffic totals have their own lock.
            if (Captura(req, 1) == QLatin1String("trafego")) {
                Responder(res, 200, Trafego(args.value(QStringLiteral("zerar")).toBool()));
                return;
            }
            std::lock_guard<std::mutex> trava(mtx);
            Responder(res, 200, estado.Admin(Captura(req, 1), args));
        } catch (const TErroServico& e) {
            Responder(res, e.Status(), e.Corpo());
        } catch (const std::exception& e) {
            Responder(res, 500, QJsonObject{{QStringLiteral("message"), QString::fromUtf8(e.what())}});
        }
        if (!corpoLido)
            FecharSeCorpoPendente(req);
    });
    // Lists the command names of estado.admin under the shared lock, with no address check.
    svr->Get("/admin/comandos", [this](const Request&, Response& res) {
        std::lock_guard<std::mutex> trava(mtx);
        Responder(
            res, 200,
            QJsonObject{{QStringLiteral("comandos"), QJsonArray::fromStringList(estado.admin.Comandos())}});
    });
}
