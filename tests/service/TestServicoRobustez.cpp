// Clients that are slow to send, or that send bodies too large or without a valid token: the
// service keeps answering the others and its memory stays flat.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ServicoTesteComum.h"

namespace {
using TRelogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

int Conectar(int porta) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool Enviar(int s, const QByteArray& dados) {
    return ::send(s, dados.constData(), size_t(dados.size()), MSG_NOSIGNAL) == dados.size();
}

int Status(const QByteArray& resposta) {
    return resposta.startsWith("HTTP/1.1 ") ? resposta.mid(9, 3).toInt() : 0;
}

qint64 MemoriaKb(qint64 pid, const char* campo) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith(campo))
            return linha.mid(qsizetype(std::strlen(campo))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A request whose head is sent at once and whose body (of 'corpo' bytes, when enviarCorpo) follows
// for as long as no answer has come, as a client such as libcurl does; the answer is read until
// the service closes the connection (at most 30 s).
struct TResultado {
    QByteArray resposta;
    qint64 enviados = 0;
    bool fechada = false;
};
TResultado Requisitar(int porta, const QByteArray& cabeca, qint64 corpo, bool enviarCorpo) {
    TResultado r;
    const int s = Conectar(porta);
    if (s < 0 || !Enviar(s, cabeca)) {
        if (s >= 0)
            ::close(s);
        return r;
    }
    const QByteArray bloco(256 * 1024, 'x');
    const auto limite = TRelogio::now() + 30s;
    while (TRelogio::now() < limite) {
        const bool enviando = enviarCorpo && r.resposta.isEmpty() && r.enviados < corpo;
        pollfd p{s, short(POLLIN | (enviando ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::recv(s, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0) {
                r.fechada = true;
                break;
            }
            r.resposta.append(buf, n);
        } else if (p.revents & POLLOUT) {
            const ssize_t n =
                ::send(s, bloco.constData(), size_t(std::min<qint64>(bloco.size(), corpo - r.enviados)),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                r.enviados += n;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                enviarCorpo = false;
        }
    }
    ::close(s);
    return r;
}
} // namespace

// Slow clients send one header line every 5 s, and start again when dropped, for as long as
// the others are being served. A deadline per read would never drop them and a fixed handful of
// workers would be theirs alone; the service must answer every other request, and drop each slow
// client with 408 once its request has not arrived whole in time.
TEST_F(ServicoComPlayer, ClientesLentosNaoPrendemOsOutrosESaoDerrubados) {
    constexpr int constLentos = 100;
    // The deadline is 10 s: a hold of 15 s sees every first slow connection through to its drop
    // and a second wave arriving, which is what a longer hold would repeat.
    constexpr auto constSegurar = 15s;
    const int porta = servico->Porta();
    struct TLento {
        int sock = -1;
        bool primeira = true;
        TRelogio::time_point inicio, proximaLinha;
        QByteArray recebido;
    };
    auto abrir = [&](TLento& l) {
        l.sock = Conectar(porta);
        l.inicio = TRelogio::now();
        l.proximaLinha = l.inicio + 5s;
        l.recebido.clear();
        return l.sock >= 0 &&
               Enviar(l.sock, "GET /api/v1/ms/coletanea/sincronizar HTTP/1.1\r\nHost: lento\r\n");
    };
    std::vector<TLento> lentos(constLentos);
    for (auto& l : lentos)
        ASSERT_TRUE(abrir(l));
    const auto inicio = TRelogio::now();
    std::atomic<bool> segurando{true};
    int derrubadosPrimeira = 0, com408 = 0, derrubadasTotal = 0;
    double maiorVida = 0;
    std::thread clientes([&] {
        // Until every first connection was dropped (at most 60 s), and the hold is over.
        while (TRelogio::now() - inicio < 60s && (segurando || derrubadosPrimeira < constLentos)) {
            std::vector<pollfd> fds;
            for (const auto& l : lentos)
                fds.push_back(pollfd{l.sock, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            for (size_t i = 0; i < lentos.size(); ++i) {
                TLento& l = lentos[i];
                if (l.sock < 0)
                    continue;
                bool fechou = false;
                if (fds[i].revents) {
                    char buf[1024];
                    const ssize_t n = ::recv(l.sock, buf, sizeof(buf), MSG_DONTWAIT);
                    if (n > 0)
                        l.recebido.append(buf, n);
                    else
                        fechou = true;
                } else if (TRelogio::now() >= l.proximaLinha) {
                    l.proximaLinha += 5s;
                    Enviar(l.sock, "X-Lento: sim\r\n");
                }
                if (!fechou)
                    continue;
                ::close(l.sock);
                l.sock = -1;
                ++derrubadasTotal;
                com408 += Status(l.recebido) == 408 ? 1 : 0;
                maiorVida =
                    std::max(maiorVida, std::chrono::duration<double>(TRelogio::now() - l.inicio).count());
                if (l.primeira)
                    ++derrubadosPrimeira;
                if (segurando) {
                    l.primeira = false;
                    abrir(l);
                }
            }
        }
        for (auto& l : lentos)
            if (l.sock >= 0)
                ::close(l.sock);
    });

    int atendidas = 0;
    double maisLenta = 0;
    while (TRelogio::now() - inicio < constSegurar) {
        const TRespostaHttp r = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/coletanea/sincronizar"));
        EXPECT_EQ(r.status, 200) << r.erro.toStdString();
        atendidas += r.status == 200 ? 1 : 0;
        maisLenta = std::max(maisLenta, r.segundos);
        std::this_thread::sleep_for(200ms);
    }
    segurando = false;
    clientes.join();
    std::printf("[ figures ] %d requests served beside %d slow clients, slowest %.3f s; %d slow connections "
                "dropped (%d with 408), longest lived %.1f s\n",
                atendidas, constLentos, maisLenta, derrubadasTotal, com408, maiorVida);
    EXPECT_GT(atendidas, 0);
    EXPECT_EQ(derrubadosPrimeira, constLentos);
    EXPECT_EQ(com408, derrubadasTotal);
    EXPECT_TRUE(servico->Rodando());
}

// A body is judged by its declared length and its token before any of it is read: the answer
// comes while the client has sent the head alone, and the connection is closed after it.
TEST_F(ServicoComPlayer, CorpoGrandeOuSemTokenRecusadoAntesDeSerLido) {
    const QByteArray bearer = "Authorization: Bearer " + token.toUtf8() + "\r\n";
    struct TCaso {
        const char* nome;
        QByteArray linha;
        QByteArray autorizacao;
        qint64 tamanho;
        int status;
    };
    const QList<TCaso> casos{
        {"anexo sem token", "POST /api/v1/if/email/anexo HTTP/1.1", "", 64LL << 20, 401},
        {"anexo com token inválido", "POST /api/v1/if/email/anexo HTTP/1.1", "Authorization: Bearer x\r\n",
         64LL << 20, 401},
        {"anexo acima do limite", "POST /api/v1/if/email/anexo HTTP/1.1", bearer, (64LL << 20) + 1, 413},
        {"JSON acima do limite", "PUT /api/v1/cl/player/sincronizacao HTTP/1.1", bearer, 5LL << 20, 413},
        {"GET com corpo", "GET /api/v1/ms/sincronizacao/lista HTTP/1.1", bearer, 10, 413},
        {"caminho desconhecido", "POST /api/v1/nao/existe HTTP/1.1", bearer, 1LL << 20, 404},
        {"Content-Length inválido", "PUT /api/v1/ms/musica/tocado HTTP/1.1", bearer, -1, 400},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QByteArray tamanho = c.tamanho < 0 ? QByteArray("12abc") : QByteArray::number(c.tamanho);
        const TResultado r = Requisitar(servico->Porta(),
                                        c.linha + "\r\nHost: teste\r\nContent-Type: application/json\r\n" +
                                            c.autorizacao + "Content-Length: " + tamanho + "\r\n\r\n",
                                        c.tamanho, false);
        EXPECT_EQ(Status(r.resposta), c.status) << r.resposta.left(300).toStdString();
        EXPECT_TRUE(r.resposta.contains("\"message\"")) << r.resposta.left(300).toStdString();
        EXPECT_TRUE(r.fechada);
    }
    // The service goes on serving on new connections.
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/cl/player/coletanea")).status, 200);
}

// Eight clients sending 64 MB each with a token that is not valid: refused at once, the bodies
// are dropped as they arrive, never held.
TEST_F(ServicoComPlayer, OitoCorposDe64MBSemTokenNaoPesamNaMemoria) {
    constexpr qint64 constCorpo = 64LL << 20;
    const qint64 pid = servico->Pid();
    ASSERT_GT(pid, 0);
    const qint64 antes = MemoriaKb(pid, "VmHWM:");
    std::vector<TResultado> resultados(8);
    std::vector<std::thread> threads;
    for (auto& r : resultados)
        threads.emplace_back([&] {
            r = Requisitar(
                servico->Porta(),
                "POST /api/v1/if/email/anexo HTTP/1.1\r\nHost: teste\r\nContent-Type: application/zip\r\n"
                "Authorization: Bearer invalido\r\nContent-Length: " +
                    QByteArray::number(constCorpo) + "\r\n\r\n",
                constCorpo, true);
        });
    for (auto& t : threads)
        t.join();
    const qint64 depois = MemoriaKb(pid, "VmHWM:");
    for (const auto& r : resultados)
        EXPECT_EQ(Status(r.resposta), 401) << r.resposta.left(300).toStdString();
    std::printf(
        "[ figures ] service's peak resident memory: %lld kB before, %lld kB after 8 x 64 MB refused\n",
        static_cast<long long>(antes), static_cast<long long>(depois));
    // Holding even one of the bodies would take 64 MB.
    EXPECT_LT(depois - antes, 32 * 1024);
}
