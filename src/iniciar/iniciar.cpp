// ambiqa-iniciar: runs the player of an installed root and keeps it running.
//
//   ambiqa-iniciar --raiz DIR --instalar PACOTE   installs a package (the first version of a new root)
//   ambiqa-iniciar --raiz DIR [-- ARGS...]        runs DIR/atual/ambiqa with DIR as its program folder
//
// It passes SIGTERM, SIGINT and SIGHUP on to the player and ends when the player ends after a stop
// (or ends by itself with code 0, as after "Sair"). It starts the player again after a switch of
// versions (the player switched atual and ended) and after a crash (with a growing pause). A new
// version that ends three times before it confirmed itself (music played long enough), or that has
// not confirmed within the time allowed, is switched back to the previous one and remembered as
// rolled back, so that the player does not install it again.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "TPacote.h"
#include "TRaizVersoes.h"

namespace {

// Ends of a version before it confirmed itself that send it back.
constexpr int constQuedasParaReverter = 3;
constexpr qint64 constPrazoConfirmacaoPadraoS = 600;
constexpr int constPausaMaximaS = 30;
// A run this long resets the pause between restarts.
constexpr qint64 constExecucaoEstavelMs = 60000;
// A player asked to stop (switch back) has this long before it is killed.
constexpr int constEsperaParadaMs = 10000;

int tuboSinais[2] = {-1, -1};

void AoSinal(int sinal) {
    const int erro = errno;
    const unsigned char s = static_cast<unsigned char>(sinal);
    [[maybe_unused]] const ssize_t r = ::write(tuboSinais[1], &s, 1);
    errno = erro;
}

qint64 AgoraMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

class TIniciador {
public:
    TIniciador(const QString& pasta, QStringList argumentos)
        : raiz(pasta), argumentosPlayer(std::move(argumentos)) {
        bool ok = false;
        const qint64 prazo = qEnvironmentVariable("AMBIQA_PRAZO_CONFIRMACAO").toLongLong(&ok);
        prazoConfirmacaoMs = (ok && prazo > 0 ? prazo : constPrazoConfirmacaoPadraoS) * 1000;
    }

    void Log(const QString& texto) {
        const QByteArray linha =
            (QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")) +
             QStringLiteral(" ambiqa-iniciar => ") + texto + QLatin1Char('\n'))
                .toUtf8();
        std::fwrite(linha.constData(), 1, size_t(linha.size()), stderr);
        std::fflush(stderr);
        const QString pastaLog = raiz.Pasta() + QStringLiteral("Log/");
        QDir().mkpath(pastaLog);
        QFile f(pastaLog + QStringLiteral("iniciar.log"));
        if (f.size() > 1024 * 1024) // a small log: the player's own holds the detail
            QFile::rename(f.fileName(), f.fileName() + QStringLiteral(".1"));
        if (f.open(QIODevice::Append))
            f.write(linha);
    }

    int Instalar(const QString& pacote) {
        try {
            QDir().mkpath(raiz.PastaVersoes());
            const TManifesto cabeca = TPacote::LerManifesto(pacote);
            const int atual = raiz.CodigoAtual();
            if (cabeca.codigo == atual && raiz.Instalada(atual)) {
                Log(QStringLiteral("versão %1 já instalada e em uso").arg(atual));
                return 0;
            }
            const TManifesto m = TPacote::Instalar(pacote, raiz.PastaVersoes(), cabeca.codigo);
            TRaizVersoes::TEstado novo = raiz.LerEstado();
            if (atual < 0) {
                // The first version of a site has nothing to go back to: it counts as confirmed.
                raiz.Confirmar(m.codigo);
                novo = {};
            } else {
                novo.anterior = atual;
                novo.revertidas.removeAll(m.codigo);
            }
            novo.emUso = m.codigo;
            novo.falhas = 0;
            novo.desdeMs = 0;
            raiz.GravarEstado(novo);
            raiz.Trocar(m.codigo);
            Log(QStringLiteral("instalada a versão %1 (%2) em %3").arg(m.codigo).arg(m.texto, raiz.Pasta()));
            return 0;
        } catch (const std::exception& e) {
            Log(QStringLiteral("não foi possível instalar ") + pacote + QStringLiteral(" => ") +
                QString::fromUtf8(e.what()));
            return 1;
        }
    }

    int Executar() {
        if (::pipe2(tuboSinais, O_CLOEXEC | O_NONBLOCK) != 0) {
            Log(QStringLiteral("pipe2 => ") + QString::fromLocal8Bit(std::strerror(errno)));
            return 1;
        }
        struct sigaction sa {};
        sa.sa_handler = AoSinal;
        sigemptyset(&sa.sa_mask);
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaction(s, &sa, nullptr);
        qputenv("AMBIQA_PASTA", QFile::encodeName(raiz.Pasta()));

        int atual = raiz.CodigoAtual();
        if (atual < 0 || !QFileInfo(raiz.Executavel(atual)).isFile()) {
            Log(QStringLiteral("nenhuma versão instalada em ") + raiz.Pasta());
            return 2;
        }
        estado = raiz.LerEstado();
        Reconciliar(atual);
        for (const QString& r : raiz.Limpar(estado.emUso, estado.anterior))
            Log(QStringLiteral("removido de versoes/: ") + r);

        int pausaS = 1;
        for (;;) {
            atual = raiz.CodigoAtual();
            Reconciliar(atual);
            bool confirmada = raiz.Confirmada(atual);
            if (!confirmada) {
                if (estado.desdeMs == 0) {
                    estado.desdeMs = AgoraMs();
                    Gravar();
                }
                if (estado.falhas >= constQuedasParaReverter ||
                    AgoraMs() - estado.desdeMs > prazoConfirmacaoMs) {
                    Reverter(atual, QStringLiteral("não se confirmou a tempo"));
                    continue;
                }
            }
            const qint64 inicio = AgoraMs();
            const pid_t pid = Iniciar(raiz.Executavel(atual));
            if (pid < 0)
                return 1;
            Log(QStringLiteral("player da versão %1 iniciado (pid %2)").arg(atual).arg(pid));

            bool parando = false, revertendo = false;
            qint64 pedidoParadaMs = 0;
            int status = 0;
            for (;;) {
                if (int s = LerSinal(250); s > 0) {
                    if (!parando)
                        Log(QStringLiteral("sinal %1: o player é parado").arg(s));
                    parando = true;
                    ::kill(pid, SIGTERM);
                }
                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                if (r == pid)
                    break;
                if (r < 0 && errno != EINTR) {
                    Log(QStringLiteral("waitpid => ") + QString::fromLocal8Bit(std::strerror(errno)));
                    return 1;
                }
                if (revertendo && AgoraMs() - pedidoParadaMs > constEsperaParadaMs)
                    ::kill(pid, SIGKILL);
                if (confirmada || parando || revertendo)
                    continue;
                if (raiz.Confirmada(atual)) {
                    confirmada = true;
                    estado.falhas = 0;
                    estado.desdeMs = 0;
                    Gravar();
                    Log(QStringLiteral("versão %1 confirmada").arg(atual));
                } else if (AgoraMs() - estado.desdeMs > prazoConfirmacaoMs) {
                    Log(QStringLiteral("versão %1 sem confirmação em %2 s: o player é parado")
                            .arg(atual)
                            .arg(prazoConfirmacaoMs / 1000));
                    revertendo = true;
                    pedidoParadaMs = AgoraMs();
                    ::kill(pid, SIGTERM);
                }
            }
            const QString fim = WIFSIGNALED(status) ? QStringLiteral("sinal %1").arg(WTERMSIG(status))
                                                    : QStringLiteral("código %1").arg(WEXITSTATUS(status));
            if (parando) {
                Log(QStringLiteral("player parado (") + fim + QStringLiteral(")"));
                return 0;
            }
            if (revertendo) {
                Reverter(atual, QStringLiteral("não se confirmou a tempo"));
                continue;
            }
            const int novo = raiz.CodigoAtual();
            if (novo != atual) {
                Log(QStringLiteral("player terminou (") + fim +
                    QStringLiteral("): troca da versão %1 para a %2").arg(atual).arg(novo));
                pausaS = 1;
                continue;
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                Log(QStringLiteral("player terminou por si (código 0)"));
                return 0;
            }
            Log(QStringLiteral("player da versão %1 caiu (").arg(atual) + fim + QLatin1Char(')'));
            if (!confirmada && !raiz.Confirmada(atual)) {
                ++estado.falhas;
                Gravar();
                if (estado.falhas >= constQuedasParaReverter) {
                    Reverter(atual, QStringLiteral("caiu %1 vezes antes de se confirmar").arg(estado.falhas));
                    pausaS = 1;
                    continue;
                }
            }
            if (AgoraMs() - inicio > constExecucaoEstavelMs)
                pausaS = 1;
            if (LerSinal(pausaS * 1000) > 0) {
                Log(QStringLiteral("sinal durante a pausa: fim"));
                return 0;
            }
            pausaS = std::min(pausaS * 2, constPausaMaximaS);
        }
    }

private:
    // The link moved without us (the player switched, or a start after an install): the version
    // before becomes the one to go back to.
    void Reconciliar(int atual) {
        if (estado.emUso == atual)
            return;
        if (estado.emUso > 0 && estado.emUso != atual && raiz.Instalada(estado.emUso))
            estado.anterior = estado.emUso;
        estado.emUso = atual;
        estado.falhas = 0;
        estado.desdeMs = 0;
        Gravar();
    }

    void Gravar() {
        try {
            raiz.GravarEstado(estado);
        } catch (const std::exception& e) {
            Log(QString::fromUtf8(e.what()));
        }
    }

    void Reverter(int atual, const QString& motivo) {
        int alvo = estado.anterior;
        if (alvo <= 0 || alvo == atual || !raiz.Instalada(alvo)) {
            alvo = -1;
            for (int c : raiz.Instaladas())
                if (c != atual && raiz.Confirmada(c))
                    alvo = c; // the newest confirmed one
        }
        if (alvo <= 0) {
            // Nothing to go back to: keep trying this one, with the count started over.
            Log(QStringLiteral("versão %1 ").arg(atual) + motivo +
                QStringLiteral(", e não há versão anterior para voltar"));
            estado.falhas = 0;
            estado.desdeMs = AgoraMs();
            Gravar();
            return;
        }
        // Remembered as rolled back before the switch: a kill in between cannot bring it back.
        if (!estado.revertidas.contains(atual))
            estado.revertidas.append(atual);
        Gravar();
        try {
            raiz.Trocar(alvo);
        } catch (const std::exception& e) {
            Log(QString::fromUtf8(e.what()));
            return;
        }
        estado.emUso = alvo;
        estado.anterior = -1;
        estado.falhas = 0;
        estado.desdeMs = 0;
        Gravar();
        Log(QStringLiteral("versão %1 ").arg(atual) + motivo +
            QStringLiteral(": de volta à versão %1").arg(alvo));
    }

    pid_t Iniciar(const QString& executavel) {
        const QByteArray caminho = QFile::encodeName(executavel);
        std::vector<QByteArray> args{caminho};
        for (const QString& a : argumentosPlayer)
            args.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pai = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            Log(QStringLiteral("fork => ") + QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        if (pid == 0) {
            // The player goes with the launcher, however the launcher ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != pai)
                ::_exit(1);
            struct sigaction padrao {};
            padrao.sa_handler = SIG_DFL;
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                sigaction(s, &padrao, nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Waits up to ms for a signal; its number, or 0.
    int LerSinal(int ms) {
        struct pollfd p {
            tuboSinais[0], POLLIN, 0
        };
        const qint64 fim = AgoraMs() + ms;
        for (;;) {
            const qint64 falta = std::max<qint64>(0, fim - AgoraMs());
            const int r = ::poll(&p, 1, int(falta));
            if (r > 0) {
                unsigned char s = 0;
                if (::read(tuboSinais[0], &s, 1) == 1)
                    return s;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (AgoraMs() >= fim)
                return 0;
        }
    }

    TRaizVersoes raiz;
    QStringList argumentosPlayer;
    TRaizVersoes::TEstado estado;
    qint64 prazoConfirmacaoMs = constPrazoConfirmacaoPadraoS * 1000;
};

int Uso() {
    std::fprintf(stderr, "uso: ambiqa-iniciar --raiz PASTA [--instalar PACOTE] [-- argumentos do player]\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    QString pasta, pacote;
    QStringList argumentosPlayer;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--raiz") && i + 1 < argc)
            pasta = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--instalar") && i + 1 < argc)
            pacote = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--")) {
            for (++i; i < argc; ++i)
                argumentosPlayer << QString::fromLocal8Bit(argv[i]);
        } else
            return Uso();
    }
    if (pasta.isEmpty())
        return Uso();
    TIniciador iniciador(QDir(pasta).absolutePath(), argumentosPlayer);
    if (!pacote.isEmpty())
        return iniciador.Instalar(pacote);
    return iniciador.Executar();
}
