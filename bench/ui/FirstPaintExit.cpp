// Linked into the start-up benchmark's programs only (the benchmark's copy
// of the program and the empty floor window), never into the program
// itself: with VELLMARK_FIRST_PAINT_EXIT set, once a window of the process
// has painted its first frame, read CLOCK_MONOTONIC (in a timer that runs
// after the paint and the flush that delivered the Paint event), let the
// event loop run what was queued before that reading, print the reading in
// nanoseconds and end. So the time is that of the first frame, and the peak
// memory that of the whole start, work queued for just after the first
// frame included. The filter is the application's, which sees the Paint
// event before the window and its own filters do, so whatever the window
// queues when it first paints runs before the reading is printed. Both
// programs use this one file, so both stop their clocks alike.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class FirstPaintExit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget != nullptr && widget->isWindow()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, [] {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                QTimer::singleShot(0, [now] {
                    std::printf("%lld\n",
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                    std::fflush(stdout);
                    ::_exit(0);
                });
            });
        }
        return false;
    }
};

void WatchForFirstPaintIfAsked() {
    if (qEnvironmentVariableIsSet("VELLMARK_FIRST_PAINT_EXIT")) {
        QCoreApplication* application = QCoreApplication::instance();
        application->installEventFilter(new FirstPaintExit(application));
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchForFirstPaintIfAsked)
