// The program's settings (platform/Settings.h) in its settings file,
// $XDG_CONFIG_HOME/Vellmark/vellmark.conf (QSettings, INI format), beside
// the shell integration's "Shell" (ui/DesktopShell.h). The file is looked
// up afresh at every call. A value that is valid UTF-8 is stored as text,
// any other as bytes, so that every path comes back as it went in.
#pragma once

#include <optional>
#include <string>

#include "platform/Settings.h"

namespace vm {

class DesktopSettings final : public Settings {
public:
    std::optional<std::string> Value(const std::string& key) override;
    bool SetValue(const std::string& key, const std::string& value) override;
    bool Remove(const std::string& key) override;
};

} // namespace vm
