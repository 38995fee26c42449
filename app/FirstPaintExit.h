// For the start-up benchmark (VELLMARK_FIRST_PAINT_EXIT set): once the
// watched window has painted its first frame, print CLOCK_MONOTONIC in
// nanoseconds and end at once. The timer runs after the paint and the flush
// that delivered the Paint event. The program and the benchmark's empty
// floor window use the same one, so both stop their clocks alike.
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
                std::printf("%lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                ::_exit(0);
            });
        }
        return false;
    }
};

} // namespace vm
