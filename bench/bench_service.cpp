// The blob path of the stand-in service: MB/s of a 200 MB signed download over 127.0.0.1 by
// libcurl in this process writing the file, against `curl -o` writing the same blob to a file,
// in alternating rounds (medians).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// Size of the generated blob: 200 MiB. Both clients must report exactly this many bytes, or the
// round counts as failed.
constexpr qint64 constTamanho = 200LL * 1024 * 1024;
// Rounds for each client. With 5 sorted results, the median below is the value at index 2.
constexpr int constRepeticoes = 5;

// Result of one Http call. The status stays 0 when the transfer itself fails, so callers that
// require 200 also reject transport errors. corpo collects the response body.
struct TResposta {
    long status = 0;
    QByteArray corpo;
    qint64 bytes = 0;
};

// libcurl write callback. It appends each chunk to the TResposta given as write data and returns
// the full t * n, so libcurl never sees a short write.
size_t Guardar(char* d, size_t t, size_t n, void* u) {
    static_cast<TResposta*>(u)->corpo.append(d, qsizetype(t * n));
    return t * n;
}
// Target of the in-process download: the open file, and the byte count that baixar compares with
// constTamanho.
struct TArquivoSaida {
    std::FILE* f = nullptr;
    qint64 bytes = 0;
};
// Returns what fwrite actually wrote. A count below t * n makes libcurl abort with a write error,
// so a failed write ends the round as a failed download.
size_t GravarArquivo(char* d, size_t t, size_t n, void* u) {
    auto* s = static_cast<TArquivoSaida*>(u);
    const size_t escritos = std::fwrite(d, 1, t * n, s->f);
    s->bytes += qint64(escritos);
    return escritos;
}

// Blocking helper for the admin and API calls. A null corpo sends no body. The Content-Type and
// bearer headers are added only when tipo or token are non-empty.
TResposta Http(const char* metodo, const QString& url, const QByteArray& corpo = {},
               const QByteArray& tipo = {}, const QString& token = {}) {
    TResposta r;
    // curl_easy_cleanup frees the handle on every return path.
    std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
    const QByteArray u = url.toUtf8();
    curl_slist* h = nullptr;
    const QByteArray ct = "Content-Type: " + tipo, auth = "Authorization: Bearer " + token.toUtf8();
    if (!tipo.isEmpty())
        h = curl_slist_append(h, ct.constData());
    if (!token.isEmpty())
        h = curl_slist_append(h, auth.constData());
    curl_easy_setopt(c.get(), CURLOPT_URL, u.constData());
    curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, metodo);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Guardar);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r);
    // The method comes from CURLOPT_CUSTOMREQUEST. The body size is given explicitly, so libcurl
    // does not measure the body up to a NUL byte.
    if (!corpo.isNull()) {
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, corpo.constData());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(corpo.size()));
    }
    // The status is read only after a successful transfer; otherwise it remains 0.
    if (curl_easy_perform(c.get()) == CURLE_OK)
        curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    // The header list is freed only after the request, because libcurl uses it while the transfer
    // runs.
    curl_slist_free_all(h);
    return r;
}

// Posts one admin command as JSON to base + "admin/" + comando. Any status other than 200 prints
// the body and exits the whole program with 1, so callers read the returned object without checks.
QJsonObject Admin(const QString& base, const char* comando, const QJsonObject& args) {
    const TResposta r = Http("POST", base + QStringLiteral("admin/") + QLatin1String(comando),
                             QJsonDocument(args).toJson(), "application/json");
    if (r.status != 200) {
        std::fprintf(stderr, "admin %s => %ld %s\n", comando, r.status, r.corpo.constData());
        std::exit(1);
    }
    return QJsonDocument::fromJson(r.corpo).object();
}

// Seconds since inicio on the steady clock, which wall-clock changes do not affect.
double Segundos(std::chrono::steady_clock::time_point inicio) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}
} // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QTemporaryDir dir;
    const QString origem = dir.filePath(QStringLiteral("grande.mp3"));
    {
        QFile f(origem);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // The fixed seed makes the blob's bytes the same in every run.
        std::mt19937_64 rng(42);
        QByteArray bloco(1 << 20, Qt::Uninitialized);
        for (qint64 escrito = 0; escrito < constTamanho; escrito += bloco.size()) {
            // Fills the 1 MiB block 8 bytes at a time. 1 << 20 is a multiple of 8, so no tail is
            // left, and 200 writes of the block make 200 MiB.
            for (qsizetype i = 0; i + 8 <= bloco.size(); i += 8) {
                const quint64 v = rng();
                std::memcpy(bloco.data() + i, &v, 8);
            }
            f.write(bloco);
        }
    }

    QProcess servico;
    servico.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Listening on port 0 lets the system pick a free port. The first line the service prints on
    // stdout is read below as its base URL.
    servico.start(QStringLiteral(AMBIQA_BIN_DIR "/ambiqa-service"),
                  {QStringLiteral("serve"), QStringLiteral("--dir"), dir.filePath(QStringLiteral("servico")),
                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--stop-with-parent")});
    QDeadlineTimer prazo(30000);
    // Waits up to 30 s for a complete line, one second per wait. The loop also stops when a wait
    // returns false, for example if the process exits.
    while (!servico.canReadLine() && !prazo.hasExpired() && servico.waitForReadyRead(1000)) {
    }
    const QString base = QString::fromUtf8(servico.readLine()).trimmed();
    // Anything other than a URL, including an empty line after the wait, ends the run with 1.
    if (!base.startsWith(QLatin1String("http"))) {
        std::fprintf(stderr, "o serviço não iniciou\n");
        return 1;
    }

    // Creates the account, user, player and a collection holding the imported blob, associated as
    // one track. The sync list's first entry is therefore the blob.
    const qint64 conta = Admin(base, "criar-conta", {{"nmEmpresa", "Bench"}}).value("cdConta").toInteger();
    const qint64 usuario =
        Admin(base, "criar-usuario", {{"cdConta", conta}, {"login", "bench"}, {"senha", "b"}})
            .value("cdUsuario")
            .toInteger();
    const qint64 player = Admin(base, "criar-player", {{"cdUsuario", usuario}}).value("cdPlayer").toInteger();
    const qint64 col = Admin(base, "criar-coletanea", {{"nome", "Bench"}}).value("cdColetanea").toInteger();
    Admin(base, "importar-mp3", {{"cdColetanea", col}, {"arquivos", QJsonArray{origem}}});
    Admin(base, "associar", {{"cdPlayer", player}, {"cdColetanea", col}, {"qtdeMusicas", 1}});
    // Password grant for the user created above. Its access_token is sent as the bearer on the two
    // GETs that follow.
    const TResposta token =
        Http("POST", base + QStringLiteral("api/token"),
             "grant_type=password&username=bench&password=b&client_id=BN0&client_secret=Lx7dOn2QzM4nCw9TeVt2",
             "application/x-www-form-urlencoded");
    const QString acesso = QJsonDocument::fromJson(token.corpo).object().value("access_token").toString();
    const QString link =
        QJsonDocument::fromJson(
            Http("GET", base + QStringLiteral("api/v1/ms/sincronizacao/lista"), QByteArray(), {}, acesso)
                .corpo)
            .array()[0]
            .toObject()
            .value("dcLinkDownload")
            .toString();
    QByteArray sas =
        Http("GET", base + QStringLiteral("api/v1/ca/sas/download/1"), QByteArray(), {}, acesso).corpo;
    // The response is a quoted JSON string. mid(1, size - 2) strips the quotes, so a 7-byte body
    // "abcde" becomes abcde, which is appended to the download link.
    sas = sas.mid(1, sas.size() - 2);
    const QString url = link + QString::fromUtf8(sas);

    // libcurl in this process, writing the blob to a file as a download does.
    const QString destino = dir.filePath(QStringLiteral("baixado.mp3"));
    // Opens the file before starting the clock, then times the transfer and the fclose. Returns
    // MB/s, or -1 on any failure.
    const auto baixar = [&]() -> double {
        TArquivoSaida saida;
        saida.f = std::fopen(QFile::encodeName(destino).constData(), "wb");
        if (!saida.f)
            return -1;
        std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
        const QByteArray u = url.toUtf8();
        curl_easy_setopt(c.get(), CURLOPT_URL, u.constData());
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, GravarArquivo);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &saida);
        const auto inicio = std::chrono::steady_clock::now();
        const CURLcode r = curl_easy_perform(c.get());
        // Closing before reading the clock counts the flush of stdio's buffer in the measured
        // time.
        std::fclose(saida.f);
        const double s = Segundos(inicio);
        long status = 0;
        curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
        // A non-200 status or a body of any other length, such as a truncated one, makes the round
        // fail.
        if (r != CURLE_OK || status != 200 || saida.bytes != constTamanho) {
            std::fprintf(stderr, "download falhou: %ld, %lld bytes\n", status,
                         static_cast<long long>(saida.bytes));
            return -1;
        }
        return double(constTamanho) / (1024.0 * 1024.0) / s;
    };
    // The command-line client writing the same blob to a file; its own transfer time, without the
    // process's start.
    const QString destinoCurl = dir.filePath(QStringLiteral("curl.mp3"));
    // curl's -w output has the form "code size time_total". time_total covers only the transfer,
    // not the process start.
    const auto curlO = [&]() -> double {
        QProcess p;
        p.start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-o"), destinoCurl, QStringLiteral("-w"),
                 QStringLiteral("%{http_code} %{size_download} "
                                "%{time_total}"),
                 url});
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            return -1;
        const QList<QByteArray> campos = p.readAllStandardOutput().trimmed().split(' ');
        if (campos.size() != 3 || campos[0] != "200" || campos[1].toLongLong() != constTamanho)
            return -1;
        // For example, 200 MiB with time_total 0.5 gives 400 MB/s.
        return double(constTamanho) / (1024.0 * 1024.0) / campos[2].toDouble();
    };
    std::vector<double> nossos, curls;
    // Each round runs both clients back to back under the same conditions. Both files are removed
    // afterwards, so every download writes a new file.
    for (int i = 0; i < constRepeticoes; ++i) {
        const double a = baixar(), b = curlO();
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "download falhou (curl -o: %s)\n", b < 0 ? "falhou" : "ok");
            return 1;
        }
        nossos.push_back(a);
        curls.push_back(b);
        QFile::remove(destino);
        QFile::remove(destinoCurl);
    }
    servico.terminate();
    servico.waitForFinished(10000);
    std::sort(nossos.begin(), nossos.end());
    std::sort(curls.begin(), curls.end());
    // constRepeticoes is odd, so index size / 2 of the sorted values is the exact median: the
    // third of five.
    const double nosso = nossos[nossos.size() / 2], curl = curls[curls.size() / 2];
    std::printf(
        "blob download of 200 MB to a file over 127.0.0.1 (medians of %d alternating rounds): libcurl "
        "in-process %.0f MB/s, curl -o %.0f MB/s, ratio %.2f (aim >= 0.80)\n",
        constRepeticoes, nosso, curl, nosso / curl);
    curl_global_cleanup();
    return 0;
}
