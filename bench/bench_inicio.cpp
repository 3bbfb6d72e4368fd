// Start-up: the time from launching the player until its first window is painted, against a
// bare Qt Widgets window of the same size launched and shown the same way (janela_nua), both on
// the offscreen platform (the player's first window is the login window). The player starts from a
// stored session in an encrypted database, as an off-line start does; runs alternate between the two
// programs; medians are compared.
//   bench_inicio [runs]   (15 of each by default)
//   bench_inicio --preparar <folder>   only prepares a program folder (for a profiler)
// Run with --player, this program is the player itself (the same start-up as main.cpp) and
// writes one line when its first window is painted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "Constantes.h"
#include "TBDConexao.h"
#include "TChaveBD.h"
#include "TGlobais.h"
#include "TGanchosPrograma.h"
#include "TInicializacao.h"
#include "TObjSessao.h"
#include "TParametros.h"
#include "TRelatorioFalha.h"

namespace {

class TPrimeiraPintura : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!pintada && e->type() == QEvent::Paint && o->isWidgetType() &&
            static_cast<QWidget*>(o)->isWindow()) {
            pintada = true;
            std::printf("pintada %d\n", bdsqlite::QuantidadeDerivacoes());
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool pintada = false;
};

// Installed as the application object is created, before the start-up sequence runs.
void InstalarFiltro() {
    qApp->installEventFilter(new TPrimeiraPintura);
}

int Player(int argc, char** argv) {
    qAddPreRoutine(InstalarFiltro);
    TGlobais globais;
    TRelatorioFalha::Instalar();
    TGanchosPrograma ganchos;
    return TInicializacao::Executar(argc, argv, ganchos);
}

// A program folder with an encrypted database holding one player's stored session.
void PrepararPasta(const QString& pasta) {
    DefinirPastaExe(pasta);
    // The service is out of reach (nothing listens there): the login window's check, which runs
    // beside the first window, finds the stored session and never leaves the machine.
    QFile ini(pasta + QStringLiteral("/bench_inicio.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Parametros]\r\nCaminhoAPI=http://127.0.0.1:9/api/\r\n");
    ini.close();
    TGlobais globais(pasta + QStringLiteral("/bench_inicio.ini"));
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, 7, 1007, QStringLiteral("bench"))));
    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    bd.ExecutarSql(
        "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
        "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso, dc_token_acesso, "
        "dc_token_refresh) values (7, 1007, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'), "
        "'a', 'r')");
    TBDConexao::InicializarDominio(bd);
    LiberarSessaoCompartilhada();
}

struct TMedida {
    double ms = -1;
    int derivacoes = -1;
};

// Milliseconds from the launch to the line of the first paint; the process is then awaited.
TMedida Medir(const QString& programa, const QStringList& argumentos, const QString& pasta) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AMBIQA_PASTA"), pasta);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pasta + QStringLiteral("Runtime"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer relogio;
    relogio.start();
    p.start(programa, argumentos);
    TMedida m;
    while (p.waitForReadyRead(30000)) {
        if (!p.canReadLine())
            continue;
        m.ms = double(relogio.nsecsElapsed()) / 1e6;
        const QList<QByteArray> partes = p.readLine().trimmed().split(' ');
        if (partes.size() > 1)
            m.derivacoes = partes[1].toInt();
        break;
    }
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return m;
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--player") == 0)
        return Player(argc, argv);

    if (argc > 2 && std::strcmp(argv[1], "--preparar") == 0) {
        QCoreApplication app(argc, argv);
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        PrepararPasta(QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + QStringLiteral("/"));
        return 0;
    }
    QCoreApplication app(argc, argv);
    const int rodadas = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    QTemporaryDir base;
    const QString pasta = base.path() + QStringLiteral("/");
    PrepararPasta(pasta);
    QDir().mkpath(pasta + QStringLiteral("Runtime"));
    QFile::setPermissions(pasta + QStringLiteral("Runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString eu = QCoreApplication::applicationFilePath();
    const QString nua = QStringLiteral(AMBIQA_BIN_DIR "/janela_nua");

    // One unmeasured run of each: the libraries are in the page cache for both.
    Medir(nua, {}, pasta);
    Medir(eu, {QStringLiteral("--player")}, pasta);
    std::vector<double> tempoPlayer, tempoNua;
    int derivacoes = -1;
    for (int i = 0; i < rodadas; ++i) {
        const TMedida n = Medir(nua, {}, pasta);
        const TMedida p = Medir(eu, {QStringLiteral("--player")}, pasta);
        if (n.ms < 0 || p.ms < 0) {
            std::fprintf(stderr, "a janela não apareceu (janela nua %.1f, player %.1f)\n", n.ms, p.ms);
            return 1;
        }
        tempoNua.push_back(n.ms);
        tempoPlayer.push_back(p.ms);
        derivacoes = std::max(derivacoes, p.derivacoes);
    }
    const double player = Mediana(tempoPlayer), nuaMs = Mediana(tempoNua);
    std::printf(
        "first window (offscreen, encrypted database, medians of %d alternating runs): player %.1f ms, "
        "bare Qt Widgets window %.1f ms: +%.1f ms (aim: within 50 ms); key derivations before it: %d "
        "(aim: at most 1)\n",
        rodadas, player, nuaMs, player - nuaMs, derivacoes);
    return 0;
}
