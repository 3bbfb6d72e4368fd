#pragma once

#include <memory>

#include <QString>

namespace httplib {
class Server;
}
class TEstadoServico;

// The HTTP side: the API under /api/, the blob storage under /blob/ (signed addresses only) and
// the administration under /admin/ (loopback callers only). Fault injection is applied here.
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
    TEstadoServico& estado;
    std::unique_ptr<httplib::Server> svr;
    bool bTls = false;
    bool bVerboso = false;
    void Configurar();
};
