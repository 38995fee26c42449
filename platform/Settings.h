// The program's own settings beyond the shell integration: the main
// window's size, the files opened last, the folder the open dialog starts
// in, the options of its menus (the checksum put right on every save). The windows reach them
// through this seam only; ui/DesktopSettings keeps them where the desktop keeps such things, tests
// keep them in memory. Keys are short ASCII names ("Window/Width"); values are bytes (a path as the
// file system names it, a number as decimal text). Standard C++.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vm {

class Settings {
public:
    virtual ~Settings() = default;

    // The stored value, or empty when none is stored.
    virtual std::optional<std::string> Value(const std::string& key) = 0;
    // Stores the value; false when it could not be stored.
    virtual bool SetValue(const std::string& key, const std::string& value) = 0;
    // Removes the value, none being stored counting as removed; false when
    // it could not be removed.
    virtual bool Remove(const std::string& key) = 0;

    // An option that is on or off, stored as "1" or "0": empty when none
    // is stored or the value is neither.
    std::optional<bool> Flag(const std::string& key) {
        const std::optional<std::string> value = Value(key);
        if (value == "1" || value == "true") {
            return true;
        }
        if (value == "0" || value == "false") {
            return false;
        }
        return std::nullopt;
    }
    bool StoreFlag(const std::string& key, bool on) { return SetValue(key, on ? "1" : "0"); }
};

// Settings held in a map that outlives the store (a program started again
// finds what the last one stored, as it does on disk), or in one of its
// own.
class MemorySettings final : public Settings {
public:
    MemorySettings() : values_(own_) {}
    explicit MemorySettings(std::map<std::string, std::string>& values) : values_(values) {}
    MemorySettings(const MemorySettings&) = delete;
    MemorySettings& operator=(const MemorySettings&) = delete;

    std::optional<std::string> Value(const std::string& key) override {
        const auto found = values_.find(key);
        return found == values_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    bool SetValue(const std::string& key, const std::string& value) override {
        values_[key] = value;
        return true;
    }
    bool Remove(const std::string& key) override {
        values_.erase(key);
        return true;
    }

private:
    std::map<std::string, std::string> own_;
    std::map<std::string, std::string>& values_;
};

} // namespace vm
