// The floor of the window start-up benchmark: an empty QMainWindow of the
// main window's size, built like the program (same compiler flags, the same
// Qt libraries), shown, and the event loop run. With VELLMARK_FIRST_PAINT_EXIT
// set it prints CLOCK_MONOTONIC in nanoseconds once its first frame is
// painted and ends at once, as the program does.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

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
    QApplication application(argc, argv);
    QMainWindow window;
    // The main window's size: its 693 x 408 client area and its 18-pixel
    // menu bar.
    window.setFixedSize(693, 426);
    FirstPaintExit firstPaint;
    if (qEnvironmentVariableIsSet("VELLMARK_FIRST_PAINT_EXIT")) {
        window.installEventFilter(&firstPaint);
    }
    window.show();
    return QApplication::exec();
}
