// Start-up: the six windows, created once (the main window shown first, the
// other five once it has painted), then the event loop until the program
// ends.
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
    // The main window is shown before the other five exist: they are built
    // in the first turn of the event loop after its first frame.
    CreateMainForm();
    CreateDialogFormsAfterFirstPaint(Form1);
    vm::FirstPaintExit firstPaint;
    firstPaint.WatchIfAsked(Form1);
    Form1->show();
    fonts.Finish();
    return QApplication::exec();
}
