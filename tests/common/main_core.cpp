#include <cstdlib>

#include <SDL_log.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "AmbienteTeste.h"

// The main of the test programs of parts that run without any widget: a Qt Core application only,
// so that a widget made by mistake fails at once.
int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QTemporaryDir pastaExecucao;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && pastaExecucao.isValid())
        setenv("XDG_RUNTIME_DIR", pastaExecucao.path().toLocal8Bit().constData(), 1);
    // SDL's disk driver, which tests choose on purpose, announces itself as critical on every open.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new AmbienteTeste);
    return RUN_ALL_TESTS();
}
