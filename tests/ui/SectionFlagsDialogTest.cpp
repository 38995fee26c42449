// The section flags dialog (Form6) against the real windows, opened over
// the section editor (Form5) over the main window: the boxes it ticks for
// the flags in Form5's Edit6, the value its clicks make (the bits without
// a box kept), what "确定" writes back, cancel and the close box, the
// enabling of Form5 and Form1 across the nesting, and the layout.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "UiTestSupport.h"
#include "pe/Utiles.h"
#include "ui/DialogPattern.h"
#include "ui/Unit1.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"

namespace uitest {
namespace {

using BoxSet = std::set<int>;

BoxSet TickedBoxes() {
    BoxSet ticked;
    for (int number = 1; number <= TForm6::kBoxCount; ++number) {
        if (Form6->Box(number)->isChecked()) {
            ticked.insert(number);
        }
    }
    return ticked;
}

class SectionFlagsDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The section editor's flags edit; a stand-in only while the editor
        // does not build its controls yet.
        if (Form5->Edit6 == nullptr) {
            Form5->Edit6 = new QLineEdit(Form5);
            Form5->Edit6->setObjectName("Edit6");
            Form5->Edit6->setReadOnly(true);
        }
        // The section editor open over the main window.
        vm::OpenDialogFrom(Form1, Form5);
    }

    void TearDown() override {
        if (Form6->isVisible()) {
            Form6->Button2Click();
        }
        Form5->hide();
        Form5->setEnabled(true);
        DialogTest::TearDown();
    }

    // What the editor's "..." does: Form5 disabled, the working value from
    // Edit6, Form6 centred and shown.
    static void OpenOn(const QString& flags) {
        Form5->Edit6->setText(flags);
        std::uint32_t value = 0;
        ASSERT_TRUE(ParseHexText(flags.toStdString(), value));
        SecFlagsValue = static_cast<std::int32_t>(value);
        vm::OpenDialogFrom(Form5, Form6);
        ASSERT_TRUE(Form6->isVisible());
    }

    // Back in the section editor: Form6 hidden and reset, Form5 enabled and
    // shown, the main window still disabled under the editor.
    static void ExpectHandedBack() {
        EXPECT_FALSE(Form6->isVisible());
        EXPECT_FALSE(SecFlagsReady);
        EXPECT_EQ(TickedBoxes(), BoxSet{});
        EXPECT_TRUE(Form5->isEnabled());
        EXPECT_TRUE(Form5->isVisible());
        EXPECT_FALSE(Form1->isEnabled());
    }
};

struct OpeningCase {
    const char* flags;
    BoxSet ticked;
};

std::ostream& operator<<(std::ostream& out, const OpeningCase& c) {
    return out << c.flags;
}

class SectionFlagsOpeningTest : public SectionFlagsDialogTest,
                                public ::testing::WithParamInterface<OpeningCase> {};

// Opening ticks the box of each flag whose own bit is set, shows Edit6's
// text unchanged (bits without a box too), disables Form5 and leaves Form1
// disabled; "确定" at once writes the same text back.
TEST_P(SectionFlagsOpeningTest, OpeningTicksTheBoxesOfTheFlagsAndOkAtOnceKeepsThem) {
    const OpeningCase& c = GetParam();
    OpenOn(c.flags);

    EXPECT_EQ(TickedBoxes(), c.ticked);
    EXPECT_EQ(Form6->Label1->text(), c.flags);
    EXPECT_TRUE(SecFlagsReady);
    EXPECT_FALSE(Form5->isEnabled());
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_TRUE(Form6->isEnabled());

    Form6->Button1->click();
    ExpectHandedBack();
    EXPECT_EQ(Form5->Edit6->text(), c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SectionFlagsOpeningTest,
    ::testing::Values(
        OpeningCase{"00000000", {}}, OpeningCase{"E0000020", {2, 3, 4, 12}},
        OpeningCase{"C0000040", {3, 4, 13}},
        // Each link box tests its own bit only.
        OpeningCase{"00001000", {9}}, OpeningCase{"00001800", {9, 11}}, OpeningCase{"0000A000", {}},
        OpeningCase{"00000600", {10}}, OpeningCase{"00000400", {}},
        // The alignment bits 00500000 have no box.
        OpeningCase{"60500020", {2, 3, 12}}, OpeningCase{"1F000088", {1, 5, 6, 7, 8, 14, 15}},
        OpeningCase{"FFFFFFFF", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}));

struct ClickCase {
    const char* flags;
    std::vector<int> clicks; // boxes clicked, in this order
    const char* label;       // Label1 after the clicks, what "确定" writes
};

std::ostream& operator<<(std::ostream& out, const ClickCase& c) {
    return out << c.flags << " -> " << c.label;
}

class SectionFlagsClickTest : public SectionFlagsDialogTest,
                              public ::testing::WithParamInterface<ClickCase> {};

// Every click sets or clears its box's bit; "确定" writes the value into
// Edit6, and the next opening starts from it.
TEST_P(SectionFlagsClickTest, ClicksSetTheirBitsAndOkWritesThemToEdit6) {
    const ClickCase& c = GetParam();
    OpenOn(c.flags);
    for (int number : c.clicks) {
        Form6->Box(number)->click();
    }
    EXPECT_EQ(Form6->Label1->text(), c.label);

    Form6->Button1->click();
    ExpectHandedBack();
    EXPECT_EQ(Form5->Edit6->text(), c.label);

    OpenOn(Form5->Edit6->text());
    EXPECT_EQ(Form6->Label1->text(), c.label);
}

INSTANTIATE_TEST_SUITE_P(Flags, SectionFlagsClickTest,
                         ::testing::Values(ClickCase{"00000000", {3}, "40000000"},
                                           ClickCase{"60500020", {3, 3}, "60500020"},
                                           ClickCase{"FFFFFFFF", {1, 1}, "FFFFFFFF"},
                                           ClickCase{"0000A000", {9}, "0000B000"},
                                           ClickCase{"E0000020", {4, 12}, "60000000"},
                                           ClickCase{"C0000040", {13, 14, 15}, "C0000088"},
                                           ClickCase{"00000000", {5, 10, 11}, "01000A00"},
                                           ClickCase{"80000000", {4}, "00000000"}));

// Ticking a box from code while the dialog is not ready runs its handler,
// which recalculates nothing: neither while closed nor while the opening
// fills the boxes (the label keeps the bits without a box).
TEST_F(SectionFlagsDialogTest, BoxesSetFromCodeRecalculateNothingWhileNotReady) {
    Form6->Label1->setText("12345678");
    Form6->CheckBox3->setChecked(true);
    Form6->CheckBox15->setChecked(true);
    EXPECT_EQ(Form6->Label1->text(), "12345678");
    Form6->CheckBox3->setChecked(false);
    Form6->CheckBox15->setChecked(false);
    EXPECT_EQ(Form6->Label1->text(), "12345678");

    OpenOn("60500020");
    EXPECT_EQ(Form6->Label1->text(), "60500020");
    // Ready now: a box set from code does recalculate.
    Form6->CheckBox1->setChecked(true);
    EXPECT_EQ(Form6->Label1->text(), "70500020");
}

struct KeptBitsCase {
    const char* flags;       // in Edit6, with bits that have no box
    std::vector<int> clicks; // boxes clicked, in this order
    const char* expected;    // shown, and written into Edit6 by "确定"
};

std::ostream& operator<<(std::ostream& out, const KeptBitsCase& c) {
    return out << c.flags << " -> " << c.expected;
}

class SectionFlagsKeptBitsTest : public SectionFlagsDialogTest,
                                 public ::testing::WithParamInterface<KeptBitsCase> {};

// A click changes its own box's bit and no other: the bits without a box,
// the alignment 00F00000 among them, stay as Edit6 held them, in Label1
// after every click, in SecFlagsValue and in what "确定" writes into Edit6.
TEST_P(SectionFlagsKeptBitsTest, ClicksKeepTheBitsWithoutABox) {
    const KeptBitsCase& c = GetParam();
    OpenOn(c.flags);
    std::uint32_t unboxed = 0;
    ASSERT_TRUE(ParseHexText(c.flags, unboxed));
    unboxed &= ~0xFF001AE8u;
    for (int number : c.clicks) {
        Form6->Box(number)->click();
        std::uint32_t shown = 0;
        ASSERT_TRUE(ParseHexText(Form6->Label1->text().toStdString(), shown));
        EXPECT_EQ(shown & ~0xFF001AE8u, unboxed) << "after a click on box " << number;
    }
    EXPECT_EQ(Form6->Label1->text().toStdString(), c.expected);
    std::uint32_t expected = 0;
    ASSERT_TRUE(ParseHexText(c.expected, expected));
    EXPECT_EQ(static_cast<std::uint32_t>(SecFlagsValue), expected);

    Form6->Button1->click();
    ExpectHandedBack();
    EXPECT_EQ(Form5->Edit6->text().toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, SectionFlagsKeptBitsTest,
                         ::testing::Values(
                             // The four alignment bits all set, and single alignments.
                             KeptBitsCase{"60F00020", {4}, "E0F00020"},
                             KeptBitsCase{"00F00000", {3, 12}, "40F00020"},
                             KeptBitsCase{"C0300040", {13, 14}, "C0300080"},
                             KeptBitsCase{"62500020", {2, 6, 2}, "60500020"},
                             // Bits next to the link boxes' own, and the type bits below 8.
                             KeptBitsCase{"0000E407", {11, 10}, "0000EE07"},
                             KeptBitsCase{"FFFFFFFF", {1, 9, 15}, "EFFFEFF7"}));

enum class Leaving { CancelButton, CloseBox };

class SectionFlagsLeavingTest : public SectionFlagsDialogTest,
                                public ::testing::WithParamInterface<Leaving> {};

// "取消" and the close box (a real close event, refused) hand back to the
// section editor with Edit6 as it was; the next opening starts from that
// text with only its boxes ticked.
TEST_P(SectionFlagsLeavingTest, CancelAndCloseBoxLeaveEdit6AsItWas) {
    OpenOn("C0000040");
    Form6->CheckBox2->click();
    Form6->CheckBox13->click();
    ASSERT_EQ(Form6->Label1->text(), "E0000000");

    if (GetParam() == Leaving::CancelButton) {
        Form6->Button2->click();
    } else {
        Form6->close();
    }
    ExpectHandedBack();
    EXPECT_EQ(Form5->Edit6->text(), "C0000040");

    OpenOn(Form5->Edit6->text());
    EXPECT_EQ(TickedBoxes(), (BoxSet{3, 4, 13}));
    EXPECT_EQ(Form6->Label1->text(), "C0000040");
}

INSTANTIATE_TEST_SUITE_P(Ways, SectionFlagsLeavingTest,
                         ::testing::Values(Leaving::CancelButton, Leaving::CloseBox),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                             return info.param == Leaving::CancelButton ? "CancelButton"
                                                                        : "CloseBox";
                         });

// The window as laid out: a parentless tool window, the fifteen boxes one
// under the other with their captions whole, the buttons and the value
// beside them, nothing overlapping.
TEST_F(SectionFlagsDialogTest, Layout) {
    EXPECT_EQ(Form6->parentWidget(), nullptr);
    EXPECT_TRUE(Form6->isWindow());
    EXPECT_EQ(Form6->windowTitle(), "区段标记");
    EXPECT_EQ(Form6->GroupBox1->title(), "设置标记");
    EXPECT_EQ(Form6->GroupBox2->title(), "当前标值");
    EXPECT_EQ(Form6->Button1->text(), "确定");
    EXPECT_EQ(Form6->Button2->text(), "取消");

    const QStringList captions = {"内存中可供享",
                                  "可执行代码",
                                  "可读的",
                                  "可写的",
                                  "包含扩展的重定位信息",
                                  "有需要可以废弃",
                                  "不能被缓冲的",
                                  "不能分页的",
                                  "包含 COMDAT 数据",
                                  "包含注释或其它信息",
                                  "不会成为映像的一部分",
                                  "包含可执行代码的",
                                  "包含初始化数据的",
                                  "包含未初始化数据的",
                                  "不能被填充到下一界限的"};
    const std::uint32_t flags[] = {0x10000000, 0x20000000, 0x40000000, 0x80000000, 0x01000000,
                                   0x02000000, 0x04000000, 0x08000000, 0x00001000, 0x00000200,
                                   0x00000800, 0x00000020, 0x00000040, 0x00000080, 0x00000008};
    std::uint32_t mask = 0;
    const QRect client(QPoint(0, 0), Form6->size());
    const QRect group = Form6->GroupBox1->geometry();
    EXPECT_TRUE(client.contains(group));
    EXPECT_TRUE(client.contains(Form6->GroupBox2->geometry()));
    int lastBottom = -1;
    for (int number = 1; number <= TForm6::kBoxCount; ++number) {
        SCOPED_TRACE(number);
        const QCheckBox* box = Form6->Box(number);
        EXPECT_EQ(box->objectName(), "CheckBox" + QString::number(number));
        EXPECT_EQ(box->text(), captions[number - 1]);
        EXPECT_EQ(TForm6::BoxFlag(number), flags[number - 1]);
        mask |= TForm6::BoxFlag(number);
        EXPECT_EQ(box->parentWidget(), Form6->GroupBox1);
        EXPECT_GT(box->y(), lastBottom);
        lastBottom = box->geometry().bottom();
        EXPECT_TRUE(QRect(QPoint(0, 0), group.size()).contains(box->geometry()));
        EXPECT_GE(box->width(), box->sizeHint().width()) << "caption clipped";
    }
    EXPECT_EQ(mask, 0xFF001AE8u);
    for (const QWidget* right :
         {static_cast<QWidget*>(Form6->Button1), static_cast<QWidget*>(Form6->Button2),
          static_cast<QWidget*>(Form6->GroupBox2)}) {
        EXPECT_FALSE(right->geometry().intersects(group)) << right->objectName().toStdString();
    }
    EXPECT_LT(Form6->Button2->geometry().bottom(), Form6->GroupBox2->y());
    QLabel* label = Form6->Label1;
    EXPECT_TRUE(QRect(QPoint(0, 0), Form6->GroupBox2->size()).contains(label->geometry()));
    label->setText("FFFFFFFF");
    EXPECT_GE(label->width(), label->sizeHint().width());
}

// A window disabled under an open dialog that the user (or the window
// manager) makes active hands the activation on, opener by opener, to the
// dialog on top; a window that is no opener any more keeps it.
TEST_F(SectionFlagsDialogTest, ADisabledOpenerMadeActiveHandsTheActivationToItsDialog) {
    OpenOn("60000020");
    Form1->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == Form6; }));
    Form5->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == Form6; }));

    Form6->Button2Click();
    ASSERT_TRUE(Form5->isEnabled());
    Form1->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == Form5; }));

    vm::HandBackTo(Form5, Form1);
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    QTest::qWait(20);
    EXPECT_EQ(QApplication::activeWindow(), Form1);
}

} // namespace
} // namespace uitest
