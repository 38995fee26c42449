// Start-up: the main window created and shown (the other five windows are
// created once, by the first command that needs one), then the event loop
// until the program ends.
#include <QApplication>

#include "app/FirstPaintExit.h"
#include "app/FontFacesAhead.h"
#include "platform/CommandLine.h"
#include "platform/StandardStreams.h"
#include "ui/FontStartup.h"
#include "ui/QtPlatform.h"
#include "ui/QtRegistry.h"
#include "ui/QtTranslation.h"
#include "ui/Unit1.h"

int main(int argc, char* argv[]) {
    // Before Qt opens anything: with standard error closed, the target held
    // open would become descriptor 2 and Qt's warnings would go into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    // The window's font faces are made on the font thread while the
    // application object starts (FontFacesAhead.h).
    vm::ExpectFontFacesAhead();
    vm::FontStartup fonts([] {
        try {
            vm::PrepareFontFaces(vm::WindowFontFaces());
        } catch (...) {
            vm::AbandonFontFaces();
        }
    });
    QApplication application(argc, argv);
    fonts.ApplicationReady();
    vm::InstallQtPlatform();
    vm::InstallQtRegistry();
    vm::InstallQtTranslations();
    // QApplication has taken its own options out of argv by now, so what is
    // left are the program's arguments, rebuilt as a Windows command line.
    vm::SetCommandLine(vm::ProcessCommandLine(argc, argv));
    // The other five windows are built by the first command that shows one.
    CreateMainForm();
    vm::FirstPaintExit firstPaint;
    firstPaint.WatchIfAsked(Form1);
    Form1->show();
    fonts.Finish();
    return QApplication::exec();
}
