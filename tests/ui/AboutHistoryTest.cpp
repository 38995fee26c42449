// The About box and the History window.
#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#include "DialogTestSupport.h"
#include "UiTestSupport.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/Widgets.h"

namespace uitest {
namespace {

// ---- About ----

using AboutTest = WindowTest;

TEST_F(AboutTest, FourLinesPartedByCarriageReturnsAlone) {
    Form1->About1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    const vm::MessageRequest& box = messages_[0];
    // The caption ends in five blanks.
    EXPECT_EQ(box.caption, "关于Vellmark     ");
    EXPECT_EQ(box.icon, vm::MsgIcon::Information);
    EXPECT_EQ(box.buttons, vm::MsgButtons::Ok);

    const std::string& text = box.text;
    // Three separators make four lines. With no line feed in the text, the loop below can split on
    // the carriage return alone.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass cuts the text from start up to the next carriage return and moves start past it,
    // so "a\rb" gives "a" and leaves start at 2, on the "b".
    for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
        lines.push_back(text.substr(start, cr - start));
        start = cr + 1;
    }
    // No carriage return follows the last line, so the loop ends without it; it has to be added
    // here or only three lines would be counted.
    lines.push_back(text.substr(start));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[1], "发表日期 : 2006/3/07 ");    // ends in a blank
    EXPECT_EQ(lines[2], "当前版本        : v1.0.1"); // eight blanks before the colon
    EXPECT_FALSE(lines[3].empty());
}

TEST_F(AboutTest, WorksWithoutATargetAndLeavesTheWindowAsItWas) {
    Form1->About1->trigger();
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(Form1->isEnabled());
    ExpectNoTarget();
}

// ---- History ----

// History opens over the main window, as the other dialogs do.
class HistoryTest : public DialogTest {
protected:
    // A test may end with History still open, as ShownWithTheMainWindowDisabled does. Its button
    // handler is called first, so that the main window is enabled again before the base class
    // cleans up.
    void TearDown() override {
        if (Form3->isVisible()) {
            Form3->Button1Click();
        }
        DialogTest::TearDown();
    }
};

TEST_F(HistoryTest, ShownWithTheMainWindowDisabled) {
    Form1->History1->trigger();
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_TRUE(Form3->isEnabled());
    EXPECT_TRUE(Form3->isWindow());
}

// Both ways run on the same Form3, so the second pass also shows that the window opens again after
// it was hidden. The two ASSERTs in the loop matter: had the window never opened, the checks after
// leaving it would pass for nothing.
TEST_F(HistoryTest, ButtonAndCloseBoxBothGiveTheMainWindowBack) {
    for (const char* way : {"button", "close box"}) {
        SCOPED_TRACE(way);
        Form1->History1->trigger();
        ASSERT_TRUE(Form3->isVisible());
        ASSERT_FALSE(Form1->isEnabled());
        if (std::string(way) == "button") {
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        } else {
            // QWidget::close() returns false when the close event is ignored, so the window being
            // gone afterwards is the work of its own handler.
            EXPECT_FALSE(Form3->close()); // refused: hidden, never destroyed
        }
        EXPECT_FALSE(Form3->isVisible());
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_TRUE(Form1->isVisible());
    }
}

TEST_F(HistoryTest, LayoutAndTexts) {
    EXPECT_EQ(Form3->windowTitle(), "History");
    EXPECT_EQ(Form3->size(), QSize(387, 213));
    EXPECT_EQ(Form3->Button1->text(), "Coooool"); // the program's own caption
    EXPECT_EQ(Form3->Button1->size(), QSize(75, 17));
    // Below the memo, near the middle.
    EXPECT_GE(Form3->Button1->y(), Form3->Memo1->geometry().bottom());
    EXPECT_LE(Form3->Button1->geometry().bottom(), 213);
    // In integers 387 / 2 is 193, so the button's centre may lie from 183 to 203.
    EXPECT_LE(std::abs(Form3->Button1->geometry().center().x() - 387 / 2), 10);

    const QPlainTextEdit* memo = Form3->Memo1;
    // At the origin this leaves 2 pixels of the 387 free on the right and 28 rows of the 213
    // below, where the button goes.
    EXPECT_EQ(memo->size(), QSize(385, 185));
    EXPECT_EQ(memo->pos(), QPoint(0, 0));
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(memo->font().bold());
    EXPECT_EQ(memo->font().pixelSize(), 13);
    EXPECT_EQ(memo->palette().color(QPalette::Text), kRed);

    const QStringList lines = memo->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith("04/01/2007"));
    EXPECT_TRUE(lines[3].contains("example.org"));
    // This line and the next together demand a line of blanks: empty once trimmed, yet not empty
    // as it stands.
    EXPECT_TRUE(lines[4].trimmed().isEmpty());
    EXPECT_FALSE(lines[4].isEmpty());
    EXPECT_EQ(lines[5].trimmed(), ".");
    EXPECT_TRUE(lines[5].startsWith(u' '));
}

} // namespace
} // namespace uitest
