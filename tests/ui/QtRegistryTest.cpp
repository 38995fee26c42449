// The registry as the program keeps it on the desktop: the settings file for
// HKEY_LOCAL_MACHINE\SOFTWARE\Vellmark and a desktop entry for the file
// manager command, both in temporary directories. The entries are checked
// with desktop-file-validate and launched with GLib's launcher (gio), which
// is what a file manager uses to run them.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "UiTestSupport.h"
#include "platform/Registry.h"
#include "ui/QtRegistry.h"

namespace {

using vm::Registry;
using vm::RegRoot;

constexpr const char* kVerbKey = "\\exefile\\shell\\Load into Vellmark";
constexpr const char* kCommandKey = "\\exefile\\shell\\Load into Vellmark\\command";

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// desktop-file-validate's verdict: empty when it passes, else what it said.
std::string ValidationProblems(const QString& path) {
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validate.waitForFinished(30000)) {
        return "desktop-file-validate did not run: " + validate.errorString().toStdString();
    }
    const QString output =
        QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0 ||
        output.contains(QStringLiteral("error"), Qt::CaseInsensitive)) {
        return output.toStdString();
    }
    return std::string();
}

// Launches the desktop entry on one file as a file manager does.
// What gio and the program it starts print goes to log: the program outlives
// gio, and would die writing into a pipe that closed with it.
void LaunchEntry(const QString& entry, const QString& file, const QProcessEnvironment& env,
                 const QString& log) {
    QProcess gio;
    gio.setProcessEnvironment(env);
    gio.setStandardOutputFile(log, QIODevice::Append);
    gio.setStandardErrorFile(log, QIODevice::Append);
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry, file});
    ASSERT_TRUE(gio.waitForFinished(30000)) << gio.errorString().toStdString();
    ASSERT_EQ(gio.exitCode(), 0) << ReadText(log).toStdString();
}

// Waits up to ten seconds for the condition.
template <typename Condition> bool WaitFor(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

class QtRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        paths_.settingsFile = dir_.filePath(QStringLiteral("config/Vellmark/vellmark.conf"));
        paths_.applicationsDir = dir_.filePath(QStringLiteral("data/applications"));
        backend_ = std::make_shared<vm::QtRegistry>(paths_);
        previous_ = vm::SetRegistryBackend(backend_);
    }
    void TearDown() override { vm::SetRegistryBackend(previous_); }

    QString EntryPath() const {
        return QDir(paths_.applicationsDir).filePath("vellmark-load-into-vellmark.desktop");
    }
    // Stores the command of the verb the way RegisterShellVerb does.
    static bool StoreCommand(const std::string& command) {
        Registry registry(RegRoot::ClassesRoot);
        return registry.CreateKey(kCommandKey) && registry.OpenKey(kCommandKey, true) &&
               registry.WriteString("", command);
    }

    QTemporaryDir dir_;
    vm::QtRegistryPaths paths_;
    std::shared_ptr<vm::QtRegistry> backend_;
    std::shared_ptr<vm::RegistryBackend> previous_;
};

// ---- HKEY_LOCAL_MACHINE\SOFTWARE\Vellmark: the settings file ----

TEST_F(QtRegistryTest, TheSettingsKeyIsTheSettingsFile) {
    Registry registry(RegRoot::LocalMachine);
    EXPECT_TRUE(registry.KeyExists("\\SOFTWARE"));
    EXPECT_FALSE(registry.OpenKey("\\SOFTWARE\\Vellmark", false));
    EXPECT_FALSE(QFileInfo::exists(paths_.settingsFile));

    ASSERT_TRUE(registry.CreateKey("\\SOFTWARE\\Vellmark"));
    EXPECT_TRUE(QFileInfo::exists(paths_.settingsFile)) << "created with its directories";
    ASSERT_TRUE(registry.OpenKey("\\software\\vellmark", false));
    ASSERT_TRUE(registry.WriteInteger("Shell", 1));
    EXPECT_TRUE(ReadText(paths_.settingsFile).contains("Shell=1"))
        << ReadText(paths_.settingsFile).toStdString();

    // Another backend on the same file (the next start) reads it back.
    vm::QtRegistry next(paths_);
    EXPECT_EQ(next.ReadInteger(RegRoot::LocalMachine, "SOFTWARE\\Vellmark", "shell"), 1);

    ASSERT_TRUE(registry.WriteInteger("SHELL", 0)); // the same value, whatever its case
    EXPECT_EQ(registry.ReadInteger("Shell"), 0);
    EXPECT_FALSE(ReadText(paths_.settingsFile).contains("Shell=1"));

    EXPECT_TRUE(registry.DeleteKey("\\SOFTWARE\\Vellmark"));
    EXPECT_FALSE(QFileInfo::exists(paths_.settingsFile));
    EXPECT_FALSE(registry.KeyExists("\\SOFTWARE\\Vellmark"));
}

TEST_F(QtRegistryTest, ASettingReadsAsAnIntegerOnlyWhenItsTextIsOneWithin32Bits) {
    Registry registry(RegRoot::LocalMachine);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Vellmark", true));
    const struct {
        const char* text;
        std::optional<std::int32_t> integer;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"5", 5},
        {"-7", -7},
        {"4294967295", -1}, // the dword's pattern
        {"4294967296", std::nullopt},
        {"yes", std::nullopt},
        {"1x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(registry.WriteString("Shell", c.text));
        EXPECT_EQ(registry.ReadInteger("Shell"), c.integer);
        EXPECT_EQ(registry.ReadString("Shell"), c.text);
    }
    EXPECT_EQ(registry.ReadInteger("Missing"), std::nullopt);
}

TEST_F(QtRegistryTest, OnlyTheProgramsOwnKeysHaveAPlace) {
    Registry machine(RegRoot::LocalMachine);
    EXPECT_FALSE(machine.CreateKey("\\SOFTWARE\\Other"));
    EXPECT_FALSE(machine.CreateKey("\\SOFTWARE\\Vellmark\\Deeper"));
    EXPECT_FALSE(machine.DeleteKey("\\SOFTWARE"));
    Registry classes(RegRoot::ClassesRoot);
    EXPECT_TRUE(classes.KeyExists("\\exefile\\shell"));
    EXPECT_FALSE(classes.CreateKey("\\txtfile\\shell\\open\\command"));
    EXPECT_FALSE(classes.DeleteKey("\\exefile\\shell"));
    ASSERT_TRUE(classes.OpenKey(kCommandKey, true));
    EXPECT_FALSE(classes.WriteString("Other", "x")) << "an entry holds the command only";
    EXPECT_FALSE(classes.WriteInteger("", 1));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(QtRegistryTest, ASettingsFileThatCannotBeMadeFailsEveryStep) {
    // Its directory would have to be made under a plain file: not even
    // root can do that.
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    paths_.settingsFile = dir_.filePath("blocker/Vellmark/vellmark.conf");
    vm::SetRegistryBackend(std::make_shared<vm::QtRegistry>(paths_));

    Registry registry(RegRoot::LocalMachine);
    EXPECT_FALSE(registry.CreateKey("\\SOFTWARE\\Vellmark"));
    EXPECT_FALSE(registry.OpenKey("\\SOFTWARE\\Vellmark", true));
    EXPECT_FALSE(registry.WriteInteger("Shell", 1));
    EXPECT_EQ(registry.ReadInteger("Shell"), std::nullopt);
}

// ---- HKEY_CLASSES_ROOT\exefile\shell\<verb>: the desktop entry ----

TEST_F(QtRegistryTest, TheVerbsCommandIsADesktopEntryThatValidates) {
    const std::string command = "\"/usr/bin/vellmark\" %1";
    ASSERT_TRUE(StoreCommand(command));

    const QString text = ReadText(EntryPath());
    ASSERT_FALSE(text.isEmpty()) << "no " << EntryPath().toStdString();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    const QStringList lines = text.split(u'\n');
    EXPECT_TRUE(lines.contains("Type=Application"));
    EXPECT_TRUE(lines.contains("Name=Load into Vellmark"));
    EXPECT_TRUE(lines.contains("Exec=\"/usr/bin/vellmark\" %f")) << text.toStdString();
    EXPECT_TRUE(lines.contains("MimeType=application/x-ms-dos-executable;"));
    EXPECT_EQ(ValidationProblems(EntryPath()), "");

    // The stored command reads back as it was written.
    Registry registry(RegRoot::ClassesRoot);
    ASSERT_TRUE(registry.OpenKey(kCommandKey, false));
    EXPECT_EQ(registry.ReadString(""), command);
}

TEST_F(QtRegistryTest, DeletingTheVerbDeletesTheEntry) {
    ASSERT_TRUE(StoreCommand("\"/usr/bin/vellmark\" %1"));
    ASSERT_TRUE(QFileInfo::exists(EntryPath()));
    Registry registry(RegRoot::ClassesRoot);
    EXPECT_TRUE(registry.DeleteKey(kVerbKey));
    EXPECT_FALSE(QFileInfo::exists(EntryPath()));
    EXPECT_FALSE(registry.KeyExists(kVerbKey));
    EXPECT_FALSE(registry.KeyExists(kCommandKey));
    // Once more: nothing is there to delete.
    EXPECT_FALSE(registry.DeleteKey(kVerbKey));
}

TEST_F(QtRegistryTest, ACreatedKeyWithoutCommandWritesNoEntry) {
    Registry registry(RegRoot::ClassesRoot);
    ASSERT_TRUE(registry.CreateKey(kCommandKey));
    EXPECT_TRUE(registry.KeyExists(kVerbKey));
    EXPECT_TRUE(registry.KeyExists(kCommandKey));
    EXPECT_FALSE(QFileInfo::exists(EntryPath())) << "a desktop entry needs its Exec";
    EXPECT_TRUE(registry.DeleteKey(kVerbKey));
    EXPECT_FALSE(registry.KeyExists(kCommandKey));
    // Writing into a key that is not there fails and makes nothing.
    vm::QtRegistry fresh(paths_);
    EXPECT_FALSE(fresh.WriteString(RegRoot::ClassesRoot,
                                   "exefile\\shell\\Load into Vellmark\\command", "",
                                   "\"/usr/bin/vellmark\" %1"));
    EXPECT_FALSE(QFileInfo::exists(EntryPath()));
}

TEST(DesktopEntryNameTest, NamesTheFileAfterTheProgramAndTheVerb) {
    EXPECT_EQ(vm::DesktopEntryFileName("Load into Vellmark"),
              "vellmark-load-into-vellmark.desktop");
    EXPECT_EQ(vm::DesktopEntryFileName("  Open -- it! "), "vellmark-open-it.desktop");
    EXPECT_NE(vm::DesktopEntryFileName("\xe6\x89\x93\xe5\xbc\x80"),
              vm::DesktopEntryFileName("\xe6\x9f\xa5\xe7\x9c\x8b"));
}

TEST(DesktopExecTest, QuotesByTheDesktopEntryRules) {
    const struct {
        const char* command;
        const char* exec;
    } cases[] = {
        {"\"/usr/bin/vellmark\" %1", "\"/usr/bin/vellmark\" %f"},
        {"\"/opt/my tools/vellmark\" %1", "\"/opt/my tools/vellmark\" %f"},
        {"\"/opt/a$b`c\\d/vellmark\" %1", "\"/opt/a\\$b\\`c\\\\d/vellmark\" %f"},
        {"\"/opt/100%/vellmark\" %1", "\"/opt/100%%/vellmark\" %f"},
        {"\"/usr/bin/vellmark\" \"%1\"", "\"/usr/bin/vellmark\" %f"},
        {"\"/usr/bin/vellmark\" --flag %1", "\"/usr/bin/vellmark\" --flag %f"},
        {"\"/usr/bin/vellmark\" a;b %1", "\"/usr/bin/vellmark\" \"a;b\" %f"},
        {"\"/usr/bin/vellmark\"", "\"/usr/bin/vellmark\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(vm::DesktopExecFromCommand(c.command), QString::fromUtf8(c.exec));
    }
    EXPECT_EQ(vm::DesktopExecFromCommand(""), std::nullopt);
    EXPECT_EQ(vm::DesktopExecFromCommand("\"\" %1"), std::nullopt);
}

// GLib's launcher, not our reading of the rules, decides what the program
// gets: a program whose path holds every character that needs care writes
// down the arguments it was started with.
TEST_F(QtRegistryTest, AFileManagerStartsTheStoredProgramWithTheFile) {
    // (A '%' in the program's own path is left out: GLib looks the program
    // up before it turns "%%" back into '%', and finds none.)
    const QString odd = dir_.filePath(QStringLiteral("odd dir $HOME `x` \\ ;'"));
    ASSERT_TRUE(QDir().mkpath(odd));
    const QString program = odd + QStringLiteral("/record-args");
    const QString record = dir_.filePath(QStringLiteral("args.txt"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$RECORD_TO\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ASSERT_TRUE(StoreCommand("\"" + program.toStdString() + "\" %1"));
    ASSERT_EQ(ValidationProblems(EntryPath()), "");

    const QString target = dir_.filePath(QStringLiteral("My Files/a b.exe"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RECORD_TO"), record);
    LaunchEntry(EntryPath(), target, env, dir_.filePath("launch.log"));
    ASSERT_TRUE(WaitFor([&] { return ReadText(record).endsWith(u'\n'); }));
    EXPECT_EQ(ReadText(record), QStringLiteral("1\n") + target + u'\n');
}

#ifdef VELLMARK_PROGRAM
// The program whose stored command the entry runs, started by the file
// manager's launcher with a PE file, loads it: after a successful load it
// holds the target open, which /proc shows.
TEST_F(QtRegistryTest, TheProgramStartedFromTheEntryLoadsTheFile) {
    const std::string program = std::filesystem::canonical(VELLMARK_PROGRAM).string();
    ASSERT_TRUE(StoreCommand("\"" + program + "\" %1"));
    ASSERT_EQ(ValidationProblems(EntryPath()), "");
    testpe::TempFile target(uitest::PlainImage(), "My Target.exe");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Its own registry goes to the temporary directory too.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath("started-config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath("started-data"));
    LaunchEntry(EntryPath(), QString::fromStdString(target.path()), env,
                dir_.filePath("launch.log"));

    // The started program: the one process of that binary with the target
    // on its command line.
    pid_t started = 0;
    auto holdsTarget = [&] {
        namespace fs = std::filesystem;
        std::error_code error;
        for (const fs::directory_entry& proc : fs::directory_iterator("/proc", error)) {
            const std::string pid = proc.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos ||
                fs::read_symlink(proc.path() / "exe", error) != program) {
                continue;
            }
            QFile cmdline(QString::fromStdString((proc.path() / "cmdline").string()));
            if (!cmdline.open(QIODevice::ReadOnly) ||
                !cmdline.readAll().contains(QByteArray::fromStdString(target.path()))) {
                continue;
            }
            started = static_cast<pid_t>(std::stol(pid));
            for (const fs::directory_entry& fd :
                 fs::directory_iterator(proc.path() / "fd", error)) {
                if (fs::read_symlink(fd.path(), error) == target.path()) {
                    return true;
                }
            }
        }
        return false;
    };
    const bool loaded = WaitFor(holdsTarget);
    if (started != 0) {
        ::kill(started, SIGTERM);
    }
    EXPECT_NE(started, 0) << "the program did not start";
    EXPECT_TRUE(loaded) << "the program did not load " << target.path() << "; it said:\n"
                        << ReadText(dir_.filePath("launch.log")).toStdString();
}
#endif

} // namespace
