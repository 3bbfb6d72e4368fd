#include "TServidorServico.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "TErroServico.h"
#include "TEstadoServico.h"
#include "TJsonEntrada.h"

namespace {
using httplib::Request;
using httplib::Response;
using TAcesso = TEstadoServico::TAcesso;

constexpr size_t constLimiteCorpoJson = 4 * 1024 * 1024;
constexpr size_t constLimiteCorpo = 64 * 1024 * 1024;
constexpr size_t constBloco = 512 * 1024;

// The transfer faults of the request being handled on this thread (the handler runs synchronously
// inside the wrapper), for handlers that stream their own body.
thread_local qint64 tlCorte = -1;
thread_local qint64 tlBps = 0;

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

bool Loopback(const std::string& endereco) {
    return endereco.rfind("127.", 0) == 0 || endereco == "::1" || endereco.rfind("::ffff:127.", 0) == 0;
}

QString Captura(const Request& req, size_t i) {
    return QString::fromUtf8(req.matches[i].str().c_str());
}

QByteArray Corpo(const Request& req) {
    return QByteArray(req.body.data(), qsizetype(req.body.size()));
}

// Sends 'tamanho' bytes read by 'ler', cutting the connection after 'corte' bytes (when >= 0) and
// pacing to 'bps' bytes per second (when > 0).
void Transmitir(Response& res, size_t tamanho, const char* tipo,
                std::function<bool(size_t, char*, size_t)> ler, qint64 corte, qint64 bps) {
    const auto inicio = std::chrono::steady_clock::now();
    // One buffer per response, reused for every chunk.
    auto buffer = std::make_shared<std::unique_ptr<char[]>>(new char[constBloco]);
    res.set_content_provider(tamanho, tipo, [=](size_t offset, size_t length, httplib::DataSink& sink) {
        if (corte >= 0 && offset >= size_t(corte))
            return false; // drops the connection mid-body
        size_t n = std::min<size_t>(length, constBloco);
        if (corte >= 0)
            n = std::min(n, size_t(corte) - offset);
        if (bps > 0) {
            n = std::min(n, size_t(std::max<qint64>(1, bps / 20)));
            const auto devido =
                inicio + std::chrono::microseconds(qint64(double(offset + n) * 1e6 / double(bps)));
            std::this_thread::sleep_until(devido);
        }
        if (!ler(offset, buffer->get(), n))
            return false;
        return sink.write(buffer->get(), n);
    });
}
} // namespace

TServidorServico::TServidorServico(TEstadoServico& e, const QString& certificado, const QString& chave)
    : estado(e) {
    if (!certificado.isEmpty()) {
        auto s = std::make_unique<httplib::SSLServer>(certificado.toLocal8Bit().constData(),
                                                      chave.toLocal8Bit().constData());
        if (!s->is_valid())
            throw TErroServico(500, QStringLiteral("Certificado ou chave TLS inválidos: ") + certificado);
        svr = std::move(s);
        bTls = true;
    } else
        svr = std::make_unique<httplib::Server>();
    Configurar();
}

TServidorServico::~TServidorServico() = default;

int TServidorServico::Vincular(const QString& host, int porta) {
    const std::string h = host.toStdString();
    if (porta == 0)
        return svr->bind_to_any_port(h);
    return svr->bind_to_port(h, porta) ? porta : -1;
}

void TServidorServico::Servir() {
    svr->listen_after_bind();
}

void TServidorServico::Parar() {
    svr->stop();
}

void TServidorServico::Configurar() {
    svr->set_payload_max_length(constLimiteCorpo);
    svr->set_read_timeout(30, 0);
    svr->set_write_timeout(30, 0);
    svr->set_keep_alive_timeout(10);

    svr->set_error_handler([](const Request& req, Response& res) {
        if (!res.body.empty() || res.content_provider_)
            return;
        QString msg;
        if (res.status == 404)
            msg = QStringLiteral("Caminho não encontrado: %1 %2")
                      .arg(QString::fromStdString(req.method), QString::fromUtf8(req.path.c_str()).left(200));
        else if (res.status == 413)
            msg = QStringLiteral("Corpo da requisição grande demais");
        else
            msg = QStringLiteral("Erro HTTP %1").arg(res.status);
        const QByteArray b = Serializar(QJsonObject{{QStringLiteral("message"), msg}});
        res.set_content(b.constData(), size_t(b.size()), "application/json; charset=utf-8");
    });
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
    svr->set_logger([this](const Request& req, const Response& res) {
        if (bVerboso)
            std::fprintf(stderr, "%s %s => %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    using TFn = std::function<void(const Request&, Response&, const TAcesso&)>;
    // Every route of the API and the blob storage goes through here: injected faults first, then the
    // body limit and the bearer token, then the handler; refusals become JSON error bodies.
    auto envolver = [this](bool bearer, size_t limite, TFn fn) {
        return [this, bearer, limite, fn](const Request& req, Response& res) {
            qint64 corte = -1, bps = 0;
            try {
                const QString caminho = QString::fromUtf8(req.path.c_str());
                const auto falhas = estado.ConsumirFalhas(caminho);
                for (const auto& f : falhas)
                    if (f.tipo == QLatin1String("atraso"))
                        std::this_thread::sleep_for(std::chrono::milliseconds(f.atrasoMs));
                for (const auto& f : falhas) {
                    if (f.tipo == QLatin1String("status") && f.corpoTexto) {
                        res.status = f.status;
                        res.set_content(f.corpoTexto->constData(), size_t(f.corpoTexto->size()),
                                        "application/json; charset=utf-8");
                        return;
                    }
                    if (f.tipo == QLatin1String("status")) {
                        QJsonObject corpo = f.corpo;
                        if (corpo.isEmpty())
                            corpo.insert(QStringLiteral("message"),
                                         QStringLiteral("Falha simulada %1").arg(f.status));
                        Responder(res, f.status, corpo);
                        return;
                    }
                    if (f.tipo == QLatin1String("corte"))
                        corte = f.bytes;
                    if (f.tipo == QLatin1String("lento"))
                        bps = f.bytesPorSegundo;
                }
                if (req.body.size() > limite)
                    throw TErroServico(
                        413,
                        QStringLiteral("Corpo da requisição grande demais (máximo %1 bytes)").arg(limite));
                tlCorte = corte;
                tlBps = bps;
                TAcesso acesso;
                if (bearer)
                    acesso = estado.ValidarBearer(
                        QString::fromUtf8(req.get_header_value("Authorization").c_str()));
                fn(req, res, acesso);
            } catch (const TErroServico& e) {
                Responder(res, e.Status(), e.Corpo());
            } catch (const std::exception& e) {
                Responder(res, 500,
                          QJsonObject{{QStringLiteral("message"),
                                       QStringLiteral("Erro interno: ") + QString::fromUtf8(e.what())}});
            }
            if ((corte >= 0 || bps > 0) && !res.content_provider_) {
                auto corpo = std::make_shared<std::string>(std::move(res.body));
                res.body.clear();
                const std::string tipo = res.get_header_value("Content-Type");
                res.headers.erase("Content-Type");
                Transmitir(
                    res, corpo->size(), tipo.empty() ? "application/json" : tipo.c_str(),
                    [corpo](size_t offset, char* destino, size_t n) {
                        std::copy_n(corpo->data() + offset, n, destino);
                        return true;
                    },
                    corte, bps);
            }
        };
    };
    auto json = [](Response& res, const QJsonValue& v) { Responder(res, 200, v); };
    auto urlBlob = [this](const Request& req) {
        std::string host = req.get_header_value("Host");
        if (host.empty())
            host = req.local_addr + ":" + std::to_string(req.local_port);
        return QString::fromStdString((bTls ? "https://" : "http://") + host + "/blob/");
    };
    auto ok = [](Response& res) { Responder(res, 200, QJsonObject{{QStringLiteral("sucesso"), true}}); };
    const std::string api = "/api/";
    // Bodies are read by the route itself, so that a PUT or POST without Content-Length (a client
    // sending no body) counts as empty instead of being read until the connection times out.
    auto lendoCorpo = [](httplib::Server::Handler h) {
        return [h](const Request& req, Response& res, const httplib::ContentReader& leitor) {
            if (req.has_header("Content-Length") ||
                req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
                std::string corpo;
                bool excedeu = false;
                const bool lido = leitor([&](const char* dados, size_t n) {
                    if (corpo.size() + n > constLimiteCorpo) {
                        excedeu = true;
                        return false;
                    }
                    corpo.append(dados, n);
                    return true;
                });
                if (!lido || excedeu) {
                    Responder(res,
                              excedeu || std::strtoull(req.get_header_value("Content-Length").c_str(),
                                                       nullptr, 10) > constLimiteCorpo
                                  ? 413
                                  : 400,
                              QJsonObject{{QStringLiteral("message"),
                                           excedeu ? QStringLiteral("Corpo da requisição grande demais")
                                                   : QStringLiteral("Corpo da requisição incompleto")}});
                    return;
                }
                // The request object belongs to the server and is not const there.
                const_cast<Request&>(req).body = std::move(corpo);
            }
            h(req, res);
        };
    };
    auto put = [this, lendoCorpo](const std::string& padrao, httplib::Server::Handler h) {
        svr->Put(padrao, lendoCorpo(std::move(h)));
    };
    auto post = [this, lendoCorpo](const std::string& padrao, httplib::Server::Handler h) {
        svr->Post(padrao, lendoCorpo(std::move(h)));
    };

    // OAuth.
    post(api + "token",
         envolver(
             false, constLimiteCorpoJson, [this, json](const Request& req, Response& res, const TAcesso&) {
                 if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") ==
                     std::string::npos)
                     throw TErroServico(
                         400, QStringLiteral("O corpo deve ser application/x-www-form-urlencoded"),
                         QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_request")},
                                     {QStringLiteral("error_description"),
                                      QStringLiteral("O corpo deve ser application/x-www-form-urlencoded")}});
                 QMap<QString, QString> campos;
                 QByteArray corpo = Corpo(req);
                 corpo.replace('+', ' ');
                 for (const QByteArray& par : corpo.split('&')) {
                     const qsizetype igual = par.indexOf('=');
                     if (igual <= 0)
                         continue;
                     campos.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(par.left(igual))),
                                   QString::fromUtf8(QByteArray::fromPercentEncoding(par.mid(igual + 1))));
                 }
                 json(res, estado.Token(campos));
             }));

    // Session.
    put(api + "v1/cl/player/registrar-alive/?",
        envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso& a) {
            json(res, estado.RegistrarAlive(a, true));
        }));
    put(api + "v1/cl/player/registrar-alive-sinc/?",
        envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso& a) {
            json(res, estado.RegistrarAlive(a, false));
        }));
    // A login may hold any character, "/" included (sent percent-encoded; matched decoded).
    post(api + "v1/ca/usuario/validar-status/(.+)",
         envolver(false, constLimiteCorpoJson,
                  [this, json](const Request& req, Response& res, const TAcesso&) {
                      json(res, estado.ValidarStatus(Captura(req, 1).trimmed(), Corpo(req)));
                  }));
    post(api + "v1/ca/usuario/verificar-atualizacao",
         envolver(false, constLimiteCorpoJson,
                  [this, json](const Request& req, Response& res, const TAcesso&) {
                      json(res, estado.ValidarStatus(QString(), Corpo(req)));
                  }));

    // Player record, compilations, activities (the fixed paths before the player code).
    put(api + "v1/cl/player/relatorio-enviado",
        envolver(true, 0, [this, ok](const Request&, Response& res, const TAcesso& a) {
            estado.RelatorioEnviado(a);
            ok(res);
        }));
    put(api + "v1/cl/player/sincronizacao",
        envolver(true, constLimiteCorpoJson,
                 [this, json](const Request& req, Response& res, const TAcesso& a) {
                     json(res, estado.Sincronizacao(a, Corpo(req)));
                 }));
    svr->Get(api + "v1/ms/coletanea/sincronizar",
             envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso&) {
                 json(res, estado.Coletaneas());
             }));
    svr->Get(api + "v1/cl/player/coletanea",
             envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso& a) {
                 json(res, estado.Associacoes(a));
             }));
    put(api + "v1/cl/player/coletanea/auto-vinculo",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.AutoVinculo(a, Corpo(req));
            ok(res);
        }));
    post(
        api + "v1/cl/player/atividade",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.GravarAtividade(a, Corpo(req));
            ok(res);
        }));
    post(
        api + "v1/cl/player/atividade/varios",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.GravarAtividades(a, Corpo(req));
            ok(res);
        }));
    svr->Get(api + "v1/cl/player/atividade/max",
             envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso& a) {
                 json(res, estado.AtividadeMax(a));
             }));
    svr->Get(api + "v1/cl/player/([^/]+)",
             envolver(true, 0, [this, json](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.Player(a, Captura(req, 1)));
             }));

    // Music.
    svr->Get(api + "v1/ms/sincronizacao/lista",
             envolver(true, 0, [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.ListaMusicas(a, urlBlob(req), false));
             }));
    svr->Get(api + "v1/ms/sincronizacao/musicas-ativa",
             envolver(true, 0, [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.ListaMusicas(a, urlBlob(req), true));
             }));
    put(api + "v1/ms/sincronizacao/executado/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.MarcarMusicaSinc(a, Captura(req, 1), true);
            ok(res);
        }));
    put(api + "v1/ms/sincronizacao/erro/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.MarcarMusicaSinc(a, Captura(req, 1), false);
            ok(res);
        }));
    svr->Get(api + "v1/ms/musica/info/([^/]+)/([^/]+)",
             envolver(true, 0, [this, json](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.MusicaInfo(a, Captura(req, 1), Captura(req, 2)));
             }));
    put(api + "v1/ms/musica/tocado",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.MusicasTocadas(a, Corpo(req));
            ok(res);
        }));
    put(api + "v1/ms/musica/trocar/([^/]+)/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.TrocarMusica(a, Captura(req, 1), Captura(req, 2));
            ok(res);
        }));

    // Spots.
    svr->Get(api + "v1/sp/sincronizacao/lista",
             envolver(true, 0, [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.ListaSpots(a, urlBlob(req), false));
             }));
    svr->Get(api + "v1/sp/sincronizacao/spot-ativa",
             envolver(true, 0, [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.ListaSpots(a, urlBlob(req), true));
             }));
    put(api + "v1/sp/sincronizacao/executado/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.MarcarSpotSinc(a, Captura(req, 1), true);
            ok(res);
        }));
    put(api + "v1/sp/sincronizacao/erro/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.MarcarSpotSinc(a, Captura(req, 1), false);
            ok(res);
        }));
    put(api + "v1/sp/spot/tocado",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.SpotsTocados(a, Corpo(req));
            ok(res);
        }));

    // Signatures.
    svr->Get(api + "v1/ca/sas/download/([^/]+)",
             envolver(true, 0, [this, json](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.AssinaturaDownload(a, Captura(req, 1)));
             }));
    svr->Get(api + "v1/ca/sas/upgrade/(.+)",
             envolver(true, 0, [this, json](const Request& req, Response& res, const TAcesso& a) {
                 json(res, estado.AssinaturaUpgrade(a, Captura(req, 1).trimmed()));
             }));

    // Schedules.
    svr->Get(api + "v1/ms/player-agendamento",
             envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso& a) {
                 json(res, estado.AgendamentosMusica(a));
             }));
    put(api + "v1/ms/player-agendamento/(true|false)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.GravarAgendamentosMusica(a, Corpo(req));
            ok(res);
        }));
    svr->Get(api + "v1/sp/agendamento/vinculados",
             envolver(true, 0, [this, json](const Request&, Response& res, const TAcesso& a) {
                 json(res, estado.AgendamentosSpot(a));
             }));

    // Versions.
    put(api + "v1/ug/versao/upgrade/([^/]+)/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.VersaoUpgrade(a, Captura(req, 1), Captura(req, 2).trimmed());
            ok(res);
        }));
    put(api + "v1/ug/versao/download/([^/]+)/([^/]+)",
        envolver(true, constLimiteCorpoJson,
                 [this, json, urlBlob](const Request& req, Response& res, const TAcesso& a) {
                     json(res,
                          estado.VersaoDownload(a, Captura(req, 1), Captura(req, 2).trimmed(), urlBlob(req)));
                 }));
    post(
        api + "v1/ug/versao/aviso-nao-atualizado/([^/]+)/([^/]+)/([^/]+)",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.VersaoAvisoNaoAtualizado(a, Captura(req, 1), Captura(req, 2), Captura(req, 3).trimmed());
            ok(res);
        }));

    // E-mail.
    post(api + "v1/if/email/anexo",
         envolver(true, constLimiteCorpo, [this, json](const Request& req, Response& res, const TAcesso& a) {
             json(res, estado.GravarAnexo(a, Corpo(req)));
         }));
    post(
        api + "v1/if/email/envio-email",
        envolver(true, constLimiteCorpoJson, [this, ok](const Request& req, Response& res, const TAcesso& a) {
            estado.EnviarEmail(a, Corpo(req));
            ok(res);
        }));

    // Blob storage: /blob/<container>/<name>, readable only with the container's unexpired signature.
    svr->Get(
        "/blob/([^/]+)/(.*)", envolver(false, 0, [this](const Request& req, Response& res, const TAcesso&) {
            const QString container = Captura(req, 1), relativo = Captura(req, 2);
            static const QStringList containers{QStringLiteral("musicas"), QStringLiteral("spots"),
                                                QStringLiteral("versoes")};
            static const QRegularExpression segmento(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]*$"));
            if (!containers.contains(container))
                throw TErroServico(404, QStringLiteral("Container desconhecido: ") + container.left(40));
            const QStringList partes = relativo.split(QLatin1Char('/'));
            for (const QString& p : partes)
                if (!segmento.match(p).hasMatch() || p.contains(QLatin1String("..")))
                    throw TErroServico(400, QStringLiteral("Caminho de arquivo inválido"));
            if (QString::fromUtf8(req.get_param_value("sr").c_str()) != container ||
                !estado.AssinaturaValida(container, QString::fromUtf8(req.get_param_value("se").c_str()),
                                         QString::fromUtf8(req.get_param_value("sig").c_str())))
                throw TErroServico(403, QStringLiteral("Assinatura inválida ou expirada"));
            const QString arquivo =
                estado.PastaBlobs() + QLatin1Char('/') + container + QLatin1Char('/') + relativo;
            const QFileInfo info(arquivo);
            if (!info.isFile() || !info.canonicalFilePath().startsWith(
                                      QFileInfo(estado.PastaBlobs()).canonicalFilePath() + QLatin1Char('/')))
                throw TErroServico(404, QStringLiteral("Arquivo não encontrado"));
            auto f = std::make_shared<QFile>(arquivo);
            if (!f->open(QIODevice::ReadOnly))
                throw TErroServico(404, QStringLiteral("Arquivo não encontrado"));
            res.status = 200;
            const size_t tamanho = size_t(f->size());
            Transmitir(
                res, tamanho, "application/octet-stream",
                [f](size_t offset, char* destino, size_t n) {
                    return f->seek(qint64(offset)) && f->read(destino, qint64(n)) == qint64(n);
                },
                tlCorte, tlBps);
        }));

    // Administration, loopback only.
    post("/admin/([a-z0-9-]+)", [this](const Request& req, Response& res) {
        try {
            if (!Loopback(req.remote_addr))
                throw TErroServico(403, QStringLiteral("Administração só pelo endereço local"));
            const QJsonObject args = req.body.empty() ? QJsonObject() : TJsonEntrada::Objeto(Corpo(req));
            Responder(res, 200, estado.Admin(Captura(req, 1), args));
        } catch (const TErroServico& e) {
            Responder(res, e.Status(), e.Corpo());
        } catch (const std::exception& e) {
            Responder(res, 500, QJsonObject{{QStringLiteral("message"), QString::fromUtf8(e.what())}});
        }
    });
    svr->Get("/admin/comandos", [](const Request&, Response& res) {
        Responder(res, 200,
                  QJsonObject{{QStringLiteral("comandos"),
                               QJsonArray::fromStringList(TEstadoServico::ComandosAdmin())}});
    });
}
