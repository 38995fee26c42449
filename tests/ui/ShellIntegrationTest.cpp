// The shell integration command and the start-up read of its setting,
// through the main window, on the desktop's own files in a scratch desktop
// (XDG_CONFIG_HOME and XDG_DATA_HOME of its own for each test).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ScratchDesktop.h"
#include "UiTestSupport.h"
#include "ui/DesktopShell.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

// The text of a file, or none when it cannot be read.
std::optional<QString> FileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

bool Ticked() {
    return Form1->ShellIntegration1->isChecked();
}

// The user's click on the menu command.
void ClickShellIntegration() {
    Form1->ShellIntegration1->trigger();
}

const QString kShellOn = QStringLiteral("[General]\nShell=1\n");
const QString kShellOff = QStringLiteral("[General]\nShell=0\n");

class ShellIntegrationTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(desktop_.IsValid());
        Form1->ShellIntegration1->setChecked(false); // as created
    }
    void TearDown() override {
        Form1->ShellIntegration1->setChecked(false);
        WindowTest::TearDown();
    }

    // Stores the setting's text as a user editing the file would.
    void StoreShellText(const QString& text) const {
        QSettings settings(desktop_.SettingsFile(), QSettings::IniFormat);
        settings.setValue("Shell", text);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    // A folder on PATH, first, holding "vellmark" as a link to the running
    // program: the program as a package installs it.
    void InstallOnPath() {
        const std::string running = vm::RunningProgram();
        ASSERT_FALSE(running.empty());
        const std::filesystem::path bin = desktop_.Path("bin").toStdString();
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(running, bin / "vellmark");
        path_.emplace("PATH", QByteArray::fromStdString(bin.string()) + ':' + qgetenv("PATH"));
    }

    ScratchDesktop desktop_;
    std::optional<ScopedEnv> path_;
};

TEST_F(ShellIntegrationTest, TheCommandIsACheckableMenuItemThatStartsUnticked) {
    EXPECT_EQ(Form1->ShellIntegration1->objectName(), "ShellIntegration1");
    EXPECT_TRUE(Form1->ShellIntegration1->isCheckable());
    EXPECT_EQ(Form1->ShellIntegration1->text(), "&Shell Integration");
    EXPECT_TRUE(Form1->ShellIntegration1->isEnabled()) << "works without a target";
}

// The program found on PATH: its entry starts it by name, so that it names
// no path that removing the package would leave behind.
TEST_F(ShellIntegrationTest, TickingWritesTheEntryThroughPathAndShellOne) {
    ASSERT_NO_FATAL_FAILURE(InstallOnPath());
    ClickShellIntegration();

    EXPECT_TRUE(Ticked());
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOn);
    EXPECT_EQ(FileText(desktop_.EntryFile()), "[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Load into Vellmark\n"
                                              "Exec=vellmark %f\n"
                                              "TryExec=vellmark\n"
                                              "Icon=vellmark\n"
                                              "MimeType=application/x-ms-dos-executable;\n"
                                              "NoDisplay=true\n");
    EXPECT_TRUE(messages_.empty());
}

// A program that PATH does not find (a build directory) starts itself.
TEST_F(ShellIntegrationTest, TickingAProgramNotOnPathNamesItsOwnPath) {
    ClickShellIntegration();

    const QString self = QString::fromStdString(vm::RunningProgram());
    ASSERT_FALSE(self.isEmpty());
    const std::optional<QString> entry = FileText(desktop_.EntryFile());
    ASSERT_TRUE(entry.has_value());
    const QStringList lines = entry->split(u'\n');
    EXPECT_TRUE(lines.contains("Exec=\"" + self + "\" %f")) << entry->toStdString();
    EXPECT_TRUE(lines.contains("TryExec=" + self)) << entry->toStdString();
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOn);
}

TEST_F(ShellIntegrationTest, UntickingRemovesTheEntryAloneAndSetsShellZero) {
    const QString applications = QFileInfo(desktop_.EntryFile()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile other(applications + "/other.desktop");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    ClickShellIntegration();
    ASSERT_TRUE(Ticked());
    ASSERT_TRUE(QFileInfo::exists(desktop_.EntryFile()));
    ClickShellIntegration();

    EXPECT_FALSE(Ticked());
    EXPECT_FALSE(QFileInfo::exists(desktop_.EntryFile()));
    EXPECT_TRUE(QFileInfo::exists(other.fileName())) << "only the program's entry goes";
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOff);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, UntickingWithoutAnEntryStillSetsShellZero) {
    Form1->ShellIntegration1->setChecked(true); // ticked, but no entry written
    ClickShellIntegration();

    EXPECT_FALSE(Ticked());
    EXPECT_FALSE(QFileInfo::exists(desktop_.DataHome())) << "nothing made for the entry";
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOff);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, TheHandlersToggleIsTheOneThatCounts) {
    // Through the menu (the action toggles its own check first) and called
    // directly: each run flips the tick exactly once.
    ClickShellIntegration();
    EXPECT_TRUE(Ticked());
    Form1->ShellIntegration1Click();
    EXPECT_FALSE(Ticked());
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOff);
    Form1->ShellIntegration1Click();
    EXPECT_TRUE(Ticked());
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOn);
    ClickShellIntegration();
    EXPECT_FALSE(Ticked());
    EXPECT_FALSE(QFileInfo::exists(desktop_.EntryFile()));
}

TEST_F(ShellIntegrationTest, FirstStartStoresShellZeroAndLeavesTheTickOff) {
    ASSERT_FALSE(QFileInfo::exists(desktop_.SettingsFile()));
    Form1->Form1OnShow();

    EXPECT_FALSE(Ticked());
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOff);
    EXPECT_FALSE(QFileInfo::exists(desktop_.DataHome())) << "the start writes no entry";
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, StartWithShellOneTicksWithoutWritingTheEntry) {
    ASSERT_NO_FATAL_FAILURE(StoreShellText("1"));
    Form1->Form1OnShow();

    EXPECT_TRUE(Ticked());
    EXPECT_EQ(FileText(desktop_.SettingsFile()), kShellOn);
    EXPECT_FALSE(QFileInfo::exists(desktop_.EntryFile()));
}

// 0 unticks, 1 ticks, any other whole number leaves the tick as it was and
// the file as it is; anything else counts as no setting: 0 is stored and
// the tick is off.
TEST_F(ShellIntegrationTest, StartReadsTheSettingByItsValue) {
    const struct {
        const char* stored;
        bool tickedBefore;
        bool tickedAfter;
        const char* storedAfter;
    } cases[] = {
        {"0", false, false, "0"}, {"0", true, false, "0"},          {"1", false, true, "1"},
        {"1", true, true, "1"},   {"5", false, false, "5"},         {"5", true, true, "5"},
        {"-1", true, true, "-1"}, {"yes", true, false, "0"},        {"", true, false, "0"},
        {"1x", true, false, "0"}, {"4294967297", true, false, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Shell=" << c.stored << ", ticked before " << c.tickedBefore);
        ASSERT_NO_FATAL_FAILURE(StoreShellText(c.stored));
        Form1->ShellIntegration1->setChecked(c.tickedBefore);
        Form1->ReadShellSetting();
        EXPECT_EQ(Ticked(), c.tickedAfter);
        EXPECT_EQ(FileText(desktop_.SettingsFile()),
                  QStringLiteral("[General]\nShell=") + c.storedAfter + u'\n');
    }
    EXPECT_FALSE(QFileInfo::exists(desktop_.EntryFile()));
}

TEST_F(ShellIntegrationTest, ASettingThatCannotBeStoredLeavesTheTickOffWithoutAMessage) {
    // The settings' folder would have to be made under a plain file: not
    // even root can do that.
    QFile blocker(desktop_.Path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ScopedEnv config("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit());

    Form1->Form1OnShow();
    EXPECT_FALSE(Ticked());
    ClickShellIntegration();
    EXPECT_FALSE(Ticked()) << "nothing was stored, so the next start would not tick it";
    EXPECT_TRUE(messages_.empty());
}

// A setting of another number that stays (it cannot be changed): the click
// leaves the tick as it was before.
class FixedSetting : public vm::ShellIntegration {
public:
    std::optional<std::int32_t> Setting() override { return 5; }
    bool StoreSetting(bool) override { return false; }
    bool Turn(bool on) override {
        turned = on;
        return false;
    }
    std::string EntryPath() override { return "/nowhere"; }
    std::optional<bool> turned;
};

TEST_F(ShellIntegrationTest, AnOtherNumberThatStaysLeavesTheTickAsItWas) {
    auto fixed = std::make_unique<FixedSetting>();
    FixedSetting* const seen = fixed.get();
    std::unique_ptr<vm::ShellIntegration> desktop = Form1->SetShellIntegration(std::move(fixed));

    ClickShellIntegration();
    EXPECT_EQ(seen->turned, true);
    EXPECT_FALSE(Ticked());
    Form1->ShellIntegration1->setChecked(true);
    ClickShellIntegration();
    EXPECT_EQ(seen->turned, false);
    EXPECT_TRUE(Ticked());

    Form1->SetShellIntegration(std::move(desktop));
    EXPECT_TRUE(messages_.empty());
}

} // namespace
} // namespace uitest
