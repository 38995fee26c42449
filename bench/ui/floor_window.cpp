// The floor of the window start-up benchmark: an empty QMainWindow of the
// main window's size, built like the program (same compiler flags, the same
// Qt libraries), shown, and the event loop run. With VELLMARK_FIRST_PAINT_EXIT
// set it prints CLOCK_MONOTONIC in nanoseconds once its first frame is
// painted and ends at once, as the program does.
#include <QApplication>
#include <QMainWindow>

#include "app/FirstPaintExit.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    // The main window's size: its 693 x 408 client area and its 18-pixel
    // menu bar.
    window.setFixedSize(693, 426);
    vm::FirstPaintExit firstPaint;
    firstPaint.WatchIfAsked(&window);
    window.show();
    return QApplication::exec();
}
