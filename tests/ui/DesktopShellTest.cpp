// Shell integration on the desktop's own files, in a scratch desktop: the
// settings file, the desktop entry and the program it starts. The entries
// are checked with desktop-file-validate, launched with GLib's launcher
// (gio), which is what a file manager uses to run them, and looked up as a
// file manager looks up the programs of a file type (gio mime).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>

#include "ScratchDesktop.h"
#include "UiTestSupport.h"
#include "ui/DesktopShell.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteText(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
    ASSERT_TRUE(file.commit());
}

// An executable shell script.
void WriteScript(const QString& path, const QByteArray& text) {
    ASSERT_NO_FATAL_FAILURE(WriteText(path, text));
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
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

class DesktopShellTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop_.IsValid()); }

    // A folder of the scratch desktop put first on PATH.
    QString BinOnPath() {
        const QString bin = desktop_.Path("bin");
        EXPECT_TRUE(QDir().mkpath(bin));
        path_.emplace("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));
        return bin;
    }

    ScratchDesktop desktop_;
    std::optional<ScopedEnv> path_;
    vm::DesktopShell shell_;
};

// ---- Where things are kept ----

TEST_F(DesktopShellTest, TheFilesLieWhereTheXdgVariablesSay) {
    EXPECT_EQ(vm::ShellSettingsFile(), desktop_.SettingsFile());
    EXPECT_EQ(vm::ShellEntryFile(), desktop_.EntryFile());
    EXPECT_EQ(QString::fromStdString(shell_.EntryPath()), desktop_.EntryFile());

    // Without the variables: under the home folder, as a desktop has them.
    const ScopedEnv home("HOME", desktop_.Path("home").toLocal8Bit());
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(vm::ShellSettingsFile(), desktop_.Path("home/.config/Vellmark/vellmark.conf"));
    EXPECT_EQ(QString::fromStdString(shell_.EntryPath()),
              desktop_.Path("home/.local/share/applications/vellmark-load-into-vellmark.desktop"));
}

// ---- The setting ----

TEST_F(DesktopShellTest, StoringMakesTheSettingsFileWithItsFolders) {
    EXPECT_EQ(shell_.Setting(), std::nullopt) << "no file yet";
    ASSERT_TRUE(shell_.StoreSetting(true));
    EXPECT_EQ(ReadText(desktop_.SettingsFile()), "[General]\nShell=1\n");
    EXPECT_EQ(shell_.Setting(), 1);
    ASSERT_TRUE(shell_.StoreSetting(false));
    EXPECT_EQ(ReadText(desktop_.SettingsFile()), "[General]\nShell=0\n");
    EXPECT_EQ(shell_.Setting(), 0);
    EXPECT_FALSE(QFileInfo::exists(desktop_.DataHome())) << "the setting alone writes no entry";
}

TEST_F(DesktopShellTest, OtherEntriesOfTheSettingsFileStay) {
    ASSERT_NO_FATAL_FAILURE(
        WriteText(desktop_.SettingsFile(), "[General]\nOther=kept\n\n[Window]\nx=1\n"));
    EXPECT_EQ(shell_.Setting(), std::nullopt) << "a file without Shell";
    ASSERT_TRUE(shell_.StoreSetting(true));
    const QSettings settings(desktop_.SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("Other").toString(), "kept");
    EXPECT_EQ(settings.value("Window/x").toString(), "1");
    EXPECT_EQ(shell_.Setting(), 1);
}

TEST_F(DesktopShellTest, ASettingIsOnlyAWholeNumberWithin32Bits) {
    const struct {
        const char* text;
        std::optional<std::int32_t> setting;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"5", 5},
        {"-7", -7},
        {" 1 ", 1},
        {"4294967295", -1}, // the 32-bit pattern
        {"-2147483648", INT32_MIN},
        {"4294967296", std::nullopt},
        {"-2147483649", std::nullopt},
        {"yes", std::nullopt},
        {"1x", std::nullopt},
        {"0x1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        {
            QSettings settings(desktop_.SettingsFile(), QSettings::IniFormat);
            settings.setValue("Shell", QString::fromUtf8(c.text));
        }
        EXPECT_EQ(shell_.Setting(), c.setting);
    }
}

TEST_F(DesktopShellTest, ASettingsFileThatCannotBeMadeFailsButTheEntryIsStillWritten) {
    QFile blocker(desktop_.Path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ScopedEnv config("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit());

    EXPECT_FALSE(shell_.StoreSetting(true));
    EXPECT_EQ(shell_.Setting(), std::nullopt);
    EXPECT_FALSE(shell_.Turn(true)) << "the entry was written, the setting not";
    EXPECT_TRUE(QFileInfo::exists(desktop_.EntryFile()));
}

// ---- The entry ----

TEST_F(DesktopShellTest, TurningOnWritesAnEntryThatValidatesAndOffRemovesIt) {
    ASSERT_TRUE(shell_.Turn(true));
    EXPECT_EQ(shell_.Setting(), 1);
    ASSERT_TRUE(QFileInfo::exists(desktop_.EntryFile()));
    EXPECT_EQ(ValidationProblems(desktop_.EntryFile()), "");

    ASSERT_TRUE(shell_.Turn(false));
    EXPECT_EQ(shell_.Setting(), 0);
    EXPECT_FALSE(QFileInfo::exists(desktop_.EntryFile()));
    // Once more: nothing there to remove is no failure.
    EXPECT_TRUE(shell_.Turn(false));
    EXPECT_EQ(shell_.Setting(), 0);
}

TEST_F(DesktopShellTest, TheEntryStartsTheProgramThroughPathWhenPathFindsIt) {
    const QString bin = BinOnPath();
    const std::string running = vm::RunningProgram();
    ASSERT_FALSE(running.empty());
    ASSERT_TRUE(QFile::link(QString::fromStdString(running), bin + "/vellmark"));

    ASSERT_TRUE(shell_.Turn(true));
    const QStringList lines = ReadText(desktop_.EntryFile()).split(u'\n');
    EXPECT_TRUE(lines.contains("Exec=vellmark %f")) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains("TryExec=vellmark")) << lines.join(u'\n').toStdString();
    EXPECT_EQ(ValidationProblems(desktop_.EntryFile()), "");
}

// Which program the entry names, for a running program and what PATH finds
// under the name "vellmark".
TEST_F(DesktopShellTest, TheEntryNamesThePathOnlyWhenPathFindsAnotherProgram) {
    const QString bin = BinOnPath();
    const QString other = desktop_.Path("build/vellmark");
    ASSERT_NO_FATAL_FAILURE(WriteScript(other, "#!/bin/sh\n"));
    const std::string otherPath = other.toStdString();

    // Nothing of that name on PATH (the scratch folder is first, and holds
    // nothing yet; a vellmark further on is another program).
    EXPECT_EQ(vm::EntryProgram(otherPath), otherPath);

    // On PATH, as a link to it.
    ASSERT_TRUE(QFile::link(other, bin + "/vellmark"));
    EXPECT_EQ(vm::EntryProgram(otherPath), "vellmark");
    // Running through a link of its own to the same file.
    const QString link = desktop_.Path("link-to-build");
    ASSERT_TRUE(QFile::link(other, link));
    EXPECT_EQ(vm::EntryProgram(link.toStdString()), "vellmark");

    // Another program is found first.
    ASSERT_TRUE(QFile::remove(bin + "/vellmark"));
    ASSERT_NO_FATAL_FAILURE(WriteScript(bin + "/vellmark", "#!/bin/sh\n"));
    EXPECT_EQ(vm::EntryProgram(otherPath), otherPath);

    // A file that is not executable is not found.
    ASSERT_TRUE(QFile::remove(bin + "/vellmark"));
    ASSERT_TRUE(QFile::copy(other, bin + "/vellmark"));
    ASSERT_TRUE(QFile::setPermissions(bin + "/vellmark", QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(vm::EntryProgram(otherPath), otherPath);

    // Unknown: the name.
    EXPECT_EQ(vm::EntryProgram(""), "vellmark");
}

TEST_F(DesktopShellTest, TheWholeEntryOfTheProgramOnPath) {
    EXPECT_EQ(vm::ShellEntryText("vellmark"), "[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Load into Vellmark\n"
                                              "Exec=vellmark %f\n"
                                              "TryExec=vellmark\n"
                                              "Icon=vellmark\n"
                                              "MimeType=application/x-ms-dos-executable;\n"
                                              "NoDisplay=true\n");
}

// The program's path quoted by the desktop-entry rules in Exec (then the
// file's own escapes), as it stands in TryExec.
TEST_F(DesktopShellTest, APathIsQuotedByTheDesktopEntryRules) {
    const struct {
        const char* program;
        const char* exec;
        const char* tryExec;
    } cases[] = {
        {"/usr/bin/vellmark", R"(Exec="/usr/bin/vellmark" %f)", "TryExec=/usr/bin/vellmark"},
        {"/opt/my tools/vellmark", R"(Exec="/opt/my tools/vellmark" %f)",
         "TryExec=/opt/my tools/vellmark"},
        {"/opt/a$b`c\\d/vellmark", R"(Exec="/opt/a\\$b\\`c\\\\d/vellmark" %f)",
         R"(TryExec=/opt/a$b`c\\d/vellmark)"},
        {"/opt/100%/vellmark", R"(Exec="/opt/100%%/vellmark" %f)", "TryExec=/opt/100%/vellmark"},
        {"/opt/a;b'c/vellmark", R"(Exec="/opt/a;b'c/vellmark" %f)", "TryExec=/opt/a;b'c/vellmark"},
        {" lead/vellmark", R"(Exec=" lead/vellmark" %f)", R"(TryExec=\slead/vellmark)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const QStringList lines = vm::ShellEntryText(c.program).split(u'\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec))) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.tryExec)))
            << lines.join(u'\n').toStdString();
    }
}

// GLib's launcher, not our reading of the rules, decides what the program
// gets: a program whose path holds every character that needs care writes
// down the arguments it was started with.
TEST_F(DesktopShellTest, AFileManagerStartsTheNamedProgramWithTheFile) {
    // (A '%' in the program's own path is left out: GLib looks the program
    // up before it turns "%%" back into '%', and finds none.)
    const QString program = desktop_.Path("odd dir $HOME `x` \\ ;'/record-args");
    const QString record = desktop_.Path("args.txt");
    ASSERT_NO_FATAL_FAILURE(
        WriteScript(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$RECORD_TO\"\n"));
    ASSERT_NO_FATAL_FAILURE(
        WriteText(desktop_.EntryFile(), vm::ShellEntryText(program.toStdString()).toUtf8()));
    ASSERT_EQ(ValidationProblems(desktop_.EntryFile()), "");

    const QString target = desktop_.Path("My Files/a b.exe");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RECORD_TO"), record);
    LaunchEntry(desktop_.EntryFile(), target, env, desktop_.Path("launch.log"));
    ASSERT_TRUE(WaitFor([&] { return ReadText(record).endsWith(u'\n'); }));
    EXPECT_EQ(ReadText(record), QStringLiteral("1\n") + target + u'\n');
}

// The applications a file manager offers for Windows executables, by the
// names of their desktop entries.
QStringList OfferedApplications(const QProcessEnvironment& env) {
    QProcess gio;
    gio.setProcessEnvironment(env);
    gio.start(QStringLiteral("gio"),
              {QStringLiteral("mime"), QStringLiteral("application/x-ms-dos-executable")});
    if (!gio.waitForFinished(30000)) {
        ADD_FAILURE() << "gio mime did not run: " << gio.errorString().toStdString();
        return {};
    }
    QStringList offered;
    const QStringList lines = QString::fromUtf8(gio.readAllStandardOutput()).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(u'\t')) {
            offered << line.trimmed();
        }
    }
    return offered;
}

// Removing the package leaves the user's entry behind (no package may
// touch a home folder): the file manager then offers it no more.
TEST_F(DesktopShellTest, OnceTheProgramIsGoneTheFileManagerNoLongerOffersTheEntry) {
    if (QStandardPaths::findExecutable("update-desktop-database").isEmpty()) {
        GTEST_SKIP() << "no update-desktop-database (desktop-file-utils), whose MIME cache "
                        "GLib reads";
    }
    const QString bin = BinOnPath();
    ASSERT_NO_FATAL_FAILURE(WriteScript(bin + "/vellmark", "#!/bin/sh\n"));
    ASSERT_NO_FATAL_FAILURE(
        WriteText(desktop_.EntryFile(), vm::ShellEntryText("vellmark").toUtf8()));
    const QString applications = QFileInfo(desktop_.EntryFile()).absolutePath();
    ASSERT_EQ(QProcess::execute("update-desktop-database", {applications}), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", desktop_.Path("home"));
    env.remove("XDG_CURRENT_DESKTOP");
    const QString entryName = QFileInfo(desktop_.EntryFile()).fileName();
    EXPECT_TRUE(OfferedApplications(env).contains(entryName)) << "installed: offered";

    ASSERT_TRUE(QFile::remove(bin + "/vellmark"));
    EXPECT_FALSE(OfferedApplications(env).contains(entryName)) << "removed: not offered";
}

#ifdef VELLMARK_PROGRAM
// The program, found through PATH as a package installs it, started by the
// file manager's launcher from the entry with a PE file, loads it: after a
// successful load it holds the target open, which /proc shows.
TEST_F(DesktopShellTest, TheProgramStartedFromTheEntryLoadsTheFile) {
    const std::string program = fs::canonical(VELLMARK_PROGRAM).string();
    const QString bin = BinOnPath();
    ASSERT_TRUE(QFile::link(QString::fromStdString(program), bin + "/vellmark"));
    ASSERT_NO_FATAL_FAILURE(
        WriteText(desktop_.EntryFile(), vm::ShellEntryText("vellmark").toUtf8()));
    ASSERT_EQ(ValidationProblems(desktop_.EntryFile()), "");
    testpe::TempFile target(uitest::PlainImage(), "My Target.exe");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Its own settings go to the scratch desktop too.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), desktop_.Path("started-config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), desktop_.Path("started-data"));
    LaunchEntry(desktop_.EntryFile(), QString::fromStdString(target.path()), env,
                desktop_.Path("launch.log"));

    // The started program: the one process of that binary with the target
    // on its command line.
    pid_t started = 0;
    auto holdsTarget = [&] {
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
                        << ReadText(desktop_.Path("launch.log")).toStdString();
}
#endif

} // namespace
} // namespace uitest
