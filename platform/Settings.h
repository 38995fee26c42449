// The program's own options that outlive a run (the checksum put right on
// every save): named on/off settings. The main window reaches them through
// this seam only; ui/DesktopShell keeps them in the desktop's
// configuration folder, beside the shell setting. Standard C++.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vm {

class Settings {
public:
    virtual ~Settings() = default;
    // The stored setting; empty when none is stored or it is neither on
    // nor off.
    virtual std::optional<bool> Flag(const std::string& key) = 0;
    // false when it could not be stored.
    virtual bool StoreFlag(const std::string& key, bool on) = 0;
};

// Settings held in memory only, for tests and for a run without a
// configuration folder.
class MemorySettings : public Settings {
public:
    std::optional<bool> Flag(const std::string& key) override {
        const auto found = flags_.find(key);
        return found == flags_.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    bool StoreFlag(const std::string& key, bool on) override {
        flags_[key] = on;
        return true;
    }

private:
    std::map<std::string, bool> flags_;
};

} // namespace vm
