#include "TCurl.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {
std::atomic<long> msConexaoAtual{constMsTempoConexao};
std::atomic<long> msTotalAtual{constMsTempoTotalRest};
std::atomic<long> bytesVelocidadeAtual{constBytesVelocidadeMinima};
std::atomic<long> segundosVelocidadeAtual{constSegundosVelocidadeMinima};

void IniciarBiblioteca() {
    static std::once_flag feito;
    std::call_once(feito, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The connections, TLS sessions and name lookups of one thread, kept from one transfer to the
// next: a run's requests and downloads reuse a few connections instead of opening one each. One
// per thread, as libcurl does not support sharing connections between concurrent threads (and
// then no locks are needed); a handle is used on the thread that made it. The thread's end closes
// the connections.
class TCompartilhadoThread {
public:
    TCompartilhadoThread() : share(curl_share_init()) {
        if (!share)
            return;
        for (const curl_lock_data dado :
             {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
            curl_share_setopt(share.get(), CURLSHOPT_SHARE, dado);
    }
    CURLSH* Share() const { return share.get(); }

private:
    struct TFechar {
        void operator()(CURLSH* s) const { curl_share_cleanup(s); }
    };
    std::unique_ptr<CURLSH, TFechar> share;
};

CURLSH* CompartilhadoDaThread() {
    thread_local TCompartilhadoThread compartilhado;
    return compartilhado.Share();
}
} // namespace

TCurl::TTempos TCurl::Tempos() {
    return {msConexaoAtual.load(), msTotalAtual.load(), bytesVelocidadeAtual.load(),
            segundosVelocidadeAtual.load()};
}

TCurl::TTempos TCurl::DefinirTempos(TTempos tempos) {
    return {msConexaoAtual.exchange(tempos.msConexao), msTotalAtual.exchange(tempos.msTotal),
            bytesVelocidadeAtual.exchange(tempos.bytesVelocidadeMinima),
            segundosVelocidadeAtual.exchange(tempos.segundosVelocidadeMinima)};
}

TCurl::TCurl() {
    IniciarBiblioteca();
    handle.reset(curl_easy_init());
    if (!handle)
        throw std::bad_alloc();
    const TTempos t = Tempos();
    Definir(CURLOPT_CONNECTTIMEOUT_MS, t.msConexao);
    Definir(CURLOPT_TIMEOUT_MS, t.msTotal);
    // Threads of the program use libcurl at the same time: no signals for name resolution.
    Definir(CURLOPT_NOSIGNAL, 1L);
    Definir(CURLOPT_SSL_VERIFYPEER, 1L);
    Definir(CURLOPT_SSL_VERIFYHOST, 2L);
    Definir(CURLOPT_ERRORBUFFER, erro);
    Definir(CURLOPT_XFERINFOFUNCTION, &TCurl::Progresso);
    Definir(CURLOPT_XFERINFODATA, this);
    if (CURLSH* share = CompartilhadoDaThread())
        Definir(CURLOPT_SHARE, share);
}

TCurl::~TCurl() = default;

void TCurl::AdicionarCabecalho(const QByteArray& linha) {
    curl_slist* nova = curl_slist_append(cabecalhos.get(), linha.constData());
    if (!nova)
        throw std::bad_alloc();
    cabecalhos.release();
    cabecalhos.reset(nova);
    Definir(CURLOPT_HTTPHEADER, cabecalhos.get());
}

void TCurl::DefinirLimiteVelocidade() {
    Definir(CURLOPT_TIMEOUT_MS, 0L);
    const TTempos t = Tempos();
    Definir(CURLOPT_LOW_SPEED_LIMIT, t.bytesVelocidadeMinima);
    Definir(CURLOPT_LOW_SPEED_TIME, t.segundosVelocidadeMinima);
}

void TCurl::DefinirCancelamento(std::function<bool()> cancelar) {
    cancelamento = std::move(cancelar);
    Definir(CURLOPT_NOPROGRESS, cancelamento || progressoTransferencia ? 0L : 1L);
}

void TCurl::DefinirProgresso(std::function<void(qint64, qint64)> progresso) {
    progressoTransferencia = std::move(progresso);
    Definir(CURLOPT_NOPROGRESS, cancelamento || progressoTransferencia ? 0L : 1L);
}

int TCurl::Progresso(void* dados, curl_off_t total, curl_off_t recebidos, curl_off_t, curl_off_t) {
    const auto* eu = static_cast<const TCurl*>(dados);
    if (eu->progressoTransferencia)
        eu->progressoTransferencia(qint64(recebidos), qint64(total));
    return eu->cancelamento && eu->cancelamento() ? 1 : 0;
}

CURLcode TCurl::Executar() {
    erro[0] = '\0';
    return curl_easy_perform(handle.get());
}

QString TCurl::TextoErro(CURLcode codigo) const {
    return QString::fromUtf8(erro[0] ? erro : curl_easy_strerror(codigo));
}

long TCurl::StatusHttp() const {
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}
