#include "ui/DesktopShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <filesystem>
#include <limits>
#include <system_error>

namespace vm {

namespace {

// The MIME type Debian's shared-mime-info gives Windows executables and
// DLLs (both by the "MZ" magic; *.exe by name).
constexpr const char* kPeMimeTypes = "application/x-ms-dos-executable;";
// The program's name as installed, which PATH finds.
constexpr const char* kInstalledProgramName = "vellmark";

constexpr const char* kShellKey = "Shell";
constexpr const char* kVerb = "Load into Vellmark";
constexpr const char* kEntryFileName = "vellmark-load-into-vellmark.desktop";

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A desktop entry's string value: backslash, line ends and tabs escaped.
QString EscapeDesktopValue(const QString& text) {
    QString escaped;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    // A leading blank would be dropped by the reader.
    if (escaped.startsWith(u' ')) {
        escaped.replace(0, 1, QStringLiteral("\\s"));
    }
    return escaped;
}

// The program of an Exec line: a path always in quotation marks (a build
// directory may hold any character), a name PATH finds bare when it holds
// no character the desktop-entry rules reserve; a literal '%' doubled
// either way.
QString ExecProgram(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = program.contains(u'/') || program.isEmpty();
    for (const QChar c : program) {
        quote = quote || reserved.contains(c);
    }
    QString text;
    for (const QChar c : program) {
        if (c == u'%') {
            text += QStringLiteral("%%");
        } else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            text += u'\\';
            text += c;
        } else {
            text += c;
        }
    }
    return quote ? u'"' + text + u'"' : text;
}

// A whole number within 32 bits, read as its 32-bit pattern; anything else
// is no setting.
std::optional<std::int32_t> ParseSetting(const QString& text) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok || trimmed.isEmpty() || value < std::numeric_limits<std::int32_t>::min() ||
        value > static_cast<qlonglong>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

} // namespace

QString ShellSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vellmark/vellmark.conf");
}

QString ShellEntryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + u'/' +
           QString::fromLatin1(kEntryFileName);
}

std::string RunningProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::string EntryProgram(const std::string& running) {
    if (running.empty()) {
        return kInstalledProgramName;
    }
    const QString found =
        QStandardPaths::findExecutable(QString::fromLatin1(kInstalledProgramName));
    std::error_code error;
    if (!found.isEmpty() &&
        std::filesystem::equivalent(QFile::encodeName(found).toStdString(), running, error) &&
        !error) {
        return kInstalledProgramName;
    }
    return running;
}

QString ShellEntryText(const std::string& program) {
    const QString name = FromUtf8(program);
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n");
    text += QStringLiteral("Name=") + QString::fromLatin1(kVerb) + u'\n';
    // The desktop puts the clicked file where %f stands, quoting it itself.
    text += QStringLiteral("Exec=") +
            EscapeDesktopValue(ExecProgram(name) + QStringLiteral(" %f")) + u'\n';
    text += QStringLiteral("TryExec=") + EscapeDesktopValue(name) + u'\n';
    text += QStringLiteral("Icon=vellmark\n");
    text += QStringLiteral("MimeType=") + QString::fromLatin1(kPeMimeTypes) + u'\n';
    // Offered for the files it opens, but not listed as a program of its own.
    text += QStringLiteral("NoDisplay=true\n");
    return text;
}

// ---- DesktopShell ----

std::optional<std::int32_t> DesktopShell::Setting() {
    const QString file = ShellSettingsFile();
    if (!QFileInfo::exists(file)) {
        return std::nullopt;
    }
    const QSettings settings(file, QSettings::IniFormat);
    const QVariant value = settings.value(QString::fromLatin1(kShellKey));
    return value.isValid() ? ParseSetting(value.toString()) : std::nullopt;
}

bool DesktopShell::StoreSetting(bool on) {
    const QString file = ShellSettingsFile();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kShellKey),
                      on ? QStringLiteral("1") : QStringLiteral("0"));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool DesktopShell::Turn(bool on) {
    const bool entry = on ? WriteEntry() : RemoveEntry();
    const bool setting = StoreSetting(on);
    return entry && setting;
}

std::string DesktopShell::EntryPath() {
    return ShellEntryFile().toStdString();
}

bool DesktopShell::WriteEntry() {
    const QString path = ShellEntryFile();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray text = ShellEntryText(EntryProgram(RunningProgram())).toUtf8();
    if (file.write(text) != text.size() || !file.commit()) {
        return false;
    }
    UpdateDesktopDatabase(dir);
    return true;
}

bool DesktopShell::RemoveEntry() {
    const QString path = ShellEntryFile();
    if (!QFileInfo::exists(path)) {
        return true;
    }
    if (!QFile::remove(path)) {
        return false;
    }
    UpdateDesktopDatabase(QFileInfo(path).absolutePath());
    return true;
}

void DesktopShell::UpdateDesktopDatabase(const QString& applicationsDir) {
    const QString program =
        QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (program.isEmpty()) {
        return; // not installed: the entry works, the MIME cache is just older
    }
    // Started on its own, without a shell: the window does not wait for it.
    QProcess::startDetached(program, {QStringLiteral("-q"), applicationsDir});
}

std::optional<bool> DesktopSettings::Flag(const std::string& key) {
    const QString file = ShellSettingsFile();
    if (!QFileInfo::exists(file)) {
        return std::nullopt;
    }
    const QSettings settings(file, QSettings::IniFormat);
    const QString value = settings.value(QString::fromStdString(key)).toString();
    if (value == QStringLiteral("1")) {
        return true;
    }
    if (value == QStringLiteral("0")) {
        return false;
    }
    return std::nullopt;
}

bool DesktopSettings::StoreFlag(const std::string& key, bool on) {
    const QString file = ShellSettingsFile();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QString::fromStdString(key), on ? QStringLiteral("1") : QStringLiteral("0"));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace vm
