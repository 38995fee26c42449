#include "ui/FontStartup.h"

#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QString>
#include <fontconfig/fontconfig.h>

#include "ui/QtPlatform.h"

namespace vm {
namespace {

// What Qt's font database keeps for every thread: the database itself
// (the list of fontconfig's fonts) and the fallback families of the window
// font, looked up when a Chinese character is missing from it. Font engines
// and their glyphs are kept per thread, so none is drawn or measured here:
// the main thread would load them again, and the pages they touch would
// count twice.
void LookUpWindowFonts() {
    QFontMetrics(WindowFont()).inFont(QChar(0x76EE)); // 目
}

// The image format plugins: the menu bar's extension button asks the style
// for its icon, whose reader loads every plugin to find the file's format.
// Loaded here, the main thread finds them loaded (a plugin's object is
// handed to the main thread whichever thread loaded it).
void LoadImagePlugins() {
    QImageReader::supportedImageFormats();
}

void StartQtSide() {
    LookUpWindowFonts();
    LoadImagePlugins();
}

} // namespace

FontStartup::FontStartup() : thread_([] { FcInit(); }) {}

FontStartup::~FontStartup() {
    Finish();
}

void FontStartup::ApplicationReady() {
    Finish();
    thread_ = std::thread(StartQtSide);
}

void FontStartup::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace vm
