// Start-up: the main window created and shown (the other five windows are
// created once, by the first command that needs one), then the event loop
// until the program ends.
#include <QApplication>
#include <QFontDatabase>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/FirstPaintExit.h"
#include "app/FontFacesAhead.h"
#include "app/FontMatchesAhead.h"
#include "platform/CommandLine.h"
#include "platform/StandardStreams.h"
#include "ui/FontStartup.h"
#include "ui/QtPlatform.h"
#include "ui/QtRegistry.h"
#include "ui/QtTranslation.h"
#include "ui/Unit1.h"
#include "ui/WindowFontSize.h"

namespace {

// The window font named by the family the platform's generic "Sans Serif"
// resolves to, when that is the platform's font: Qt then finds it at once
// instead of resolving the generic name for each script of the first text.
void UseSansSerifFamily(const std::string& resolved) {
    if (resolved.empty() || QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() !=
                                QLatin1String(vm::kGenericSansFamily)) {
        return;
    }
    // A family fontconfig matched is one of fontconfig's fonts, all of which
    // Qt's font database lists (asking it here would wait for it to be
    // filled, which the font thread is doing).
    vm::SetWindowFontFamily(QString::fromStdString(resolved));
}

} // namespace

int main(int argc, char* argv[]) {
    // Before Qt opens anything: with standard error closed, the target held
    // open would become descriptor 2 and Qt's warnings would go into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    // While the application object connects to the display, helper threads
    // do what needs nothing from it:
    // - the target named on the command line is read (TargetPreload.h).
    //   QApplication may yet take options of its own out of the line; the
    //   load then names another path and reads that itself;
    // - the font thread starts fontconfig, resolves the family the generic
    //   "Sans Serif" stands for (read once the thread's first part is done,
    //   in ApplicationReady) and makes the window's font faces
    //   (FontFacesAhead.h);
    // - fontconfig's answers to what the window's font engines will ask are
    //   asked on a thread of their own (FontMatchesAhead.h).
    TargetPreload preload;
    const std::string named = TargetFromCommandLine(vm::ProcessCommandLine(argc, argv));
    if (!named.empty()) {
        preload.Start(named, DLLTable, DLLCount, FuncCount);
    }
    vm::ExpectFontFacesAhead();
    std::string sansSerif;
    std::jthread matches;
    vm::FontStartup fonts([&sansSerif, &matches] {
        try {
            sansSerif = vm::SansSerifFamily();
            std::vector<vm::FaceAhead> faces = vm::WindowFontFaces();
            try {
                matches =
                    std::jthread(vm::PrepareFontMatches,
                                 vm::WindowFontQuestions{faces, vm::kWindowFontPixels, sansSerif,
                                                         vm::kFirstChineseCharacter});
            } catch (const std::system_error&) {
                // No thread for them: the engines ask fontconfig themselves.
            }
            vm::PrepareFontFaces(faces);
        } catch (...) {
            vm::AbandonFontFaces();
        }
    });
    QApplication application(argc, argv);
    fonts.ApplicationReady();
    UseSansSerifFamily(sansSerif);
    vm::InstallQtPlatform();
    vm::InstallQtRegistry();
    vm::InstallQtTranslations();
    // QApplication has taken its own options out of argv by now, so what is
    // left are the program's arguments, rebuilt as a Windows command line.
    vm::SetCommandLine(vm::ProcessCommandLine(argc, argv));
    // The other five windows are built by the first command that shows one.
    CreateMainForm();
    Form1->UsePreloadedTarget(&preload);
    vm::FirstPaintExit firstPaint;
    firstPaint.WatchIfAsked(Form1);
    Form1->show();
    fonts.Finish();
    if (matches.joinable()) {
        matches.join();
    }
    return QApplication::exec();
}
