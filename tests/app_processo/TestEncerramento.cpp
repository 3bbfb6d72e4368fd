/*
 * Starts a player in a fresh folder for each of SIGTERM, SIGINT and SIGHUP, waits until a track
 * plays, sends the signal, and checks that the process exits on its own with code 0 and logs the
 * signal before its close record.
 */
#include <csignal>

#include <gtest/gtest.h>

#include "PlayerProcesso.h"

namespace {

// A stop asked by the system while music plays: the window's close (taPlayerFechado), the
// release at exit, exit code 0.
TEST(Encerramento, TermIntEHupFechamComoSairEComCodigoZero) {
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
        const QString nome = sinal == SIGTERM ? "SIGTERM" : sinal == SIGINT ? "SIGINT" : "SIGHUP";
        SCOPED_TRACE(nome.toStdString());
        // Each signal gets its own folder and process, so one run's log cannot satisfy the next.
        TPastaPlayer pasta({.faixas = 2, .segundosFaixa = 30.0});
        TPlayerProcesso player(pasta.Caminho());
        player.Iniciar();
        ASSERT_TRUE(player.EsperarLog("IniciarMusica => Música Próxima Tocando", 60000))
            << player.Log().toStdString();
        player.Sinal(sinal);
        const TPlayerProcesso::TFim fim = player.EsperarFim(30000);
        ASSERT_TRUE(fim.terminou);
        EXPECT_FALSE(fim.morto);
        EXPECT_EQ(fim.codigo, 0);
        const QString log = player.Log();
        const qsizetype recebido = log.indexOf("TInicializacao.Executar => Sinal recebido => " + nome);
        const qsizetype fechado = log.indexOf("TObjAtividadeExec.Registrar [3;"); // taPlayerFechado
        EXPECT_GE(recebido, 0) << log.toStdString();
        // indexOf gives -1 when missing, so this also fails when the close record is absent or
        // logged before the signal.
        EXPECT_GT(fechado, recebido) << log.toStdString();
    }
}

} // namespace
