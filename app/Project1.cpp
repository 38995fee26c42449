// Start-up: the six windows, created once, the main window shown, then the
// event loop until the program ends.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "platform/CommandLine.h"
#include "platform/StandardStreams.h"
#include "ui/FontStartup.h"
#include "ui/QtPlatform.h"
#include "ui/QtRegistry.h"
#include "ui/QtTranslation.h"
#include "ui/Unit1.h"

namespace {

// For the start-up benchmark (VELLMARK_FIRST_PAINT_EXIT set): once the main
// window has painted its first frame, print CLOCK_MONOTONIC in nanoseconds
// and end at once. The timer runs after the paint and the flush that
// delivered the Paint event.
class FirstPaintExit : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("%lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                ::_exit(0);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    // Before Qt opens anything: with standard error closed, the target held
    // open would become descriptor 2 and Qt's warnings would go into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    vm::FontStartup fonts;
    QApplication application(argc, argv);
    fonts.ApplicationReady();
    vm::InstallQtPlatform();
    vm::InstallQtRegistry();
    vm::InstallQtTranslations();
    // QApplication has taken its own options out of argv by now, so what is
    // left are the program's arguments, rebuilt as a Windows command line.
    vm::SetCommandLine(vm::ProcessCommandLine(argc, argv));
    CreateForms();
    FirstPaintExit firstPaint;
    if (qEnvironmentVariableIsSet("VELLMARK_FIRST_PAINT_EXIT")) {
        Form1->installEventFilter(&firstPaint);
    }
    Form1->show();
    fonts.Finish();
    return QApplication::exec();
}
