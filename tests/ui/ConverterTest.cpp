// The address converter against the real dialog: the three modes through a
// target's section table, the failures, the exit handling of its edits,
// the mode changes and the reset on closing.
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <vector>

#include "UiTestSupport.h"
#include "pe/PefileScript.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace uitest {
namespace {

using testpe::TempFile;
namespace off = testpe::pe_off;

// Opens the converter from the main window on a loaded target and closes it
// again after each test. The sections of the plain image:
//   .text  RVA 1000, size E00, raw 400 (size E00)
//   .rdata RVA 2000, size 300, raw 1200 (size 400)
//   .data  RVA 3000, size 180, raw 1600 (size 200)
// Each section owns its addresses up to the next one's start, the last one
// up to its start + size, both ends included.
class ConverterTest : public WindowTest {
protected:
    // The main window is on the screen and active whenever the converter
    // opens. It stays shown for the other tests, as the focus tests of the
    // main window leave it: the offscreen platform does not hand the focus
    // on reliably to a window shown again after hiding.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowActive());
    }

    void TearDown() override {
        if (Form2->isVisible()) {
            Form2->close();
        }
        Form1->setEnabled(true);
        WindowTest::TearDown();
    }

    void Load(const testpe::Bytes& image) {
        target_ = std::make_unique<TempFile>(image);
        OpenThroughDialog(target_->path());
        ASSERT_TRUE(Form1->Convertertool1->isEnabled());
    }

    static void Open() {
        Form1->Convertertool1->trigger();
        ASSERT_TRUE(Form2->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    }

    static QRadioButton* ModeButton(int mode) {
        QRadioButton* const buttons[] = {Form2->RadioButton1, Form2->RadioButton2,
                                         Form2->RadioButton3};
        return buttons[mode];
    }
    static QLineEdit* ModeEdit(int mode) {
        QLineEdit* const edits[] = {Form2->Edit1, Form2->Edit2, Form2->Edit3};
        return edits[mode];
    }

    // Ticks the mode with a click (a mode already ticked: a click into its
    // edit), types the text into the edit that then has the focus and
    // presses the convert button with the mouse, which takes the focus from
    // the edit first.
    static void Convert(int mode, const char* typed) {
        if (ModeButton(mode)->isChecked()) {
            QTest::mouseClick(ModeEdit(mode), Qt::LeftButton);
        } else {
            QTest::mouseClick(ModeButton(mode), Qt::LeftButton);
        }
        ASSERT_TRUE(ModeButton(mode)->isChecked());
        ASSERT_TRUE(ModeEdit(mode)->hasFocus()) << QApplication::focusWidget();
        QTest::keyClicks(ModeEdit(mode), typed);
        QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    }

    static QStringList EditTexts() {
        return {Form2->Edit1->text(), Form2->Edit2->text(), Form2->Edit3->text()};
    }

    static void ExpectMode(int mode) {
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(ModeButton(m)->isChecked(), m == mode) << "button " << m;
            EXPECT_EQ(ModeEdit(m)->isReadOnly(), m != mode) << "edit " << m;
        }
    }

    void ExpectOutOfRange() {
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Out Of Range !!");
        EXPECT_EQ(messages_[0].caption, "Error !!");
        EXPECT_EQ(messages_[0].icon, vm::MsgIcon::Error);
        EXPECT_EQ(messages_[0].buttons, vm::MsgButtons::Ok);
    }

    std::unique_ptr<TempFile> target_;
};

// ---- The three modes ----

struct ConvertCase {
    const char* name;
    std::uint64_t imageBase; // 32 bits for a PE32 target
    int mode;                // 0 VA, 1 RVA, 2 offset
    const char* typed;
    // VA, RVA, offset after the conversion; all empty for "Out Of Range !!".
    const char* va;
    const char* rva;
    const char* offset;
};

void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertTest : public ConverterTest, public ::testing::WithParamInterface<ConvertCase> {
protected:
    // Loads the image, converts the case's text in its mode and checks the
    // three edits and the message.
    void ConvertIn(const testpe::Bytes& image) {
        const ConvertCase& c = GetParam();
        Load(image);
        Open();

        Convert(c.mode, c.typed);

        const bool fails = *c.va == '\0';
        if (fails) {
            ExpectOutOfRange();
        } else {
            EXPECT_TRUE(messages_.empty());
        }
        EXPECT_EQ(EditTexts(), (QStringList{c.va, c.rva, c.offset}));
        ExpectMode(c.mode);
    }
};

TEST_P(ConvertTest, FillsTheOtherTwoEditsOrFails) {
    testpe::PeImageBuilder builder = PlainBuilder();
    builder.Field(off::ImageBase, 4, static_cast<std::uint32_t>(GetParam().imageBase));
    ConvertIn(builder.Build());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ConvertTest,
    ::testing::Values(
        ConvertCase{"VaInFirstSection", 0x400000, 0, "401000", "00401000", "00001000", "00000400"},
        ConvertCase{"VaLowerCaseInside", 0x400000, 0, "40123a", "0040123A", "0000123A", "0000063A"},
        ConvertCase{"RvaInSecondSection", 0x400000, 1, "2010", "00402010", "00002010", "00001210"},
        // The first section walked, the last, wins a shared bound.
        ConvertCase{"RvaOnSharedBound", 0x400000, 1, "3000", "00403000", "00003000", "00001600"},
        ConvertCase{"RvaAtLastInclusiveEnd", 0x400000, 1, "3180", "00403180", "00003180",
                    "00001780"},
        ConvertCase{"OffsetToVa", 0x400000, 2, "400", "00401000", "00001000", "00000400"},
        ConvertCase{"OffsetAtLastInclusiveEnd", 0x400000, 2, "1800", "00403200", "00003200",
                    "00001800"},
        // VA = RVA + ImageBase and RVA = VA - ImageBase wrap as 32-bit patterns.
        ConvertCase{"RvaToVaWrapsPastFFFFFFFF", 0xFFFFF000, 1, "1000", "00000000", "00001000",
                    "00000400"},
        ConvertCase{"VaBelowImageBaseWrapsIntoASection", 0xFFFFF000, 0, "1000", "00001000",
                    "00002000", "00001200"},
        ConvertCase{"OffsetToVaWraps", 0xFFFFF000, 2, "1210", "00001010", "00002010", "00001210"},
        // No section holds these.
        ConvertCase{"VaZeroBelowImageBase", 0x400000, 0, "0", "", "", ""},
        ConvertCase{"VaJustBelowImageBase", 0x400000, 0, "3FFFFF", "", "", ""},
        ConvertCase{"VaWithTopBitRva", 0x400000, 0, "80401000", "", "", ""},
        ConvertCase{"RvaBeforeFirstSection", 0x400000, 1, "FFF", "", "", ""},
        ConvertCase{"RvaPastLastSection", 0x400000, 1, "3181", "", "", ""},
        ConvertCase{"OffsetBeforeFirstSection", 0x400000, 2, "3FF", "", "", ""},
        ConvertCase{"OffsetPastLastSection", 0x400000, 2, "1801", "", "", ""},
        ConvertCase{"OffsetLargest", 0x400000, 2, "FFFFFFFF", "", "", ""}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

TEST_F(ConverterTest, EmptyOrInvalidInputConvertsNothing) {
    Load(PlainImage());
    Open();
    for (const char* typed : {"", "12G4", "-1"}) {
        SCOPED_TRACE(typed);
        Convert(0, typed);
        EXPECT_TRUE(messages_.empty());
        // The exit handling emptied an invalid text before the conversion.
        EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
    }
}

TEST_F(ConverterTest, AFailureAfterASuccessEmptiesAllThree) {
    Load(PlainImage());
    Open();
    Convert(1, "1000");
    ASSERT_EQ(EditTexts(), (QStringList{"00401000", "00001000", "00000400"}));
    // Ticking the mode already ticked changes nothing, so the text is typed
    // after the old one is selected.
    Form2->Edit2->selectAll();
    QTest::keyClicks(Form2->Edit2, "9000");
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    ExpectOutOfRange();
    EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
    ExpectMode(1);
}

TEST_F(ConverterTest, ConversionReadsTheTargetAsLoaded) {
    Load(PlainImage());
    // An ImageBase typed but not saved does not reach the converter.
    Leave(kEntryImageBase, "10000000");
    Open();
    Convert(0, "401000");
    EXPECT_EQ(EditTexts(), (QStringList{"00401000", "00001000", "00000400"}));
}

// ---- Leaving an edit ----

TEST_F(ConverterTest, LeavingTheWritableEditNormalisesItAlone) {
    Load(PlainImage());
    Open();
    QTest::mouseClick(Form2->RadioButton2, Qt::LeftButton);
    Form2->Edit1->setText("keep1");
    Form2->Edit3->setText("keep3");
    Form2->Edit2->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(Form2->Edit2, "1a2b");
    QTest::keyClick(Form2->Edit2, Qt::Key_Tab);
    EXPECT_FALSE(Form2->Edit2->hasFocus());
    EXPECT_EQ(EditTexts(), (QStringList{"keep1", "00001A2B", "keep3"}));
    EXPECT_TRUE(messages_.empty());

    Form2->Edit2->setFocus(Qt::OtherFocusReason);
    Form2->Edit2->selectAll();
    QTest::keyClicks(Form2->Edit2, "12G4");
    Form2->Button1->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Form2->Edit2->text(), "");
}

TEST_F(ConverterTest, EditsTakeEightCharactersAtMost) {
    Load(PlainImage());
    Open();
    QTest::keyClicks(Form2->Edit1, "123456789");
    EXPECT_EQ(Form2->Edit1->text(), "12345678");
}

TEST_F(ConverterTest, AnotherWindowTakingTheFocusDoesNotLeaveTheEdit) {
    Load(PlainImage());
    Open();
    QTest::keyClicks(Form2->Edit1, "abc");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(Form2->Edit1->text(), "abc");
    other.hide();
    Form2->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
}

// ---- Modes, opening and closing ----

TEST_F(ConverterTest, OpensInVaModeWithTheMainWindowDisabled) {
    Load(PlainImage());
    Open();
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_TRUE(Form2->isEnabled());
    ExpectMode(0);
    EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
}

TEST_F(ConverterTest, TickingAnotherModeEmptiesAllThreeAndFocusesItsEdit) {
    Load(PlainImage());
    Open();
    Convert(0, "401000");
    ASSERT_EQ(EditTexts(), (QStringList{"00401000", "00001000", "00000400"}));
    QTest::mouseClick(Form2->RadioButton2, Qt::LeftButton);
    ExpectMode(1);
    EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
    EXPECT_TRUE(Form2->Edit2->hasFocus()) << QApplication::focusWidget();

    QTest::keyClicks(Form2->Edit2, "2000");
    QTest::mouseClick(Form2->RadioButton3, Qt::LeftButton);
    ExpectMode(2);
    EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
    EXPECT_TRUE(Form2->Edit3->hasFocus()) << QApplication::focusWidget();
}

TEST_F(ConverterTest, ClickingTheTickedModeChangesNothing) {
    Load(PlainImage());
    Open();
    Convert(0, "401000");
    QTest::mouseClick(Form2->RadioButton1, Qt::LeftButton);
    ExpectMode(0);
    EXPECT_EQ(EditTexts(), (QStringList{"00401000", "00001000", "00000400"}));
}

TEST_F(ConverterTest, CloseBoxResetsToVaModeAndGivesTheMainWindowBack) {
    Load(PlainImage());
    Open();
    Convert(2, "400");
    ASSERT_EQ(EditTexts(), (QStringList{"00401000", "00001000", "00000400"}));

    EXPECT_FALSE(Form2->close()); // refused: the window is hidden, not closed
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
    ExpectMode(0);
    EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));

    Open();
    ExpectMode(0);
    EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
    EXPECT_FALSE(Form1->isEnabled());
}

TEST_F(ConverterTest, LayoutAsDesigned) {
    EXPECT_EQ(Form2->windowTitle(), "转换工具");
    EXPECT_EQ(Form2->size(), QSize(185, 123));
    EXPECT_EQ(Form2->GroupBox1->title(), "转换");
    EXPECT_EQ(Form2->GroupBox1->geometry(), QRect(0, 0, 185, 121));
    struct Place {
        QWidget* widget;
        QRect rect;
    };
    for (const Place& p :
         {Place{Form2->Edit1, {96, 16, 57, 21}}, Place{Form2->Edit2, {96, 40, 57, 21}},
          Place{Form2->Edit3, {96, 64, 57, 21}}, Place{Form2->RadioButton1, {32, 20, 33, 17}},
          Place{Form2->RadioButton2, {32, 44, 41, 17}},
          Place{Form2->RadioButton3, {32, 68, 49, 17}}, Place{Form2->Button1, {56, 96, 75, 17}}}) {
        EXPECT_EQ(p.widget->parentWidget(), Form2->GroupBox1)
            << p.widget->objectName().toStdString();
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget->objectName().toStdString();
    }
    EXPECT_EQ(Form2->RadioButton1->text(), "VA");
    EXPECT_EQ(Form2->RadioButton2->text(), "RVA");
    EXPECT_EQ(Form2->RadioButton3->text(), "Offset");
    EXPECT_EQ(Form2->Button1->text(), "转换");
    // Tab order: the three edits, the three buttons, convert.
    QWidget* const order[] = {Form2->Edit1,        Form2->Edit2,        Form2->Edit3,
                              Form2->RadioButton1, Form2->RadioButton2, Form2->RadioButton3,
                              Form2->Button1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
    }
}

// ---- PE32+: a 64-bit VA ----
// The same sections, ImageBase 0000000314160000 unless the case says.

class Pe32PlusConvertTest : public ConvertTest {};

TEST_P(Pe32PlusConvertTest, SixtyFourBitVa) {
    ConvertIn(Pe32PlusBuilder(GetParam().imageBase).Build());
    ExpectWhollyVisible(Form2->Edit1);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, Pe32PlusConvertTest,
    ::testing::Values(ConvertCase{"VaInFirstSection", kImageBase64, 0, "314161000",
                                  "0000000314161000", "00001000", "00000400"},
                      ConvertCase{"VaSixteenDigits", 0x00007FF600000000, 0, "00007ff600002010",
                                  "00007FF600002010", "00002010", "00001210"},
                      ConvertCase{"RvaToVa", kImageBase64, 1, "2010", "0000000314162010",
                                  "00002010", "00001210"},
                      ConvertCase{"OffsetToVa", kImageBase64, 2, "1600", "0000000314163000",
                                  "00003000", "00001600"},
                      ConvertCase{"VaBelowImageBase", kImageBase64, 0, "31415F000", "", "", ""},
                      ConvertCase{"VaZero", kImageBase64, 0, "0", "", "", ""},
                      // VA - ImageBase needs more than 32 bits: no RVA.
                      ConvertCase{"RvaPast32Bits", kImageBase64, 0, "414161000", "", "", ""},
                      ConvertCase{"RvaOutsideTheSections", kImageBase64, 1, "9000", "", "", ""},
                      // ImageBase + RVA past 64 bits wraps to nothing.
                      ConvertCase{"VaPast64Bits", 0xFFFFFFFFFFFFF000, 1, "2010", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConverterTest, VaEditGrowsForPe32PlusAndBackForPe32) {
    Load(Pe32PlusBuilder().Build());
    Open();
    EXPECT_EQ(Form2->Edit1->maxLength(), 16);
    EXPECT_EQ(Form2->Edit2->maxLength(), 8);
    EXPECT_EQ(Form2->Edit3->maxLength(), 8);
    EXPECT_LE(Form2->Edit1->geometry().right(), Form2->GroupBox1->width() - 1);
    EXPECT_LE(Form2->GroupBox1->geometry().right(), Form2->width() - 1);
    Form2->close();

    Load(PlainImage());
    Open();
    EXPECT_EQ(Form2->size(), QSize(185, 123));
    EXPECT_EQ(Form2->Edit1->geometry(), QRect(96, 16, 57, 21));
    EXPECT_EQ(Form2->Button1->geometry(), QRect(56, 96, 75, 17));
    EXPECT_EQ(Form2->Edit1->maxLength(), 8);
    ASSERT_TRUE(Form2->RadioButton1->isChecked());
    Form2->Edit1->setText("401000");
    Form2->Edit1OnExit();
    Form2->Button1Click();
    EXPECT_EQ(Form2->Edit1->text(), "00401000");
    EXPECT_EQ(Form2->Edit2->text(), "00001000");
}

// Real PE32+ files: the entry point's VA and file offset as python3-pefile
// works them out, from its RVA and back from the VA.
class RealPe32PlusConvertTest : public ConverterTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(RealPe32PlusConvertTest, ConvertsAsPefileDoes) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    constexpr const char* kScript = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1])
rva = pe.OPTIONAL_HEADER.AddressOfEntryPoint
print("%016X %08X %08X" % (pe.OPTIONAL_HEADER.ImageBase + rva, rva, pe.get_offset_from_rva(rva)))
)PY";
    const std::string path = std::string(VM_SAMPLES_DIR) + "/" + GetParam();
    const QStringList expected =
        QString::fromStdString(petest::RunPefileScript(kScript, {path})).trimmed().split(u' ');
    ASSERT_EQ(expected.size(), 3) << "pefile gave no output";
    std::ifstream in(path, std::ios::binary);
    Load(testpe::Bytes(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})));
    Open();
    Convert(1, expected[1].toLatin1().constData());
    EXPECT_EQ(EditTexts(), expected);
    Convert(0, expected[0].toLatin1().constData());
    EXPECT_EQ(EditTexts(), expected);
    EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(Samples, RealPe32PlusConvertTest,
                         ::testing::Values("hello64.exe", "vmsample64.dll", "ordinals64.exe"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

} // namespace
} // namespace uitest
