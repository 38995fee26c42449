// A PE32+ target in the main window: the 64-bit ImageBase shown whole and
// edited with the rules of the other fields, no BaseOfData, the format
// named, the save of an ImageBase edit; and a PE32 target looking as it
// always did afterwards.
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
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "UiTestSupport.h"
#include "pe/PefileScript.h"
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

// Loads PE32+ images into the main window and compares the header edits, the values in HeaderEdits
// and the import lists with what the file holds. Edits are entered with Leave and written by
// Savechanges1Click; the saved file is then compared byte for byte with a copy of the image
// patched at the expected offsets. Sample files are also checked against pefile: a Python script
// and WindowLines print the same line format, so the two outputs compare as strings. Each test
// loads its target first, because the fields and lists are read from the shared Form1.
class Pe32PlusWindowTest : public WindowTest {};

TEST_F(Pe32PlusWindowTest, ShowsThePe32PlusFieldsAndSaysSo) {
    LoadTemp(Pe32PlusBuilder().Build());
    ASSERT_TRUE(messages_.empty());
    EXPECT_EQ(Form1->GroupBox2->title(), QStringLiteral("概要 信息 (PE32+)"));
    // In entry order, entry 1 at index 0. Entry 2, ImageBase, has sixteen digits, and entry 5,
    // BaseOfData, is empty because the PE32+ optional header has no such field.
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
    // The stored number is checked apart from the text, so a value cut to 32 bits behind a correct
    // display would be noticed.
    EXPECT_EQ(HeaderEdits[kEntryImageBase], kImageBase64);
    QLineEdit* imageBase = Form1->HeaderEdit(kEntryImageBase);
    ExpectWhollyVisible(imageBase);
    // Inside the group, right of its label, and writable on a writable file.
    EXPECT_GE(imageBase->x(), Form1->Label2->x() + Form1->Label2->width());
    // QRect::right() is x + width - 1, so the last column inside a group of width w is w - 1.
    EXPECT_LE(imageBase->geometry().right(), Form1->GroupBox2->width() - 1);
    EXPECT_FALSE(imageBase->isReadOnly());
    EXPECT_EQ(imageBase->maxLength(), 16);
    // No BaseOfData: empty, and nothing to type into.
    EXPECT_TRUE(Form1->HeaderEdit(kEntryBaseOfData)->isReadOnly());
    EXPECT_EQ(HeaderEdits[kEntryBaseOfData], 0u);
    // The imports, with 64-bit thunks.
    EXPECT_EQ(ColumnTexts(Form1->ListView2), (QStringList{"KERNEL32.dll", "msvcrt.dll"}));
    Form1->ListView2->setCurrentItem(Form1->ListView2->topLevelItem(0));
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the macro's arguments at the comma in the list.
    EXPECT_EQ(ColumnTexts(Form1->ListView3),
              (QStringList{"ExitProcess", QStringLiteral("Ordinal : 00000010h")}));
    Form1->ListView2->setCurrentItem(Form1->ListView2->topLevelItem(1));
    EXPECT_EQ(ColumnTexts(Form1->ListView3), (QStringList{"printf"}));
}

TEST_F(Pe32PlusWindowTest, ReadOnlyFileKeepsImageBaseReadOnly) {
    // Must come before the load, since the fields become writable or read-only according to how
    // the file could be opened.
    DenyWriteOpens();
    LoadTemp(Pe32PlusBuilder().Build());
    EXPECT_TRUE(Form1->HeaderEdit(kEntryImageBase)->isReadOnly());
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "0000000314160000");
    ExpectWhollyVisible(Form1->HeaderEdit(kEntryImageBase));
}

// One text typed into ImageBase and its outcome. The name also becomes the suffix of the test's
// name, so it has to be unique and made of letters and digits. The changed flag stands for both
// the green text and the enabled save.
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

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one of the window fixture.
class ImageBaseEditTest : public Pe32PlusWindowTest,
                          public ::testing::WithParamInterface<WideCase> {};

TEST_P(ImageBaseEditTest, SameRulesAsTheOtherFields) {
    const WideCase& c = GetParam();
    LoadTemp(Pe32PlusBuilder().Build());
    Leave(kEntryImageBase, QString::fromLatin1(c.typed));
    QLineEdit* edit = Form1->HeaderEdit(kEntryImageBase);
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_EQ(HeaderEdits[kEntryImageBase], c.stored);
    // The colour follows the value, not the act of typing: "314160000" is padded to the loaded
    // value, so it stays red and there is nothing to save.
    EXPECT_EQ(TextColour(edit), c.changed ? kGreen : kRed);
    EXPECT_EQ(Form1->Savechanges1->isEnabled(), c.changed);
    ExpectWhollyVisible(edit);
}

// A short text replaces the whole value: "10000" clears the high digits instead of keeping those
// of 314160000. One bad digit rejects the whole text, so "14000000G" brings back the loaded value
// and is not cut to 14000000.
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
    LoadTemp(Pe32PlusBuilder().Build());
    QLineEdit* edit = Form1->HeaderEdit(kEntryImageBase);
    edit->clear();
    // Key events meet the length limit as a user's typing does. Of the 18 characters typed, the
    // last two, "12", are dropped.
    QTest::keyClicks(edit, "123456789ABCDEF012");
    EXPECT_EQ(edit->text(), "123456789ABCDEF0");
}

// The save writes the 8 bytes at PE +48 and nothing else; the reload shows them.
TEST_F(Pe32PlusWindowTest, ImageBaseEditSavesExactlyItsBytes) {
    const Bytes image = Pe32PlusBuilder().Build();
    LoadTemp(image);
    Leave(kEntryImageBase, "7FF6A1B2C3D4");
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());
    Bytes expected = image;
    expected.Put64(PeOffset() + off64::ImageBase, 0x00007FF6A1B2C3D4);
    EXPECT_EQ(file_->Read(), expected.data());
    // The twelve digits typed come back padded to sixteen, and red again, because the saved value
    // is now the loaded one.
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "00007FF6A1B2C3D4");
    EXPECT_EQ(TextColour(Form1->HeaderEdit(kEntryImageBase)), kRed);
    EXPECT_EQ(Form1->HeaderEdit(kEntryBaseOfData)->text(), "");
}

// An edit of another field of a PE32+ file never writes a BaseOfData.
TEST_F(Pe32PlusWindowTest, OtherEditsSaveAtTheirPlaces) {
    // PE +48 holds BaseOfData in PE32 but the low half of ImageBase in PE32+, so a BaseOfData
    // written here would damage ImageBase. The byte comparison below would show it.
    const Bytes image = Pe32PlusBuilder().Build();
    LoadTemp(image);
    Leave(kEntryCheckSum, "12345678");
    Leave(kEntrySubsystem, "2");
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());
    Bytes expected = image;
    // CheckSum and Subsystem lie at the same offsets in both formats, so the PE32 offsets serve
    // here. Subsystem is a 16-bit field, hence Put16.
    expected.Put32(PeOffset() + off::CheckSum, 0x12345678);
    expected.Put16(PeOffset() + off::Subsystem, 2);
    EXPECT_EQ(file_->Read(), expected.data());
}

// After a PE32+ file, a PE32 file's window is the one it always was, to the
// pixel.
TEST_F(Pe32PlusWindowTest, Pe32WindowUnchangedAfterAPe32PlusFile) {
    // The window has to be exposed before the first grab, so that all the pictures are taken of a
    // window in the same state.
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    const TempFile pe32(PlainImage());
    OpenThroughDialog(pe32.path());
    const QImage before = Form1->grab().toImage();
    const QRect imageBaseBefore = Form1->HeaderEdit(kEntryImageBase)->geometry();

    LoadTemp(Pe32PlusBuilder().Build());
    // Guards the last comparison: if the PE32+ load did not alter the picture, finding the old
    // picture again would prove nothing.
    ASSERT_NE(Form1->grab().toImage(), before);

    OpenThroughDialog(pe32.path());
    EXPECT_EQ(Form1->GroupBox2->title(), QStringLiteral("概要 信息"));
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->geometry(), imageBaseBefore);
    // A limit left at 16 would let more digits be typed than a 32-bit ImageBase can hold.
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->maxLength(), 8);
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "00400000");
    // The whole picture also catches leftovers that the checks above do not name.
    EXPECT_EQ(Form1->grab().toImage(), before);
}

// ---- Real PE32+ files against python3-pefile ----

// What the window is to show of a file, as pefile reads it: the fourteen
// header edits, then each DLL and its functions.
constexpr const char* kWindowScript = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1])
fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
plus = oh.Magic == 0x20B
edits = [("%08X", oh.AddressOfEntryPoint), ("%016X" if plus else "%08X", oh.ImageBase),
         ("%08X", oh.SizeOfImage), ("%08X", oh.BaseOfCode),
         None if plus else ("%08X", oh.BaseOfData), ("%08X", oh.SectionAlignment),
         ("%08X", oh.FileAlignment), ("%04X", oh.Subsystem), ("%04X", fh.NumberOfSections),
         ("%08X", fh.TimeDateStamp), ("%08X", oh.SizeOfHeaders), ("%04X", fh.Characteristics),
         ("%08X", oh.CheckSum), ("%04X", fh.SizeOfOptionalHeader)]
for k, e in enumerate(edits, 1):
    print("E", k, e[0] % e[1] if e else "")
for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
    print("D", d.dll.decode("latin-1"))
    for i in d.imports:
        print("F", "Ordinal : %08Xh" % (i.ordinal & 0xFFFF) if i.import_by_ordinal
              else i.name.decode("latin-1"))
)PY";

// The same lines from the window.
std::string WindowLines() {
    // An empty BaseOfData gives "E 5 " with a trailing space, just as Python's print puts its
    // separator before an empty last argument. Changing the format on one side breaks the
    // comparison.
    std::string out;
    for (int entry = 1; entry <= 14; ++entry) {
        out += "E " + std::to_string(entry) + " " + Form1->HeaderEdit(entry)->text().toStdString() +
               "\n";
    }
    for (int d = 0; d < Form1->ListView2->topLevelItemCount(); ++d) {
        QTreeWidgetItem* dll = Form1->ListView2->topLevelItem(d);
        out += "D " + dll->text(0).toStdString() + "\n";
        // The function list holds only the selected DLL's functions, so each DLL must be selected
        // before ListView3 is read. The last DLL stays selected afterwards.
        Form1->ListView2->setCurrentItem(dll);
        for (const QString& func : ColumnTexts(Form1->ListView3)) {
            out += "F " + func.toStdString() + "\n";
        }
    }
    return out;
}

TEST_F(Pe32PlusWindowTest, RealFilesShowWhatPefileReads) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    for (const char* name : {"hello64.exe", "vmsample64.dll", "ordinals64.exe"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(VM_SAMPLES_DIR) + "/" + name;
        OpenThroughDialog(path);
        ASSERT_TRUE(FileOpened);
        EXPECT_EQ(Form1->GroupBox2->title(), QStringLiteral("概要 信息 (PE32+)"));
        const std::string theirs = petest::RunPefileScript(kWindowScript, {path});
        // Without this, a script that failed to run would show up only as a long difference
        // between the two texts.
        ASSERT_FALSE(theirs.empty()) << "pefile gave no output";
        EXPECT_EQ(WindowLines(), theirs);
        ExpectWhollyVisible(Form1->HeaderEdit(kEntryImageBase));
    }
}

// A real PE32+ DLL: an ImageBase edit saves its 8 bytes at PE +48 and
// nothing else, and the reload shows the new value.
TEST_F(Pe32PlusWindowTest, RealFileImageBaseEditSavesExactlyItsBytes) {
    std::ifstream in(std::string(VM_SAMPLES_DIR) + "/vmsample64.dll", std::ios::binary);
    const Bytes original(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    // A missing sample reads as an empty vector, so this stops the test before the header offset
    // at 0x3C is read from it.
    ASSERT_GT(original.size(), 0x200u);
    LoadTemp(original);
    // The old value must differ from the one typed next, or the edit would count as no change and
    // the save would prove nothing.
    ASSERT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "00000001A6400000");
    Leave(kEntryImageBase, "7ffb12340000");
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());
    Bytes expected = original;
    // The PE header's place is read from the file's own field at 0x3C, because PeOffset()
    // describes the images made by the builder.
    expected.Put64(original.Get32(0x3C) + off64::ImageBase, 0x00007FFB12340000);
    EXPECT_EQ(file_->Read(), expected.data());
    EXPECT_EQ(Form1->HeaderEdit(kEntryImageBase)->text(), "00007FFB12340000");
    EXPECT_EQ(HeaderEdits[kEntryImageBase], 0x00007FFB12340000u);
}

} // namespace
} // namespace uitest
