/*
 * Reads and writes string settings through one held QSettings. Value, SetValue and Remove each
 * start with File(), which replaces that object when the settings path has changed. Bytes that
 * survive a UTF-8 round trip are stored as text, others as a QByteArray, and Value undoes either
 * form by the stored type.
 */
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
    // Stateless makes a sequence cut short at the end, such as a lone 0xC3, an error instead of
    // held-over state.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError() && text.toUtf8() == bytes;
}

} // namespace

DesktopSettings::DesktopSettings() = default;

// QSettings writes what it holds as it goes.
DesktopSettings::~DesktopSettings() = default;

QSettings& DesktopSettings::File() {
    const QString path = ShellSettingsFile();
    if (settings_ == nullptr || path != path_) {
        settings_.reset(); // written first
        path_ = path;
        settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    }
    return *settings_;
}

std::optional<std::string> DesktopSettings::Value(const std::string& key) {
    const QVariant value = File().value(Key(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    // Converting these through QString would replace the invalid bytes.
    if (value.typeId() == QMetaType::QByteArray) {
        return value.toByteArray().toStdString();
    }
    return value.toString().toUtf8().toStdString();
}

bool DesktopSettings::SetValue(const std::string& key, const std::string& value) {
    // Must come before path_ is used below, since File() brings it up to date.
    QSettings& settings = File();
    // The folder must be there by the time the file is written.
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(value);
    if (IsUtf8(bytes)) {
        settings.setValue(Key(key), QString::fromUtf8(bytes));
    } else {
        settings.setValue(Key(key), bytes);
    }
    // setValue changes memory only, so this reports errors met so far, not the later write.
    return settings.status() == QSettings::NoError;
}

// An absent key counts as removed.
bool DesktopSettings::Remove(const std::string& key) {
    QSettings& settings = File();
    if (settings.contains(Key(key))) {
        settings.remove(Key(key));
    }
    return settings.status() == QSettings::NoError;
}

} // namespace vm
