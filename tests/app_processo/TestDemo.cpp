// ./run demo as a person runs it at a terminal, stopped with Ctrl+C.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "ProcessoFilho.h"

namespace {

// The terminal's Ctrl+C reaches the script, the player and the service: the player closes as
// "Sair" does (exit code 0, its lock file gone), told once, and all of them are gone within 6 s.
TEST(Demo, CtrlCNoTerminalFechaOPlayerComoSair) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("AMBIQA_DEMO_BIN"), QStringLiteral(AMBIQA_BIN_DIR));
    ambiente.insert(QStringLiteral("AMBIQA_DEMO_DIR"), dir.path());
    ambiente.insert(QStringLiteral("AMBIQA_DEMO_SEMEAR"), QStringLiteral("--tracks 3 --seconds 20 30"));
    ambiente.insert(QStringLiteral("AMBIQA_DEMO_PORTA"), QStringLiteral("0"));
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ambiente.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    TProcessoFilho demo;
    ASSERT_TRUE(demo.Iniciar(QStringLiteral("/bin/bash"),
                             {QStringLiteral(AMBIQA_RAIZ "/run"), QStringLiteral("demo")}, ambiente,
                             TProcessoFilho::TErroPadrao::terminal))
        << demo.Erro().toStdString();
    QByteArray saida;
    QDeadlineTimer prazo(240000);
    while (!saida.contains("Ctrl+C encerra") && !prazo.hasExpired() && demo.Rodando())
        saida += demo.LerLinha(1000) + '\n';
    ASSERT_TRUE(saida.contains("Ctrl+C encerra")) << saida.toStdString();
    // The player synchronized and has its files: the service's requests say so, in their own file
    // and not on the terminal, which says what plays. The terminal is read all along, as a terminal
    // is: a full one stops whoever writes to it.
    const QString pastaPlayer = dir.filePath(QStringLiteral("player"));
    const QString logServico = dir.filePath(QStringLiteral("servico.log"));
    const auto executados = [&] {
        QFile f(logServico);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("/sincronizacao/executado/") : 0;
    };
    while ((executados() < 3 || !saida.contains("] Tocando: ")) && !prazo.hasExpired() && demo.Rodando())
        saida += demo.LerTudo(200);
    ASSERT_GE(executados(), 3) << saida.toStdString();
    EXPECT_TRUE(saida.contains("] Tocando: ")) << saida.toStdString();
    EXPECT_EQ(saida.count("/sincronizacao/executado/"), 0) << saida.toStdString();
    ASSERT_TRUE(QFile::exists(pastaPlayer + QStringLiteral("/Ambiqa.lock")));

    QElapsedTimer relogio;
    relogio.start();
    ASSERT_TRUE(demo.EscreverTerminal("\x03"));
    EXPECT_TRUE(demo.EsperarTerminar(6000)) << "still running after 6 s";
    EXPECT_LE(relogio.elapsed(), 6000);
    saida += demo.LerTudo(2000);
    EXPECT_TRUE(saida.contains("Player encerrado (código 0).")) << saida.toStdString();
    EXPECT_FALSE(QFile::exists(pastaPlayer + QStringLiteral("/Ambiqa.lock")));
}

} // namespace
