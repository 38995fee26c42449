// The program's command in the file manager ("Load into Vellmark" for
// Windows programs and DLLs) and the setting that remembers whether it is
// on, which the start-up reads back. The main window reaches both through
// this seam only; ui/DesktopShell keeps them where the desktop keeps such
// things. Nothing here reports to the user: callers look at what was
// stored. Standard C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vm {

class ShellIntegration {
public:
    virtual ~ShellIntegration() = default;

    // Is it on: the stored setting, 1 on and 0 off, or any other whole
    // number as it stands; empty when none is stored or what is stored is
    // not a whole number within 32 bits.
    virtual std::optional<std::int32_t> Setting() = 0;
    // Stores the setting alone, 1 or 0; false when it could not be stored.
    virtual bool StoreSetting(bool on) = 0;
    // Turns it on (the file manager's entry written, then the setting 1) or
    // off (the entry removed, none being there counting as removed, then the
    // setting 0). The setting is stored whether or not the entry worked;
    // false when either failed.
    virtual bool Turn(bool on) = 0;
    // Where the entry lives, whether it is there or not.
    virtual std::string EntryPath() = 0;
};

} // namespace vm
