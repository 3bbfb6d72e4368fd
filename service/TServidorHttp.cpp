#include "TServidorHttp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using TRelogio = std::chrono::steady_clock;

// Enough for a hundred slow clients and then some; beyond it, connections wait their turn.
constexpr size_t constMaximoTrabalhadores = 1000;
constexpr size_t constMinimoTrabalhadores = 8;
constexpr auto constOciosidadeMaxima = std::chrono::seconds(30);
// How often a wait looks whether the server is stopping.
constexpr auto constFatia = std::chrono::milliseconds(100);
// How long a connection closed with part of its request unread keeps reading (and dropping) it.
constexpr auto constDemoraFechamento = std::chrono::seconds(2);

thread_local TRequisicaoAtual tlAtual;

// Workers taken from a pool that starts a new thread whenever no idle one is waiting, up to
// constMaximoTrabalhadores; a worker idle for constOciosidadeMaxima leaves while more than
// constMinimoTrabalhadores remain.
class TFilaConexoes : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> l(mtx);
        Colher();
        tarefas.push_back(std::move(fn));
        if (tarefas.size() > ociosas && vivas < constMaximoTrabalhadores) {
            ++vivas;
            threads.emplace_back();
            const auto eu = std::prev(threads.end());
            // The new worker waits for the lock held here, so its handle is in place before it runs.
            *eu = std::thread([this, eu] { Trabalhar(eu); });
        } else
            cv.notify_one();
    }

    void shutdown() override {
        std::list<std::thread> todas;
        {
            std::unique_lock<std::mutex> l(mtx);
            encerrando = true;
            todas.splice(todas.end(), threads);
        }
        cv.notify_all();
        for (auto& t : todas)
            t.join();
    }

private:
    using TIterador = std::list<std::thread>::iterator;

    void Trabalhar(TIterador eu) {
        std::unique_lock<std::mutex> l(mtx);
        for (;;) {
            if (!tarefas.empty()) {
                auto fn = std::move(tarefas.front());
                tarefas.pop_front();
                l.unlock();
                try {
                    fn();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "TFilaConexoes.Trabalhar => %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "TFilaConexoes.Trabalhar => exceção desconhecida\n");
                }
                l.lock();
                continue;
            }
            if (encerrando)
                break;
            ++ociosas;
            const bool chamada =
                cv.wait_for(l, constOciosidadeMaxima, [this] { return !tarefas.empty() || encerrando; });
            --ociosas;
            if (!chamada && vivas > constMinimoTrabalhadores && tarefas.empty())
                break;
        }
        --vivas;
        // Joined by the next enqueue, or by shutdown.
        if (!encerrando)
            terminadas.push_back(eu);
    }

    // Joins the workers that have left (they no longer need the lock).
    void Colher() {
        for (TIterador t : terminadas) {
            t->join();
            threads.erase(t);
        }
        terminadas.clear();
    }

    std::mutex mtx;
    std::condition_variable cv;
    std::deque<std::function<void()>> tarefas;
    std::list<std::thread> threads;
    std::vector<TIterador> terminadas;
    size_t vivas = 0, ociosas = 0;
    bool encerrando = false;
};

// One connection as httplib reads and writes it: a non-blocking socket (with TLS or not), reads
// bounded by the current request's deadline, writes by the write time-out, and every wait given
// up when the server stops.
class TConexao : public httplib::Stream {
public:
    TConexao(socket_t s, SSL* tls, const TOpcoesConexao& op, const std::atomic<socket_t>& escuta)
        : sock(s), ssl(tls), opcoes(op), svrSock(escuta) {}

    void DefinirPrazo(TRelogio::time_point p) { prazo = p; }

    bool Aceitar() {
        for (;;) {
            ERR_clear_error();
            const int r = SSL_accept(ssl);
            if (r == 1)
                return true;
            if (!EsperarSsl(r, prazo, true))
                return false;
        }
    }

    // Between two requests: true when the next one has begun to arrive.
    bool EsperarRequisicao() {
        return inicio < fim || (ssl && SSL_pending(ssl) > 0) ||
               Esperar(POLLIN, TRelogio::now() + opcoes.espera, false);
    }

    void Fechar(bool demorar) {
        if (ssl) {
            ERR_clear_error();
            SSL_shutdown(ssl);
        }
        ::shutdown(sock, SHUT_WR);
        if (demorar) {
            // The client gets its answer before it sees the connection reset by unread data.
            const auto limite = TRelogio::now() + constDemoraFechamento;
            std::array<char, 16384> descarte;
            while (Esperar(POLLIN, limite, false)) {
                const ssize_t r = ::recv(sock, descarte.data(), descarte.size(), 0);
                if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                    break;
            }
        }
        ::close(sock);
    }

    bool is_readable() const override {
        return inicio < fim || (ssl && SSL_pending(ssl) > 0) || Esperar(POLLIN, prazo, true);
    }

    bool is_writable() const override { return Esperar(POLLOUT, TRelogio::now() + opcoes.escrita, false); }

    ssize_t read(char* ptr, size_t size) override {
        if (inicio == fim) {
            if (size >= buffer.size())
                return Receber(ptr, size);
            const ssize_t r = Receber(buffer.data(), buffer.size());
            if (r <= 0)
                return r;
            inicio = 0;
            fim = size_t(r);
        }
        const size_t n = std::min(size, fim - inicio);
        std::memcpy(ptr, buffer.data() + inicio, n);
        inicio += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t feito = 0;
        while (feito < size) {
            const size_t n = std::min<size_t>(size - feito, INT_MAX);
            if (ssl) {
                ERR_clear_error();
                const int r = SSL_write(ssl, ptr + feito, int(n));
                if (r > 0)
                    feito += size_t(r);
                else if (!EsperarSsl(r, TRelogio::now() + opcoes.escrita, false))
                    return -1;
                continue;
            }
            const ssize_t r = ::send(sock, ptr + feito, n, MSG_NOSIGNAL);
            if (r >= 0)
                feito += size_t(r);
            else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!Esperar(POLLOUT, TRelogio::now() + opcoes.escrita, false))
                    return -1;
            } else if (errno != EINTR)
                return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t n = sizeof(a);
        if (getpeername(sock, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            Endereco(a, n, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t n = sizeof(a);
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            Endereco(a, n, ip, port);
    }

    socket_t socket() const override { return sock; }

private:
    static void Endereco(const sockaddr_storage& a, socklen_t n, std::string& ip, int& port) {
        char host[NI_MAXHOST] = {0}, servico[NI_MAXSERV] = {0};
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), n, host, sizeof(host), servico,
                        sizeof(servico), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(servico);
        }
    }

    // Waits until the socket is ready for 'eventos' or 'limite' passes; a missed request deadline
    // is noted for the error handler.
    bool Esperar(short eventos, TRelogio::time_point limite, bool ehPrazo) const {
        for (;;) {
            if (svrSock == INVALID_SOCKET)
                return false;
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - TRelogio::now());
            if (resta.count() <= 0) {
                if (ehPrazo)
                    tlAtual.prazoEsgotado = true;
                return false;
            }
            pollfd p{sock, eventos, 0};
            const int r = ::poll(&p, 1, int(std::min(resta, constFatia).count()));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }

    bool EsperarSsl(int resultado, TRelogio::time_point limite, bool ehPrazo) const {
        switch (SSL_get_error(ssl, resultado)) {
        case SSL_ERROR_WANT_READ:
            return Esperar(POLLIN, limite, ehPrazo);
        case SSL_ERROR_WANT_WRITE:
            return Esperar(POLLOUT, limite, ehPrazo);
        default:
            return false;
        }
    }

    // One read of what has arrived, waiting for it until the request's deadline.
    ssize_t Receber(char* p, size_t n) {
        for (;;) {
            if (ssl) {
                ERR_clear_error();
                const int r = SSL_read(ssl, p, int(std::min<size_t>(n, INT_MAX)));
                if (r > 0)
                    return r;
                if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (!EsperarSsl(r, prazo, true))
                    return -1;
                continue;
            }
            const ssize_t r = ::recv(sock, p, n, 0);
            if (r >= 0)
                return r;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!Esperar(POLLIN, prazo, true))
                    return -1;
            } else if (errno != EINTR)
                return -1;
        }
    }

    socket_t sock;
    SSL* ssl;
    const TOpcoesConexao& opcoes;
    const std::atomic<socket_t>& svrSock;
    TRelogio::time_point prazo = TRelogio::now();
    std::array<char, 16384> buffer;
    size_t inicio = 0, fim = 0;
};

} // namespace

bool TServidorHttp::Atender(socket_t sock, SSL_CTX* ctx, const TOpcoesConexao& opcoes,
                            const std::atomic<socket_t>& svrSock, const TProcessar& processar) {
    const auto aceita = TRelogio::now();
    const int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    // A response is written in pieces (headers, body): without this, a kept-alive connection waits
    // for the client's delayed acknowledgement before each answer's last piece.
    const int semAtraso = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &semAtraso, sizeof(semAtraso));
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(ctx ? SSL_new(ctx) : nullptr, SSL_free);
    if (ctx && (!ssl || SSL_set_fd(ssl.get(), int(sock)) != 1)) {
        ::close(sock);
        return false;
    }
    TConexao conexao(sock, ssl.get(), opcoes, svrSock);
    // The first request's time counts from the connection, so that a client that never sends one
    // goes too; a later one's from its first byte.
    conexao.DefinirPrazo(aceita + opcoes.prazo);
    bool ok = !ssl || conexao.Aceitar();
    bool demorar = false;
    for (int n = 0; ok && n < opcoes.maximoRequisicoes; ++n) {
        if (n > 0) {
            if (!conexao.EsperarRequisicao())
                break;
            conexao.DefinirPrazo(TRelogio::now() + opcoes.prazo);
        }
        tlAtual = {};
        bool fechada = false;
        ok = processar(conexao, n + 1 == opcoes.maximoRequisicoes, fechada);
        demorar = tlAtual.fecharConexao && !tlAtual.prazoEsgotado;
        if (fechada || tlAtual.fecharConexao)
            break;
    }
    conexao.Fechar(demorar);
    return ok;
}
httplib::TaskQueue* TServidorHttp::NovaFila() {
    return new TFilaConexoes();
}

void TServidorHttp::AmpliarFilaDeEspera(socket_t escuta) {
    // httplib listens with a queue of 5; a burst of clients would wait for SYN retransmissions.
    ::listen(escuta, SOMAXCONN);
}

TRequisicaoAtual& TServidorHttp::Atual() {
    return tlAtual;
}

void TServidorHttp::FecharAposResposta(const httplib::Request& req) {
    tlAtual.fecharConexao = true;
    // The server owns the request and it is not const there; httplib then answers "Connection: close".
    auto& r = const_cast<httplib::Request&>(req);
    r.headers.erase("Connection");
    r.set_header("Connection", "close");
}
