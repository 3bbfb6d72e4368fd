// A synchronization run in which nothing changed, with a large library on disk: the stand-in
// service seeded with its demo catalogue, a program folder holding every track (the files are the
// service's own blobs, linked into place, as a finished first synchronization leaves them), then
// runs on this thread as the synchronization thread makes them (the steps, reconciliation and
// clean-up included, then both download queues). Printed: the CPU time of the thread (user and
// system) of an unchanged run and of its reconciliation, the .qbf files it opened, and the peak
// memory of the reconciliation, against a yardstick measured in the same run on the same files: a
// plain directory listing and a stat of each file.
//   bench_reconciliacao [tracks]   (1..20000; 2000 by default)
// AMBIQA_BENCH_CATALOGO=DIR keeps the seeded catalogue in DIR for the next runs (20000 tracks take
// ~20 s and ~800 MB to seed).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include <dirent.h>
#include <malloc.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Constantes.h"
#include "IThreadSincronizacao.h"
#include "ServicoBench.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TLoginNegocio.h"
#include "TObjMusicaSincronizacao.h"
#include "TObjSessao.h"
#include "TObjSincronizaArq.h"
#include "TObjSincronizacaoFila.h"
#include "TObjSpotSinc.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TPassosManutencao.h"
#include "TSincronizacaoNegocio.h"

namespace {

// .qbf files opened by this process while counting: the reconciliation may read a file only
// when nothing is known of it.
std::atomic<bool> contando{false};
std::atomic<long> abertosQbf{0};

bool TerminaEmQbf(const char* nome) {
    const size_t n = nome ? std::strlen(nome) : 0;
    return n >= 4 && std::strcmp(nome + n - 4, ".qbf") == 0;
}

template <typename F> F* Original(const char* nome) {
    void* p = dlsym(RTLD_NEXT, nome);
    if (!p) {
        std::fprintf(stderr, "dlsym %s: %s\n", nome, dlerror());
        std::abort();
    }
    return reinterpret_cast<F*>(p);
}

} // namespace

extern "C" {

int open(const char* caminho, int flags, ...) {
    static auto* original = Original<int(const char*, int, ...)>("open");
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        modo = mode_t(va_arg(a, int));
        va_end(a);
    }
    if (contando && TerminaEmQbf(caminho))
        ++abertosQbf;
    return original(caminho, flags, modo);
}
int open64(const char* caminho, int flags, ...) {
    static auto* original = Original<int(const char*, int, ...)>("open64");
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        modo = mode_t(va_arg(a, int));
        va_end(a);
    }
    if (contando && TerminaEmQbf(caminho))
        ++abertosQbf;
    return original(caminho, flags, modo);
}
int openat(int pasta, const char* caminho, int flags, ...) {
    static auto* original = Original<int(int, const char*, int, ...)>("openat");
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        modo = mode_t(va_arg(a, int));
        va_end(a);
    }
    if (contando && TerminaEmQbf(caminho))
        ++abertosQbf;
    return original(pasta, caminho, flags, modo);
}
int openat64(int pasta, const char* caminho, int flags, ...) {
    static auto* original = Original<int(int, const char*, int, ...)>("openat64");
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        modo = mode_t(va_arg(a, int));
        va_end(a);
    }
    if (contando && TerminaEmQbf(caminho))
        ++abertosQbf;
    return original(pasta, caminho, flags, modo);
}

} // extern "C"

namespace {

using Relogio = std::chrono::steady_clock;

// CPU time of the calling thread (user and system), in seconds.
double Cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Segundos(Relogio::time_point de) {
    return std::chrono::duration<double>(Relogio::now() - de).count();
}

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

bool ZerarPico() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double Mb(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

class TThreadBench : public IThreadSincronizacao {
public:
    bool Terminado() const override { return false; }
    void TravarUI() override {}
    void DestravarUI() override {}
    void AtualizarIcone() override {}
    void IniciarDownload() override {}
    void AtualizarDownload(int) override {}
    void FinalizarDownload() override {}
    void SolicitarAtualizacaoListaAudios() override {}
    void SortearPlaylistSpots() override {}
    void MarcarForcarGerarPlaylist() override {}
};

// The yardstick: every entry of the player's folders listed, each file stat'ed, nothing read.
long ListarEStat(const QByteArray& pasta) {
    long arquivos = 0;
    const int fd = ::open(pasta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = ::fdopendir(fd);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            arquivos += ListarEStat(pasta + '/' + e->d_name);
        else
            ++arquivos;
    }
    ::closedir(dir);
    return arquivos;
}

struct TRodadaMedida {
    double cpu = 0, wall = 0, cpuReconciliacao = 0;
    long abertos = 0;
    TObjSincronizaArqBase::TResumo musicas, spots;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int faixas = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20000) : 2000;
    QTemporaryDir base;
    if (!base.isValid())
        Falhar(QStringLiteral("pasta temporária"));

    // The service's catalogue, generated by its own command once (not part of the figures).
    const QString guardado = qEnvironmentVariable("AMBIQA_BENCH_CATALOGO");
    const QString pastaServico =
        (guardado.isEmpty() ? base.path() : guardado) + QStringLiteral("/servico%1").arg(faixas);
    if (!QFileInfo::exists(pastaServico + QStringLiteral("/pronto"))) {
        QDir(pastaServico).removeRecursively();
        QProcess demo;
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(
            QStringLiteral(AMBIQA_BIN_DIR "/ambiqa-service"),
            {"demo", "--dir", pastaServico, "--tracks", QString::number(faixas), "--seconds", "2", "4"});
        if (!demo.waitForFinished(1800000) || demo.exitStatus() != QProcess::NormalExit ||
            demo.exitCode() != 0)
            Falhar(QStringLiteral("ambiqa-service demo falhou: ") + QString::fromUtf8(demo.readAll()));
        QFile pronto(pastaServico + QStringLiteral("/pronto"));
        pronto.open(QIODevice::WriteOnly);
    }
    TServicoBench servico(pastaServico);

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
    TBDConexao::InicializarDominio(bd);

    // The run's steps as the program installs them, the reconciliation's own figures noted.
    TPassosManutencao manutencao;
    TRodadaMedida medida;
    {
        auto passos = TSincronizacaoNegocio::DefinirPassosExternos({});
        passos.sincronizarArquivosMusicas = [&medida](TBDConexao& c) {
            const double t0 = Cpu();
            TObjSincronizaArqMusicas r;
            r.Sincronizar(c);
            medida.musicas = r.Resumo();
            medida.cpuReconciliacao += Cpu() - t0;
        };
        passos.sincronizarArquivosSpots = [&medida](TBDConexao& c) {
            const double t0 = Cpu();
            TObjSincronizaArqSpots r;
            r.Sincronizar(c);
            medida.spots = r.Resumo();
            medida.cpuReconciliacao += Cpu() - t0;
        };
        passos.validarAtualizacao = [](TBDConexao&) {};
        TSincronizacaoNegocio::DefinirPassosExternos(std::move(passos));
    }
    TThreadBench thread;
    const auto rodada = [&](bool primeira) {
        medida = {};
        const double c0 = Cpu();
        const Relogio::time_point w0 = Relogio::now();
        abertosQbf = 0;
        contando = true;
        TSincronizacaoNegocio().Sincronizar(primeira, TTipoSinc::tsAutomatica, thread, bd);
        for (const auto tipo : {TSincTipoDownload::tpMusica, TSincTipoDownload::tpSpot}) {
            TObjSincronizacaoFila fila(
                player, tipo,
                tipo == TSincTipoDownload::tpMusica ? constNomePastaMusicas : constNomePastaSpots,
                tipo == TSincTipoDownload::tpMusica
                    ? std::unique_ptr<TObjSincronizacaoExecBase>(std::make_unique<TObjMusicaSincronizacao>())
                    : std::make_unique<TObjSpotSinc>());
            fila.Processar(fila.ProcessarTravado(thread, bd), bd);
        }
        contando = false;
        medida.cpu = Cpu() - c0;
        medida.wall = Segundos(w0);
        medida.abertos = abertosQbf;
    };

    // The catalogue arrives (the start-up run, before its downloads)...
    const Relogio::time_point t0 = Relogio::now();
    TSincronizacaoNegocio().Sincronizar(true, TTipoSinc::tsAutomatica, thread, bd);
    const double segundosCatalogo = Segundos(t0);
    // ... and every queued file is put in place as its download leaves it.
    const auto fila =
        bd.ObterMMTable(TFDQuery("select cd_tipo_download, dc_link_download, nm_arquivo_relativo "
                                 "from tb_download_sinc where cd_player = :p and cd_tipo_operacao = 1")
                            .Param("p", player));
    for (const TBDLinha& l : *fila) {
        const QString link = l["dc_link_download"].AsString();
        const QString origem =
            pastaServico + QStringLiteral("/blobs/") + link.mid(link.indexOf("/blob/") + 6);
        const QString destino =
            programa + QLatin1Char('/') +
            (l["cd_tipo_download"].AsInteger() == 1 ? constNomePastaMusicas : constNomePastaSpots) +
            NomePastaPlayer(player) + CaminhoRelativoParaLocal(l["nm_arquivo_relativo"].AsString());
        QDir().mkpath(QFileInfo(destino).absolutePath());
        if (::link(QFile::encodeName(origem).constData(), QFile::encodeName(destino).constData()) != 0 &&
            !QFile::copy(origem, destino))
            Falhar(QStringLiteral("não foi possível pôr no lugar: ") + origem);
    }
    bd.ExecutarSql(
        TFDQuery("update tb_download_sinc set id_concluido = 1 where cd_player = :p").Param("p", player));

    // A first look at files nobody has checked: each is read once.
    rodada(false);
    const TRodadaMedida primeira = medida;
    const int disponiveis =
        bd.ObterValor(TFDQuery("select count(*) from tb_musica where cd_player = :p and id_disponivel = 1")
                          .Param("p", player))
            .AsInteger();
    if (disponiveis != faixas || primeira.musicas.arquivos != faixas)
        Falhar(QStringLiteral("biblioteca incompleta: %1 de %2 faixas disponíveis, %3 arquivos")
                   .arg(disponiveis)
                   .arg(faixas)
                   .arg(primeira.musicas.arquivos));

    // Nothing changed: the best of three runs, then the yardstick on the same files.
    TRodadaMedida melhor;
    for (int i = 0; i < 3; ++i) {
        rodada(false);
        if (i == 0 || medida.cpu < melhor.cpu)
            melhor = medida;
        if (medida.musicas.lidos || medida.spots.lidos || medida.musicas.apagados || medida.spots.apagados ||
            medida.musicas.avulsos || medida.spots.avulsos)
            Falhar(QStringLiteral("a rodada sem mudanças leu, apagou ou pediu arquivos"));
    }
    double referencia = 0;
    long arquivosReferencia = 0;
    for (int i = 0; i < 3; ++i) {
        const double c0 = Cpu();
        arquivosReferencia =
            ListarEStat(QFile::encodeName(programa + QLatin1Char('/') + constNomePastaMusicas)) +
            ListarEStat(QFile::encodeName(programa + QLatin1Char('/') + constNomePastaSpots));
        const double c = Cpu() - c0;
        if (i == 0 || c < referencia)
            referencia = c;
    }

    // Peak memory of one reconciliation of the music, on its own.
    ::malloc_trim(0); // what the heap holds free goes back, so that growth shows
    const qint64 residente = Status("VmRSS");
    const bool picoZerado = ZerarPico();
    {
        TObjSincronizaArqMusicas r;
        r.Sincronizar(bd);
    }
    const qint64 pico = Status("VmHWM");

    std::printf(
        "an unchanged synchronization run with %d tracks and %ld files on disk (stand-in service over "
        "127.0.0.1; catalogue pulled in %.1f s, not counted)\n",
        faixas, arquivosReferencia, segundosCatalogo);
    std::printf(
        "  first look at the files (each read once): %.2f s of the thread's CPU, %.2f s wall, %d + %d "
        "files read\n",
        primeira.cpu, primeira.wall, primeira.musicas.lidos, primeira.spots.lidos);
    std::printf(
        "  unchanged run (best of 3), steps and both queues: %7.1f ms of the thread's CPU (%.1f ms wall)\n",
        1e3 * melhor.cpu, 1e3 * melhor.wall);
    std::printf("    of which the reconciliation of music and spots:  %7.1f ms of CPU\n",
                1e3 * melhor.cpuReconciliacao);
    std::printf("    .qbf files opened during the run: %ld\n", melhor.abertos);
    std::printf(
        "  reconciliation of the music alone: peak memory %s %.1f MB over the %.1f MB resident before\n",
        picoZerado ? "" : "(process peak, not reset)", Mb(pico - residente), Mb(residente));
    std::printf("yardstick on the same files, same run:\n");
    std::printf("  directory listing + a stat per file (best of 3): %7.1f ms of CPU\n", 1e3 * referencia);
    std::printf("  ratio unchanged run / listing + stat:             %.2f\n", melhor.cpu / referencia);
    std::printf("  ratio reconciliation / listing + stat:            %.2f\n",
                melhor.cpuReconciliacao / referencia);
    return 0;
}
