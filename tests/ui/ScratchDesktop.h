// The desktop's per-user places in a fresh temporary directory: while a
// ScratchDesktop lives, XDG_CONFIG_HOME and XDG_DATA_HOME name two folders
// of its own (not made yet), so that nothing a test does reaches the user's
// settings or applications; afterwards they are as they were.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace uitest {

// An environment variable set (or removed) for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) {
            saved_ = qgetenv(name);
        }
        Set(std::move(value));
    }
    ~ScopedEnv() { Set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name_, *value);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

class ScratchDesktop {
public:
    bool IsValid() const { return dir_.isValid(); }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString ConfigHome() const { return Path(QStringLiteral("config")); }
    QString DataHome() const { return Path(QStringLiteral("data")); }
    // Where the program keeps its setting and its entry under these places.
    QString SettingsFile() const {
        return ConfigHome() + QStringLiteral("/Vellmark/vellmark.conf");
    }
    QString EntryFile() const {
        return DataHome() + QStringLiteral("/applications/vellmark-load-into-vellmark.desktop");
    }

private:
    QTemporaryDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", ConfigHome().toLocal8Bit()};
    ScopedEnv data_{"XDG_DATA_HOME", DataHome().toLocal8Bit()};
};

} // namespace uitest
