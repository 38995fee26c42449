// Shell integration kept where this desktop keeps such things, looked up
// afresh at every call (so a change of the XDG variables counts from the
// next call on):
//
// - the setting is "Shell" (1 or 0) in the program's settings file
//   $XDG_CONFIG_HOME/Vellmark/vellmark.conf (QSettings, INI format; by
//   default under ~/.config);
// - the entry is the desktop entry
//   $XDG_DATA_HOME/applications/vellmark-load-into-vellmark.desktop (by
//   default under ~/.local/share), which file managers offer as
//   "Load into Vellmark" for Windows executables and DLLs.
//
// The entry starts "vellmark" through PATH when that is the running
// program, so that it names no path that removing the package takes away:
// a desktop entry lives in the user's home, where no package may remove
// it. A build run from elsewhere (a build directory, another prefix) names
// its own path instead. Either way the entry's TryExec names the same
// program, so that a desktop ignores the entry once the program is gone.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Settings.h"
#include "platform/ShellIntegration.h"

namespace vm {

// $XDG_CONFIG_HOME/Vellmark/vellmark.conf.
QString ShellSettingsFile();
// $XDG_DATA_HOME/applications/vellmark-load-into-vellmark.desktop.
QString ShellEntryFile();

// The program the entry starts: "vellmark", the name the package installs
// it under, when the file PATH finds under that name is running (the same
// file, through links too), else running itself; "vellmark" when running
// is empty.
std::string EntryProgram(const std::string& running);
// The running program's own file (/proc/self/exe), empty when unknown.
std::string RunningProgram();

// The whole desktop entry that starts program (a name PATH finds, or an
// absolute path) on the clicked file, UTF-8 text.
QString ShellEntryText(const std::string& program);

class DesktopShell final : public ShellIntegration {
public:
    std::optional<std::int32_t> Setting() override;
    bool StoreSetting(bool on) override;
    bool Turn(bool on) override;
    std::string EntryPath() override;

private:
    static bool WriteEntry();
    static bool RemoveEntry();
    // Tells the desktop's MIME cache of the applications directory about
    // the change, without waiting; nothing when the tool is not installed.
    static void UpdateDesktopDatabase(const QString& applicationsDir);
};

// The program's options, in the same file as the shell setting.
class DesktopSettings final : public Settings {
public:
    std::optional<bool> Flag(const std::string& key) override;
    bool StoreFlag(const std::string& key, bool on) override;
};

} // namespace vm
