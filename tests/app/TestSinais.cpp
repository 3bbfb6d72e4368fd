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

TEST(SinaisEncerramento, SegundoSinalDuranteOFechamentoTerminaNaHora) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                // The close is under way (and would never end) when the second signal comes.
                TSinaisEncerramento sinais([sinal](int) {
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
