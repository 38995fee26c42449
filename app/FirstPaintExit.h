// For the start-up benchmark (VELLMARK_FIRST_PAINT_EXIT set): once the
// watched window has painted its first frame, read CLOCK_MONOTONIC (in a
// timer that runs after the paint and the flush that delivered the Paint
// event), let the event loop run what was queued before that reading, print
// the reading in nanoseconds and end. So the time is that of the first
// frame, and the peak memory that of the whole start, work queued for just
// after the first frame included. Watch the window after anything else that
// waits for its first paint: the last filter installed sees the event
// first. The program
// and the benchmark's empty floor window use the same one, so both stop
// their clocks alike.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace vm {

class FirstPaintExit : public QObject {
public:
    // Watches window when the benchmark asked for it.
    void WatchIfAsked(QObject* window) {
        if (qEnvironmentVariableIsSet("VELLMARK_FIRST_PAINT_EXIT")) {
            window->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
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

} // namespace vm
