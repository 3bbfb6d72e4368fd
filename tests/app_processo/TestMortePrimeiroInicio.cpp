#include <csignal>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "PlayerProcesso.h"
#include "TBDVersao.h"

namespace {

// kill -9 at random moments of a first start, bounded: each next start must bring the database
// to the current schema (integrity ok, every step concluded) and play.
constexpr int constMortesPorCaso = 15;
// Without a session the start stops at the login window, which checks the stored session once
// its database is ready.
const QString constBancoPronto = QStringLiteral("TSessao.ValidarSessao");

void EscreverIni(const QString& pasta) {
    QFile ini(pasta + "ambiqa.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Parametros]\r\nLogArquivo=1\r\nCaminhoAPI=http://127.0.0.1:9/api/\r\n");
}

void CopiarPasta(const QString& de, const QString& para) {
    QDirIterator it(de, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString arquivo = it.next();
        const QString destino = para + arquivo.mid(de.size());
        QDir().mkpath(QFileInfo(destino).absolutePath());
        QFile::copy(arquivo, destino);
    }
}

void ConferirBanco(const QString& pasta) {
    const TEstadoBanco estado = LerEstadoBanco(pasta);
    EXPECT_EQ(estado.integridade, "ok") << estado.erro.toStdString();
    EXPECT_EQ(estado.versao, TBDVersao::codigoVersaoAtual);
    EXPECT_EQ(estado.naoConcluidas, 0);
}

// Kills a start after a random moment of [0, 1.1 × duracaoMs]; true when the log says it was
// killed before the database was ready.
bool MatarEmMomentoAleatorio(const QString& pasta, qint64 duracaoMs, std::mt19937& aleatorio,
                             const QStringList& ambiente = {}) {
    TPlayerProcesso player(pasta);
    player.Iniciar({}, ambiente);
    // The test's one sleep: where the kill lands is the point.
    QThread::msleep(std::uniform_int_distribution<qint64>(0, duracaoMs * 11 / 10)(aleatorio));
    player.Matar();
    player.EsperarFim(60000);
    const QString log = player.Log();
    return !log.contains(constBancoPronto) && !log.contains("Inicializando frmQBPlayer");
}

// A new install: the first start creates the database step by step (and, without a session,
// waits at the login window, stopped here by SIGTERM). Killed anywhere, the next start finishes it; a player
// put in it then plays.
TEST(MortePrimeiroInicio, BancoNovoOProximoInicioTerminaOBanco) {
    std::mt19937 aleatorio(20240603u);
    qint64 duracaoMs = 0;
    {
        QTemporaryDir dir;
        EscreverIni(dir.path() + "/");
        TPlayerProcesso player(dir.path() + "/");
        QElapsedTimer relogio;
        relogio.start();
        player.Iniciar();
        ASSERT_TRUE(player.EsperarLog(constBancoPronto, 120000)) << player.Log().toStdString();
        duracaoMs = relogio.elapsed();
        player.Sinal(SIGTERM);
        const TPlayerProcesso::TFim fim = player.EsperarFim(120000);
        ASSERT_TRUE(fim.terminou);
        ASSERT_EQ(fim.codigo, 0);
    }
    int antesDoBancoPronto = 0;
    for (int morte = 0; morte < constMortesPorCaso; ++morte) {
        SCOPED_TRACE(morte);
        QTemporaryDir dir;
        const QString pasta = dir.path() + "/";
        EscreverIni(pasta);
        antesDoBancoPronto += MatarEmMomentoAleatorio(pasta, duracaoMs, aleatorio) ? 1 : 0;
        {
            TPlayerProcesso player(pasta);
            player.Iniciar();
            EXPECT_TRUE(player.EsperarLog(constBancoPronto, 120000)) << player.Log().toStdString();
            player.Sinal(SIGTERM);
            const TPlayerProcesso::TFim fim = player.EsperarFim(120000);
            ASSERT_TRUE(fim.terminou);
            EXPECT_EQ(fim.codigo, 0) << fim.saidaErro.toStdString();
        }
        ConferirBanco(pasta);
        if (morte == constMortesPorCaso - 1) {
            const TPastaPlayer semeada({.faixas = 2, .segundosFaixa = 1.0, .pasta = pasta});
            TPlayerProcesso player(pasta);
            player.Iniciar();
            EXPECT_TRUE(player.EsperarLog("IniciarMusica => Música Próxima Tocando", 120000));
        }
    }
    std::printf("[ figures  ] new database: %d kills, %d before it was ready; a whole first start %lld ms\n",
                constMortesPorCaso, antesDoBancoPronto, duracaoMs);
    EXPECT_GT(antesDoBancoPronto, 0);
}

// An older program's database with its player and music: the first start upgrades it and
// plays. Killed anywhere, the next start plays.
TEST(MortePrimeiroInicio, BancoAntigoOProximoInicioToca) {
    std::mt19937 aleatorio(20240604u);
    const TPastaPlayer modelo({.faixas = 3, .segundosFaixa = 2.0, .versaoAntiga = 11});
    QTemporaryDir saida;
    const auto tocou = [&](TPlayerProcesso& player, const QString& mistura) {
        QDeadlineTimer prazo(120000);
        while (TPlayerProcesso::SegundosComSom(mistura) < 0.5 && player.Rodando() && !prazo.hasExpired())
            QThread::msleep(100);
        return TPlayerProcesso::SegundosComSom(mistura) >= 0.5;
    };
    // How long an uninterrupted first start takes to play here.
    qint64 duracaoMs = 0;
    {
        QTemporaryDir dir;
        CopiarPasta(modelo.Caminho(), dir.path() + "/");
        const QString mistura = saida.filePath("calibrar.raw");
        TPlayerProcesso player(dir.path() + "/");
        QElapsedTimer relogio;
        relogio.start();
        player.Iniciar({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + mistura});
        ASSERT_TRUE(tocou(player, mistura));
        duracaoMs = relogio.elapsed();
    }
    int antesDoBancoPronto = 0;
    for (int morte = 0; morte < constMortesPorCaso; ++morte) {
        SCOPED_TRACE(morte);
        QTemporaryDir dir;
        const QString pasta = dir.path() + "/";
        CopiarPasta(modelo.Caminho(), pasta);
        antesDoBancoPronto += MatarEmMomentoAleatorio(pasta, duracaoMs, aleatorio) ? 1 : 0;
        const QString mistura = saida.filePath(QStringLiteral("mistura%1.raw").arg(morte));
        TPlayerProcesso player(pasta);
        player.Iniciar({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + mistura});
        EXPECT_TRUE(tocou(player, mistura)) << player.SaidaErro().toStdString();
        player.Matar();
        player.EsperarFim(60000);
        QFile::remove(mistura);
        ConferirBanco(pasta);
    }
    std::printf(
        "[ figures  ] older database: %d kills, %d before it was ready; music %lld ms after a start\n",
        constMortesPorCaso, antesDoBancoPronto, duracaoMs);
    EXPECT_GT(antesDoBancoPronto, 0);
}

} // namespace
