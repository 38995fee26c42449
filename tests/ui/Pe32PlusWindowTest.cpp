// A PE32+ target in the main window and the converter: the 64-bit ImageBase
// shown whole and edited with the rules of the other fields, no BaseOfData,
// the format named, the save of an ImageBase edit, the 64-bit VA of the
// converter; and a PE32 target looking as it always did afterwards.
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

#include "UiTestSupport.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;
namespace off = testpe::pe_off;
namespace off64 = testpe::pe32plus_off;

constexpr std::uint64_t kImageBase64 = 0x0000000314160000;

PeImageBuilder PlusBuilder(std::uint64_t imageBase = kImageBase64) {
    PeImageBuilder builder;
    builder.Pe32Plus()
        .Field(off::AddressOfEntryPoint, 4, kEntryPoint)
        .Field64(off64::ImageBase, imageBase)
        .Field(off::SizeOfImage, 4, kSizeOfImage)
        .Field(off::BaseOfCode, 4, kBaseOfCode)
        .Field(off::SectionAlignment, 4, kSectionAlignment)
        .Field(off::FileAlignment, 4, kFileAlignment)
        .Field(off::Subsystem, 2, kSubsystem)
        .Field(off::TimeDateStamp, 4, kTimeDateStamp)
        .Field(off::SizeOfHeaders, 4, kSizeOfHeaders)
        .Field(off::Characteristics, 2, 0x0022)
        .Field(off::CheckSum, 4, kCheckSum);
    for (const testpe::SectionSpec& section : ThreeSections()) {
        builder.Section(section);
    }
    builder.Imports(
        {{"KERNEL32.dll",
          {ImportFunc::Named("ExitProcess", 0x0119), ImportFunc::Ordinal(0x8000000000000010)}},
         {"msvcrt.dll", {ImportFunc::NamedWithHighBits("printf", 0x80000000)}}});
    return builder;
}

// The text area of a line edit as the style lays it out, less the margin
// QLineEdit keeps on either side of the text.
int TextRoom(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    return contents.width() - 2 * 2;
}

// Every character of the edit's text lies inside its text area.
void ExpectWhollyVisible(const QLineEdit* edit) {
    const int advance = QFontMetrics(edit->font()).horizontalAdvance(edit->text());
    EXPECT_LE(advance, TextRoom(edit))
        << edit->objectName().toStdString() << " shows " << edit->text().toStdString();
}

class Pe32PlusWindowTest : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        file_.reset();
    }

    void Load(const Bytes& image) {
        file_.emplace(image);
        OpenThroughDialog(file_->path());
        ASSERT_TRUE(FileOpened);
    }

    std::optional<TempFile> file_;
};

TEST_F(Pe32PlusWindowTest, ShowsThePe32PlusFieldsAndSaysSo) {
    Load(PlusBuilder().Build());
    ASSERT_TRUE(messages_.empty());
    EXPECT_EQ(Form1->GroupBox2->title(), QStringLiteral("概要 信息 (PE32+)"));
    const QStringList expected = {"00001000", "0000000314160000",
                                  "00005000", "00001200",
                                  "",         "00001000",
                                  "00000200", "0003",
                                  "0004",     "80000000",
                                  "00000400", "0022",
                                  "0001ABCD", "00F0"};
    for (int entry = 1; entry <= 14; ++entry) {
        EXPECT_EQ(Form1->HeaderEdit(entry)->text(), expected.at(entry - 1)) << "entry " << entry;
    }
    EXPECT_EQ(HeaderEdits[kEntryImageBase], kImageBase64);
    QLineEdit* imageBase = Form1->HeaderEdit(kEntryImageBase);
    ExpectWhollyVisible(imageBase);
    // Inside the group, right of its label, and writable on a writable file.
    EXPECT_GE(imageBase->x(), Form1->Label2->x() + Form1->Label2->width());
    EXPECT_LE(imageBase->geometry().right(), Form1->GroupBox2->width() - 1);
    EXPECT_FALSE(imageBase->isReadOnly());
    EXPECT_EQ(imageBase->maxLength(), 16);
    // No BaseOfData: empty, and nothing to type into.
    EXPECT_TRUE(Form1->HeaderEdit(kEntryBaseOfData)->isReadOnly());
    EXPECT_EQ(HeaderEdits[kEntryBaseOfData], 0u);
    // The imports, with 64-bit thunks.
    EXPECT_EQ(ColumnTexts(Form1->ListView2), (QStringList{"KERNEL32.dll", "msvcrt.dll"}));
    Form1->ListView2->setCurrentItem(Form1->ListView2->topLevelItem(0));
    EXPECT_EQ(ColumnTexts(Form1->ListView3),
              (QStringList{"ExitProcess", QStringLiteral("Ordinal : 00000010h")}));
    Form1->ListView2->setCurrentItem(Form1->ListView2->topLevelItem(1));
    EXPECT_EQ(ColumnTexts(Form1->ListView3), (QStringList{"printf"}));
}

TEST_F(Pe32PlusWindowTest, ReadOnlyFileKeepsImageBaseReadOnly) {
    DenyWriteOpens();
    Load(PlusBuilder().Build());
    EXPECT_TRUE(Form1->HeaderEdit(kEntryImageBase)->isReadOnly());
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "0000000314160000");
    ExpectWhollyVisible(Form1->HeaderEdit(kEntryImageBase));
}

struct WideCase {
    const char* name;
    const char* typed;
    const char* shown;
    std::uint64_t stored;
    bool changed;
};

void PrintTo(const WideCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageBaseEditTest : public Pe32PlusWindowTest,
                          public ::testing::WithParamInterface<WideCase> {};

TEST_P(ImageBaseEditTest, SameRulesAsTheOtherFields) {
    const WideCase& c = GetParam();
    Load(PlusBuilder().Build());
    Leave(kEntryImageBase, QString::fromLatin1(c.typed));
    QLineEdit* edit = Form1->HeaderEdit(kEntryImageBase);
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_EQ(HeaderEdits[kEntryImageBase], c.stored);
    EXPECT_EQ(TextColour(edit), c.changed ? kGreen : kRed);
    EXPECT_EQ(Form1->Savechanges1->isEnabled(), c.changed);
    ExpectWhollyVisible(edit);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ImageBaseEditTest,
    ::testing::Values(
        WideCase{"SixteenDigits", "00007FF6A1B2C3D4", "00007FF6A1B2C3D4", 0x00007FF6A1B2C3D4, true},
        WideCase{"LowerCaseZeroFilled", "7ff6a1b2c3d4", "00007FF6A1B2C3D4", 0x00007FF6A1B2C3D4,
                 true},
        WideCase{"AllOnes", "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF, true},
        WideCase{"LowHalfOnly", "10000", "0000000000010000", 0x10000, true},
        WideCase{"SameValueAsLoaded", "314160000", "0000000314160000", kImageBase64, false},
        WideCase{"NotHex", "14000000G", "0000000314160000", kImageBase64, false},
        WideCase{"Empty", "", "0000000314160000", kImageBase64, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pe32PlusWindowTest, TypingStopsAtSixteenDigits) {
    Load(PlusBuilder().Build());
    QLineEdit* edit = Form1->HeaderEdit(kEntryImageBase);
    edit->clear();
    QTest::keyClicks(edit, "123456789ABCDEF012");
    EXPECT_EQ(edit->text(), "123456789ABCDEF0");
}

// The save writes the 8 bytes at PE +48 and nothing else; the reload shows them.
TEST_F(Pe32PlusWindowTest, ImageBaseEditSavesExactlyItsBytes) {
    const Bytes image = PlusBuilder().Build();
    Load(image);
    Leave(kEntryImageBase, "7FF6A1B2C3D4");
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());
    Bytes expected = image;
    expected.Put64(PeOffset() + 48, 0x00007FF6A1B2C3D4);
    EXPECT_EQ(file_->Read(), expected.data());
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "00007FF6A1B2C3D4");
    EXPECT_EQ(TextColour(Form1->HeaderEdit(kEntryImageBase)), kRed);
    EXPECT_EQ(Form1->HeaderEdit(kEntryBaseOfData)->text(), "");
}

// An edit of another field of a PE32+ file never writes a BaseOfData.
TEST_F(Pe32PlusWindowTest, OtherEditsSaveAtTheirPlaces) {
    const Bytes image = PlusBuilder().Build();
    Load(image);
    Leave(kEntryCheckSum, "12345678");
    Leave(kEntrySubsystem, "2");
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());
    Bytes expected = image;
    expected.Put32(PeOffset() + off::CheckSum, 0x12345678);
    expected.Put16(PeOffset() + off::Subsystem, 2);
    EXPECT_EQ(file_->Read(), expected.data());
}

// After a PE32+ file, a PE32 file's window is the one it always was, to the
// pixel.
TEST_F(Pe32PlusWindowTest, Pe32WindowUnchangedAfterAPe32PlusFile) {
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    const TempFile pe32(PlainImage());
    OpenThroughDialog(pe32.path());
    const QImage before = Form1->grab().toImage();
    const QRect imageBaseBefore = Form1->HeaderEdit(kEntryImageBase)->geometry();

    Load(PlusBuilder().Build());
    ASSERT_NE(Form1->grab().toImage(), before);

    OpenThroughDialog(pe32.path());
    EXPECT_EQ(Form1->GroupBox2->title(), QStringLiteral("概要 信息"));
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->geometry(), imageBaseBefore);
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->maxLength(), 8);
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "00400000");
    EXPECT_EQ(Form1->grab().toImage(), before);
}

// ---- The converter ----

class Pe32PlusConverterTest : public Pe32PlusWindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form1->show();
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }
    void TearDown() override {
        if (Form2 != nullptr && Form2->isVisible()) {
            Form2->close();
        }
        Form1->setEnabled(true);
        Pe32PlusWindowTest::TearDown();
    }

    static void Open() {
        Form1->Convertertool1->trigger();
        ASSERT_TRUE(Form2->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    }

    static void Convert(int mode, const char* typed) {
        QRadioButton* const buttons[] = {Form2->RadioButton1, Form2->RadioButton2,
                                         Form2->RadioButton3};
        QLineEdit* const edits[] = {Form2->Edit1, Form2->Edit2, Form2->Edit3};
        if (buttons[mode]->isChecked()) {
            QTest::mouseClick(edits[mode], Qt::LeftButton);
        } else {
            QTest::mouseClick(buttons[mode], Qt::LeftButton);
        }
        ASSERT_TRUE(edits[mode]->hasFocus());
        QTest::keyClicks(edits[mode], typed);
        QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    }
};

struct PlusConvertCase {
    const char* name;
    std::uint64_t imageBase;
    int mode; // 0 VA, 1 RVA, 2 offset
    const char* typed;
    // VA, RVA, offset after the conversion; all empty for "Out Of Range !!".
    const char* va;
    const char* rva;
    const char* offset;
};

void PrintTo(const PlusConvertCase& c, std::ostream* os) {
    *os << c.name;
}

class Pe32PlusConvertTest : public Pe32PlusConverterTest,
                            public ::testing::WithParamInterface<PlusConvertCase> {};

TEST_P(Pe32PlusConvertTest, SixtyFourBitVa) {
    const PlusConvertCase& c = GetParam();
    Load(PlusBuilder(c.imageBase).Build());
    Open();
    Convert(c.mode, c.typed);
    const bool fails = *c.va == '\0';
    if (fails) {
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Out Of Range !!");
    } else {
        EXPECT_TRUE(messages_.empty());
    }
    EXPECT_EQ((QStringList{Form2->Edit1->text(), Form2->Edit2->text(), Form2->Edit3->text()}),
              (QStringList{c.va, c.rva, c.offset}));
    ExpectWhollyVisible(Form2->Edit1);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, Pe32PlusConvertTest,
    ::testing::Values(PlusConvertCase{"VaInFirstSection", kImageBase64, 0, "314161000",
                                      "0000000314161000", "00001000", "00000400"},
                      PlusConvertCase{"VaSixteenDigits", 0x00007FF600000000, 0, "00007ff600002010",
                                      "00007FF600002010", "00002010", "00001210"},
                      PlusConvertCase{"RvaToVa", kImageBase64, 1, "2010", "0000000314162010",
                                      "00002010", "00001210"},
                      PlusConvertCase{"OffsetToVa", kImageBase64, 2, "1600", "0000000314163000",
                                      "00003000", "00001600"},
                      PlusConvertCase{"VaBelowImageBase", kImageBase64, 0, "31415F000", "", "", ""},
                      PlusConvertCase{"VaZero", kImageBase64, 0, "0", "", "", ""},
                      // VA - ImageBase needs more than 32 bits: no RVA.
                      PlusConvertCase{"RvaPast32Bits", kImageBase64, 0, "414161000", "", "", ""},
                      PlusConvertCase{"RvaOutsideTheSections", kImageBase64, 1, "9000", "", "", ""},
                      // ImageBase + RVA past 64 bits wraps to nothing.
                      PlusConvertCase{"VaPast64Bits", 0xFFFFFFFFFFFFF000, 1, "2010", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pe32PlusConverterTest, VaEditGrowsForPe32PlusAndBackForPe32) {
    Load(PlusBuilder().Build());
    Open();
    EXPECT_EQ(Form2->Edit1->maxLength(), 16);
    EXPECT_EQ(Form2->Edit2->maxLength(), 8);
    EXPECT_EQ(Form2->Edit3->maxLength(), 8);
    EXPECT_LE(Form2->Edit1->geometry().right(), Form2->GroupBox1->width() - 1);
    EXPECT_LE(Form2->GroupBox1->geometry().right(), Form2->width() - 1);
    Form2->close();

    const TempFile pe32(PlainImage());
    OpenThroughDialog(pe32.path());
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

} // namespace
} // namespace uitest
