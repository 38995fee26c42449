// The registry keys the program uses, kept where this desktop keeps such
// things:
//
// - HKEY_LOCAL_MACHINE\SOFTWARE\Vellmark is the program's settings file
//   (QSettings, INI format), by default $XDG_CONFIG_HOME/Vellmark/vellmark.conf.
//   The key exists while the file does; its values are the file's entries.
//   The file holds text, so a value whose text is a whole number reads as
//   an integer, and one that is not reads as no integer at all.
// - HKEY_CLASSES_ROOT\exefile\shell\<verb>\command is a desktop entry in the
//   user's applications directory ($XDG_DATA_HOME/applications), named after
//   the program and the verb, which the file manager offers for Windows
//   executables and DLLs ("Open with"). Its Name is the verb, its Exec the
//   stored command with %1 as the field code of one file. The keys
//   "exefile" and "exefile\shell" always exist; a verb's key exists while
//   its entry does, or once created in this run until it is deleted.
//
// Other keys, and other values of the verb's keys, have no place here:
// creating or writing them fails.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>

#include "platform/Registry.h"

namespace vm {

struct QtRegistryPaths {
    QString settingsFile;    // the values of HKEY_LOCAL_MACHINE\SOFTWARE\Vellmark
    QString applicationsDir; // the verbs' desktop entries
    // Run on applicationsDir after an entry is written or deleted, so that
    // the desktop's MIME cache knows it; empty, or not installed, skips it.
    QString updateProgram = QStringLiteral("update-desktop-database");
};

// The MIME types Debian's shared-mime-info gives Windows executables and
// DLLs (both by the "MZ" magic; *.exe by name), as a desktop entry lists them.
extern const char* const kPeMimeTypes;

// The desktop entry's file name for a verb: "vellmark-" and the verb in
// lower case, every run of other characters made one '-'
// ("Load into Vellmark" gives "vellmark-load-into-vellmark.desktop").
QString DesktopEntryFileName(const std::string& verb);
// The Exec value (before the desktop file's own escapes) for a command of
// the form "quoted program path, blank, arguments": the path and the
// arguments quoted by the desktop-entry rules, %1 (bare or quoted) made %f.
// Empty when the command names no program.
std::optional<QString> DesktopExecFromCommand(const std::string& command);
// The whole desktop entry of a verb with its command, UTF-8 text.
QString DesktopEntryText(const std::string& verb, const std::string& command);

class QtRegistry : public RegistryBackend {
public:
    explicit QtRegistry(QtRegistryPaths paths);

    bool KeyExists(RegRoot root, const std::string& key) override;
    bool CreateKey(RegRoot root, const std::string& key) override;
    bool DeleteKey(RegRoot root, const std::string& key) override;
    bool WriteString(RegRoot root, const std::string& key, const std::string& name,
                     const std::string& value) override;
    bool WriteInteger(RegRoot root, const std::string& key, const std::string& name,
                      std::int32_t value) override;
    std::optional<std::string> ReadString(RegRoot root, const std::string& key,
                                          const std::string& name) override;
    std::optional<std::int32_t> ReadInteger(RegRoot root, const std::string& key,
                                            const std::string& name) override;

    const QtRegistryPaths& Paths() const { return paths_; }

private:
    // Where a key lies in this mapping.
    enum class Place { None, Settings, AlwaysThere, Verb, VerbCommand };
    struct Located {
        Place place = Place::None;
        std::string verb; // for Verb and VerbCommand
    };
    static Located Locate(RegRoot root, const std::string& key);

    QString EntryPath(const std::string& verb) const;
    bool EntryExists(const std::string& verb) const;
    bool WriteSetting(const std::string& name, const QString& text);
    std::optional<QString> ReadSetting(const std::string& name) const;
    void UpdateDesktopDatabase() const;

    QtRegistryPaths paths_;
    // Verb keys created in this run that have no entry yet, by folded verb;
    // true when the command key was created too.
    std::map<std::string, bool> createdVerbs_;
};

// The paths the program uses: $XDG_CONFIG_HOME/Vellmark/vellmark.conf and
// $XDG_DATA_HOME/applications (QStandardPaths' writable locations).
QtRegistryPaths DefaultQtRegistryPaths();

// Installs a QtRegistry on the default paths as the program's registry.
void InstallQtRegistry();

} // namespace vm
