// The fonts' start-up on a helper thread. Reading fontconfig's
// configuration (its XML files and caches) is a large part of the window's
// start and needs nothing from Qt, so it runs while the application object
// connects to the display; once that object exists, the same thread fills
// Qt's font database (the list of fonts, shared by all threads) and loads
// the image format plugins while the main thread builds the windows. Only
// the libraries' public calls, and nothing that shows a window or a message.
#pragma once

#include <thread>

namespace vm {

class FontStartup {
public:
    // Starts the thread on fontconfig's initialisation.
    FontStartup();
    // Waits for the thread if Finish() has not.
    ~FontStartup();
    FontStartup(const FontStartup&) = delete;
    FontStartup& operator=(const FontStartup&) = delete;

    // Call once the QApplication exists, before any font is used: waits for
    // fontconfig, so that Qt does not build a second configuration, then
    // lets the thread go on to Qt's font database.
    void ApplicationReady();
    // Waits for the thread; call before the application object goes.
    void Finish();

private:
    std::thread thread_;
};

} // namespace vm
