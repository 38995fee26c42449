#include "app/FontStartup.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QString>
#include <fontconfig/fontconfig.h>
#include <system_error>

namespace vm {
namespace {

// What Qt's font database keeps for every thread: the list of fontconfig's
// fonts. Font engines, their glyphs and the fallback fonts each engine looks
// up for a Chinese character are kept per thread, so none is made here: the
// main thread would make them again, and what they hold would count twice.
void LookUpWindowFonts() {
    QFontDatabase::families();
}

// The image format plugins: the menu bar's extension button asks the style
// for its icon, and the style draws group box frames from a picture; the
// reader of either loads every plugin to find the file's format.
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

FontStartup::FontStartup() {
    try {
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread: Qt starts fontconfig itself when it first needs it.
    }
}

FontStartup::~FontStartup() {
    Finish();
}

void FontStartup::ApplicationReady() {
    Finish();
    try {
        thread_ = std::thread(StartQtSide);
    } catch (const std::system_error&) {
        // No thread: the main thread fills the font database when it first
        // draws text.
    }
}

void FontStartup::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace vm
