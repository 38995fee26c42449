// The file characteristics dialog (Form4) against the real windows: the
// boxes it ticks for a value, the value its clicks make (the bits without a
// box kept), what "保存" hands back to Edit16 and entry 12, cancel and the
// close box, the main window's enabling, the layout, and a save of the new
// value.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "UiTestSupport.h"
#include "support/SameBytes.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"

namespace uitest {
namespace {

using testpe::Bytes;
namespace off = testpe::pe_off;

using BoxSet = std::set<int>;

BoxSet TickedBoxes() {
    BoxSet ticked;
    for (int number = 1; number <= TForm4::kBoxCount; ++number) {
        if (Form4->Box(number)->isChecked()) {
            ticked.insert(number);
        }
    }
    return ticked;
}

class CharacteristicsDialogTest : public DialogTest {
protected:
    // Loads a writable target whose file header carries the characteristics:
    // a PE32 image, or the PE32+ one of pe32Plus.
    void Load(std::uint16_t characteristics, bool pe32Plus = false) {
        testpe::PeImageBuilder builder = pe32Plus ? Pe32PlusBuilder() : PlainBuilder();
        image_ = builder.Field(off::Characteristics, 2, characteristics).Build();
        file_.emplace(image_);
        OpenThroughDialog(file_->path());
        ASSERT_TRUE(Writable);
        ASSERT_EQ(HeaderEdits[kEntryCharacteristics], characteristics);
    }

    // The "..." beside Edit16, clicked.
    static void OpenDialog() {
        ASSERT_TRUE(Form1->Button2->isEnabled());
        Form1->Button2->click();
        ASSERT_TRUE(Form4->isVisible());
    }

    static void ExpectClosed() {
        EXPECT_FALSE(Form4->isVisible());
        EXPECT_FALSE(CharReady);
        EXPECT_EQ(TickedBoxes(), BoxSet{});
        EXPECT_TRUE(Form1->isEnabled());
    }

    // Edit16 and entry 12 as loaded: the value, red, Save still disabled.
    static void ExpectEdit16Unchanged(const QString& text) {
        EXPECT_EQ(Form1->Edit16->text(), text);
        EXPECT_EQ(TextColour(Form1->Edit16), kRed);
        EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    }

    void TearDown() override {
        if (Form4->isVisible()) {
            Form4->Button2Click();
        }
        DialogTest::TearDown();
    }

    Bytes image_;
};

struct OpeningCase {
    std::uint16_t value;
    BoxSet ticked;
    const char* label;
};

std::ostream& operator<<(std::ostream& out, const OpeningCase& c) {
    return out << c.label;
}

class CharacteristicsOpeningTest : public CharacteristicsDialogTest,
                                   public ::testing::WithParamInterface<OpeningCase> {};

// Opening ticks the boxes of the bits that are set, shows the whole value
// (bits without a box too) and disables the main window; "保存" at once
// changes nothing and hands back to the main window.
TEST_P(CharacteristicsOpeningTest, OpeningTicksTheBoxesOfTheValueAndSaveAtOnceChangesNothing) {
    const OpeningCase& c = GetParam();
    Load(c.value);
    const QString loaded = Form1->Edit16->text();
    OpenDialog();

    EXPECT_EQ(TickedBoxes(), c.ticked);
    EXPECT_EQ(Form4->Label1->text(), c.label);
    EXPECT_EQ(CharValue, c.value);
    EXPECT_TRUE(CharReady);
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_TRUE(Form4->isEnabled());

    Form4->Button1->click();
    ExpectClosed();
    EXPECT_EQ(HeaderEdits[kEntryCharacteristics], c.value);
    ExpectEdit16Unchanged(loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CharacteristicsOpeningTest,
    ::testing::Values(OpeningCase{0x010F, {1, 2, 3, 4, 8}, "010F"},
                      OpeningCase{0x2102, {2, 8, 13}, "2102"},
                      // 0x0020 ticks no box, CheckBox5 (0x0010) neither.
                      OpeningCase{0x0122, {2, 8}, "0122"}, OpeningCase{0x0030, {5}, "0030"},
                      OpeningCase{0x0040, {}, "0040"},
                      // The high byte-order flag sits between 0x0080 and 0x0100.
                      OpeningCase{0x8000, {7}, "8000"}, OpeningCase{0x0080, {6}, "0080"},
                      OpeningCase{0x4000, {14}, "4000"}, OpeningCase{0x0000, {}, "0000"},
                      OpeningCase{
                          0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "FFFF"}));

struct ClickCase {
    std::uint16_t value;
    std::vector<int> clicks; // boxes clicked, in this order
    const char* label;       // Label1 after the clicks, what "保存" writes
};

std::ostream& operator<<(std::ostream& out, const ClickCase& c) {
    return out << c.label;
}

class CharacteristicsClickTest : public CharacteristicsDialogTest,
                                 public ::testing::WithParamInterface<ClickCase> {};

// Every click sets or clears its box's bit; "保存" writes the value into
// entry 12 and Edit16, in green, enables Save, and the next opening starts
// from the new value.
TEST_P(CharacteristicsClickTest, ClicksSetTheirBitsAndSaveHandsTheValueBack) {
    const ClickCase& c = GetParam();
    Load(c.value);
    OpenDialog();
    for (int number : c.clicks) {
        Form4->Box(number)->click();
    }
    EXPECT_EQ(Form4->Label1->text(), c.label);

    Form4->Button1->click();
    ExpectClosed();
    bool ok = false;
    const std::uint32_t saved = QString(c.label).toUInt(&ok, 16);
    ASSERT_TRUE(ok);
    EXPECT_EQ(HeaderEdits[kEntryCharacteristics], saved);
    EXPECT_EQ(Form1->Edit16->text(), c.label);
    EXPECT_EQ(TextColour(Form1->Edit16), kGreen);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    EXPECT_TRUE(Form1->Edit16->isReadOnly());

    OpenDialog();
    EXPECT_EQ(Form4->Label1->text(), c.label);
    BoxSet expected;
    for (int number = 1; number <= TForm4::kBoxCount; ++number) {
        if ((TForm4::BoxFlag(number) & saved) != 0) {
            expected.insert(number);
        }
    }
    EXPECT_EQ(TickedBoxes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CharacteristicsClickTest,
    ::testing::Values(ClickCase{0x0122, {1}, "0123"}, ClickCase{0x010F, {8}, "000F"},
                      ClickCase{0x0000, {13}, "2000"}, ClickCase{0x0000, {7}, "8000"},
                      ClickCase{0x0102, {6, 7}, "8182"}, ClickCase{0x0000, {5, 14}, "4010"},
                      ClickCase{0xFFFF, {1}, "FFFE"}));

// Ticking a box from code while the dialog is not ready runs its handler,
// which recalculates nothing: neither while closed nor while the opening
// fills the boxes (the label keeps the bits without a box).
TEST_F(CharacteristicsDialogTest, BoxesSetFromCodeRecalculateNothingWhileNotReady) {
    Load(0x0122);
    Form4->Label1->setText("ABCD");
    CharValue = 0x1234;
    Form4->CheckBox1->setChecked(true);
    Form4->CheckBox13->setChecked(true);
    EXPECT_EQ(Form4->Label1->text(), "ABCD");
    EXPECT_EQ(CharValue, 0x1234u);
    Form4->CheckBox1->setChecked(false);
    Form4->CheckBox13->setChecked(false);
    EXPECT_EQ(Form4->Label1->text(), "ABCD");

    OpenDialog();
    EXPECT_EQ(Form4->Label1->text(), "0122");
    EXPECT_EQ(CharValue, 0x0122u);
    // Ready now: a box set from code does recalculate.
    Form4->CheckBox1->setChecked(true);
    EXPECT_EQ(Form4->Label1->text(), "0123");
    EXPECT_EQ(CharValue, 0x0123u);
}

struct KeptBitsCase {
    bool pe32Plus;
    std::uint16_t value;     // loaded, with bits that have no box
    std::vector<int> clicks; // boxes clicked, in this order
    std::uint16_t expected;  // shown, saved into entry 12 and into the file
};

// The value as Label1 and Edit16 show it: 4 upper-case hex digits.
std::string ShownText(std::uint16_t value) {
    return QString("%1").arg(value, 4, 16, QChar('0')).toUpper().toStdString();
}

std::ostream& operator<<(std::ostream& out, const KeptBitsCase& c) {
    return out << (c.pe32Plus ? "PE32+ " : "PE32 ") << ShownText(c.value) << " -> "
               << ShownText(c.expected);
}

class CharacteristicsKeptBitsTest : public CharacteristicsDialogTest,
                                    public ::testing::WithParamInterface<KeptBitsCase> {};

// A click changes its own box's bit and no other: 0x0020 (large address
// aware) and 0x0040, which have no box, stay as loaded in Label1, in
// CharValue, in entry 12 and Edit16 after "保存", and in the file's two
// bytes after Save; the reload shows them.
TEST_P(CharacteristicsKeptBitsTest, ClicksKeepTheBitsWithoutABoxThroughTheSave) {
    const KeptBitsCase& c = GetParam();
    Load(c.value, c.pe32Plus);
    OpenDialog();
    for (int number : c.clicks) {
        Form4->Box(number)->click();
    }
    const std::string text = ShownText(c.expected);
    EXPECT_EQ(Form4->Label1->text().toStdString(), text);
    EXPECT_EQ(CharValue, c.expected);

    Form4->Button1->click();
    ExpectClosed();
    EXPECT_EQ(HeaderEdits[kEntryCharacteristics], c.expected);
    EXPECT_EQ(Form1->Edit16->text().toStdString(), text);
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());

    Form1->Savechanges1->trigger();
    EXPECT_TRUE(messages_.empty());
    Bytes expected = image_;
    expected.Put16(PeOffset() + off::Characteristics, c.expected);
    testpe::ExpectSameBytes(file_->Read(), expected.data());
    EXPECT_EQ(Form1->Edit16->text().toStdString(), text);
    EXPECT_EQ(HeaderEdits[kEntryCharacteristics], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, CharacteristicsKeptBitsTest,
                         ::testing::Values(
                             // A 64-bit DLL as a MinGW linker writes it: executable, line numbers
                             // stripped, large address aware, DLL.
                             KeptBitsCase{true, 0x2026, {1}, 0x2027},
                             KeptBitsCase{true, 0x2026, {13}, 0x0026},
                             KeptBitsCase{false, 0x0162, {8}, 0x0062},
                             // Only bits without a box: no box ticked at the opening.
                             KeptBitsCase{false, 0x0060, {2}, 0x0062},
                             KeptBitsCase{false, 0x0040, {1, 1, 5}, 0x0050},
                             KeptBitsCase{false, 0x0020, {13, 7}, 0xA020}));

enum class Leaving { CancelButton, CloseBox };

class CharacteristicsLeavingTest : public CharacteristicsDialogTest,
                                   public ::testing::WithParamInterface<Leaving> {};

// "取消" and the close box (a real close event, refused) hide the dialog
// without changing entry 12, Edit16 or Save; the dialog lives on, and the
// next opening shows the boxes of entry 12 again.
TEST_P(CharacteristicsLeavingTest, CancelAndCloseBoxChangeNothing) {
    Load(0x010F);
    OpenDialog();
    Form4->CheckBox13->click();
    Form4->CheckBox1->click();
    ASSERT_EQ(Form4->Label1->text(), "210E");

    if (GetParam() == Leaving::CancelButton) {
        Form4->Button2->click();
    } else {
        Form4->close();
    }
    ExpectClosed();
    EXPECT_EQ(HeaderEdits[kEntryCharacteristics], 0x010Fu);
    ExpectEdit16Unchanged("010F");

    OpenDialog();
    EXPECT_EQ(TickedBoxes(), (BoxSet{1, 2, 3, 4, 8}));
    EXPECT_EQ(Form4->Label1->text(), "010F");
}

INSTANTIATE_TEST_SUITE_P(Ways, CharacteristicsLeavingTest,
                         ::testing::Values(Leaving::CancelButton, Leaving::CloseBox),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                             return info.param == Leaving::CancelButton ? "CancelButton"
                                                                        : "CloseBox";
                         });

// The new value reaches the file through Save: only the two bytes of the
// file header's Characteristics change, and the reload shows them.
TEST_F(CharacteristicsDialogTest, SavedCharacteristicsChangeOnlyTheirTwoBytes) {
    Load(0x010F);
    OpenDialog();
    Form4->CheckBox13->click(); // Dll
    Form4->CheckBox4->click();  // local symbols no longer stripped
    Form4->Button1->click();
    ASSERT_EQ(Form1->Edit16->text(), "2107");

    Form1->Savechanges1->trigger();

    Bytes expected = image_;
    expected.Put16(PeOffset() + off::Characteristics, 0x2107);
    const std::vector<std::uint8_t> saved = file_->Read();
    ASSERT_EQ(saved.size(), expected.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        ASSERT_EQ(saved[i], expected.data()[i]) << "offset 0x" << std::hex << i;
    }
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(Form1->Edit16->text(), "2107");
    EXPECT_EQ(TextColour(Form1->Edit16), kRed);
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
}

// The window as laid out: a parentless tool window of 286 x 255, the
// fourteen boxes one under the other with their captions whole, the buttons
// at the top right and the value at the bottom right, nothing overlapping,
// and the tab order Button1, Button2, the boxes.
TEST_F(CharacteristicsDialogTest, LayoutAndTabOrder) {
    EXPECT_EQ(Form4->parentWidget(), nullptr);
    EXPECT_TRUE(Form4->isWindow());
    EXPECT_EQ(Form4->size(), QSize(286, 255));
    EXPECT_EQ(Form4->windowTitle(), "特性");
    EXPECT_EQ(Form4->GroupBox1->title(), "设置标记");
    EXPECT_EQ(Form4->GroupBox2->title(), "当前标值:");
    EXPECT_EQ(Form4->Button1->text(), "保存");
    EXPECT_EQ(Form4->Button2->text(), "取消");

    const QStringList captions = {
        "删除重定位",     "可执行映像", "删除行号",     "删除局部标签",  "强行 WS 剪裁",
        "保留低字节",     "保留高字节", "需要32位编辑", "删除调试信息",  "交换运行 (移动)",
        "交换运行 (net)", "文件系统",   "Dll",          "非多处理器系统"};
    const std::uint32_t flags[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0080, 0x8000,
                                   0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000};
    const QRect client(QPoint(0, 0), Form4->size());
    const QRect group = Form4->GroupBox1->geometry();
    EXPECT_TRUE(client.contains(group));
    EXPECT_TRUE(client.contains(Form4->GroupBox2->geometry()));
    int lastBottom = -1;
    for (int number = 1; number <= TForm4::kBoxCount; ++number) {
        SCOPED_TRACE(number);
        const QCheckBox* box = Form4->Box(number);
        EXPECT_EQ(box->objectName(), "CheckBox" + QString::number(number));
        EXPECT_EQ(box->text(), captions[number - 1]);
        EXPECT_EQ(TForm4::BoxFlag(number), flags[number - 1]);
        EXPECT_EQ(box->parentWidget(), Form4->GroupBox1);
        EXPECT_GT(box->y(), lastBottom);
        lastBottom = box->geometry().bottom();
        EXPECT_TRUE(QRect(QPoint(0, 0), group.size()).contains(box->geometry()));
        EXPECT_GE(box->width(), box->sizeHint().width()) << "caption clipped";
    }
    for (const QWidget* right :
         {static_cast<QWidget*>(Form4->Button1), static_cast<QWidget*>(Form4->Button2),
          static_cast<QWidget*>(Form4->Button3), static_cast<QWidget*>(Form4->GroupBox2)}) {
        EXPECT_FALSE(right->geometry().intersects(group)) << right->objectName().toStdString();
        EXPECT_GT(right->x(), group.right());
    }
    EXPECT_LT(Form4->Button2->geometry().bottom(), Form4->Button3->y());
    EXPECT_LT(Form4->Button3->geometry().bottom(), Form4->GroupBox2->y());
    EXPECT_GE(Form4->Button3->width(), Form4->Button3->sizeHint().width()) << "caption clipped";
    EXPECT_GE(Form4->Button1->width(), Form4->Button1->sizeHint().width());
    const QWidget* label = Form4->Label1;
    EXPECT_EQ(label->parentWidget(), Form4->GroupBox2);
    EXPECT_TRUE(QRect(QPoint(0, 0), Form4->GroupBox2->size()).contains(label->geometry()));
    Form4->Label1->setText("FFFF");
    EXPECT_GE(label->width(), label->sizeHint().width());

    std::vector<QWidget*> chain;
    QWidget* w = Form4->Button1;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) != 0) {
            chain.push_back(w);
        }
        w = w->nextInFocusChain();
    } while (w != Form4->Button1 && chain.size() < 40);
    // "DLL 特性 ..." stands under the two buttons and follows them.
    std::vector<QWidget*> expected = {Form4->Button1, Form4->Button2, Form4->Button3};
    for (int number = 1; number <= TForm4::kBoxCount; ++number) {
        expected.push_back(Form4->Box(number));
    }
    EXPECT_EQ(chain, expected);
}

} // namespace
} // namespace uitest
