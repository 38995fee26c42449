// Saving: the header fields and the section rows written into the target,
// checked byte for byte on the whole file, and the reload that follows.
#include <QAction>
#include <QLineEdit>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

#include "UiTestSupport.h"
#include "support/SameBytes.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::ExpectSameBytes;
namespace off = testpe::pe_off;

class SaveTest : public WindowTest {
protected:
    void Load(const Bytes& image) {
        original_ = image;
        file_.emplace(image);
        OpenThroughDialog(file_->path());
        ASSERT_TRUE(FileOpened);
        ASSERT_TRUE(Writable);
    }
    // What the section commands do when they change the table: rows, the
    // section count in entry 9 and its edit, Save enabled.
    static void SetSectionCount(int count) {
        HeaderEdits[9] = static_cast<std::uint32_t>(count);
        Form1->Edit13->setText(QString::number(count, 16).rightJustified(4, u'0').toUpper());
        Form1->Savechanges1->setEnabled(true);
    }
    static void RemoveRow(int row) {
        delete Form1->ListView1->takeTopLevelItem(row);
        SetSectionCount(Form1->ListView1->topLevelItemCount());
    }
    static void AddRow(const QStringList& cells) {
        auto* item = new QTreeWidgetItem(QStringList{QString()} + cells.mid(1));
        TForm1::SetSectionRowName(item, vm::ToGbk(cells.at(0)));
        Form1->ListView1->addTopLevelItem(item);
        SetSectionCount(Form1->ListView1->topLevelItemCount());
    }

    // The reload shows the file afresh: red edits, Save disabled.
    void ExpectReloaded() {
        EXPECT_TRUE(messages_.empty());
        ExpectLoaded(true, file_->path());
    }

    // A refused save leaves the file as it was and the changes in place.
    void ExpectRefused() {
        EXPECT_EQ(file_->Read(), original_.data());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].caption, "Error !!");
        EXPECT_EQ(messages_[0].icon, vm::MsgIcon::Error);
        EXPECT_TRUE(FileOpened);
    }

    static std::size_t Header(std::size_t i) { return SectionTable() + 40 * i; }

    Bytes original_;
};

TEST_F(SaveTest, TimeDateStampIsWrittenLittleEndianAndNothingElseChanges) {
    Load(PlainImage());
    Leave(10, "12345678");
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    Form1->Savechanges1->trigger();

    Bytes expected = original_;
    expected.Put32(PeOffset() + off::TimeDateStamp, 0x12345678);
    const std::vector<std::uint8_t> saved = file_->Read();
    ExpectSameBytes(saved, expected.data());
    EXPECT_EQ(Bytes(saved).Slice(PeOffset() + 8, 4),
              (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));

    ExpectReloaded();
    EXPECT_EQ(Form1->Edit14->text(), "12345678");
    EXPECT_EQ(HeaderEdits[10], 0x12345678u);
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
}

// A target named on the command line, loaded when the window shows, saves
// as one opened with the open button.
TEST_F(SaveTest, ATargetLoadedAtTheShowSavesTheSame) {
    original_ = PlainImage();
    file_.emplace(original_);
    Form1->SetArguments({file_->path()});
    Form1->Form1OnShow();
    Form1->SetArguments({});
    ASSERT_TRUE(FileOpened);
    ASSERT_TRUE(Writable);
    Leave(10, "12345678");
    Form1->Savechanges1->trigger();

    Bytes expected = original_;
    expected.Put32(PeOffset() + off::TimeDateStamp, 0x12345678);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectReloaded();
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
}

TEST_F(SaveTest, SixteenBitFieldTakesExactlyTwoBytes) {
    Load(PlainImage());
    Leave(8, "2");
    Form1->Savechanges1Click();

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::Subsystem, 2);
    const std::vector<std::uint8_t> saved = file_->Read();
    ExpectSameBytes(saved, expected.data());
    // 02 00, between the untouched CheckSum and DllCharacteristics.
    EXPECT_EQ(Bytes(saved).Slice(PeOffset() + 88, 8),
              (std::vector<std::uint8_t>{0xCD, 0xAB, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}));

    ExpectReloaded();
    EXPECT_EQ(Form1->Edit12->text(), "0002");
}

// Each editable field goes to its own offset with its own width.
TEST_F(SaveTest, EveryEditableFieldIsWrittenAtItsOffset) {
    struct Change {
        int entry;
        std::size_t offset;
        int width;
        std::uint32_t value;
    };
    const Change changes[] = {
        {1, off::AddressOfEntryPoint, 4, 0x11111101}, {2, off::ImageBase, 4, 0x22222202},
        {3, off::SizeOfImage, 4, 0x33333303},         {4, off::BaseOfCode, 4, 0x44444404},
        {5, off::BaseOfData, 4, 0x55555505},          {6, off::SectionAlignment, 4, 0x66666606},
        {7, off::FileAlignment, 4, 0x77777707},       {8, off::Subsystem, 2, 0x8808},
        {10, off::TimeDateStamp, 4, 0xAAAAAA0A},      {11, off::SizeOfHeaders, 4, 0x00000400},
        {13, off::CheckSum, 4, 0xDDDDDD0D},           {14, off::SizeOfOptionalHeader, 2, 0x00E0},
    };
    Load(PlainImage());
    Bytes expected = original_;
    for (const Change& change : changes) {
        const int digits = change.width * 2;
        Leave(change.entry,
              QString::number(change.value, 16).rightJustified(digits, u'0').toUpper());
        if (change.width == 2) {
            expected.Put16(PeOffset() + change.offset, static_cast<std::uint16_t>(change.value));
        } else {
            expected.Put32(PeOffset() + change.offset, change.value);
        }
    }
    Form1->Savechanges1Click();

    ExpectSameBytes(file_->Read(), expected.data());
    ExpectReloaded();
    for (const Change& change : changes) {
        EXPECT_EQ(HeaderEdits[static_cast<std::size_t>(change.entry)], change.value)
            << "entry " << change.entry;
    }
}

// ---- Section names ----

struct NameCase {
    const char* name;
    std::vector<std::uint8_t> fileName;    // the 8 bytes of header 1's Name
    std::optional<QByteArray> newName;     // none: left as loaded
    std::vector<std::uint8_t> writtenName; // the 8 bytes after the save
    const char* caption;                   // UTF-8, row 1 after the reload
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class SectionNameTest : public SaveTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SectionNameTest, NameIsWrittenFilledWithNulBytes) {
    const NameCase& c = GetParam();
    Bytes image = PlainImage();
    image.PutBytes(Header(1), c.fileName);
    Load(image);
    QTreeWidgetItem* row = Form1->ListView1->topLevelItem(1);
    if (c.newName) {
        TForm1::SetSectionRowName(row, *c.newName);
        Form1->Savechanges1->setEnabled(true);
    }
    Form1->Savechanges1Click();

    Bytes expected = original_;
    expected.PutBytes(Header(1), c.writtenName);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectReloaded();
    EXPECT_EQ(Form1->ListView1->topLevelItem(1)->text(0), QString::fromUtf8(c.caption));
}

std::vector<std::uint8_t> NameBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(8, 0);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Names, SectionNameTest,
    ::testing::Values(NameCase{"Shorter", NameBytes(".rdata"), QByteArray(".abc"),
                               NameBytes(".abc"), ".abc"},
                      NameCase{"EightCharacters", NameBytes(".rdata"), QByteArray("ABCDEFGH"),
                               NameBytes("ABCDEFGH"), "ABCDEFGH"},
                      NameCase{"Empty", NameBytes(".rdata"), QByteArray(""), NameBytes(""), ""},
                      // "代码" in GBK: one byte per byte of the code-page text.
                      NameCase{"Chinese", NameBytes(".rdata"), QByteArray("\xB4\xFA\xC2\xEB"),
                               NameBytes("\xB4\xFA\xC2\xEB"), "代码"},
                      // An unchanged name goes back as the 8 bytes the header held.
                      NameCase{"JunkAfterTheNul", NameBytes(std::string(".rd\0XYZ", 7)),
                               std::nullopt, NameBytes(std::string(".rd\0XYZ", 7)), ".rd"},
                      NameCase{"PackedNameTail",
                               {'M', 'E', 'W', 0, 0x12, 0x9C, 0xFF, 1},
                               std::nullopt,
                               {'M', 'E', 'W', 0, 0x12, 0x9C, 0xFF, 1},
                               "MEW"},
                      NameCase{"TypedAgainAsItWas", NameBytes(std::string(".rd\0XYZ", 7)),
                               QByteArray(".rd"), NameBytes(std::string(".rd\0XYZ", 7)), ".rd"},
                      NameCase{"ChangedAfterJunk", NameBytes(std::string(".rd\0XYZ", 7)),
                               QByteArray(".rdb"), NameBytes(".rdb"), ".rdb"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Rows written by position ----

// Header bytes 0..23 and 36..39 of header `from`, as saving writes them at
// header `to`; bytes 24..35 of `to` stay.
void CopyWrittenFields(Bytes& image, const Bytes& original, std::size_t from, std::size_t to) {
    const std::size_t src = SectionTable() + 40 * from;
    const std::size_t dst = SectionTable() + 40 * to;
    image.PutBytes(dst, original.Slice(src, 24));
    image.PutBytes(dst + 36, original.Slice(src + 36, 4));
}

class RemovedRowTest : public SaveTest, public ::testing::WithParamInterface<int> {};

TEST_P(RemovedRowTest, RemainingRowsMoveUpAndTheLastHeaderStays) {
    const int removed = GetParam();
    Load(PlainImage());
    RemoveRow(removed);
    Form1->Savechanges1Click();

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::NumberOfSections, 2);
    std::size_t to = 0;
    for (std::size_t from = 0; from < 3; ++from) {
        if (static_cast<int>(from) != removed) {
            CopyWrittenFields(expected, original_, from, to++);
        }
    }
    const std::vector<std::uint8_t> saved = file_->Read();
    ExpectSameBytes(saved, expected.data());
    EXPECT_EQ(Bytes(saved).Slice(Header(2), 40), original_.Slice(Header(2), 40));

    ExpectReloaded();
    std::vector<QStringList> rows = ThreeSectionRows();
    rows.erase(rows.begin() + removed);
    EXPECT_EQ(SectionRows(), rows);
    EXPECT_EQ(Form1->Edit13->text(), "0002");
}

INSTANTIATE_TEST_SUITE_P(Rows, RemovedRowTest, ::testing::Values(0, 1, 2));

TEST_F(SaveTest, EmptyListWritesOnlyTheHeaderFields) {
    Load(PlainImage());
    for (int i = 0; i < 3; ++i) {
        RemoveRow(0);
    }
    Form1->Savechanges1Click();

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::NumberOfSections, 0);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectReloaded();
    EXPECT_EQ(Form1->ListView1->topLevelItemCount(), 0);
}

TEST_F(SaveTest, AddedRowIsWrittenAfterTheOthers) {
    Load(PlainImage());
    AddRow({".new", "00004000", "00000100", "00001800", "00000200", "C0000040"});
    Form1->Savechanges1Click();

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::NumberOfSections, 4);
    expected.PutBytes(Header(3), NameBytes(".new"));
    expected.Put32(Header(3) + 8, 0x100);
    expected.Put32(Header(3) + 12, 0x4000);
    expected.Put32(Header(3) + 16, 0x200);
    expected.Put32(Header(3) + 20, 0x1800);
    expected.Put32(Header(3) + 36, 0xC0000040);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectReloaded();
    ASSERT_EQ(SectionRows().size(), 4u);
    EXPECT_EQ(SectionRows()[3],
              QStringList({".new", "00004000", "00000100", "00001800", "00000200", "C0000040"}));
}

// The rows go where the section table was at load time, even when the same
// save changes SizeOfOptionalHeader; the reload reads the table at its new
// place.
TEST_F(SaveTest, SectionTableStaysWhereItWasLoaded) {
    Load(PlainImage());
    Leave(14, "00F0");
    TForm1::SetSectionRowName(Form1->ListView1->topLevelItem(0), ".new");
    Form1->Savechanges1Click();

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::SizeOfOptionalHeader, 0xF0);
    expected.PutBytes(Header(0), NameBytes(".new"));
    ExpectSameBytes(file_->Read(), expected.data());

    ExpectReloaded();
    EXPECT_EQ(Form1->Edit18->text(), "00F0");
    // Row 0 now starts 16 bytes into the old header 0: its VirtualSize and
    // VirtualAddress are the old relocation fields.
    ASSERT_GE(Form1->ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(1), "22220000");
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(2), "11110000");
}

// ---- Room for the rows ----

// Room ends at SizeOfHeaders and at the first raw data of a section.
struct RoomCase {
    const char* name;
    const char* sizeOfHeaders;      // typed into Edit15, or null
    const char* addedRowRawPointer; // a fourth row's PointerToRawData, or null
    bool fits;
};

void PrintTo(const RoomCase& c, std::ostream* os) {
    *os << c.name;
}

class RoomTest : public SaveTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RoomTest, SaveWritesOnlyWhenEveryRowFits) {
    const RoomCase& c = GetParam();
    Load(PlainImage());
    Bytes expected = original_;
    if (c.sizeOfHeaders != nullptr) {
        Leave(11, c.sizeOfHeaders);
        bool ok = false;
        expected.Put32(PeOffset() + off::SizeOfHeaders, QString(c.sizeOfHeaders).toUInt(&ok, 16));
    }
    if (c.addedRowRawPointer != nullptr) {
        AddRow({".new", "00004000", "00000100", c.addedRowRawPointer, "00000200", "C0000040"});
        expected.Put16(PeOffset() + off::NumberOfSections, 4);
        expected.PutBytes(Header(3), NameBytes(".new"));
        expected.Put32(Header(3) + 8, 0x100);
        expected.Put32(Header(3) + 12, 0x4000);
        expected.Put32(Header(3) + 16, 0x200);
        expected.Put32(Header(3) + 20, QString(c.addedRowRawPointer).toUInt(nullptr, 16));
        expected.Put32(Header(3) + 36, 0xC0000040);
    }
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    Form1->Savechanges1Click();

    if (c.fits) {
        ExpectSameBytes(file_->Read(), expected.data());
        ExpectReloaded();
    } else {
        ExpectRefused();
        if (c.sizeOfHeaders != nullptr) {
            EXPECT_EQ(Form1->Edit15->text(), c.sizeOfHeaders);
            EXPECT_EQ(TextColour(Form1->Edit15), kGreen);
        }
    }
}

// Three headers end at the table offset + 120 (0x1F0); a fourth at 0x218.
INSTANTIATE_TEST_SUITE_P(
    Room, RoomTest,
    ::testing::Values(RoomCase{"HeadersEndAtTheTableEnd", "000001F0", nullptr, true},
                      // The loaded rows are section headers already: no room to check.
                      RoomCase{"HeadersEndInsideTheLastRow", "000001EF", nullptr, true},
                      RoomCase{"HeadersEndBeforeTheTable", "00000010", nullptr, true},
                      RoomCase{"NewRowPastSmallSizeOfHeaders", "000001F0", "00001800", false},
                      RoomCase{"RawDataRightAfterTheNewRow", nullptr, "00000218", true},
                      RoomCase{"RawDataInsideTheNewRow", nullptr, "00000200", false},
                      RoomCase{"NewRowPastSizeOfHeaders", "00000200", "00001800", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every written byte lies inside the file ----

struct CutCase {
    const char* name;
    int sections;         // NumberOfSections of the image
    std::size_t fileSize; // the image cut to this size
    int entry;            // the entry changed
    const char* text;     // typed into its edit
    bool fits;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutFileTest : public SaveTest, public ::testing::WithParamInterface<CutCase> {};

// Fields and rows that the end of the file cuts are written up to the end,
// as long as nothing of the value would be lost there.
TEST_P(CutFileTest, SaveNeverWritesPastTheEndOfTheFile) {
    const CutCase& c = GetParam();
    Bytes image = PlainImage();
    image.Put16(PeOffset() + off::NumberOfSections, static_cast<std::uint16_t>(c.sections));
    image.Resize(c.fileSize);
    Load(image);
    Leave(c.entry, c.text);
    Form1->Savechanges1Click();

    if (c.fits) {
        Bytes expected = original_;
        expected.Put32(PeOffset() + off::TimeDateStamp, 0x12345678);
        ExpectSameBytes(file_->Read(), expected.data());
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(Form1->Edit14->text(), "12345678");
        EXPECT_EQ(TextColour(Form1->Edit14), kRed);
    } else {
        ExpectRefused();
        EXPECT_EQ(messages_[0].text, "The changes don't fit inside the file !!");
        EXPECT_EQ(TextColour(Form1->HeaderEdit(c.entry)), kGreen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutFileTest,
    ::testing::Values(CutCase{"EndsAfterTheLastHeader", 3, 0x178 + 120, 10, "12345678", true},
                      CutCase{"EndsInsideTheLastHeader", 3, 0x178 + 100, 10, "12345678", true},
                      CutCase{"EndsBeforeSubsystem", 3, 0x80 + 92, 10, "12345678", true},
                      CutCase{"NoSectionsEndsAfterSubsystem", 0, 0x80 + 94, 10, "12345678", true},
                      CutCase{"NoSectionsEndsBeforeSubsystem", 0, 0x80 + 92, 10, "12345678", true},
                      // Subsystem lies past the end: only 0 can be written there.
                      CutCase{"ChangedFieldPastTheEnd", 0, 0x80 + 92, 8, "0002", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Odd files: a change made and taken back leaves them byte-identical ----

struct OddCase {
    const char* name;
    std::function<void(Bytes&)> patch;
};

void PrintTo(const OddCase& c, std::ostream* os) {
    *os << c.name;
}

class OddFileTest : public SaveTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddFileTest, ChangeAndBackLeavesTheFileAsItWas) {
    Bytes image = PlainImage();
    GetParam().patch(image);
    Load(image);
    const QString stamp = Form1->Edit14->text();
    Leave(10, "12345678");
    Leave(10, stamp);
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    Form1->Savechanges1Click();
    ExpectSameBytes(file_->Read(), original_.data());
    ExpectReloaded();
}

INSTANTIATE_TEST_SUITE_P(
    Odd, OddFileTest,
    ::testing::Values(
        OddCase{"PackedNameTail",
                [](Bytes& b) {
                    b.PutBytes((SectionTable() + 40 * 0), {'M', 'E', 'W', 0, 0x12, 0x9C, 0xFF, 1});
                }},
        OddCase{"TableOverlapsTheHeader",
                [](Bytes& b) { b.Put16(PeOffset() + off::SizeOfOptionalHeader, 0x30); }},
        OddCase{"RawDataAtOne", [](Bytes& b) { b.Put32((SectionTable() + 40 * 0) + 20, 1); }},
        OddCase{"RawDataAt0x10", [](Bytes& b) { b.Put32((SectionTable() + 40 * 0) + 20, 0x10); }},
        OddCase{"EndsInsideTheLastHeader",
                [](Bytes& b) { b.Resize((SectionTable() + 40 * 2) + 22); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Header fields and the section table sharing bytes ----

TEST_F(SaveTest, OverlappingFieldAndRowMustAgree) {
    Bytes image = PlainImage();
    image.Put16(PeOffset() + off::SizeOfOptionalHeader, 0x30); // row 0's cells over CheckSum
    Load(image);
    Leave(13, "12345678");
    Form1->Savechanges1Click();
    ExpectRefused();
    EXPECT_EQ(messages_[0].text,
              "The section table overlaps the header fields with other values !!");
    EXPECT_EQ(TextColour(Form1->Edit17), kGreen);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());

    // The row given the same value: both agree, and the save goes through.
    messages_.clear();
    Form1->ListView1->topLevelItem(0)->setText(4, "12345678"); // SizeOfRawData
    Form1->Savechanges1Click();
    Bytes expected = original_;
    expected.Put32(PeOffset() + off::CheckSum, 0x12345678);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectReloaded();
    EXPECT_EQ(Form1->Edit17->text(), "12345678");
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(4), "12345678");
}

// A SizeOfOptionalHeader that puts the table past the end can be mended.
TEST_F(SaveTest, TablePastTheEndDoesNotBlockTheSaveThatMendsIt) {
    Load(PlainImage());
    Leave(14, "FFFF");
    Form1->Savechanges1Click();
    Bytes broken = original_;
    broken.Put16(PeOffset() + off::SizeOfOptionalHeader, 0xFFFF);
    ExpectSameBytes(file_->Read(), broken.data());
    ExpectReloaded();
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 3);
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(1), "00000000");

    Leave(14, "00E0");
    Form1->Savechanges1Click();
    ExpectSameBytes(file_->Read(), original_.data());
    ExpectReloaded();
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
}

// ---- The file on disk must be the one loaded ----

struct SwapCase {
    const char* name;
    bool replace; // unlink and create anew; else rewrite in place
    const char* message;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SwappedTargetTest : public SaveTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedTargetTest, SaveIsRefusedAndTheEditsStay) {
    const SwapCase& c = GetParam();
    Load(PlainImage());
    Leave(10, "12345678");
    // What a linker, or another editor, does meanwhile.
    std::vector<std::uint8_t> other = original_.data();
    other[0x300] ^= 0x5A;
    if (c.replace) {
        std::filesystem::remove(file_->path());
    }
    file_->Write(other);
    std::filesystem::last_write_time(
        file_->path(), std::filesystem::last_write_time(file_->path()) + std::chrono::seconds(5));
    Form1->Savechanges1Click();

    EXPECT_EQ(file_->Read(), other);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, c.message);
    EXPECT_EQ(messages_[0].caption, "Error !!");
    // No reload: the window still holds what the user typed.
    EXPECT_TRUE(FileOpened);
    EXPECT_EQ(Form1->Edit14->text(), "12345678");
    EXPECT_EQ(TextColour(Form1->Edit14), kGreen);
    EXPECT_EQ(HeaderEdits[10], 0x12345678u);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedTargetTest,
    ::testing::Values(SwapCase{"Replaced", true,
                               "The target file was replaced or removed since it was loaded !!"},
                      SwapCase{"Changed", false,
                               "The target file was changed since it was loaded !!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveTest, ReadOnlyTargetIsNeverWritten) {
    file_.emplace(PlainImage());
    original_ = PlainImage();
    DenyWriteOpens();
    OpenThroughDialog(file_->path());
    ASSERT_TRUE(FileOpened);
    ASSERT_FALSE(Writable);
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());

    Form1->Savechanges1Click();
    EXPECT_EQ(file_->Read(), original_.data());
}

} // namespace
} // namespace uitest
