/*
 * Builds the PE images the window tests load, states the texts the main window should show for
 * them, and drives Form1 for the test fixture. PlainBuilder is the root of the PE32 images, and
 * the header offsets the tests use are asked of it too. The fixture resets Form1, TargetFile,
 * FileOpened and the vm handlers before and after a test, because they are global and outlive it.
 * A load goes through the window's own open command with the dialog's answer replaced.
 * ExpectNoTarget and ExpectLoaded then check the widgets against the globals HeaderEdits,
 * FileOpened and TargetFile.
 */
#include "UiTestSupport.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTreeWidget>

#include "platform/ByteFile.h"
#include "platform/FileDialogs.h"
#include "ui/Unit1.h"

namespace uitest {

using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::SectionSpec;
namespace off = testpe::pe_off;

std::vector<SectionSpec> ThreeSections() {
    return {
        {".text", 0x1000, 0x0E00, 0x0400, 0x0E00, 0x60000020},
        {".rdata", 0x2000, 0x0300, 0x1200, 0x0400, 0x40000040},
        {".data", 0x3000, 0x0180, 0x1600, 0x0200, 0xC0000040},
    };
}

// The values of ThreeSections as eight upper-case hex digits, in the column order SectionRows
// reads. They are written out by hand, so a change to one list needs the same change in the other.
std::vector<QStringList> ThreeSectionRows() {
    return {
        {".text", "00001000", "00000E00", "00000400", "00000E00", "60000020"},
        {".rdata", "00002000", "00000300", "00001200", "00000400", "40000040"},
        {".data", "00003000", "00000180", "00001600", "00000200", "C0000040"},
    };
}

// Covers the odd cases next to the plain ones: imports by ordinal, where the top bit is the PE32
// flag (0x80000010 is ordinal 16), a function with an empty name, and a DLL with no functions.
std::vector<ImportDll> ImportDlls() {
    return {
        {"KERNEL32.dll",
         {ImportFunc::Named("ExitProcess", 0x0119), ImportFunc::Ordinal(0x80000010),
          ImportFunc::Named("GetModuleHandleA", 0x0215)}},
        {"USER32.dll",
         {ImportFunc::Ordinal(0x8000012A), ImportFunc::Named("MessageBoxA", 0x01BE),
          ImportFunc::Named("")}},
        {"EMPTY.dll", {}},
    };
}

namespace {

// The fields and sections the PE32 and the PE32+ image have alike.
void PutCommonHeader(PeImageBuilder& builder) {
    // ImageBase, BaseOfData and Characteristics are left to the callers: ImageBase is 8 bytes wide
    // in PE32+, BaseOfData does not exist there, and the two images differ in Characteristics.
    builder.Field(off::AddressOfEntryPoint, 4, kEntryPoint)
        .Field(off::SizeOfImage, 4, kSizeOfImage)
        .Field(off::BaseOfCode, 4, kBaseOfCode)
        .Field(off::SectionAlignment, 4, kSectionAlignment)
        .Field(off::FileAlignment, 4, kFileAlignment)
        .Field(off::Subsystem, 2, kSubsystem)
        .Field(off::TimeDateStamp, 4, kTimeDateStamp)
        .Field(off::SizeOfHeaders, 4, kSizeOfHeaders)
        .Field(off::CheckSum, 4, kCheckSum);
    for (const SectionSpec& section : ThreeSections()) {
        builder.Section(section);
    }
}

} // namespace

PeImageBuilder PlainBuilder() {
    PeImageBuilder builder;
    PutCommonHeader(builder);
    builder.Field(off::ImageBase, 4, kImageBase)
        .Field(off::BaseOfData, 4, kBaseOfData)
        .Field(off::Characteristics, 2, kCharacteristics);
    return builder;
}

namespace {

// Patterns in the bytes that no load reads and no save may write.
void FillUntouchedBytes(Bytes& image, std::size_t headers) {
    // The bytes between the DOS header and the PE header. The cast wraps the pattern: offset 0x40
    // gets 0xE0, offset 0x60 gets 0x00.
    for (std::size_t i = 0x40; i < PeOffset(); ++i) {
        image.Put8(i, static_cast<std::uint8_t>(0xA0 + i));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // A section header is 40 bytes long; offsets 24 to 35 hold its relocation and line number
        // fields. The index in each value tells the headers apart, so the second one gets
        // 0x11110001.
        const std::size_t h = SectionTable() + 40 * i;
        image.Put32(h + 24, 0x11110000u + static_cast<std::uint32_t>(i));
        image.Put32(h + 28, 0x22220000u + static_cast<std::uint32_t>(i));
        image.Put16(h + 32, static_cast<std::uint16_t>(0x3300 + i));
        image.Put16(h + 34, static_cast<std::uint16_t>(0x4400 + i));
    }
    // The fill starts after the last header in use. ImportsImage passes 4 so that the header
    // following the three fixed ones is not overwritten.
    for (std::size_t i = SectionTable() + 40 * headers; i < kSizeOfHeaders; ++i) {
        image.Put8(i, 0xCC);
    }
    // Stops at 0x1800, where the raw data of ThreeSections ends, so whatever the builder placed
    // beyond it is kept. The size check covers a shorter image.
    for (std::size_t i = kSizeOfHeaders; i < 0x1800 && i < image.size(); ++i) {
        image.Put8(i, static_cast<std::uint8_t>(i * 7 + 3));
    }
}

} // namespace

// The patterns are written into the built bytes, so filling has to come after Build.
Bytes PlainImage() {
    Bytes image = PlainBuilder().Build();
    FillUntouchedBytes(image, 3);
    return image;
}

Bytes ImportsImage() {
    PeImageBuilder builder = PlainBuilder();
    builder.Imports(ImportDlls());
    Bytes image = builder.Build();
    FillUntouchedBytes(image, 4);
    return image;
}

PeImageBuilder Pe32PlusBuilder(std::uint64_t imageBase) {
    PeImageBuilder builder;
    builder.Pe32Plus();
    PutCommonHeader(builder);
    builder.Field64(testpe::pe32plus_off::ImageBase, imageBase)
        .Field(off::Characteristics, 2, 0x0022);
    // In PE32+ the ordinal flag is bit 63, so 0x8000000000000010 is ordinal 16, while bit 31, set
    // for printf, does not mark an ordinal.
    builder.Imports(
        {{"KERNEL32.dll",
          {ImportFunc::Named("ExitProcess", 0x0119), ImportFunc::Ordinal(0x8000000000000010)}},
         {"msvcrt.dll", {ImportFunc::NamedWithHighBits("printf", 0x80000000)}}});
    return builder;
}

namespace {

// The text area of a line edit as the style lays it out, less the margin
// QLineEdit keeps on either side of the text.
int TextRoom(const QLineEdit* edit) {
    // QLineEdit's own initStyleOption is protected, so the option is filled here with what the
    // style needs to find the contents rectangle.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    // Two pixels go on each side: contents 60 wide leave 56 for the text.
    return contents.width() - 2 * 2;
}

} // namespace

void ExpectWhollyVisible(const QLineEdit* edit) {
    const int advance = QFontMetrics(edit->font()).horizontalAdvance(edit->text());
    EXPECT_LE(advance, TextRoom(edit))
        << edit->objectName().toStdString() << " shows " << edit->text().toStdString();
}

std::size_t PeOffset() {
    return PlainBuilder().PeOffsetValue();
}

// Holds for images made from PlainBuilder. The optional header of PE32+ is longer, which moves the
// section table.
std::size_t SectionTable() {
    return PlainBuilder().SectionTableOffset();
}

// False for the two-byte header fields, which are shown with four digits. Entries are numbered
// from 1, as in Form1->HeaderEdit.
bool EightDigits(int entry) {
    // Subsystem, NumberOfSections, Characteristics, SizeOfOptionalHeader.
    return entry != 8 && entry != 9 && entry != 12 && entry != 14;
}

QColor TextColour(const QLineEdit* edit) {
    return edit->palette().color(QPalette::Text);
}

QStringList ColumnTexts(const QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts << list->topLevelItem(i)->text(column);
    }
    return texts;
}

std::vector<QStringList> SectionRows() {
    std::vector<QStringList> rows;
    for (int i = 0; i < Form1->ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = Form1->ListView1->topLevelItem(i);
        QStringList row;
        for (int column = 0; column < 6; ++column) {
            row << item->text(column);
        }
        rows.push_back(row);
    }
    return rows;
}

// Element 0 is entry 1, so a text's entry is its index plus one. Only entry 9 varies: 4 sections
// give "0004", 10 give "000A".
QStringList ExpectedHeaderTexts(int numberOfSections) {
    return {"00001000",
            "00400000",
            "00005000",
            "00001200",
            "00002000",
            "00001000",
            "00000200",
            "0003",
            QString::number(numberOfSections, 16).rightJustified(4, u'0').toUpper(),
            "80000000",
            "00000400",
            "010F",
            "0001ABCD",
            "00E0"};
}

void WindowTest::SetUp() {
    messages_.clear();
    // Records each message and answers Ok, so a test can look at messages_ afterwards. The handler
    // captures this, which is why TearDown has to replace it before the fixture is gone.
    vm::SetMessageHandler([this](const vm::MessageRequest& request) {
        messages_.push_back(request);
        return vm::MsgResult::Ok;
    });
    vm::SetOpenPolicy({});
    vm::SetOpenDialogHandler({});
    SetProgramExitHandler([] {});
    TargetFile.Close();
    FileOpened = false;
    Form1->SetArguments({});
    Form1->ResetView();
}

void WindowTest::TearDown() {
    TargetFile.Close();
    FileOpened = false;
    Form1->SetArguments({});
    Form1->ResetView();
    vm::SetOpenPolicy({});
    vm::SetOpenDialogHandler({});
    vm::SetMessageHandler({});
    SetProgramExitHandler({});
    // Comes last: TargetFile was closed above, so the temporary file is no longer open through it
    // when its owner is dropped.
    file_.reset();
}

// The assertion leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop the test too.
void WindowTest::LoadTemp(const Bytes& image) {
    file_.emplace(image);
    OpenThroughDialog(file_->path());
    ASSERT_TRUE(FileOpened);
}

// Refuses read-write opens and allows the other modes. Call it before the load it should affect;
// the policy stays until TearDown clears it.
void WindowTest::DenyWriteOpens() {
    vm::SetOpenPolicy(
        [](const std::string&, vm::OpenMode mode) { return mode != vm::OpenMode::ReadWrite; });
}

// Puts the earlier dialog handler back after the click, so the answer serves this one open.
// Success is not checked here; callers look at FileOpened.
void WindowTest::OpenThroughDialog(const std::string& path) {
    vm::FileDialogHandler previous =
        vm::SetOpenDialogHandler([path](const vm::FileDialogRequest&) { return path; });
    Form1->Button1Click();
    vm::SetOpenDialogHandler(previous);
}

// Replaces the handler from SetUp but keeps recording. The save question is recognised by its
// buttons; other messages still get Ok.
void WindowTest::AnswerSaveQuestion(vm::MsgResult answer) {
    vm::SetMessageHandler([this, answer](const vm::MessageRequest& request) {
        messages_.push_back(request);
        return request.buttons == vm::MsgButtons::SaveDiscardCancel ? answer : vm::MsgResult::Ok;
    });
}

// Activation comes from the window system some time after the request, so the wait runs the event
// loop until it arrives or times out.
void WindowTest::ShowActive() {
    Form1->show();
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
}

// Calls the exit handler directly instead of moving the focus, so the window need not be active.
void WindowTest::Leave(int entry, const QString& text) {
    QLineEdit* edit = Form1->HeaderEdit(entry);
    edit->setText(text);
    Form1->EditFieldExit(edit, entry, EightDigits(entry));
}

namespace {

bool EditableInMainWindow(int entry) {
    // NumberOfSections and Characteristics change only through their commands.
    return entry != 9 && entry != 12;
}

// Commands that work in every state.
void ExpectAlwaysAvailable() {
    EXPECT_TRUE(Form1->Button1->isEnabled());
    EXPECT_TRUE(Form1->Exit1->isEnabled());
    EXPECT_TRUE(Form1->ShellIntegration1->isEnabled());
    EXPECT_TRUE(Form1->History1->isEnabled());
    EXPECT_TRUE(Form1->About1->isEnabled());
    EXPECT_TRUE(Form1->Edit1->isReadOnly());
}

} // namespace

void ExpectNoTarget() {
    EXPECT_FALSE(FileOpened);
    EXPECT_FALSE(TargetFile.IsOpen());
    // HeaderEdits is checked up to 18, but only entries 1 to 14 have a line edit to compare.
    for (std::size_t entry = 1; entry <= 18; ++entry) {
        EXPECT_EQ(HeaderEdits[entry], 0u) << "entry " << entry;
    }
    EXPECT_TRUE(Form1->Edit1->text().isEmpty());
    for (int entry = 1; entry <= 14; ++entry) {
        const QLineEdit* edit = Form1->HeaderEdit(entry);
        EXPECT_TRUE(edit->isReadOnly()) << "entry " << entry;
        EXPECT_TRUE(edit->text().isEmpty()) << "entry " << entry;
        EXPECT_EQ(TextColour(edit), kRed) << "entry " << entry;
    }
    EXPECT_EQ(Form1->ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 0);
    EXPECT_EQ(Form1->ListView3->topLevelItemCount(), 0);
    EXPECT_TRUE(Form1->Label19->text().isEmpty());
    EXPECT_TRUE(Form1->Label20->text().isEmpty());
    EXPECT_FALSE(Form1->Button2->isEnabled());
    EXPECT_FALSE(Form1->Convertertool1->isEnabled());
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    EXPECT_FALSE(Form1->AddSection1->isEnabled());
    EXPECT_FALSE(Form1->Export1->isEnabled());
    EXPECT_FALSE(Form1->PopupMenuEnabled());
    ExpectAlwaysAvailable();
}

// Expects the state right after a load, before any edit, since Savechanges1 must still be
// disabled.
void ExpectLoaded(bool writable, const std::string& path) {
    EXPECT_TRUE(FileOpened);
    EXPECT_TRUE(TargetFile.IsOpen());
    EXPECT_EQ(Writable, writable);
    EXPECT_EQ(TargetFile.IsWritable(), writable);
    EXPECT_EQ(Form1->Edit1->text(), QString::fromStdString(path));
    for (int entry = 1; entry <= 14; ++entry) {
        const QLineEdit* edit = Form1->HeaderEdit(entry);
        EXPECT_EQ(edit->text().size(), EightDigits(entry) ? 8 : 4) << "entry " << entry;
        bool ok = false;
        EXPECT_EQ(edit->text().toUInt(&ok, 16), HeaderEdits[static_cast<std::size_t>(entry)])
            << "entry " << entry;
        // toUInt returns 0 for text it cannot parse, which would equal a field that is 0; ok tells
        // the two apart.
        EXPECT_TRUE(ok) << "entry " << entry;
        EXPECT_EQ(TextColour(edit), kRed) << "entry " << entry;
        // Entries 9 and 12 stay read-only even when the file is writable.
        EXPECT_EQ(edit->isReadOnly(), !(writable && EditableInMainWindow(entry)))
            << "entry " << entry;
    }
    for (std::size_t entry = 15; entry <= 18; ++entry) {
        EXPECT_EQ(HeaderEdits[entry], 0u) << "entry " << entry;
    }
    EXPECT_EQ(Form1->Button2->isEnabled(), writable);
    EXPECT_EQ(Form1->AddSection1->isEnabled(), writable);
    EXPECT_TRUE(Form1->Convertertool1->isEnabled());
    EXPECT_TRUE(Form1->Export1->isEnabled());
    EXPECT_TRUE(Form1->PopupMenuEnabled());
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    ExpectAlwaysAvailable();
}

} // namespace uitest
