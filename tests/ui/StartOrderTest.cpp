// The program's start: the six windows made, the main window shown and
// painted, the target named by the arguments loaded. Each test starts
// without windows and ends by destroying those it made, so the tests run in
// one process as well as one by one.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScratchDesktop.h"
#include "pe/CheckSum.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "support/PeImageBuilder.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"
#include "ui/Widgets.h"

namespace {

// Notes when the window painted its first frame, and what the checksum
// mark said then.
class FirstPaintProbe : public QObject {
public:
    bool painted = false;
    QString markAtPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            markAtPaint = Form1->CheckSumMark->text();
        }
        return false;
    }
};

// All five exist as windows of their own, hidden.
void ExpectAllDialogsHidden() {
    const QWidget* dialogs[] = {Form2, Form3, Form4, Form5, Form6};
    for (const QWidget* dialog : dialogs) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->isVisible()) << dialog->objectName().toStdString();
        EXPECT_TRUE(dialog->isWindow()) << dialog->objectName().toStdString();
    }
}

// The windows made and the main window shown as the start does, given the
// arguments, until it has painted (and a little after).
void ShowMainWindowUntilPainted(FirstPaintProbe& probe,
                                const std::vector<std::string>& arguments = {}) {
    CreateForms();
    Form1->SetArguments(arguments);
    Form1->installEventFilter(&probe);
    Form1->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.painted; }));
    QTest::qWait(20);
}

// Every test starts as the program does, without windows, and destroys
// those it made.
class StartOrder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Form1, nullptr); }
    void TearDown() override { DestroyForms(); }
};

// The main window is built with the window font as the application's, which
// is put back: the menus and message boxes keep the application font.
TEST_F(StartOrder, TheMainWindowLeavesTheApplicationFontAsItWas) {
    const QFont before = QApplication::font();
    ASSERT_NE(before, vm::WindowFont());
    CreateForms();
    EXPECT_EQ(QApplication::font(), before);
    const QMenu fresh;
    for (const QMenu* menu : {Form1->File1, Form1->Options1, Form1->Help1, Form1->PopupMenu1}) {
        EXPECT_EQ(menu->font(), fresh.font()) << menu->objectName().toStdString();
    }
    EXPECT_EQ(Form1->font(), vm::WindowFont());
}

TEST_F(StartOrder, CreateFormsMakesAllSixAtOnce) {
    CreateForms();
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(Form1->isWindow());
    EXPECT_FALSE(Form1->isVisible());
    ExpectAllDialogsHidden();
}

// What the window keeps in its settings outlives the program: the next
// start finds the recent files, at most ten, the newest first, the open
// dialog's folder and the window's size.
TEST_F(StartOrder, TheRecentFilesAndTheSizeOutliveARestart) {
    vm::SetMessageHandler([](const vm::MessageRequest&) { return vm::MsgResult::Ok; });
    SetProgramExitHandler([] {});
    std::map<std::string, std::string> stored;
    std::vector<std::unique_ptr<testpe::TempFile>> files;
    for (int i = 0; i < 11; ++i) {
        files.push_back(std::make_unique<testpe::TempFile>(testpe::PeImageBuilder().Build(),
                                                           "f" + std::to_string(i) + ".exe"));
    }
    CreateForms();
    Form1->SetSettings(std::make_unique<vm::MemorySettings>(stored));
    Form1->show();
    for (const auto& file : files) {
        Form1->OpenTarget(file->path());
        ASSERT_TRUE(FileOpened);
    }
    Form1->resize(Form1->minimumSize() + QSize(50, 40));
    const QSize grown = Form1->size();
    Form1->Exit1Click();
    DestroyForms();
    TargetFile.Close();
    FileOpened = false;

    CreateForms();
    Form1->SetSettings(std::make_unique<vm::MemorySettings>(stored));
    ASSERT_TRUE(Form1->RecentFiles().empty()); // read at the start
    Form1->show();
    std::vector<std::string> expected;
    for (int i = 10; i > 0; --i) {
        expected.push_back(files[static_cast<std::size_t>(i)]->path());
    }
    EXPECT_EQ(Form1->RecentFiles(), expected);
    EXPECT_EQ(Form1->RecentFiles1->actions().size(), 10);
    EXPECT_TRUE(Form1->RecentFiles1->menuAction()->isEnabled());
    EXPECT_EQ(Form1->OpenDialog1.directory, files.back()->dir());
    EXPECT_EQ(Form1->size(), grown);
    EXPECT_FALSE(FileOpened); // nothing is opened by it
    vm::SetMessageHandler({});
    SetProgramExitHandler({});
}

// A target named on the command line is loaded in the show, before the
// first frame; whatever another program does to it from then on is noticed,
// however soon after the load it comes.
struct EarlyChange {
    const char* name;
    std::function<void(const testpe::TempFile&)> change;
    const char* notice;
    bool canReload;
};

void PrintTo(const EarlyChange& c, std::ostream* os) {
    *os << c.name;
}

class StartWithFile : public StartOrder {
protected:
    void SetUp() override {
        StartOrder::SetUp();
        vm::SetMessageHandler([this](const vm::MessageRequest& request) {
            messages_.push_back(request.text);
            return vm::MsgResult::Ok;
        });
    }
    void TearDown() override {
        StartOrder::TearDown();
        TargetFile.Close();
        FileOpened = false;
        vm::SetMessageHandler({});
    }

    static testpe::Bytes Image(std::uint32_t entryPoint) {
        testpe::PeImageBuilder builder;
        builder.Field(testpe::pe_off::AddressOfEntryPoint, 4, entryPoint)
            .Section({".text", 0x1000, 0x0200, 0x0400, 0x0200, 0x60000020});
        return builder.Build();
    }

    testpe::TempFile file_{Image(0x1000)};
    // The program's arguments: the file's path.
    std::vector<std::string> arguments_{file_.path()};
    std::vector<std::string> messages_;
};

class StartWithTarget : public StartWithFile, public ::testing::WithParamInterface<EarlyChange> {};

// The checksum reads every byte of the file: the first frame shows the
// fields without waiting for it, and the mark follows right after, with
// the commands that use the value.
TEST_F(StartWithFile, TheChecksumMarkFollowsTheFirstFrame) {
    FirstPaintProbe probe;
    ASSERT_NO_FATAL_FAILURE(ShowMainWindowUntilPainted(probe, arguments_));
    EXPECT_TRUE(probe.markAtPaint.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->CheckSumMark->text().isEmpty(); }, 5000));

    const std::uint32_t computed = pechecksum::PeCheckSum(
        Image(0x1000).data(), static_cast<std::int64_t>(testpe::PeImageBuilder().PeOffsetValue()) +
                                  testpe::pe_off::CheckSum);
    ASSERT_NE(computed, 0u); // the image's CheckSum field holds 0
    EXPECT_EQ(Form1->CheckSumMark->text(), QString::fromUtf8(kCheckSumWrong));
    EXPECT_EQ(Form1->CheckSumMark->toolTip(),
              QStringLiteral("计算值 : ") + vm::HexQText(computed, true));
    EXPECT_TRUE(Form1->CheckSumButton->isEnabled());
    EXPECT_TRUE(Form1->Recalcchecksum1->isEnabled());
    EXPECT_TRUE(messages_.empty());
}

// The change is said in the bottom row, without a box.
void ExpectNotice(const EarlyChange& c) {
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->DiskNotice->isHidden(); }, 5000))
        << "no notice";
    EXPECT_EQ(Form1->DiskNotice->text(), QString::fromUtf8(c.notice));
    EXPECT_EQ(!Form1->ReloadButton->isHidden(), c.canReload);
}

TEST_P(StartWithTarget, AChangeRightAfterTheLoadIsNoticed) {
    const EarlyChange& c = GetParam();
    CreateForms();
    Form1->SetArguments(arguments_);
    Form1->show(); // loads the target
    ASSERT_TRUE(FileOpened);
    ASSERT_TRUE(Form1->DiskNotice->isHidden());
    // Before the window has had a chance to paint.
    c.change(file_);

    ExpectNotice(c);
    EXPECT_TRUE(messages_.empty());
}

TEST_P(StartWithTarget, AChangeAfterTheFirstFrameIsNoticed) {
    const EarlyChange& c = GetParam();
    FirstPaintProbe probe;
    ASSERT_NO_FATAL_FAILURE(ShowMainWindowUntilPainted(probe, arguments_));
    ASSERT_TRUE(FileOpened);
    QTest::qWait(30);
    ASSERT_TRUE(Form1->DiskNotice->isHidden());
    c.change(file_);

    ExpectNotice(c);
    EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StartWithTarget,
    ::testing::Values(EarlyChange{"ReplacedByRename",
                                  [](const testpe::TempFile& file) {
                                      testpe::TempFile other(
                                          testpe::PeImageBuilder()
                                              .Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1111)
                                              .Build(),
                                          "other.exe");
                                      std::filesystem::rename(other.path(), file.path());
                                  },
                                  "目标文件已被其他程序修改。", true},
                      EarlyChange{"Removed",
                                  [](const testpe::TempFile& file) {
                                      std::filesystem::remove(file.path());
                                  },
                                  "目标文件已被删除或改名。", false},
                      EarlyChange{"RenamedAway",
                                  [](const testpe::TempFile& file) {
                                      std::filesystem::rename(file.path(), file.path() + ".moved");
                                  },
                                  "目标文件已被删除或改名。", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Every start-up of the window stores the shell setting: in a scratch
    // desktop, not the user's.
    const uitest::ScratchDesktop desktop;
    return RUN_ALL_TESTS();
}
