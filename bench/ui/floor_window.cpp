// The floor of the window start-up benchmark: an empty QMainWindow of the
// main window's size, built like the program (same compiler flags, the same
// Qt libraries), shown, and the event loop run. Linked with the same
// first-paint exit as the benchmark's copy of the program
// (FirstPaintExit.cpp).
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    // The main window's size: its 693 x 408 client area and its 18-pixel
    // menu bar.
    window.setFixedSize(693, 426);
    window.show();
    return QApplication::exec();
}
