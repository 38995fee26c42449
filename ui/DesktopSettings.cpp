#include "ui/DesktopSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringConverter>
#include <QVariant>

#include "ui/DesktopShell.h"

namespace vm {

namespace {

QString Key(const std::string& key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

bool IsUtf8(const QByteArray& bytes) {
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError() && text.toUtf8() == bytes;
}

} // namespace

std::optional<std::string> DesktopSettings::Value(const std::string& key) {
    const QString file = ShellSettingsFile();
    if (!QFileInfo::exists(file)) {
        return std::nullopt;
    }
    const QSettings settings(file, QSettings::IniFormat);
    const QVariant value = settings.value(Key(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QByteArray) {
        return value.toByteArray().toStdString();
    }
    return value.toString().toUtf8().toStdString();
}

bool DesktopSettings::SetValue(const std::string& key, const std::string& value) {
    const QString file = ShellSettingsFile();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    const QByteArray bytes = QByteArray::fromStdString(value);
    if (IsUtf8(bytes)) {
        settings.setValue(Key(key), QString::fromUtf8(bytes));
    } else {
        settings.setValue(Key(key), bytes);
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool DesktopSettings::Remove(const std::string& key) {
    const QString file = ShellSettingsFile();
    if (!QFileInfo::exists(file)) {
        return true;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.remove(Key(key));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace vm
