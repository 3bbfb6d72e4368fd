#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

// The connections of the service's HTTP server, under the routes of httplib:
//
// - every connection has a worker thread of its own, from a pool that grows on demand (up to a
//   thousand) and shrinks when idle, so that clients that are slow to send never keep
//   the others waiting;
// - a request must arrive whole (request line, headers and body) within TOpcoesConexao::prazo of
//   its first byte (of the connection, for the first one); a client that has not sent it by then
//   gets 408 and is dropped;
// - a response refused before its request's body was read closes the connection, after giving
//   the client a moment to see the response (lingering close), so the unread body never reaches
//   the next request's parser.
//
// Plain and TLS connections are served alike.
struct TOpcoesConexao {
    std::chrono::milliseconds prazo{10000};   // to receive a whole request
    std::chrono::milliseconds espera{10000};  // idle between two requests of one connection
    std::chrono::milliseconds escrita{30000}; // for one write to make progress
    int maximoRequisicoes = 100;              // requests served over one connection
};

// The request being served on this thread (handlers run on their connection's thread).
struct TRequisicaoAtual {
    bool prazoEsgotado = false;  // the request did not arrive whole in time
    bool fecharConexao = false;  // the response leaves part of the request unread
    bool respostaPronta = false; // the handler's answer is final: the error handler leaves it
};

namespace TServidorHttp {
TRequisicaoAtual& Atual();
// Marks the connection to be closed after this response; the response says so too.
void FecharAposResposta(const httplib::Request& req);

// What the servers below share.
using TProcessar = std::function<bool(httplib::Stream&, bool, bool&)>;
bool Atender(socket_t sock, SSL_CTX* ctx, const TOpcoesConexao& opcoes, const std::atomic<socket_t>& escuta,
             const TProcessar& processar);
httplib::TaskQueue* NovaFila();
void AmpliarFilaDeEspera(socket_t escuta);
} // namespace TServidorHttp

// httplib's server (plain or TLS) with the connections served as above.
template <class TBase> class TServidorComPrazo : public TBase {
public:
    template <class... TArgs>
    explicit TServidorComPrazo(const TOpcoesConexao& op, TArgs&&... args)
        : TBase(std::forward<TArgs>(args)...), opcoes(op) {
        this->new_task_queue = [] { return TServidorHttp::NovaFila(); };
        // The headers httplib writes tell what this server does.
        this->set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(op.espera).count());
        this->set_keep_alive_max_count(size_t(op.maximoRequisicoes));
    }

    // Binds (port 0: a free one) with a listen queue long enough for a burst of clients; the port, or -1.
    int Vincular(const std::string& host, int porta) {
        const int escolhida = porta == 0                        ? this->bind_to_any_port(host)
                              : this->bind_to_port(host, porta) ? porta
                                                                : -1;
        if (escolhida > 0)
            TServidorHttp::AmpliarFilaDeEspera(this->svr_sock_);
        return escolhida;
    }

private:
    TOpcoesConexao opcoes;

    bool process_and_close_socket(socket_t sock) override {
        SSL_CTX* ctx = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, TBase>)
            ctx = this->ssl_context();
        return TServidorHttp::Atender(sock, ctx, opcoes, this->svr_sock_,
                                      [this](httplib::Stream& s, bool fechar, bool& fechada) {
                                          return this->process_request(s, fechar, fechada, nullptr);
                                      });
    }
};

using TServidorPlano = TServidorComPrazo<httplib::Server>;
using TServidorTls = TServidorComPrazo<httplib::SSLServer>;
