// Start-up: the six windows created once, the main window shown, then the
// event loop until the program ends.
#include <QApplication>
#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "app/SessionBus.h"
#include "platform/StandardStreams.h"
#include "ui/QtPlatform.h"
#include "ui/QtTranslation.h"
#include "ui/Unit1.h"

namespace {

// How long the session bus has to answer, from the start: a bus on this
// machine answers within a millisecond, while the application object takes
// some tens to connect to the display.
constexpr std::chrono::milliseconds kSessionBusLimit{250};

} // namespace

int main(int argc, char* argv[]) {
    // Before Qt opens anything: with standard error closed, the target held
    // open would become descriptor 2 and Qt's warnings would go into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    if (const vm::ProgramOption option = vm::ProgramOptionOf(argc, argv);
        option != vm::ProgramOption::None) {
        return vm::PrintProgramOption(option, stdout) ? 0 : 1;
    }
    // While the application object connects to the display, the session
    // bus is asked whether it answers (SessionBus.h).
    vm::SessionBusCheck bus(vm::SessionBusAddresses(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                    std::getenv("XDG_RUNTIME_DIR")),
                            kSessionBusLimit);
    QApplication application(argc, argv);
    // Nothing has connected to the bus yet: the windows' widgets are the
    // first to.
    if (!bus.Answers()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(vm::kNoSessionBusAddress));
    }
    vm::InstallQtPlatform();
    vm::InstallQtTranslations();
    // The target named by the arguments is loaded when the window shows.
    // QApplication has taken its own options out of argv by now, so what
    // is left after the program's name are the program's arguments.
    CreateForms();
    Form1->SetArguments(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                                 : std::vector<std::string>());
    Form1->show();
    const int status = QApplication::exec();
    DestroyForms();
    return status;
}
