// Start-up: the six windows, created once, the main window shown, then the
// event loop until the program ends.
#include <QApplication>

#include "platform/CommandLine.h"
#include "ui/QtPlatform.h"
#include "ui/QtRegistry.h"
#include "ui/Unit1.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    vm::InstallQtPlatform();
    vm::InstallQtRegistry();
    // QApplication has taken its own options out of argv by now, so what is
    // left are the program's arguments, rebuilt as a Windows command line.
    vm::SetCommandLine(vm::ProcessCommandLine(argc, argv));
    CreateForms();
    Form1->show();
    return QApplication::exec();
}
