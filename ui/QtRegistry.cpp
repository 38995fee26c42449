/*
 * Answers registry calls from two kinds of file: one INI settings file for values and one desktop
 * entry per shell verb. A key operation first goes through Locate, which sorts the key into a
 * place, and the switch or test after it picks the file to touch. Verb keys are made in steps:
 * CreateKey only notes the verb in createdVerbs_, WriteString then writes the entry and drops the
 * note, and KeyExists consults both. The command is stored twice in an entry, converted for the
 * desktop to run and verbatim for ReadString, because the conversion cannot be undone.
 */
#include "ui/QtRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vm {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file. The closing semicolon belongs to the list syntax of
// desktop entries.
const char* const kPeMimeTypes = "application/x-ms-dos-executable;";

namespace {

// Desktop entries reserve the "X-" prefix for private keys, so other readers ignore these two.
constexpr const char* kVerbKey = "X-Vellmark-Verb";
constexpr const char* kCommandKey = "X-Vellmark-Command";
// The settings file cannot hold an entry without a name.
constexpr const char* kDefaultValueName = "(Default)";

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The result has at least one part: an empty key gives one empty string, and a trailing backslash
// adds an empty last part. "exefile\shell\Open" gives three parts, which is the count Locate
// tests.
std::vector<std::string> SplitKey(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = key.find('\\'); end != std::string::npos; end = key.find('\\', start)) {
        parts.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(key.substr(start));
    return parts;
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
        // Only the first blank needs this; the ones after it no longer lead the value.
        escaped.replace(0, 1, QStringLiteral("\\s"));
    }
    return escaped;
}

// Reverses EscapeDesktopValue in a single pass from the left, taking each backslash together with
// the character after it. Separate replacements would misread an escaped backslash followed by "n"
// as a line end. A lone backslash at the end is kept, and an unknown escape yields its character
// without the backslash.
QString UnescapeDesktopValue(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (text[++i].unicode()) {
        case u's':
            plain += u' ';
            break;
        case u'n':
            plain += u'\n';
            break;
        case u't':
            plain += u'\t';
            break;
        case u'r':
            plain += u'\r';
            break;
        default:
            plain += text[i];
        }
    }
    return plain;
}

// One argument of an Exec line: quoted when it holds a character the
// desktop-entry rules reserve, a literal '%' doubled either way.
QString QuoteExecArgument(const QString& argument, bool alwaysQuote) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument has to be written as "" or it would vanish from the command line.
    bool quote = alwaysQuote || argument.isEmpty();
    for (const QChar c : argument) {
        quote = quote || reserved.contains(c);
    }
    QString text;
    for (const QChar c : argument) {
        // A single '%' starts a field code in an Exec value, so a literal one must be doubled,
        // inside quotes or not.
        if (c == u'%') {
            text += QStringLiteral("%%");
        } else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            // These four characters stay special even between quotation marks. This is the first
            // of two layers: C:\a becomes "C:\\a" here, and EscapeDesktopValue doubles the
            // backslashes again when the line is written.
            text += u'\\';
            text += c;
        } else {
            text += c;
        }
    }
    return quote ? u'"' + text + u'"' : text;
}

// The words of a Windows command line: blanks separate them, a pair of
// quotation marks holds blanks in one (the marks are not part of it).
std::vector<std::string> CommandWords(const std::string& command) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ' || command[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // Quotation marks only switch this flag, so they may open or close in the middle of a
        // word: "a b"c is the one word a bc. A mark left open runs to the end of the command, and
        // a bare "" gives an empty word. Backslashes are ordinary characters here, which keeps
        // Windows paths whole.
        bool quoted = false;
        for (; i < command.size() && (quoted || (command[i] != ' ' && command[i] != '\t')); ++i) {
            if (command[i] == '"') {
                quoted = !quoted;
            } else {
                word += command[i];
            }
        }
        words.push_back(word);
    }
    return words;
}

// A whole number within 32 bits, read as its 32-bit pattern; anything else
// is no integer.
std::optional<std::int32_t> ParseInteger(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    // The range runs from the lowest signed to the highest unsigned 32-bit value, and is checked
    // in 64 bits before anything is narrowed.
    if (!ok || text.trimmed().isEmpty() || value < std::numeric_limits<std::int32_t>::min() ||
        value > static_cast<qlonglong>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    // Going through the unsigned type keeps the bit pattern: 4294967295 comes back as -1, and -1
    // stays -1, while 4294967296 was refused above.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

QString SettingName(const std::string& name) {
    return name.empty() ? QString::fromLatin1(kDefaultValueName) : FromUtf8(name);
}

// The settings file's entry that a value name stands for, found without
// regard to case; empty when there is none.
QString FindSetting(const QSettings& settings, const std::string& name) {
    // Both sides are folded for the comparison, but the key is returned as the file spells it,
    // since QSettings needs that exact spelling to read or remove it.
    const std::string folded = FoldName(ToUtf8(SettingName(name)));
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        if (FoldName(ToUtf8(key)) == folded) {
            return key;
        }
    }
    return QString();
}

} // namespace

// Builds the name from the folded verb, so spellings that differ only in case share one file. The
// bytes C3 A9 of a non-ASCII letter become "c3a9".
QString DesktopEntryFileName(const std::string& verb) {
    static const char digits[] = "0123456789abcdef";
    std::string slug;
    bool gap = false;
    for (const char c : FoldName(verb)) {
        const auto byte = static_cast<unsigned char>(c);
        std::string piece;
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            piece = c;
        } else if (byte >= 0x80) {
            // Bytes of a non-ASCII name as hex digits, so that two such
            // verbs still get two files.
            piece = {digits[byte >> 4], digits[byte & 15]};
        } else {
            gap = true;
            continue;
        }
        // A gap is only written once another piece follows it and something precedes it, so blanks
        // and signs at either end leave no dash: " Open!! It " gives "open-it".
        if (gap && !slug.empty()) {
            slug += '-';
        }
        gap = false;
        slug += piece;
    }
    return QStringLiteral("vellmark-") + QString::fromLatin1(slug) + QStringLiteral(".desktop");
}

// CommandWords has already removed the quotation marks, so "%1" and %1 compare alike below. For
// example, "/opt/app/run" "%1" becomes "/opt/app/run" %f.
std::optional<QString> DesktopExecFromCommand(const std::string& command) {
    const std::vector<std::string> words = CommandWords(command);
    // Covers an empty or blank command as well as one that starts with an empty pair of quotation
    // marks. WriteString relies on this result to refuse such commands before it touches a file.
    if (words.empty() || words.front().empty()) {
        return std::nullopt;
    }
    // The program path is quoted even when it holds no reserved character.
    QString exec = QuoteExecArgument(FromUtf8(words.front()), true);
    for (std::size_t i = 1; i < words.size(); ++i) {
        exec += u' ';
        // Explorer puts the clicked file where %1 stands; a desktop puts
        // it where %f stands, quoting it itself.
        exec +=
            words[i] == "%1" ? QStringLiteral("%f") : QuoteExecArgument(FromUtf8(words[i]), false);
    }
    return exec;
}

QString DesktopEntryText(const std::string& verb, const std::string& command) {
    const QString exec = DesktopExecFromCommand(command).value_or(QString());
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n");
    text += QStringLiteral("Name=") + EscapeDesktopValue(FromUtf8(verb)) + u'\n';
    // The Exec value is already quoted as a command line; this second escaping is for the entry
    // file's string syntax, and a reader undoes the two in reverse order.
    text += QStringLiteral("Exec=") + EscapeDesktopValue(exec) + u'\n';
    text += QStringLiteral("Icon=vellmark\n");
    text += QStringLiteral("MimeType=") + QString::fromLatin1(kPeMimeTypes) + u'\n';
    // Offered for the files it opens, but not listed as a program of its own.
    text += QStringLiteral("NoDisplay=true\n");
    text += QString::fromLatin1(kVerbKey) + u'=' + EscapeDesktopValue(FromUtf8(verb)) + u'\n';
    // The command is kept as it was given because Exec no longer shows its original quotation
    // marks or %1. ReadString looks for this line.
    text += QString::fromLatin1(kCommandKey) + u'=' + EscapeDesktopValue(FromUtf8(command)) + u'\n';
    return text;
}

// ---- QtRegistry ----

QtRegistry::QtRegistry(QtRegistryPaths paths) : paths_(std::move(paths)) {}

// Keys are compared folded, so case does not matter, but the verb is handed back from the unfolded
// parts so that the entry's Name keeps the caller's spelling. Anything not matched gets
// Place::None, which the callers treat as failure or absence.
QtRegistry::Located QtRegistry::Locate(RegRoot root, const std::string& key) {
    const std::vector<std::string> parts = SplitKey(key);
    std::vector<std::string> folded;
    for (const std::string& part : parts) {
        folded.push_back(FoldName(part));
    }
    // Under this root only "software" itself and the program's own key have a place; their other
    // subkeys do not.
    if (root == RegRoot::LocalMachine) {
        if (folded.size() == 1 && folded[0] == "software") {
            return {Place::AlwaysThere, {}};
        }
        if (folded.size() == 2 && folded[0] == "software" && folded[1] == "vellmark") {
            return {Place::Settings, {}};
        }
        return {};
    }
    if (folded.empty() || folded[0] != "exefile") {
        return {};
    }
    if (folded.size() == 1 || (folded.size() == 2 && folded[1] == "shell")) {
        return {Place::AlwaysThere, {}};
    }
    // There are at least two parts by now, since a lone "exefile" returned above, so the index is
    // in range.
    if (folded[1] != "shell") {
        return {};
    }
    if (folded.size() == 3) {
        return {Place::Verb, parts[2]};
    }
    if (folded.size() == 4 && folded[3] == "command") {
        return {Place::VerbCommand, parts[2]};
    }
    return {};
}

QString QtRegistry::EntryPath(const std::string& verb) const {
    return QDir(paths_.applicationsDir).filePath(DesktopEntryFileName(verb));
}

// Asks the disk at each call, so entries left by an earlier run count as existing keys.
bool QtRegistry::EntryExists(const std::string& verb) const {
    return QFileInfo::exists(EntryPath(verb));
}

bool QtRegistry::KeyExists(RegRoot root, const std::string& key) {
    const Located at = Locate(root, key);
    switch (at.place) {
    case Place::None:
        return false;
    case Place::AlwaysThere:
        return true;
    case Place::Settings:
        return QFileInfo::exists(paths_.settingsFile);
    case Place::Verb:
        // A verb that was only created has no file yet, so the note in createdVerbs_ stands in for
        // it.
        return EntryExists(at.verb) || createdVerbs_.count(FoldName(at.verb)) != 0;
    case Place::VerbCommand: {
        const auto created = createdVerbs_.find(FoldName(at.verb));
        // An entry implies its command key. Without one, the note must be true: a false note means
        // that only the verb's key was created.
        return EntryExists(at.verb) || (created != createdVerbs_.end() && created->second);
    }
    }
    return false;
}

// Creating a key that already exists succeeds and changes nothing in it.
bool QtRegistry::CreateKey(RegRoot root, const std::string& key) {
    const Located at = Locate(root, key);
    switch (at.place) {
    case Place::None:
        return false;
    case Place::AlwaysThere:
        return true;
    case Place::Settings: {
        if (QFileInfo::exists(paths_.settingsFile)) {
            return true;
        }
        if (!QDir().mkpath(QFileInfo(paths_.settingsFile).absolutePath())) {
            return false;
        }
        // Opening the file is what creates it, empty; it closes when the object goes out of scope.
        // Append mode avoids cutting off content should the file have appeared since the check.
        QFile file(paths_.settingsFile);
        return file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    case Place::Verb:
        // The entry is written with the command; until then the key lives
        // in this run only.
        if (!EntryExists(at.verb)) {
            // try_emplace leaves an existing note alone, so creating the verb again does not
            // forget that its command key was made.
            createdVerbs_.try_emplace(FoldName(at.verb), false);
        }
        return true;
    case Place::VerbCommand:
        if (!EntryExists(at.verb)) {
            // Assignment raises a false note to true, or adds one, in which case the verb's parent
            // key exists from now on as well.
            createdVerbs_[FoldName(at.verb)] = true;
        }
        return true;
    }
    return false;
}

bool QtRegistry::DeleteKey(RegRoot root, const std::string& key) {
    const Located at = Locate(root, key);
    switch (at.place) {
    case Place::None:
    case Place::AlwaysThere:
        // The program never deletes these, and they hold other programs'
        // entries too.
        return false;
    case Place::Settings:
        return QFile::remove(paths_.settingsFile);
    case Place::Verb:
    case Place::VerbCommand: {
        const std::string folded = FoldName(at.verb);
        // Both facts must be taken before the removal: afterwards the file is gone and KeyExists
        // would give a different answer.
        const bool existed = KeyExists(root, key);
        const bool hadEntry = EntryExists(at.verb);
        if (hadEntry && !QFile::remove(EntryPath(at.verb))) {
            // Returning before createdVerbs_ is changed leaves the key as it was when its file
            // cannot be removed.
            return false;
        }
        if (at.place == Place::Verb) {
            createdVerbs_.erase(folded);
        } else if (existed) {
            // The one file stood for both the verb and its command, so removing it would take the
            // verb's key too. The false note keeps that key for the rest of this run.
            createdVerbs_[folded] = false; // the verb's key stays, without its command
        }
        // A key that lived only in memory was never visible to the desktop, so there is nothing to
        // refresh.
        if (hadEntry) {
            UpdateDesktopDatabase();
        }
        return existed;
    }
    }
    return false;
}

bool QtRegistry::WriteSetting(const std::string& name, const QString& text) {
    const QString key = SettingName(name);
    // The key must exist (QSettings would make the file), and a name that
    // QSettings would take for a group path has no place in it.
    if (!QFileInfo::exists(paths_.settingsFile) || key.contains(u'/') || key.contains(u'\\')) {
        return false;
    }
    QSettings settings(paths_.settingsFile, QSettings::IniFormat);
    const QString existing = FindSetting(settings, name);
    // INI entries are told apart by case, registry values are not. Writing "WIDTH" over "Width"
    // would leave two entries for one value, so the old spelling goes first.
    if (!existing.isEmpty() && existing != key) {
        settings.remove(existing);
    }
    settings.setValue(key, text);
    // QSettings delays its writes; syncing now makes the status below tell whether this value
    // reached the file.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// No value comes back both when the file is missing and when it has no such entry; an entry with
// empty text still counts as a value.
std::optional<QString> QtRegistry::ReadSetting(const std::string& name) const {
    if (!QFileInfo::exists(paths_.settingsFile)) {
        return std::nullopt;
    }
    const QSettings settings(paths_.settingsFile, QSettings::IniFormat);
    const QString key = FindSetting(settings, name);
    if (key.isEmpty()) {
        return std::nullopt;
    }
    return settings.value(key).toString();
}

bool QtRegistry::WriteString(RegRoot root, const std::string& key, const std::string& name,
                             const std::string& value) {
    const Located at = Locate(root, key);
    // Settings values need only the file; the conditions further down apply to verb commands.
    if (at.place == Place::Settings) {
        return WriteSetting(name, FromUtf8(value));
    }
    // A verb's command is its entry; the entry has room for nothing else.
    if (at.place != Place::VerbCommand || !name.empty() || !KeyExists(root, key) ||
        !DesktopExecFromCommand(value)) {
        return false;
    }
    // The user may not have an applications directory yet; mkpath also succeeds when it is already
    // there.
    if (!QDir().mkpath(paths_.applicationsDir)) {
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the previous entry intact and the desktop does not see half of one.
    QSaveFile file(EntryPath(at.verb));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray text = DesktopEntryText(at.verb, value).toUtf8();
    if (file.write(text) != text.size() || !file.commit()) {
        return false;
    }
    // The file now proves that the key exists. A note left behind would keep the key alive after
    // its file was deleted by other means.
    createdVerbs_.erase(FoldName(at.verb));
    UpdateDesktopDatabase();
    return true;
}

bool QtRegistry::WriteInteger(RegRoot root, const std::string& key, const std::string& name,
                              std::int32_t value) {
    if (Locate(root, key).place != Place::Settings) {
        return false;
    }
    // Stored as signed decimal text, the form ParseInteger accepts, so negative numbers survive
    // the round trip.
    return WriteSetting(name, QString::number(value));
}

std::optional<std::string> QtRegistry::ReadString(RegRoot root, const std::string& key,
                                                  const std::string& name) {
    const Located at = Locate(root, key);
    if (at.place == Place::Settings) {
        const std::optional<QString> text = ReadSetting(name);
        // A value stored by WriteInteger can be read here too, as its decimal text.
        return text ? std::optional<std::string>(ToUtf8(*text)) : std::nullopt;
    }
    if (at.place != Place::VerbCommand || !name.empty()) {
        return std::nullopt;
    }
    QFile file(EntryPath(at.verb));
    // Fails for a command key that was created but not yet written, which then reads as having no
    // value.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    const QString prefix = QString::fromLatin1(kCommandKey) + u'=';
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString& line : lines) {
        // Escaping turned line ends in the command into \n, so the whole value sits on one line;
        // the '=' in the prefix keeps longer key names from matching.
        if (line.startsWith(prefix)) {
            return ToUtf8(UnescapeDesktopValue(line.mid(prefix.size())));
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> QtRegistry::ReadInteger(RegRoot root, const std::string& key,
                                                    const std::string& name) {
    if (Locate(root, key).place != Place::Settings) {
        return std::nullopt;
    }
    // Text that is missing and text that is no 32-bit number give the caller the same empty
    // result.
    const std::optional<QString> text = ReadSetting(name);
    return text ? ParseInteger(*text) : std::nullopt;
}

// Nothing is reported back: the entry is already written or removed by the time this runs, and the
// refresh only makes the desktop notice sooner.
void QtRegistry::UpdateDesktopDatabase() const {
    if (paths_.updateProgram.isEmpty()) {
        return;
    }
    const QString program = QStandardPaths::findExecutable(paths_.updateProgram);
    if (program.isEmpty()) {
        return; // not installed: the entry works, the MIME cache is just older
    }
    // Started on its own, without a shell: the window does not wait for it.
    QProcess::startDetached(program, {QStringLiteral("-q"), paths_.applicationsDir});
}

QtRegistryPaths DefaultQtRegistryPaths() {
    // updateProgram keeps the default set in the struct, so the refresh is on unless a caller
    // clears it.
    QtRegistryPaths paths;
    // The generic config location is shared by all programs and does not include an application
    // name, so the program's own directory is added here. CreateKey makes that directory when it
    // is needed.
    paths.settingsFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Vellmark/vellmark.conf");
    paths.applicationsDir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    return paths;
}

void InstallQtRegistry() {
    // A new backend starts with an empty createdVerbs_, so verbs from earlier runs exist only
    // through their entry files.
    SetRegistryBackend(std::make_shared<QtRegistry>(DefaultQtRegistryPaths()));
}

} // namespace vm
