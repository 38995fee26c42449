// The shell integration command and the start-up read of its setting,
// through the main window: on a fresh in-memory registry for each test, and
// on the desktop's own files in a temporary directory.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

#include "UiTestSupport.h"
#include "platform/CommandLine.h"
#include "platform/Registry.h"
#include "ui/QtRegistry.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using vm::Registry;
using vm::RegRoot;

constexpr const char* kVerbKey = "\\exefile\\shell\\Load into Vellmark";
constexpr const char* kCommandKey = "\\exefile\\shell\\Load into Vellmark\\command";
constexpr const char* kSettingsKey = "\\SOFTWARE\\Vellmark";

// OpenKey with false does not create the key, so looking leaves the registry as it was. A missing
// key and a value that is not an integer both give nullopt, so a comparison with 0 passes only if
// a 0 was really written.
std::optional<std::int32_t> StoredShell() {
    Registry registry(RegRoot::LocalMachine);
    return registry.OpenKey(kSettingsKey, false) ? registry.ReadInteger("Shell") : std::nullopt;
}

// The ASSERT macros return from this helper alone. If one fails, the test is marked failed but the
// caller runs on.
void StoreShell(std::int32_t value) {
    Registry registry(RegRoot::LocalMachine);
    ASSERT_TRUE(registry.OpenKey(kSettingsKey, true));
    ASSERT_TRUE(registry.WriteInteger("Shell", value));
}

std::optional<std::string> StoredCommand() {
    Registry registry(RegRoot::ClassesRoot);
    return registry.OpenKey(kCommandKey, false) ? registry.ReadString("") : std::nullopt;
}

// Only the program path is quoted; %1 stays bare. For a program at /opt/vm the text is "/opt/vm"
// %1, quotes included. The last test relies on this, since it compares the filled-in line with
// BuildCommandLine character by character.
std::string ExpectedCommand() {
    return "\"" + vm::ProgramPath() + "\" %1";
}

bool Ticked() {
    return Form1->ShellIntegration1->isChecked();
}

// The user's click on the menu command.
void ClickShellIntegration() {
    Form1->ShellIntegration1->trigger();
}

class ShellIntegrationTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The old backend is kept for TearDown. Each test gets a new empty MemoryRegistry, so no
        // key from one test is seen by the next.
        previous_ = vm::SetRegistryBackend(std::make_shared<vm::MemoryRegistry>());
        // Form1OnShow loads the file named on the command line. Without arguments, the start-up
        // tests exercise the setting alone.
        vm::SetCommandLine(vm::BuildCommandLine(vm::ProgramPath(), {}));
        // Form1 outlives the single test, so a tick left by an earlier one must be cleared.
        // setChecked does not emit triggered, so this is not a click.
        Form1->ShellIntegration1->setChecked(false); // as created
    }
    void TearDown() override {
        vm::SetRegistryBackend(previous_);
        Form1->ShellIntegration1->setChecked(false);
        WindowTest::TearDown();
    }

    std::shared_ptr<vm::RegistryBackend> previous_;
};

TEST_F(ShellIntegrationTest, TheCommandIsACheckableMenuItemThatStartsUnticked) {
    EXPECT_TRUE(Form1->ShellIntegration1->isCheckable());
    EXPECT_EQ(Form1->ShellIntegration1->text(), "&Shell Integration");
    EXPECT_TRUE(Form1->ShellIntegration1->isEnabled()) << "works without a target";
}

TEST_F(ShellIntegrationTest, TickingWritesTheCommandAndShellOne) {
    ClickShellIntegration();

    EXPECT_TRUE(Ticked());
    EXPECT_EQ(StoredCommand(), ExpectedCommand());
    EXPECT_EQ(StoredShell(), 1);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, UntickingDeletesTheVerbAndSetsShellZero) {
    ClickShellIntegration();
    ASSERT_TRUE(Ticked());
    ClickShellIntegration();

    EXPECT_FALSE(Ticked());
    Registry registry(RegRoot::ClassesRoot);
    EXPECT_FALSE(registry.KeyExists(kVerbKey));
    EXPECT_FALSE(registry.KeyExists(kCommandKey));
    // Deleting must take the verb with its command subkey but stop there, because other programs
    // may keep their own verbs under the same parent.
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell")) << "only the verb goes";
    EXPECT_EQ(StoredShell(), 0);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, UntickingWhenTheVerbNeverExistedStillSetsShellZero) {
    // This puts the tick and the registry out of step without a click. The click that follows
    // therefore goes the unticking way and finds no key to delete.
    Form1->ShellIntegration1->setChecked(true); // ticked, but nothing registered
    ClickShellIntegration();

    EXPECT_FALSE(Ticked());
    Registry registry(RegRoot::ClassesRoot);
    EXPECT_FALSE(registry.KeyExists("\\exefile")) << "nothing changes under HKEY_CLASSES_ROOT";
    EXPECT_EQ(StoredShell(), 0);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, TheHandlersToggleIsTheOneThatCounts) {
    // Through the menu (the action toggles its own check first) and called
    // directly: each run flips the tick exactly once.
    ClickShellIntegration();
    EXPECT_TRUE(Ticked());
    // No toggle by the action comes before a direct call, so the handler has to flip the tick
    // itself: on to off here, off to on at the next call. A handler that simply inverted
    // isChecked() would pass here but fail for a click, where Qt has already changed the check.
    Form1->ShellIntegration1Click();
    EXPECT_FALSE(Ticked());
    EXPECT_EQ(StoredShell(), 0);
    Form1->ShellIntegration1Click();
    EXPECT_TRUE(Ticked());
    EXPECT_EQ(StoredShell(), 1);
    ClickShellIntegration();
    EXPECT_FALSE(Ticked());
    EXPECT_EQ(StoredCommand(), std::nullopt);
}

TEST_F(ShellIntegrationTest, FirstStartCreatesShellZeroAndLeavesTheTickOff) {
    ASSERT_FALSE(Registry(RegRoot::LocalMachine).KeyExists(kSettingsKey));
    Form1->Form1OnShow();

    EXPECT_FALSE(Ticked());
    EXPECT_EQ(StoredShell(), 0);
    EXPECT_FALSE(Registry(RegRoot::ClassesRoot).KeyExists(kVerbKey));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellIntegrationTest, StartWithShellOneTicksWithoutRewritingTheVerb) {
    StoreShell(1);
    Form1->Form1OnShow();

    EXPECT_TRUE(Ticked());
    EXPECT_EQ(StoredShell(), 1);
    // The stored number alone decides the tick. Start-up neither looks for the verb to confirm it
    // nor registers it again.
    EXPECT_FALSE(Registry(RegRoot::ClassesRoot).KeyExists(kVerbKey));
}

TEST_F(ShellIntegrationTest, StartReadsTheSettingByItsValue) {
    const struct {
        std::int32_t shell;
        bool tickedBefore;
        bool tickedAfter;
    } cases[] = {
        {0, false, false}, {0, true, false}, // 0 unticks
        {1, false, true},  {1, true, true},  // 1 ticks
        {5, false, false}, {5, true, true},  // any other number leaves the tick
        {-1, true, true},
    };
    // Each case sets both the stored number and the tick first, so the cases do not depend on
    // their order. With 5 stored, a tick that was on stays on and one that was off stays off.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Shell = " << c.shell << ", ticked before " << c.tickedBefore);
        StoreShell(c.shell);
        Form1->ShellIntegration1->setChecked(c.tickedBefore);
        Form1->ReadShellSetting();
        EXPECT_EQ(Ticked(), c.tickedAfter);
        EXPECT_EQ(StoredShell(), c.shell) << "the read writes nothing";
    }
}

TEST_F(ShellIntegrationTest, ANonIntegerShellReadsAsMissing) {
    {
        // The block ends this Registry object before the form reads the setting through its own.
        Registry registry(RegRoot::LocalMachine);
        ASSERT_TRUE(registry.OpenKey(kSettingsKey, true));
        ASSERT_TRUE(registry.WriteString("Shell", "1"));
    }
    // Starting ticked makes the check below meaningful: the tick has to be taken off. An integer
    // such as 5 would have left it alone, but a string counts as no setting, so the first-start
    // path runs and stores 0.
    Form1->ShellIntegration1->setChecked(true);
    Form1->Form1OnShow();

    EXPECT_FALSE(Ticked());
    EXPECT_EQ(StoredShell(), 0) << "written again as the integer 0";
}

// ---- On the desktop's own files ----

class DesktopShellIntegrationTest : public ShellIntegrationTest {
protected:
    void SetUp() override {
        ShellIntegrationTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // Neither directory exists yet; storing the setting has to create the path down to the
        // file.
        paths_.settingsFile = dir_.filePath("config/Vellmark/vellmark.conf");
        paths_.applicationsDir = dir_.filePath("data/applications");
        // The backend returned here is the memory one from the base SetUp and is dropped.
        // previous_ still holds the one from before the test, which the base TearDown puts back.
        vm::SetRegistryBackend(std::make_shared<vm::QtRegistry>(paths_));
    }

    QString EntryPath() const {
        return QDir(paths_.applicationsDir).filePath("vellmark-load-into-vellmark.desktop");
    }

    // The directory is deleted with the fixture object, after TearDown has already switched the
    // registry back.
    QTemporaryDir dir_;
    vm::QtRegistryPaths paths_;
};

TEST_F(DesktopShellIntegrationTest, TickingWritesAValidEntryAndUntickingRemovesIt) {
    Form1->Form1OnShow();
    ASSERT_TRUE(QFileInfo::exists(paths_.settingsFile)) << "first start made the settings file";
    EXPECT_EQ(StoredShell(), 0);

    ClickShellIntegration();
    EXPECT_TRUE(Ticked());
    EXPECT_EQ(StoredShell(), 1);
    ASSERT_TRUE(QFileInfo::exists(EntryPath()));
    QFile entry(EntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
    EXPECT_TRUE(lines.contains("Name=Load into Vellmark"));
    // contains() compares whole lines, so extra blanks or a suffix would fail. The %1 of the
    // registry command appears as %f, the desktop entry code for a single file.
    EXPECT_TRUE(lines.contains("Exec=\"" + QString::fromStdString(vm::ProgramPath()) + "\" %f"))
        << lines.join(u'\n').toStdString();
    QProcess validate;
    validate.start("desktop-file-validate", {EntryPath()});
    // This also fails when desktop-file-validate is not installed; errorString() then tells why it
    // did not start.
    ASSERT_TRUE(validate.waitForFinished(30000)) << validate.errorString().toStdString();
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    // The next start finds the tick on.
    Form1->ShellIntegration1->setChecked(false);
    Form1->Form1OnShow();
    EXPECT_TRUE(Ticked());

    ClickShellIntegration();
    EXPECT_FALSE(Ticked());
    EXPECT_EQ(StoredShell(), 0);
    EXPECT_FALSE(QFileInfo::exists(EntryPath()));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DesktopShellIntegrationTest, ASettingThatCannotBeStoredLeavesTheTickOffWithoutAMessage) {
    // A plain file stands where a directory is needed, so the settings path cannot be created.
    // Unlike permission bits, this also stops a test run as root.
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    paths_.settingsFile = dir_.filePath("blocker/Vellmark/vellmark.conf");
    vm::SetRegistryBackend(std::make_shared<vm::QtRegistry>(paths_));

    Form1->Form1OnShow();
    EXPECT_FALSE(Ticked());
    ClickShellIntegration();
    EXPECT_FALSE(Ticked()) << "nothing was stored, so the next start would not tick it";
    EXPECT_TRUE(messages_.empty());
}

// The road from the file manager: the stored command with the clicked file
// in place of %1 is the command line the program reads at start-up.
TEST_F(ShellIntegrationTest, TheStoredCommandWithAFileLoadsIt) {
    ClickShellIntegration();
    const std::optional<std::string> command = StoredCommand();
    ASSERT_TRUE(command.has_value());
    // The blanks matter: %1 is not quoted, so the program must take everything after its own path
    // as one file name. Edit1 showing the full path at the end proves that it did.
    testpe::TempFile file(PlainImage(), "a file with blanks.exe");
    std::string line = *command;
    line.replace(line.find("%1"), 2, file.path());
    // What the program rebuilds from its arguments is that same line.
    EXPECT_EQ(vm::BuildCommandLine(vm::ProgramPath(), {file.path()}), line);

    vm::SetCommandLine(line);
    Form1->Form1OnShow();
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(FileOpened);
    EXPECT_EQ(Form1->Edit1->text().toStdString(), file.path());
}

} // namespace
} // namespace uitest
