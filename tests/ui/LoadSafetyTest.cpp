// Loads that must not hang or show another target's data: a FIFO where a
// file is expected, and an import read that fails after a good one.
#include <QLabel>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "UiTestSupport.h"
#include "support/FifoGuard.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::TempFile;

class LoadSafetyTest : public WindowTest {};

// A FIFO, and a symbolic link to one, cannot be opened: at once, without
// waiting for a writer.
TEST_F(LoadSafetyTest, FifoAndLinkToOneCannotBeOpened) {
    TempFile dir(PlainImage());
    testpe::FifoGuard fifo(dir.dir() + "/fifo.exe");
    const std::string link = dir.dir() + "/link.exe";
    std::filesystem::create_symlink(fifo.path(), link);
    for (const std::string& path : {fifo.path(), link}) {
        SCOPED_TRACE(path);
        messages_.clear();
        OpenThroughDialog(dir.path()); // a target loaded before
        ASSERT_TRUE(FileOpened);
        OpenThroughDialog(path);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Cannot open the specified file !!");
        ExpectNoTarget();
    }
    EXPECT_FALSE(fifo.Finish()) << "an open waited for a writer";
}

// The headers and the imports are read through the one open the window
// holds; a target without imports after one with them shows none of the
// earlier DLLs.
TEST_F(LoadSafetyTest, ALoadOpensOnceAndShowsNoDllsOfTheTargetBefore) {
    TempFile withImports(ImportsImage(), "imports.exe");
    OpenThroughDialog(withImports.path());
    ASSERT_GT(Form1->ListView2->topLevelItemCount(), 0);
    ASSERT_GT(DLLCount, 0);

    TempFile plain(PlainImage(), "plain.exe");
    int opens = 0;
    vm::SetOpenPolicy([&](const std::string& path, vm::OpenMode) {
        opens += path == plain.path() ? 1 : 0;
        return true;
    });
    messages_.clear();
    OpenThroughDialog(plain.path());
    vm::SetOpenPolicy({});
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(FileOpened);
    EXPECT_TRUE(Writable);
    EXPECT_EQ(DLLCount, 0);
    EXPECT_EQ(FuncCount, 0);
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 0);
    EXPECT_EQ(Form1->Label19->text(), CountText(0));
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
}

} // namespace
} // namespace uitest
