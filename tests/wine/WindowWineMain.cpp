// One QApplication and one set of windows for the whole run, as in the
// program and in the window tests.
#include <QApplication>
#include <gtest/gtest.h>

#include "ScratchDesktop.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    // Headless unless the caller picked a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The window's start-up stores the shell setting: in a scratch desktop.
    const uitest::ScratchDesktop desktop;
    CreateForms();
    return RUN_ALL_TESTS();
}
