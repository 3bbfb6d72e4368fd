#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include "TContextoServico.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib
class TEstadoServico;

// The HTTP side: the API under /api/, the blob storage under /blob/ (signed addresses only) and
// the administration under /admin/ (loopback callers only). It holds the service's one lock
// around every call into the state. Injected faults, the declared body length and the bearer
// token are judged before a request's body is read.
class TServidorServico {
public:
    TServidorServico(TEstadoServico& estado, const QString& certificado = {}, const QString& chave = {});
    ~TServidorServico();

    // Binds and returns the port (port 0 picks a free one).
    int Vincular(const QString& host, int porta);
    void Servir(); // blocks until Parar
    void Parar();
    bool Tls() const { return bTls; }
    void DefinirVerboso(bool v) { bVerboso = v; }

private:
    using TFn = std::function<void(const httplib::Request&, httplib::Response&, const TAcesso&)>;
    struct TRota {
        std::string metodo;
        QRegularExpression padrao; // matched whole, as httplib matches its routes
        size_t limite;             // largest body accepted
    };

    TEstadoServico& estado;
    std::unique_ptr<httplib::Server> svr;
    std::function<int(const std::string&, int)> vincular;
    std::mutex mtx;
    std::vector<TRota> rotas;
    bool bTls = false;
    bool bVerboso = false;

    // Requests answered and body bytes written per path (administration left out), for tests
    // that count what a client asked and received; read and reset by the command "trafego".
    struct TTrafego {
        std::mutex mtx;
        std::map<std::string, qint64> requisicoes, bytes;
        void Contar(const std::string& caminho, qint64 n);
    };
    std::shared_ptr<TTrafego> trafego = std::make_shared<TTrafego>();
    QJsonObject Trafego(bool zerar);

    void Configurar();
    // Registers a route: faults, bearer token (when asked), body (up to limite), then fn under the lock.
    void Rota(const std::string& metodo, const std::string& padrao, bool bearer, size_t limite, TFn fn);
    void Atender(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* leitor,
                 bool bearer, size_t limite, const TFn& fn);
    // Refuses at once a request whose declared body no route of its path would take.
    bool RecusarCorpo(const httplib::Request& req, httplib::Response& res);
};
