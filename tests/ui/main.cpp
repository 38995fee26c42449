// One QApplication and one set of windows for the whole run, as in the
// program: the windows are created once and live until the end.
#include <QApplication>
#include <gtest/gtest.h>

#include "ScratchDesktop.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    // Headless unless the caller picked a platform (CTest sets offscreen).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Every start-up of the window stores the shell setting: in a scratch
    // desktop, not the user's.
    const uitest::ScratchDesktop desktop;
    CreateForms();
    return RUN_ALL_TESTS();
}
