#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "TSinaisEncerramento.h"

namespace {

TEST(SinaisEncerramento, CadaSinalChegaAThreadPrincipal) {
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
        std::vector<int> recebidos;
        TSinaisEncerramento sinais([&](int s) { recebidos.push_back(s); });
        ASSERT_TRUE(sinais.Instalado());
        std::raise(sinal); // the handler only writes; nothing runs before the loop turns
        EXPECT_TRUE(recebidos.empty());
        QDeadlineTimer prazo(30000);
        while (recebidos.empty() && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(recebidos, std::vector<int>{sinal}) << TSinaisEncerramento::NomeSinal(sinal);
    }
    // Gone with the object: the default action is back (checked without dying).
    struct sigaction atual {};
    sigaction(SIGTERM, nullptr, &atual);
    EXPECT_EQ(atual.sa_handler, SIG_DFL);
}

// A second signal soon after the first is the same request: the close goes on and ends as it
// would; one that comes later, while the close still hangs, ends the process at once.
TEST(SinaisEncerramento, SegundoSinalLogoEhOMesmoPedidoEDepoisTerminaNaHora) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(TSinaisEncerramento::NomeSinal(sinal));
        EXPECT_EXIT(
            {
                int chamadas = 0;
                TSinaisEncerramento sinais([&](int) {
                    ++chamadas;
                    std::raise(SIGTERM); // a script passing the terminal's Ctrl+C on, at once
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
                    ::_exit(chamadas == 1 ? 0 : 3);
                });
                std::raise(sinal);
                for (;;)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(
            {
                // The close is under way (and would never end) when the second signal comes.
                TSinaisEncerramento sinais([sinal](int) {
                    QThread::msleep(TSinaisEncerramento::constMsMesmoPedido + 100);
                    std::raise(sinal);
                    for (;;)
                        QThread::sleep(1);
                });
                std::raise(sinal);
                for (;;)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            },
            ::testing::ExitedWithCode(128 + sinal), "");
    }
}

} // namespace
