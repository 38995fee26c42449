// Preloaded into the program by the tests (LD_PRELOAD): once any window of
// it has painted its first frame, that window's class is written to
// standard error ("first frame: TForm1"), with the text of its Edit1 where
// it has one ("Edit1: ..."), then the program's windows that exist by then
// (classes beginning with "TForm"), sorted, each shown one marked
// ("windows: TForm1(shown) TForm2"), and the event loop is asked to end, so
// the program leaves main() the ordinary way, its destructors and those of
// its libraries run, and its exit status is what main() returned. With
// VELLMARK_TEST_FCFINI set, this library's destructor then calls FcFini(),
// as any library of the process may, and writes "FcFini done" to standard
// error once it has returned.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <string>
#include <vector>

namespace {

void PrintWindows() {
    std::vector<std::string> windows;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        const std::string name = window->metaObject()->className();
        if (name.starts_with("TForm")) {
            windows.push_back(name + (window->isVisible() ? "(shown)" : ""));
        }
    }
    std::sort(windows.begin(), windows.end());
    std::string line = "windows:";
    for (const std::string& window : windows) {
        line += " " + window;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget != nullptr && !asked_) {
            asked_ = true;
            QWidget* window = widget->window();
            std::fprintf(stderr, "first frame: %s\n", window->metaObject()->className());
            if (const auto* edit = window->findChild<QLineEdit*>(QStringLiteral("Edit1"))) {
                std::fprintf(stderr, "Edit1: %s\n", edit->text().toUtf8().constData());
            }
            PrintWindows();
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool asked_ = false;
};

void WatchForFirstPaint() {
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new QuitAfterFirstPaint(application));
}

__attribute__((destructor)) void FinishFontconfig() {
    if (std::getenv("VELLMARK_TEST_FCFINI") != nullptr) {
        FcFini();
        std::fputs("FcFini done\n", stderr);
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchForFirstPaint)
