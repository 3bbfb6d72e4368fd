#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

#include "AmbienteTeste.h"

int main(int argc, char** argv) {
    // Headless by default, whoever starts the program.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new AmbienteTeste);
    return RUN_ALL_TESTS();
}
