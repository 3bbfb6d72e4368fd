#pragma once

// The one owner of libcurl handles for every transfer of the program (REST calls and file
// downloads), and the one place where its time-outs are named.
//
//   TCurl curl;                                   // one easy handle, used on the thread that made it
//   curl.Definir(CURLOPT_URL, url.constData());   // the usual options
//   CURLcode rc = curl.Executar();                // blocks this thread; bounded by the time-outs
//
// A new handle already carries the connect time-out, the total time-out of a REST call, TLS
// verification of peer and host, no signals, and the cancellation check (see Cancelamento).
// A download replaces the total time-out with a low-speed limit (DefinirLimiteVelocidade).
// Every handle of a thread shares that thread's connections, TLS sessions and name lookups, so
// that consecutive transfers to one host reuse a connection.

#include <curl/curl.h>

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

// Connecting to the service must not take longer than this.
inline constexpr long constMsTempoConexao = 15000;
// A whole REST call (request and response) must not take longer than this.
inline constexpr long constMsTempoTotalRest = 120000;
// A download is given up when fewer than constBytesVelocidadeMinima bytes per second arrive
// during constSegundosVelocidadeMinima seconds (its total time depends on the file's size).
inline constexpr long constBytesVelocidadeMinima = 512;
inline constexpr long constSegundosVelocidadeMinima = 60;

class TCurl {
public:
    TCurl();
    ~TCurl();
    TCurl(const TCurl&) = delete;
    TCurl& operator=(const TCurl&) = delete;

    CURL* Handle() const { return handle.get(); }
    template <typename T> void Definir(CURLoption opcao, T valor) {
        curl_easy_setopt(handle.get(), opcao, valor);
    }

    // Headers of the next transfer (kept alive by this object).
    void AdicionarCabecalho(const QByteArray& linha);
    // Replaces the total time-out with the low-speed limit (downloads).
    void DefinirLimiteVelocidade();
    // Called during the transfer; returning true aborts it (CURLE_ABORTED_BY_CALLBACK).
    void DefinirCancelamento(std::function<bool()> cancelar);
    // Called during the transfer with the bytes received and expected (0 while unknown); it must
    // return at once (a download's speed depends on it): rate-limit notifications by time.
    void DefinirProgresso(std::function<void(qint64 recebidos, qint64 total)> progresso);

    CURLcode Executar();
    // libcurl's text for the last failure of Executar (the error buffer, or the code's text).
    QString TextoErro(CURLcode codigo) const;
    long StatusHttp() const;

    // The time-outs in force for new handles; tests shorten them, the program never changes them.
    struct TTempos {
        long msConexao = constMsTempoConexao;
        long msTotal = constMsTempoTotalRest;
        long bytesVelocidadeMinima = constBytesVelocidadeMinima;
        long segundosVelocidadeMinima = constSegundosVelocidadeMinima;
    };
    static TTempos Tempos();
    static TTempos DefinirTempos(TTempos tempos); // returns the previous values

private:
    struct TFechar {
        void operator()(CURL* c) const { curl_easy_cleanup(c); }
    };
    struct TFecharLista {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    static int Progresso(void* dados, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::unique_ptr<CURL, TFechar> handle;
    std::unique_ptr<curl_slist, TFecharLista> cabecalhos;
    std::function<bool()> cancelamento;
    std::function<void(qint64, qint64)> progressoTransferencia;
    char erro[CURL_ERROR_SIZE] = {};
};
