// The target changed on disk by another program: the notice in the window
// (no box), its offer to load the file again, and its silence after the
// window's own save.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

#include "UiTestSupport.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::TempFile;
namespace off = testpe::pe_off;

// The image with another entry point, of the same size.
Bytes OtherEntryPoint() {
    Bytes image = PlainImage();
    image.Put32(PeOffset() + off::AddressOfEntryPoint, 0x1111);
    return image;
}

bool NoticeShown() {
    return !Form1->DiskNotice->isHidden();
}

struct DiskCase {
    const char* name;
    // What the other program does to the file at path.
    std::function<void(const TempFile&)> change;
    const char* notice;
    bool canReload;
    // What the entry-point edit shows after the reload, when there is one.
    const char* reloaded;
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskNoticeTest : public WindowTest, public ::testing::WithParamInterface<DiskCase> {
protected:
    // The file's folder, with a file moved aside in it, goes with the fixture.
    TempFile file_{PlainImage()};
};

TEST_P(DiskNoticeTest, SaysSoAtOnceWithoutABox) {
    const DiskCase& c = GetParam();
    OpenThroughDialog(file_.path());
    ASSERT_FALSE(NoticeShown());
    // Past the clock's tick, so that a write in place moves the
    // modification time.
    QTest::qWait(30);
    c.change(file_);

    ASSERT_TRUE(QTest::qWaitFor(NoticeShown, 5000)) << "no notice";
    EXPECT_EQ(Form1->DiskNotice->text(), QString::fromUtf8(c.notice));
    EXPECT_EQ(!Form1->ReloadButton->isHidden(), c.canReload);
    EXPECT_TRUE(Form1->Label16->isHidden()); // the notice stands in its place
    EXPECT_TRUE(messages_.empty());
    // The window still shows what was loaded.
    EXPECT_EQ(Form1->Edit5->text(), "00001000");

    if (c.canReload) {
        Form1->ReloadButton->click();
        EXPECT_TRUE(messages_.empty());
        EXPECT_FALSE(NoticeShown());
        EXPECT_FALSE(Form1->Label16->isHidden());
        EXPECT_EQ(Form1->Edit5->text(), QString::fromUtf8(c.reloaded));
        EXPECT_TRUE(FileOpened);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DiskNoticeTest,
    ::testing::Values(DiskCase{"WrittenInPlace",
                               [](const TempFile& file) { file.Write(OtherEntryPoint().data()); },
                               "目标文件已被其他程序修改。", true, "00001111"},
                      DiskCase{"MadeLonger",
                               [](const TempFile& file) {
                                   std::vector<std::uint8_t> bytes = PlainImage().data();
                                   bytes.resize(bytes.size() + 0x200, 0);
                                   file.Write(bytes);
                               },
                               "目标文件已被其他程序修改。", true, "00001000"},
                      DiskCase{"ReplacedByRename",
                               [](const TempFile& file) {
                                   TempFile other(OtherEntryPoint(), "other.exe");
                                   std::filesystem::rename(other.path(), file.path());
                               },
                               "目标文件已被其他程序修改。", true, "00001111"},
                      DiskCase{"Removed",
                               [](const TempFile& file) { std::filesystem::remove(file.path()); },
                               "目标文件已被删除或改名。", false, nullptr},
                      DiskCase{"RenamedAway",
                               [](const TempFile& file) {
                                   std::filesystem::rename(file.path(), file.path() + ".moved");
                               },
                               "目标文件已被删除或改名。", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class DiskNoticeUseTest : public WindowTest {
protected:
    TempFile file_{PlainImage()};
};

TEST_F(DiskNoticeUseTest, WarnsThatAReloadLosesUnsavedChanges) {
    OpenThroughDialog(file_.path());
    Leave(1, "2345");
    QTest::qWait(30);
    file_.Write(OtherEntryPoint().data());
    ASSERT_TRUE(QTest::qWaitFor(NoticeShown, 5000));
    EXPECT_EQ(Form1->DiskNotice->text(),
              QString::fromUtf8("目标文件已被其他程序修改; 重新载入将丢失未保存的修改。"));

    // The reload asks first; not saving loads the file as it is now.
    AnswerSaveQuestion(vm::MsgResult::Discard);
    Form1->ReloadButton->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "保存修改?");
    EXPECT_EQ(Form1->Edit5->text(), "00001111");
    EXPECT_FALSE(NoticeShown());
}

TEST_F(DiskNoticeUseTest, ChangeAfterTheNoticeTurnsItIntoTheWarning) {
    OpenThroughDialog(file_.path());
    QTest::qWait(30);
    file_.Write(OtherEntryPoint().data());
    ASSERT_TRUE(QTest::qWaitFor(NoticeShown, 5000));
    EXPECT_EQ(Form1->DiskNotice->text(), QString::fromUtf8("目标文件已被其他程序修改。"));
    Leave(1, "2345");
    EXPECT_EQ(Form1->DiskNotice->text(),
              QString::fromUtf8("目标文件已被其他程序修改; 重新载入将丢失未保存的修改。"));
}

TEST_F(DiskNoticeUseTest, TheWindowsOwnSaveIsNoChange) {
    OpenThroughDialog(file_.path());
    Leave(1, "2345");
    QTest::qWait(30);
    ASSERT_TRUE(Form1->Savechanges1Click());
    QTest::qWait(300); // time for the watcher to report what it saw
    EXPECT_FALSE(NoticeShown());
    EXPECT_EQ(Bytes(file_.Read()).Get32(PeOffset() + off::AddressOfEntryPoint), 0x2345u);

    // And the file is watched again after the save's reload.
    QTest::qWait(30);
    file_.Write(OtherEntryPoint().data());
    EXPECT_TRUE(QTest::qWaitFor(NoticeShown, 5000));
}

TEST_F(DiskNoticeUseTest, AFileBackUnderItsNameCanBeLoadedAgain) {
    OpenThroughDialog(file_.path());
    std::filesystem::rename(file_.path(), file_.path() + ".moved");
    ASSERT_TRUE(QTest::qWaitFor(NoticeShown, 5000));
    EXPECT_TRUE(Form1->ReloadButton->isHidden());
    // Another file takes the name: what the path names now is a change.
    TempFile other(OtherEntryPoint(), "other.exe");
    std::filesystem::rename(other.path(), file_.path());
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->ReloadButton->isHidden(); }, 5000));
    EXPECT_EQ(Form1->DiskNotice->text(), QString::fromUtf8("目标文件已被其他程序修改。"));
}

TEST_F(DiskNoticeUseTest, NoTargetNoNotice) {
    OpenThroughDialog(file_.path());
    Form1->ResetView();
    TargetFile.Close();
    FileOpened = false;
    file_.Write(OtherEntryPoint().data());
    QTest::qWait(300);
    EXPECT_FALSE(NoticeShown());
}

} // namespace
} // namespace uitest
