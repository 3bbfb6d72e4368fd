// The first synchronization of a large catalogue: the stand-in service seeded with its demo
// catalogue, a fresh program folder, the player logged in as the demo user, then one complete run
// on its own thread as the main window starts it (catalogue, queues, every file downloaded and
// checked). Printed: the run's wall time, peak memory, the connections it opened, and where the
// run's thread spent it (network, database, digest), against yardsticks measured in the same run on
// the same files: plain libcurl writing each file, and OpenSSL's SHA-1 of each file.
//   bench_sincronizacao [tracks]   (1..20000; 2000 by default, so that `./run bench` stays within
//                                   a minute or two; the full 20000 run takes a few minutes, most
//                                   of it seeding the catalogue, which takes ~1 GB under the
//                                   temporary folder, removed at the end)
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include "Constantes.h"
#include "ServicoBench.h"
#include "IJanelaSincronizacao.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TLoginNegocio.h"
#include "TObjBaixarMp3.h"
#include "TObjSessao.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TThrdSincArquivos.h"

namespace {

using Relogio = std::chrono::steady_clock;

double Segundos(Relogio::time_point de, Relogio::time_point ate = Relogio::now()) {
    return std::chrono::duration<double>(ate - de).count();
}

// Where the run's thread spends its time, measured from outside the program's code: this
// executable defines the entry points of libcurl, SQLCipher and OpenSSL that the program calls,
// times them and hands each call on to the library's own (dlsym RTLD_NEXT). The program's
// libraries are static, so their calls bind here. Only the outermost call counts (SQLCipher's own
// SHA-1 and nested statements stay inside the database's time).
namespace medida {

struct TContador {
    std::atomic<long long> ns{0}, chamadas{0};
    void Somar(Relogio::duration d) {
        ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        ++chamadas;
    }
    double Segundos() const { return double(ns) / 1e9; }
};

std::atomic<bool> ativa{false};
thread_local bool naRodada = false;
thread_local int profundidade = 0;
// The end of the run's last transfer: from there to the digest's final on the run's thread, the
// run waits for the digest thread to catch up with the file.
thread_local std::optional<Relogio::time_point> fimTransferencia;

TContador rede, banco, hashRodada, hashAoLado;
// Requests of the run on other threads (the reports sent while the next file downloads).
TContador redeAoLado;
// Connections opened by the run's transfers (CURLINFO_NUM_CONNECTS of each, summed).
std::atomic<long long> conexoes{0};
// The file downloads among the transfers (libcurl's own total time of each).
TContador downloads;

template <typename F> F* Original(const char* nome) {
    void* p = dlsym(RTLD_NEXT, nome);
    if (!p) {
        std::fprintf(stderr, "dlsym %s: %s\n", nome, dlerror());
        std::abort();
    }
    return reinterpret_cast<F*>(p);
}

// Runs the library's call, counted in c when it is an outermost call of the run's thread (or of
// any thread, for the digest beside the transfers).
template <typename C> auto Medir(TContador& c, bool qualquerThread, C&& chamada) {
    if (!ativa.load(std::memory_order_relaxed) || profundidade > 0 || !(naRodada || qualquerThread))
        return chamada();
    // Anything else between a transfer and a digest's final is no wait for the digest.
    if (&c != &rede)
        fimTransferencia.reset();
    ++profundidade;
    const Relogio::time_point t0 = Relogio::now();
    auto r = chamada();
    c.Somar(Relogio::now() - t0);
    --profundidade;
    return r;
}

// With AMBIQA_BENCH_SQL set: the run's time in each statement (its steps), to find the costly ones.
const bool porComando = std::getenv("AMBIQA_BENCH_SQL") != nullptr;
std::mutex mtxComandos;
std::map<std::string, std::pair<long long, long long>> comandos; // text -> (ns, steps)

void Zerar() {
    for (TContador* c : {&rede, &banco, &hashRodada, &hashAoLado, &downloads, &redeAoLado}) {
        c->ns = 0;
        c->chamadas = 0;
    }
    conexoes = 0;
}

} // namespace medida

} // namespace

extern "C" {

CURLcode curl_easy_perform(CURL* curl) {
    static auto* original = medida::Original<CURLcode(CURL*)>("curl_easy_perform");
    if (!medida::naRodada && medida::ativa) {
        const Relogio::time_point t0 = Relogio::now();
        const CURLcode r = original(curl);
        medida::redeAoLado.Somar(Relogio::now() - t0);
        long novas = 0;
        if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &novas) == CURLE_OK)
            medida::conexoes += novas;
        return r;
    }
    const CURLcode r = medida::Medir(medida::rede, false, [&] { return original(curl); });
    if (medida::naRodada) {
        medida::fimTransferencia = Relogio::now();
        long novas = 0;
        if (medida::ativa && curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &novas) == CURLE_OK)
            medida::conexoes += novas;
        char* url = nullptr;
        curl_off_t us = 0;
        if (medida::ativa && curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url &&
            std::strstr(url, "/blob/") && curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &us) == CURLE_OK)
            medida::downloads.Somar(std::chrono::microseconds(us));
    }
    return r;
}

int sqlite3_open_v2(const char* arquivo, sqlite3** db, int flags, const char* vfs) {
    static auto* original =
        medida::Original<int(const char*, sqlite3**, int, const char*)>("sqlite3_open_v2");
    return medida::Medir(medida::banco, false, [&] { return original(arquivo, db, flags, vfs); });
}
int sqlite3_key(sqlite3* db, const void* chave, int tamanho) {
    static auto* original = medida::Original<int(sqlite3*, const void*, int)>("sqlite3_key");
    return medida::Medir(medida::banco, false, [&] { return original(db, chave, tamanho); });
}
int sqlite3_exec(sqlite3* db, const char* sql, int (*cb)(void*, int, char**, char**), void* arg,
                 char** erro) {
    static auto* original =
        medida::Original<int(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**)>(
            "sqlite3_exec");
    return medida::Medir(medida::banco, false, [&] { return original(db, sql, cb, arg, erro); });
}
int sqlite3_prepare_v2(sqlite3* db, const char* sql, int n, sqlite3_stmt** st, const char** resto) {
    static auto* original =
        medida::Original<int(sqlite3*, const char*, int, sqlite3_stmt**, const char**)>("sqlite3_prepare_v2");
    return medida::Medir(medida::banco, false, [&] { return original(db, sql, n, st, resto); });
}
int sqlite3_step(sqlite3_stmt* st) {
    static auto* original = medida::Original<int(sqlite3_stmt*)>("sqlite3_step");
    if (!medida::porComando || !medida::naRodada || !medida::ativa || medida::profundidade > 0)
        return medida::Medir(medida::banco, false, [&] { return original(st); });
    const Relogio::time_point t0 = Relogio::now();
    const int r = medida::Medir(medida::banco, false, [&] { return original(st); });
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now() - t0).count();
    const char* sql = sqlite3_sql(st);
    std::lock_guard<std::mutex> t(medida::mtxComandos);
    auto& c = medida::comandos[sql ? std::string(sql).substr(0, 160) : std::string("?")];
    c.first += ns;
    ++c.second;
    return r;
}
int sqlite3_reset(sqlite3_stmt* st) {
    static auto* original = medida::Original<int(sqlite3_stmt*)>("sqlite3_reset");
    return medida::Medir(medida::banco, false, [&] { return original(st); });
}
int sqlite3_finalize(sqlite3_stmt* st) {
    static auto* original = medida::Original<int(sqlite3_stmt*)>("sqlite3_finalize");
    return medida::Medir(medida::banco, false, [&] { return original(st); });
}
int sqlite3_close(sqlite3* db) {
    static auto* original = medida::Original<int(sqlite3*)>("sqlite3_close");
    return medida::Medir(medida::banco, false, [&] { return original(db); });
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* dados, size_t n) {
    static auto* original = medida::Original<int(EVP_MD_CTX*, const void*, size_t)>("EVP_DigestUpdate");
    return medida::Medir(medida::naRodada ? medida::hashRodada : medida::hashAoLado, true,
                         [&] { return original(ctx, dados, n); });
}
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* n) {
    static auto* original =
        medida::Original<int(EVP_MD_CTX*, unsigned char*, unsigned int*)>("EVP_DigestFinal_ex");
    if (!medida::naRodada || medida::profundidade > 0 || !medida::ativa)
        return original(ctx, md, n);
    const Relogio::time_point t0 = medida::fimTransferencia.value_or(Relogio::now());
    medida::fimTransferencia.reset();
    const int r = original(ctx, md, n);
    medida::hashRodada.Somar(Relogio::now() - t0);
    return r;
}

} // extern "C"

namespace {

// A figure of /proc/self/status in bytes (VmHWM, VmRSS).
qint64 Status(const char* campo) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefixo = QByteArray(campo) + ':';
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith(prefixo))
            return linha.mid(prefixo.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Starts the peak over from the resident size now; false where the kernel does not allow it.
bool ZerarPico() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double Mb(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

// The main window as the run sees it: it only notes the end.
class TJanelaBench : public QObject, public IJanelaSincronizacao {
public:
    void TravarUI() override {}
    void DestravarUI() override {}
    void AtualizarIcone() override {}
    void IniciarDownload() override {}
    void AtualizarDownload(int) override {}
    void FinalizarDownload() override {}
    void SolicitarAtualizacaoListaAudios() override {}
    void SortearPlaylistSpots() override {}
    void MarcarForcarGerarPlaylist() override {}
    void objThrdSincronizacaoTerminate(quint64, bool) override { terminou = Relogio::now(); }

    std::optional<Relogio::time_point> terminou;
};

// The run as the window starts it, its thread marked for the counters.
class TRodadaMedida : public TThrdSincArquivos {
public:
    using TThrdSincArquivos::TThrdSincArquivos;

protected:
    void run() override {
        medida::naRodada = true;
        TThrdSincArquivos::run();
        medida::naRodada = false;
    }
};

struct TArquivoBaixado {
    QString url, hash;
};

size_t EscreverFd(char* dados, size_t tamanho, size_t n, void* usuario) {
    const int fd = *static_cast<int*>(usuario);
    const size_t total = tamanho * n;
    for (size_t feito = 0; feito < total;) {
        const ssize_t r = ::write(fd, dados + feito, total - feito);
        if (r <= 0)
            return 0;
        feito += size_t(r);
    }
    return total;
}

// The yardstick of the transfers: each file to a new file of its own over a connection of its own
// (as `curl -o` per file, and as the program fetches them), nothing else. Returns the bytes
// written. Kept as the floor the earlier figures were measured against.
qint64 BaixarTodos(const std::vector<TArquivoBaixado>& arquivos, const QString& pasta) {
    std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
    qint64 bytes = 0;
    for (size_t i = 0; i < arquivos.size(); ++i) {
        const QByteArray destino = QFile::encodeName(pasta + QStringLiteral("/%1").arg(i));
        int fd = ::open(destino.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            Falhar(QStringLiteral("não foi possível criar ") + QFile::decodeName(destino));
        const QByteArray url = arquivos[i].url.toUtf8();
        curl_easy_setopt(c.get(), CURLOPT_URL, url.constData());
        curl_easy_setopt(c.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c.get(), CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &EscreverFd);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &fd);
        const CURLcode rc = curl_easy_perform(c.get());
        curl_off_t recebidos = 0;
        curl_easy_getinfo(c.get(), CURLINFO_SIZE_DOWNLOAD_T, &recebidos);
        ::close(fd);
        if (rc != CURLE_OK)
            Falhar(QStringLiteral("curl: %1 => ").arg(QString::fromUtf8(curl_easy_strerror(rc))) +
                   arquivos[i].url);
        bytes += qint64(recebidos);
    }
    return bytes;
}

// The yardstick of the digest: SHA-1 of each file in 64 KiB reads, checked against its hash.
void ConferirTodos(const std::vector<TArquivoBaixado>& arquivos, const QString& pasta) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<char> bloco(64 * 1024);
    for (size_t i = 0; i < arquivos.size(); ++i) {
        const int fd =
            ::open(QFile::encodeName(pasta + QStringLiteral("/%1").arg(i)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Falhar(QStringLiteral("arquivo de referência ausente"));
        EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
        for (ssize_t n; (n = ::read(fd, bloco.data(), bloco.size())) > 0;)
            EVP_DigestUpdate(ctx.get(), bloco.data(), size_t(n));
        ::close(fd);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned tamanho = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &tamanho);
        if (QByteArray(reinterpret_cast<const char*>(digest), int(tamanho)).toHex().toUpper() !=
            arquivos[i].hash.toLatin1())
            Falhar(QStringLiteral("hash diferente: ") + arquivos[i].url);
    }
}

qint64 TamanhoPasta(const QString& pasta) {
    qint64 total = 0;
    QDir raiz(pasta);
    for (const QFileInfo& f : raiz.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        total += f.isDir() ? TamanhoPasta(f.absoluteFilePath()) : f.size();
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int faixas = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20000) : 2000;
    QTemporaryDir base;
    if (!base.isValid())
        Falhar(QStringLiteral("pasta temporária"));

    // The service's catalogue, generated by its own command (not part of the figures).
    const Relogio::time_point inicioSemeadura = Relogio::now();
    {
        QProcess demo;
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(QStringLiteral(AMBIQA_BIN_DIR "/ambiqa-service"),
                   {"demo", "--dir", base.filePath("servico"), "--tracks", QString::number(faixas),
                    "--seconds", "2", "4"});
        if (!demo.waitForFinished(1800000) || demo.exitStatus() != QProcess::NormalExit ||
            demo.exitCode() != 0)
            Falhar(QStringLiteral("ambiqa-service demo falhou: ") + QString::fromUtf8(demo.readAll()));
    }
    const double segundosSemeadura = Segundos(inicioSemeadura);
    TServicoBench servico(base.filePath("servico"));

    // A fresh program folder whose settings point at the service.
    const QString programa = base.filePath("programa");
    QDir().mkpath(programa);
    DefinirPastaExe(programa);
    {
        QFile ini(base.filePath("bench.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            Falhar(QStringLiteral("ini"));
        ini.write(("[Parametros]\nCaminhoAPI=" + servico.base + "api/\n").toUtf8());
    }
    TGlobais globais(base.filePath("bench.ini"));

    // The login as the login window's thread does it.
    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);
    TLoginNegocio login;
    login.FazerLogin(QStringLiteral("demo"), QStringLiteral("demo"), bd);
    InstalarSessaoCompartilhada(std::shared_ptr<TObjSessao>(
        login.Sincronizar(QStringLiteral("demo"), TValidacaoLogin::vlLogin, bd, true)));
    const int player = CodigoPlayerSessao();
    if (player <= 0 || !objSessaoCompartilhada()->SessaoOnline())
        Falhar(QStringLiteral("login falhou"));
    DefinirPastaPlayer(player);
    // What the main window does before it starts the first run.
    TBDConexao::InicializarDominio(bd);

    // The first run, as the main window starts it once logged in.
    const qint64 residenteAntes = Status("VmRSS");
    const bool picoZerado = ZerarPico();
    // AMBIQA_BENCH_LATENCIA_MS=n: every request waits n ms at the stand-in first, as a distant
    // service makes each round trip cost (the yardstick's downloads too).
    const int latenciaMs = qEnvironmentVariableIntValue("AMBIQA_BENCH_LATENCIA_MS");
    if (latenciaMs > 0)
        servico.Admin("falha", {{"padrao", "^/"}, {"tipo", "atraso"}, {"atrasoMs", latenciaMs}});
    TJanelaBench janela;
    medida::Zerar();
    medida::ativa = true;
    const Relogio::time_point inicio = Relogio::now();
    QPointer<TThrdSincArquivos> rodada = new TRodadaMedida(true, TTipoSinc::tsAutomatica, &janela);
    rodada->start();
    while (!janela.terminou || rodada)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    medida::ativa = false;
    const double total = Segundos(inicio, *janela.terminou);
    const qint64 pico = Status("VmHWM");
    // The shares below mean nothing if the library calls did not pass through here.
    if (medida::rede.chamadas == 0 || medida::banco.chamadas == 0)
        Falhar(QStringLiteral("as chamadas de libcurl e SQLCipher não passaram pela medição"));

    // What arrived: every queued file downloaded, checked and marked done.
    const auto fila = bd.ObterMMTable(
        TFDQuery("select cd_tipo_download, dc_link_download, dc_hash, id_concluido from tb_download_sinc "
                 "where cd_player = :p and cd_tipo_operacao = 1 order by cd_tipo_download, cd_sincronizacao")
            .Param("p", player));
    const int musicas =
        bd.ObterValor(TFDQuery("select count(*) from tb_musica where cd_player = :p and id_disponivel = 1")
                          .Param("p", player))
            .AsInteger();
    std::vector<TArquivoBaixado> arquivos;
    int pendentes = 0;
    {
        TObjBaixarMp3 sasMusica(TSincTipoDownload::tpMusica, nullptr),
            sasSpot(TSincTipoDownload::tpSpot, nullptr);
        sasMusica.ObterSASToken(bd);
        sasSpot.ObterSASToken(bd);
        for (int r = 0; r < fila->RecordCount(); ++r) {
            if (fila->Valor(r, "id_concluido").AsInteger() != 1) {
                ++pendentes;
                continue;
            }
            const bool musica =
                fila->Valor(r, "cd_tipo_download").AsInteger() == int(TSincTipoDownload::tpMusica);
            arquivos.push_back({fila->Valor(r, "dc_link_download").AsString() +
                                    (musica ? sasMusica.SasToken() : sasSpot.SasToken()),
                                fila->Valor(r, "dc_hash").AsString()});
        }
    }
    if (musicas != faixas || pendentes > 0)
        Falhar(QStringLiteral("rodada incompleta: %1 de %2 músicas disponíveis, %3 arquivos pendentes")
                   .arg(musicas)
                   .arg(faixas)
                   .arg(pendentes));
    const qint64 bytes = TamanhoPasta(programa + QLatin1Char('/') + constNomePastaMusicas) +
                         TamanhoPasta(programa + QLatin1Char('/') + constNomePastaSpots);

    // The yardsticks, on the same files.
    const QString pastaReferencia = base.filePath("referencia");
    QDir().mkpath(pastaReferencia);
    Relogio::time_point t0 = Relogio::now();
    const qint64 bytesReferencia = BaixarTodos(arquivos, pastaReferencia);
    const double segundosCurl = Segundos(t0);
    t0 = Relogio::now();
    ConferirTodos(arquivos, pastaReferencia);
    const double segundosSha = Segundos(t0);
    QDir(pastaReferencia).removeRecursively();

    const double rede = medida::rede.Segundos(), banco = medida::banco.Segundos(),
                 hash = medida::hashRodada.Segundos(), outro = std::max(0.0, total - rede - banco - hash);
    auto pct = [&](double s) { return 100.0 * s / total; };
    std::printf("first synchronization from a fresh program folder: %d tracks, %zu files, %.1f MB "
                "(stand-in service over 127.0.0.1; catalogue seeded in %.0f s, not counted)\n",
                faixas, arquivos.size(), Mb(bytes), segundosSemeadura);
    if (latenciaMs > 0)
        std::printf("  every request waited %d ms at the stand-in (AMBIQA_BENCH_LATENCIA_MS)\n", latenciaMs);
    std::printf("  run, start to the window's end call: %8.2f s   %7.1f MB/s   %6.0f files/s\n", total,
                Mb(bytes) / total, double(arquivos.size()) / total);
    std::printf("  peak memory (VmHWM) %s: %.1f MB; increase over the %.1f MB resident at its start: "
                "%.1f MB\n",
                picoZerado ? "during the run" : "of the process", Mb(pico), Mb(residenteAntes),
                Mb(pico - residenteAntes));
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    std::printf("  peak memory of the process (getrusage ru_maxrss): %.1f MB\n",
                double(uso.ru_maxrss) / 1024.0);
    std::printf("  connections opened by the run: %lld for %lld transfers\n",
                static_cast<long long>(medida::conexoes),
                static_cast<long long>(medida::rede.chamadas + medida::redeAoLado.chamadas));
    std::printf("  the run's thread:\n");
    std::printf("    network (requests and downloads) %8.2f s  %5.1f %%  (%lld transfers)\n", rede, pct(rede),
                static_cast<long long>(medida::rede.chamadas));
    std::printf("      of which file downloads        %8.2f s          (%lld downloads)\n",
                medida::downloads.Segundos(), static_cast<long long>(medida::downloads.chamadas));
    std::printf("    reports beside the next download  %7.2f s          (%lld requests on the second thread, "
                "not in the run's thread time)\n",
                medida::redeAoLado.Segundos(), static_cast<long long>(medida::redeAoLado.chamadas));
    std::printf("    database (SQLCipher calls)       %8.2f s  %5.1f %%  (%lld calls, %.2f ms a file)\n",
                banco, pct(banco), static_cast<long long>(medida::banco.chamadas),
                1e3 * banco / double(std::max<size_t>(1, arquivos.size())));
    std::printf("    hash check (waited for)          %8.2f s  %5.1f %%\n", hash, pct(hash));
    std::printf("    the rest (files, JSON, log, ...) %8.2f s  %5.1f %%\n", outro, pct(outro));
    std::printf("  SHA-1 on the digest threads beside the transfers: %.2f s of CPU (%.1f %% of the run)\n",
                medida::hashAoLado.Segundos(), pct(medida::hashAoLado.Segundos()));
    std::printf("yardsticks on the same files, same run:\n");
    std::printf("  plain libcurl, each file to a new file on its own connection: %7.2f s   %7.1f MB/s\n",
                segundosCurl, Mb(bytesReferencia) / segundosCurl);
    std::printf("  SHA-1 of every file (OpenSSL, 64 KiB reads):                  %7.2f s\n", segundosSha);
    std::printf("  ratio run / (plain download + SHA-1): %.2f\n", total / (segundosCurl + segundosSha));
    std::printf("  ratio the run's network time / plain download: %.2f\n", rede / segundosCurl);
    if (medida::porComando) {
        std::vector<std::pair<std::string, std::pair<long long, long long>>> lista(medida::comandos.begin(),
                                                                                   medida::comandos.end());
        std::sort(lista.begin(), lista.end(),
                  [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
        std::printf("statements of the run's thread by time (steps):\n");
        for (size_t i = 0; i < std::min<size_t>(15, lista.size()); ++i)
            std::printf("  %8.3f s %8lld  %s\n", double(lista[i].second.first) / 1e9, lista[i].second.second,
                        QString::fromStdString(lista[i].first).simplified().toUtf8().constData());
    }
    return 0;
}
