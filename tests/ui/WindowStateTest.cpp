// The main window's three states (no target, writable, read-only), the
// load failures, the open button and the target named by the arguments.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/FileDialogs.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::TempFile;

// Adds the popup check to the shared fixture, whose SetUp and TearDown put the one long-lived main
// window back into the no-target state around each test. The tests drive that window through the
// globals Form1, FileOpened and TargetFile.
class WindowStateTest : public WindowTest {
protected:
    // Right-clicks the section list, as the user would to open its menu.
    static bool RightClickOpensPopup() {
        QWidget* viewport = Form1->ListView1->viewport();
        const QPoint at(10, 10);
        // The event goes to the viewport because a scrolling view receives its context-menu events
        // there. sendEvent delivers it before returning, so the menu's visibility can be read on
        // the next line without running the event loop.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        const bool shown = Form1->PopupMenu1->isVisible();
        // The window outlives the test, so a menu left open would make a later check see a popup
        // that its own click never opened.
        Form1->PopupMenu1->hide();
        return shown;
    }
};

TEST_F(WindowStateTest, StartWithoutTargetShowsNothingAndOnlyTheAlwaysCommandsWork) {
    Form1->SetArguments({});
    Form1->Form1OnShow();

    ExpectNoTarget();
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(RightClickOpensPopup());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Vellmark v1.0.1");
    // The banner: 41 blanks, then the product and its version.
    const QString caption = Form1->windowTitle();
    EXPECT_EQ(caption.left(41), QString(41, u' '));
    EXPECT_NE(caption.at(41), u' ');
    EXPECT_TRUE(caption.contains("Vellmark")) << caption.toStdString();
    EXPECT_TRUE(caption.contains("1.0.1")) << caption.toStdString();
}

TEST_F(WindowStateTest, WritableLoadShowsTheTargetAndUnlocksTwelveEdits) {
    TempFile file(ImportsImage());
    OpenThroughDialog(file.path());

    EXPECT_TRUE(messages_.empty());
    ExpectLoaded(true, file.path());
    QStringList shown;
    // Collecting all fourteen texts first lets one comparison print the whole list when any entry
    // differs.
    for (int entry = 1; entry <= 14; ++entry) {
        shown << Form1->HeaderEdit(entry)->text();
    }
    // Four sections, because ImportsImage puts its import section after the three common ones.
    EXPECT_EQ(shown, ExpectedHeaderTexts(4));

    std::vector<QStringList> rows = ThreeSectionRows();
    const std::vector<QStringList> listed = SectionRows();
    // An ASSERT, since the range of three rows and the index 3 below would run past the end of a
    // shorter list.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(std::vector<QStringList>(listed.begin(), listed.begin() + 3), rows);
    EXPECT_EQ(listed[3].at(0), ".idata");

    EXPECT_EQ(ColumnTexts(Form1->ListView2),
              QStringList({"KERNEL32.dll", "USER32.dll", "EMPTY.dll"}));
    // The DLL count in hexadecimal and then in decimal; the three names above give 3 in both.
    EXPECT_EQ(Form1->Label19->text(), "3h (3d)");
    // Loading fills the list of DLLs only, so ListView3 and Label20 are still empty at this point.
    EXPECT_EQ(Form1->ListView3->topLevelItemCount(), 0);
    EXPECT_TRUE(Form1->Label20->text().isEmpty());
    EXPECT_TRUE(RightClickOpensPopup());
}

TEST_F(WindowStateTest, ReadOnlyLoadShowsEverythingButLocksEveryEdit) {
    TempFile file(ImportsImage());
    // Has to come before the load, which then falls back to a read-only open. The fallback is
    // silent: no message is expected below.
    DenyWriteOpens();
    OpenThroughDialog(file.path());

    EXPECT_TRUE(messages_.empty());
    ExpectLoaded(false, file.path());
    // This is kTimeDateStamp, whose top bit is set; a value sign-extended to 64 bits would show
    // extra F digits in front.
    EXPECT_EQ(Form1->Edit14->text(), "80000000");
    EXPECT_EQ(SectionRows().size(), 4u);
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 3);
    EXPECT_EQ(Form1->Label19->text(), "3h (3d)");
    EXPECT_TRUE(RightClickOpensPopup());
}

TEST_F(WindowStateTest, TargetWithoutSectionsLoadsWithAnEmptyList) {
    // Sets the two-byte section count in the header to 0, which must count as a valid target and
    // not as a load failure.
    TempFile file(PlainBuilder().Field(testpe::pe_off::NumberOfSections, 2, 0).Build());
    OpenThroughDialog(file.path());

    EXPECT_TRUE(messages_.empty());
    ExpectLoaded(true, file.path());
    EXPECT_EQ(Form1->ListView1->topLevelItemCount(), 0);
    // The count is a 16-bit field, so zero is padded to four digits.
    EXPECT_EQ(Form1->Edit13->text(), "0000");
    EXPECT_EQ(Form1->Label19->text(), "0h (0d)");
}

struct LoadFailure {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    std::optional<std::vector<std::uint8_t>> bytes; // none: the file does not exist
    const char* message;
};

// GoogleTest finds this overload by the argument's type and uses it to describe the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const LoadFailure& c, std::ostream* os) {
    *os << c.name;
}

class LoadFailureTest : public WindowStateTest,
                        public ::testing::WithParamInterface<LoadFailure> {};

// A failure after a loaded target: that target is closed, the window is
// left without a target and the message is the load's own.
TEST_P(LoadFailureTest, ReportsAndLeavesNoTarget) {
    // A target is loaded first so that the failing load has something to close; from an empty
    // window, ExpectNoTarget would hold even if the failure left everything untouched.
    TempFile first(ImportsImage());
    OpenThroughDialog(first.path());
    ASSERT_TRUE(FileOpened);

    const LoadFailure& failure = GetParam();
    // Created in both cases: with bytes it is the bad file itself, without them it only supplies
    // an existing directory in which the missing name is looked up.
    TempFile second(failure.bytes.value_or(std::vector<std::uint8_t>{}), "second.exe");
    const std::string path = failure.bytes ? second.path() : second.dir() + "/does-not-exist.exe";
    OpenThroughDialog(path);

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, failure.message);
    EXPECT_EQ(messages_[0].caption, "Error !!");
    EXPECT_EQ(messages_[0].icon, vm::MsgIcon::Error);
    EXPECT_EQ(messages_[0].buttons, vm::MsgButtons::Ok);
    ExpectNoTarget();
    EXPECT_FALSE(RightClickOpensPopup());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LoadFailureTest,
    ::testing::Values(LoadFailure{"Missing", std::nullopt, "Cannot open the specified file !!"},
                      LoadFailure{"NotPE", NotPeBytes().data(),
                                  "The specified file isn'nt a valid PE format !!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStateTest, OpenDialogAsksForExecutablesAndStartsEmptyEachTime) {
    TempFile file(PlainImage());
    std::vector<vm::FileDialogRequest> requests;
    vm::SetOpenDialogHandler([&](const vm::FileDialogRequest& request) {
        requests.push_back(request);
        return file.path();
    });
    // The second click happens with a target already loaded, which shows that the earlier choice
    // is not offered again as the file name.
    Form1->Button1->click();
    Form1->Button1->click();

    ASSERT_EQ(requests.size(), 2u);
    for (const vm::FileDialogRequest& request : requests) {
        EXPECT_EQ(request.title, "Choose target file ...");
        // Captions and patterns alternate, separated by bars, and semicolons join the patterns of
        // one entry. These are four entries: PE files, .exe, .dll and all files.
        EXPECT_EQ(request.filter, "PE 文件|*.exe;*.dll;*.sys;*.efi;*.ocx;*.cpl;*.scr;*.drv|"
                                  "Executables (.exe)|*.exe*|Dynamic Link Libraries (.dll)|*.dll*|"
                                  "所有文件|*");
        EXPECT_TRUE(request.fileName.empty());
    }
    ExpectLoaded(true, file.path());
}

TEST_F(WindowStateTest, CancelledOpenKeepsTheTargetLoadedAndOpen) {
    TempFile file(ImportsImage());
    OpenThroughDialog(file.path());
    ASSERT_TRUE(FileOpened);

    // An empty path is how the dialog reports a cancel. It must return before the current target
    // is closed, and without a message.
    OpenThroughDialog(""); // the user cancels
    EXPECT_TRUE(messages_.empty());
    ExpectLoaded(true, file.path());
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 3);
}

TEST_F(WindowStateTest, OpeningASecondTargetReplacesTheFirst) {
    TempFile first(ImportsImage(), "first.exe");
    TempFile second(PlainImage(), "second.exe");
    OpenThroughDialog(first.path());
    OpenThroughDialog(second.path());

    EXPECT_TRUE(messages_.empty());
    ExpectLoaded(true, second.path());
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
    // The second image has no imports, so rows or a count left over from the first would show here
    // as 3.
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 0);
    EXPECT_EQ(Form1->Label19->text(), "0h (0d)");
}

TEST_F(WindowStateTest, ExitEndsAtOnceAndCloseReleasesTheTargetFirst) {
    TempFile file(PlainImage());
    OpenThroughDialog(file.path());
    int ends = 0;
    // The handler stands in for ending the process, so the test can go on and count how often an
    // end was asked for.
    SetProgramExitHandler([&] { ++ends; });

    Form1->Exit1->trigger();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(FileOpened); // released with the process, not by Exit

    // Runs after Exit because it closes the file; in the other order the check that Exit leaves
    // the target open could not hold.
    Form1->Form1OnClose();
    EXPECT_EQ(ends, 2);
    EXPECT_FALSE(FileOpened);
    EXPECT_FALSE(TargetFile.IsOpen());
    EXPECT_TRUE(messages_.empty());
}

// ---- The target named by the arguments ----

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* target;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetFromArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(TargetFromArgumentsTest, JoinsEveryArgumentWithOneBlank) {
    EXPECT_EQ(TargetFromArguments(GetParam().arguments), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TargetFromArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"None", {}, ""}, ArgumentsCase{"OneEmpty", {""}, ""},
        ArgumentsCase{"One", {"/srv/a.exe"}, "/srv/a.exe"},
        ArgumentsCase{"InnerBlankKept", {"/srv/My Files/a.exe"}, "/srv/My Files/a.exe"},
        // A path with blanks that was not quoted arrives in pieces.
        ArgumentsCase{"SplitPathJoined", {"/srv/My", "Files/a.exe"}, "/srv/My Files/a.exe"},
        ArgumentsCase{"ThreeJoined", {"a", "b", "c"}, "a b c"},
        ArgumentsCase{"EmptyPiecesKeepTheirBlanks", {"", "a", "", "b", ""}, " a  b "},
        ArgumentsCase{"TwoEmptyMakeOneBlank", {"", ""}, " "},
        ArgumentsCase{"NothingTrimmed", {" a.exe ", "\tb"}, " a.exe  \tb"},
        ArgumentsCase{"QuotesKept", {"\"/srv/a.exe\""}, "\"/srv/a.exe\""},
        ArgumentsCase{"OptionsArePartOfThePath", {"--version", "target"}, "--version target"}),
    [](const auto& info) { return std::string(info.param.name); });

// Form1OnShow loads what the arguments name, here a real file: its path as
// it stands, with an inner blank, split at that blank, quoted.
struct ShowCase {
    const char* name;
    const char* fileName;
    bool split;
    // Whether the argument itself carries quote characters around the path.
    bool quoted;
    bool loads;
};

void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << c.name;
}

class StartTargetTest : public WindowStateTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(StartTargetTest, LoadsTheTargetAtStartUp) {
    const ShowCase& c = GetParam();
    TempFile file(ImportsImage(), c.fileName);
    std::vector<std::string> arguments{c.quoted ? "\"" + file.path() + "\"" : file.path()};
    if (c.split) {
        const std::size_t blank = file.path().rfind(' ');
        ASSERT_NE(blank, std::string::npos);
        arguments = {file.path().substr(0, blank), file.path().substr(blank + 1)};
    }
    Form1->SetArguments(arguments);
    Form1->Form1OnShow();

    if (c.loads) {
        EXPECT_TRUE(messages_.empty());
        ExpectLoaded(true, file.path());
        EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 3);
    } else {
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Cannot open the specified file !!");
        EXPECT_EQ(messages_[0].caption, "Error !!");
        ExpectNoTarget();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartTargetTest,
    ::testing::Values(ShowCase{"PlainPath", "target.exe", false, false, true},
                      ShowCase{"InnerBlank", "my target.exe", false, false, true},
                      ShowCase{"SplitAtTheBlank", "my target.exe", true, false, true},
                      ShowCase{"QuotedPath", "target.exe", false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStateTest, NoArgumentsOrOneEmptyLoadNothing) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        SCOPED_TRACE(arguments.size());
        Form1->SetArguments(arguments);
        Form1->Form1OnShow();
        EXPECT_TRUE(messages_.empty());
        ExpectNoTarget();
    }
}

} // namespace
} // namespace uitest
