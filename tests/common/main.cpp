#include <cstdlib>

#include <SDL_log.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "AmbienteTeste.h"

int main(int argc, char** argv) {
    // Headless by default, whoever starts the program.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Where no session gave one (a container, a CI runner), a runtime folder of our own, so that Qt
    // does not warn about it in every test and every program a test starts.
    QTemporaryDir pastaExecucao;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && pastaExecucao.isValid())
        setenv("XDG_RUNTIME_DIR", pastaExecucao.path().toLocal8Bit().constData(), 1);
    // SDL's disk driver, which tests choose on purpose, announces itself as critical on every open.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new AmbienteTeste);
    return RUN_ALL_TESTS();
}
