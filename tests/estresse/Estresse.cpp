// The soak run: the player, logged in to the stand-in service, plays the demo catalogue with spots
// and synchronizes every 10 s while the service cuts, delays and fails at random and the player is
// killed (kill -9) at random moments, start-up included, again and again for a bounded time. After
// every kill the database must pass its integrity check, its schema must be whole, and its plays
// (those still counted here plus those the service received) must never go down; after every
// restart music must be back within 5 s. A last clean run must then bring every file: each one the
// database says is in place matches its hash, and the music plays. Prints its figures at the end;
// the exit code is 0 when every check held.
//
//   estresse_player [seconds]       (600 when not given; AMBIQA_ESTRESSE_SEGUNDOS also works)

#include <algorithm>
#include <cstdio>
#include <random>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "Constantes.h"
#include "PlayerProcesso.h"
#include "ServicoTeste.h"
#include "TBDVersao.h"
#include "TGlobais.h"

namespace {
constexpr qint64 constMusicaEmMs = 5000;
constexpr int constMinimoSegundos = 600;
constexpr int constPlayerDemo = 1;

QString Sha1(const QString& arquivo) {
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex().toUpper());
}

// Plays the service received for the demo player.
qint64 TocadasNoServico(TServicoTeste& servico, const char* lista, const char* coluna) {
    qint64 n = 0;
    for (const QJsonValue& v : servico.Relatorio(constPlayerDemo).value(QLatin1String(lista)).toArray())
        n += v.toObject().value(QLatin1String(coluna)).toInteger();
    return n;
}

// The faults of one life of the player: none, or one to three of these, until the next restart.
QList<QJsonObject> SortearFalhas(std::mt19937& aleatorio) {
    const auto entre = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(aleatorio); };
    const QJsonObject pagina{
        {"tipo", "status"}, {"status", 200}, {"corpoTexto", "<html>Entre na rede</html>"}};
    const std::vector<std::function<QJsonObject()>> modelos = {
        [&] {
            return QJsonObject{{"padrao", "^/blob/"}, {"tipo", "corte"}, {"bytes", entre(500, 60000)}};
        },
        [&] {
            return QJsonObject{
                {"padrao", "^/blob/"}, {"tipo", "lento"}, {"bytesPorSegundo", entre(3000, 40000)}};
        },
        [&] {
            return QJsonObject{
                {"padrao", "^/blob/"},
                {"tipo", "status"},
                {"status", 403},
                {"corpoTexto", "<?xml version=\"1.0\"?><Error><Code>AuthenticationFailed</Code></Error>"},
                {"vezes", entre(1, 3)}};
        },
        [&] {
            return QJsonObject{{"padrao", "^/blob/"}, {"tipo", "status"}, {"status", 503}};
        },
        [&] {
            return QJsonObject{{"padrao", "sas/download"},
                               {"tipo", "status"},
                               {"status", 502},
                               {"corpoTexto", "<html>502 Bad Gateway</html>"}};
        },
        [&] {
            return QJsonObject{{"padrao", "sincronizacao/lista"}, {"tipo", "status"}, {"status", 504}};
        },
        [&] {
            return QJsonObject{
                {"padrao", "^/api/v1/(ms|sp)/"}, {"tipo", "atraso"}, {"atrasoMs", entre(2000, 15000)}};
        },
        [&] {
            QJsonObject f = pagina;
            f.insert("padrao", "registrar-alive-sinc");
            return f;
        },
        [&] {
            QJsonObject f = pagina;
            f.insert("padrao", "(musica|spot)/tocado");
            f.insert("corpoTexto", "{\"sucesso\":tr");
            return f;
        },
        [&] {
            return QJsonObject{{"padrao", "atividade"}, {"tipo", "corte"}, {"bytes", 5}};
        },
        [&] {
            return QJsonObject{{"padrao", "registrar-alive-sinc"}, {"tipo", "status"}, {"status", 401}};
        },
        [&] {
            // The whole service behind a gateway that answers 502.
            return QJsonObject{{"padrao", "^/(api|blob)/"},
                               {"tipo", "status"},
                               {"status", 502},
                               {"corpoTexto", "<html>502 Bad Gateway</html>"}};
        },
    };
    QList<QJsonObject> r;
    if (entre(0, 3) == 0)
        return r;
    for (int i = entre(1, 3); i > 0; --i)
        r.append(modelos[size_t(entre(0, int(modelos.size()) - 1))]());
    return r;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int segundos = qEnvironmentVariableIntValue("AMBIQA_ESTRESSE_SEGUNDOS");
    if (argc > 1)
        segundos = QString::fromLocal8Bit(argv[1]).toInt();
    if (segundos <= 0)
        segundos = constMinimoSegundos;

    QTemporaryDir propria; // this program's own settings, log, service and player
    DefinirPastaExe(propria.path());
    TGlobais globais(propria.filePath(QStringLiteral("ambiqa.ini")));
    const QString pastaServico = propria.filePath(QStringLiteral("servico"));
    if (!TServicoTeste::SemearDemo(pastaServico, {"--tracks", "12", "--seconds", "3", "5"})) {
        std::fprintf(stderr, "estresse: the demo catalogue could not be seeded\n");
        return 1;
    }
    TServicoTeste servico(pastaServico, {});
    // The player's log is what this run watches: kept on, whatever the record says.
    servico.Admin(QStringLiteral("definir-player"), {{"cdPlayer", constPlayerDemo}, {"idLogArquivo", true}});
    const QString pasta = propria.filePath(QStringLiteral("player")) + QLatin1Char('/');
    QDir().mkpath(pasta);
    QFile ini(pasta + QStringLiteral("ambiqa.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("[Parametros]\nCaminhoAPI=%1\nLogArquivo=1\nIntervaloSincronizacao=10\n")
                  .arg(servico.UrlApi())
                  .toUtf8());
    ini.close();
    const QStringList login{QStringLiteral("AMBIQA_USUARIO=demo"), QStringLiteral("AMBIQA_SENHA=demo")};
    std::printf("estresse: %d s of network faults and kills at random moments, folder %s\n", segundos,
                pasta.toLocal8Bit().constData());
    std::fflush(stdout);

    std::mt19937 aleatorio(std::random_device{}());
    QElapsedTimer total;
    total.start();
    int reinicios = 0, mortes = 0, mortesNoInicio = 0, semMusica = 0, lentos = 0, vidasComFalhas = 0;
    int integridadeRuim = 0, contadorDesceu = 0, esquemaRuim = 0, codigosRuins = 0, falhasInjetadas = 0;
    qint64 maiorIntervalo = 0, somaIntervalos = 0, intervalosMedidos = 0;
    TEstadoBanco anterior = LerEstadoBanco(pasta);
    qint64 musicasAntes = 0, spotsAntes = 0;
    bool primeiraVida = true;

    while (total.elapsed() < qint64(segundos) * 1000) {
        servico.LimparFalhas();
        // The first life logs in and brings the catalogue without faults.
        const QList<QJsonObject> falhas = primeiraVida ? QList<QJsonObject>{} : SortearFalhas(aleatorio);
        for (const QJsonObject& f : falhas)
            servico.Falha(f);
        falhasInjetadas += int(falhas.size());
        vidasComFalhas += falhas.isEmpty() ? 0 : 1;
        // Each run's log is its own: the database is what the run leaves behind.
        QDir(pasta + constNomePastaLogs).removeRecursively();
        TPlayerProcesso player(pasta);
        QElapsedTimer desdeInicio;
        desdeInicio.start();
        player.Iniciar({}, login);
        ++reinicios;
        if (!primeiraVida && std::uniform_int_distribution<int>(0, 3)(aleatorio) == 0) {
            // A quarter of the kills land in the start-up itself.
            QThread::msleep(std::uniform_int_distribution<int>(0, 1500)(aleatorio));
            ++mortesNoInicio;
        } else {
            // Music must be back within 5 s of the restart; then a kill at a random moment.
            if (player.EsperarLog(QStringLiteral("IniciarMusica => Música Próxima Tocando"),
                                  primeiraVida ? 240000 : 60000)) {
                const qint64 intervalo = desdeInicio.elapsed();
                if (!primeiraVida) {
                    maiorIntervalo = std::max(maiorIntervalo, intervalo);
                    somaIntervalos += intervalo;
                    ++intervalosMedidos;
                    if (intervalo > constMusicaEmMs) {
                        ++lentos;
                        QStringList nomes;
                        for (const QJsonObject& f : falhas)
                            nomes << f.value("padrao").toString() + QLatin1Char(' ') +
                                         f.value("tipo").toString();
                        std::fprintf(stderr,
                                     "estresse: music back after %lld ms with the faults [%s]; log:\n%s\n",
                                     intervalo, nomes.join(QStringLiteral(", ")).toLocal8Bit().constData(),
                                     player.Log().left(4000).toLocal8Bit().constData());
                    }
                }
            } else {
                ++semMusica;
                std::fprintf(stderr, "estresse: no music after a restart; log:\n%s\n",
                             player.Log().right(3000).toLocal8Bit().constData());
            }
            QThread::msleep(std::uniform_int_distribution<int>(0, primeiraVida ? 2000 : 15000)(aleatorio));
        }
        primeiraVida = false;
        if (!player.Rodando()) {
            const TPlayerProcesso::TFim fim = player.EsperarFim(1000);
            ++codigosRuins;
            std::fprintf(stderr, "estresse: the player ended by itself (code %d): %s\n", fim.codigo,
                         fim.saidaErro.constData());
        }
        player.Matar();
        player.EsperarFim(60000);
        ++mortes;

        const TEstadoBanco estado = LerEstadoBanco(pasta);
        if (estado.integridade != QLatin1String("ok")) {
            ++integridadeRuim;
            std::fprintf(stderr, "estresse: integrity_check => %s %s\n",
                         estado.integridade.toLocal8Bit().constData(), estado.erro.toLocal8Bit().constData());
        }
        if (estado.versao != TBDVersao::codigoVersaoAtual || estado.naoConcluidas != 0)
            ++esquemaRuim;
        // A play is counted here until the service has it: the two together never go down.
        servico.LimparFalhas();
        const qint64 musicas =
            estado.tocadasMusica + TocadasNoServico(servico, "musicasTocadas", "qt_tocada");
        const qint64 spots = estado.tocadasSpot + TocadasNoServico(servico, "spotsTocados", "qt_tocado");
        if (musicas < musicasAntes || spots < spotsAntes) {
            ++contadorDesceu;
            std::fprintf(stderr, "estresse: plays went down (%lld -> %lld, %lld -> %lld)\n", musicasAntes,
                         musicas, spotsAntes, spots);
        }
        musicasAntes = musicas;
        spotsAntes = spots;
        anterior = estado;
    }

    // A last clean run: every file arrives and the music plays.
    servico.LimparFalhas();
    QDir(pasta + constNomePastaLogs).removeRecursively();
    bool limpaTocou = false;
    int arquivosRuins = 0, disponiveis = 0;
    {
        TPlayerProcesso player(pasta);
        player.Iniciar({}, login);
        limpaTocou = player.EsperarLog(QStringLiteral("IniciarMusica => Música Próxima Tocando"), 60000);
        // Two synchronizations after the start (every 10 s): whatever was left is brought.
        player.EsperarLog(QStringLiteral("Início do TSincronizacaoNegocio.Sincronizar"), 60000);
        QDeadlineTimer prazo(180000);
        int fins = 0;
        while (fins < 3 && !prazo.hasExpired() && player.Rodando()) {
            fins = int(player.Log().count(QStringLiteral("Fim do TSincronizacaoNegocio.Sincronizar")));
            QThread::msleep(200);
        }
        QThread::msleep(3000); // the downloads after the last steps
        player.Sinal(15);
        player.EsperarFim(30000);
    }
    const TEstadoBanco fim = LerEstadoBanco(pasta);
    const QString pastaPlayer = NomePastaPlayer(constPlayerDemo);
    for (auto it = fim.disponiveis.cbegin(); it != fim.disponiveis.cend(); ++it) {
        ++disponiveis;
        const QString tipo = it.key().section(QLatin1Char('/'), 0, 0);
        const QString arquivo =
            pasta + tipo + QLatin1Char('/') + pastaPlayer + it.key().section(QLatin1Char('/'), 1);
        if (Sha1(arquivo) != it.value()) {
            ++arquivosRuins;
            std::fprintf(stderr, "estresse: %s does not match its hash\n", arquivo.toLocal8Bit().constData());
        }
    }
    // The demo catalogue: 12 tracks in three compilations and five spots.
    const int esperados = 12 + 5;
    if (disponiveis < esperados)
        std::fprintf(stderr, "estresse: %d of %d files in place after the clean run\n", disponiveis,
                     esperados);

    const bool ok = integridadeRuim == 0 && contadorDesceu == 0 && esquemaRuim == 0 && semMusica == 0 &&
                    lentos == 0 && codigosRuins == 0 && arquivosRuins == 0 && disponiveis >= esperados &&
                    limpaTocou;
    std::printf("estresse: %lld s, kills %d (%d during start-up), restarts %d\n", total.elapsed() / 1000,
                mortes, mortesNoInicio, reinicios);
    std::printf("estresse: network faults: %d injected over %d of %d lives\n", falhasInjetadas,
                vidasComFalhas, reinicios);
    std::printf("estresse: music back after a restart: longest %lld ms, mean %lld ms over %lld restarts; "
                "over 5 s: %d; never: %d\n",
                maiorIntervalo, intervalosMedidos ? somaIntervalos / intervalosMedidos : 0, intervalosMedidos,
                lentos, semMusica);
    std::printf("estresse: integrity_check not ok: %d; schema not whole: %d; plays went down: %d; "
                "player ended by itself: %d\n",
                integridadeRuim, esquemaRuim, contadorDesceu, codigosRuins);
    std::printf("estresse: plays (here + at the service): music %lld, spots %lld\n", musicasAntes,
                spotsAntes);
    std::printf("estresse: after the clean run: %d files in place (of %d), %d not matching their hash; music "
                "played: %s\n",
                disponiveis, esperados, arquivosRuins, limpaTocou ? "yes" : "no");
    std::printf("estresse: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
