// The program's settings (platform/Settings.h) in its settings file,
// $XDG_CONFIG_HOME/Vellmark/vellmark.conf (QSettings, INI format), beside
// the shell integration's "Shell" (ui/DesktopShell.h). The file is looked
// up at every call; values are held in memory and written to the file
// once the event loop is idle (QSettings' own update), and when the
// settings are destroyed, so that a load storing its recent files writes
// the file once, after the window has painted. A value that is valid UTF-8
// is stored as text, any other as bytes, so that every path comes back as
// it went in.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "platform/Settings.h"

class QSettings;

namespace vm {

class DesktopSettings final : public Settings {
public:
    DesktopSettings();
    ~DesktopSettings() override;

    std::optional<std::string> Value(const std::string& key) override;
    bool SetValue(const std::string& key, const std::string& value) override;
    bool Remove(const std::string& key) override;

private:
    // The settings of the file the XDG variables name now: those held
    // while they name the same file, else the new file's.
    QSettings& File();
    QString path_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace vm
