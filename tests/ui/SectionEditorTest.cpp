// The section list's pop-up menu, its three commands and the section
// editor (Form5) against the real windows: which commands the pop-up offers,
// edit with and without changes, the revert of an invalid number to the
// editor's working values, add and remove with the section count, the
// refusals of an add or a remove the file cannot take, cancel and the close
// box, the enabling of the windows, and saves through the whole path
// checked byte for byte.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <array>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "UiTestSupport.h"
#include "platform/ByteFile.h"
#include "support/BigTables.h"
#include "support/SameBytes.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::ExpectSameBytes;
using testpe::PeImageBuilder;
using testpe::SectionSpec;
namespace off = testpe::pe_off;

std::vector<std::uint8_t> NameBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(8, 0);
    return bytes;
}

// count sections, each with 0x200 bytes of raw data after headers of
// 0x1000 bytes: the headers region has room for far more than 20 headers.
Bytes ManySections(int count) {
    PeImageBuilder builder;
    builder.Field(off::SizeOfHeaders, 4, 0x1000);
    for (int i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        builder.Section(SectionSpec{".s" + std::to_string(i), 0x1000 * (n + 1), 0x100,
                                    0x1000 + 0x200 * n, 0x200, 0x60000020});
    }
    return builder.Build();
}

// The editor's number edits with their entries, in row order.
struct NumberEdit {
    QLineEdit* TForm5::*edit;
    void (TForm5::*exit)();
    int entry;
};
const NumberEdit kNumberEdits[4] = {
    {&TForm5::Edit2, &TForm5::Edit2OnExit, kEntrySectionVirtualAddress},
    {&TForm5::Edit3, &TForm5::Edit3OnExit, kEntrySectionVirtualSize},
    {&TForm5::Edit4, &TForm5::Edit4OnExit, kEntrySectionPointerToRawData},
    {&TForm5::Edit5, &TForm5::Edit5OnExit, kEntrySectionSizeOfRawData},
};

class SectionEditorTest : public DialogTest {
protected:
    void TearDown() override {
        if (Form6->isVisible()) {
            Form6->Button2Click();
        }
        if (Form5->isVisible()) {
            Form5->Button2Click();
        }
        Form5->setEnabled(true);
        DialogTest::TearDown();
    }

    void Load(const Bytes& image, bool writable = true) {
        original_ = image;
        file_.emplace(image);
        if (writable) {
            vm::SetOpenPolicy({});
        } else {
            DenyWriteOpens();
        }
        OpenThroughDialog(file_->path());
        ASSERT_TRUE(FileOpened);
        ASSERT_EQ(Writable, writable);
    }

    static void Select(int row) {
        Form1->ListView1->clearSelection();
        Form1->ListView1->topLevelItem(row)->setSelected(true);
    }

    // Leaves number edit 0..3 (Edit2..Edit5) with the text, as its exit does.
    static void LeaveNumber(int index, const QString& text) {
        const NumberEdit& n = kNumberEdits[index];
        (Form5->*n.edit)->setText(text);
        (Form5->*n.exit)();
    }

    static QStringList EditorTexts() {
        return {Form5->Edit1->text(), Form5->Edit2->text(), Form5->Edit3->text(),
                Form5->Edit4->text(), Form5->Edit5->text(), Form5->Edit6->text()};
    }

    // The editor closed through save or cancel: hidden with its edits
    // cleared, the main window enabled again.
    static void ExpectEditorClosed() {
        EXPECT_FALSE(Form5->isVisible());
        EXPECT_TRUE(Form1->isEnabled());
        for (const QString& text : EditorTexts()) {
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        }
    }

    // The section count as loaded: entry 9, Edit13 red, Save disabled.
    static void ExpectCountUnchanged(int count) {
        EXPECT_EQ(HeaderEdits[kEntryNumberOfSections], static_cast<std::uint32_t>(count));
        EXPECT_EQ(Form1->Edit13->text(),
                  QString::number(count, 16).rightJustified(4, u'0').toUpper());
        EXPECT_EQ(TextColour(Form1->Edit13), kRed);
        EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    }

    static void ExpectCountChanged(int count, const char* text) {
        EXPECT_EQ(Form1->ListView1->topLevelItemCount(), count);
        EXPECT_EQ(HeaderEdits[kEntryNumberOfSections], static_cast<std::uint32_t>(count));
        EXPECT_EQ(Form1->Edit13->text(), text);
        EXPECT_EQ(TextColour(Form1->Edit13), kGreen);
        EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    }

    void ExpectOneError(const char* text) {
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, text);
        EXPECT_EQ(messages_[0].caption, "Error !!");
        EXPECT_EQ(messages_[0].icon, vm::MsgIcon::Error);
        EXPECT_EQ(messages_[0].buttons, vm::MsgButtons::Ok);
        messages_.clear();
    }

    static std::size_t Header(std::size_t i) { return SectionTable() + 40 * i; }

    Bytes original_;
};

// ---- The pop-up menu ----

struct PopupCase {
    const char* name;
    bool load;
    bool writable;
    bool select;
    bool edit, remove, add;
};

void PrintTo(const PopupCase& c, std::ostream* os) {
    *os << c.name;
}

class PopupTest : public SectionEditorTest, public ::testing::WithParamInterface<PopupCase> {};

// The pop-up enables "编辑 区段" for a selected row and "移去 区段" for a
// selected row of a writable target; "添加 区段" is the load's business.
TEST_P(PopupTest, CommandsFollowSelectionAndWritable) {
    const PopupCase& c = GetParam();
    if (c.load) {
        Load(PlainImage(), c.writable);
        if (c.select) {
            Select(1);
        }
    }
    // The opposite of what is expected, so that the handler must set them.
    Form1->EditSection1->setEnabled(!c.edit);
    Form1->RemoveSection1->setEnabled(!c.remove);
    Form1->PopupMenu1OnPopup();
    EXPECT_EQ(Form1->EditSection1->isEnabled(), c.edit);
    EXPECT_EQ(Form1->RemoveSection1->isEnabled(), c.remove);
    EXPECT_EQ(Form1->AddSection1->isEnabled(), c.add);
    EXPECT_EQ(Form1->PopupMenuEnabled(), c.load);
}

INSTANTIATE_TEST_SUITE_P(
    States, PopupTest,
    ::testing::Values(PopupCase{"NoTarget", false, false, false, false, false, false},
                      PopupCase{"WritableNoSelection", true, true, false, false, false, true},
                      PopupCase{"WritableSelected", true, true, true, true, true, true},
                      PopupCase{"ReadOnlyNoSelection", true, false, false, false, false, false},
                      PopupCase{"ReadOnlySelected", true, false, true, true, false, false}),
    [](const ::testing::TestParamInfo<PopupCase>& info) { return std::string(info.param.name); });

// A right click in the list before a load opens nothing; after a load it
// opens the pop-up, whose opening runs PopupMenu1OnPopup.
TEST_F(SectionEditorTest, RightClickOpensThePopupOnlyAfterALoad) {
    emit Form1->ListView1->customContextMenuRequested(QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_FALSE(Form1->PopupMenu1->isVisible());

    Load(PlainImage());
    Form1->EditSection1->setEnabled(true);
    emit Form1->ListView1->customContextMenuRequested(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1->PopupMenu1));
    EXPECT_FALSE(Form1->EditSection1->isEnabled()); // no row selected
    EXPECT_TRUE(Form1->AddSection1->isEnabled());
    Form1->PopupMenu1->hide();
    QApplication::processEvents();
}

// ---- Edit ----

// The edit command fills the editor from the selected row and its working
// values, disables the main window, and "保存" with nothing changed leaves
// the row and Save as they were.
TEST_F(SectionEditorTest, EditOpensOnTheRowAndSaveWithoutChangesChangesNothing) {
    Load(PlainImage());
    Select(1);
    Form1->EditSection1Click();

    EXPECT_TRUE(Form5->isVisible());
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_TRUE(Form5->isEnabled());
    EXPECT_EQ(Form5->windowTitle(), "编辑 区段   "); // the program's own three blanks
    EXPECT_EQ(SectionEditMode, 1);
    EXPECT_EQ(EditorTexts(), ThreeSectionRows()[1]);
    EXPECT_EQ(HeaderEdits[kEntrySectionVirtualAddress], 0x2000u);
    EXPECT_EQ(HeaderEdits[kEntrySectionVirtualSize], 0x300u);
    EXPECT_EQ(HeaderEdits[kEntrySectionPointerToRawData], 0x1200u);
    EXPECT_EQ(HeaderEdits[kEntrySectionSizeOfRawData], 0x400u);
    for (QLineEdit* edit : {Form5->Edit1, Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5}) {
        EXPECT_FALSE(edit->isReadOnly()) << edit->objectName().toStdString();
    }
    EXPECT_TRUE(Form5->Edit6->isReadOnly());
    EXPECT_TRUE(Form5->Button3->isEnabled());

    Form5->Button1->click();
    ExpectEditorClosed();
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
    ExpectCountUnchanged(3);
    EXPECT_TRUE(messages_.empty());
}

struct ChangeCase {
    const char* name;
    int edit;          // 1 = Edit1 (name), 2..5 the number edits
    const char* typed; // what the user leaves in it
    const char* shown; // what the edit shows after leaving it
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class EditChangeTest : public SectionEditorTest,
                       public ::testing::WithParamInterface<ChangeCase> {};

// Leaving a number edit normalises it and stores its entry, without colour
// and without Save; "保存" then puts the text into the row and enables Save.
TEST_P(EditChangeTest, ChangedTextReachesTheRowAndEnablesSave) {
    const ChangeCase& c = GetParam();
    Load(PlainImage());
    Select(0);
    Form1->EditSection1Click();
    QLineEdit* edit = c.edit == 1 ? Form5->Edit1 : Form5->*kNumberEdits[c.edit - 2].edit;
    const QColor colour = TextColour(edit);
    if (c.edit == 1) {
        edit->setText(c.typed);
    } else {
        LeaveNumber(c.edit - 2, c.typed);
        bool ok = false;
        EXPECT_EQ(HeaderEdits[static_cast<std::size_t>(kNumberEdits[c.edit - 2].entry)],
                  QString(c.shown).toUInt(&ok, 16));
    }
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_EQ(TextColour(edit), colour);
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());

    Form5->Button1->click();
    ExpectEditorClosed();
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    std::vector<QStringList> expected = ThreeSectionRows();
    expected[0][c.edit - 1] = c.shown;
    EXPECT_EQ(SectionRows(), expected);
    EXPECT_EQ(TForm1::SectionRowName(Form1->ListView1->topLevelItem(0)), vm::ToGbk(expected[0][0]));
    // The section count is not the edit's business.
    EXPECT_EQ(Form1->Edit13->text(), "0003");
    EXPECT_EQ(TextColour(Form1->Edit13), kRed);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EditChangeTest,
    ::testing::Values(ChangeCase{"Name", 1, ".abc", ".abc"}, ChangeCase{"EmptyName", 1, "", ""},
                      ChangeCase{"ChineseName", 1, "代码", "代码"},
                      ChangeCase{"VirtualAddressLowerCase", 2, "abc", "00000ABC"},
                      ChangeCase{"VirtualSize", 3, "2000", "00002000"},
                      ChangeCase{"PointerToRawDataLargest", 4, "FFFFFFFF", "FFFFFFFF"},
                      ChangeCase{"SizeOfRawData", 5, "1", "00000001"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A changed flags text (as the flags dialog leaves it in Edit6) counts too.
TEST_F(SectionEditorTest, ChangedFlagsReachTheRowAndEnableSave) {
    Load(PlainImage());
    Select(2);
    Form1->EditSection1Click();
    Form5->Edit6->setText("C0000080");
    Form5->Button1->click();
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    EXPECT_EQ(Form1->ListView1->topLevelItem(2)->text(5), "C0000080");
}

// A read-only target: every field of the editor read-only, "..."
// disabled, and "保存" stores the same texts with Save still disabled.
TEST_F(SectionEditorTest, ReadOnlyTargetOpensTheEditorReadOnly) {
    Load(PlainImage(), false);
    Select(1);
    Form1->EditSection1Click();
    EXPECT_TRUE(Form5->isVisible());
    EXPECT_FALSE(Form1->isEnabled());
    for (QLineEdit* edit :
         {Form5->Edit1, Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5, Form5->Edit6}) {
        EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
    }
    EXPECT_FALSE(Form5->Button3->isEnabled());
    Form5->Button1->click();
    ExpectEditorClosed();
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());

    // The next editor of a writable target is editable again.
    Load(PlainImage());
    Select(0);
    Form1->EditSection1Click();
    EXPECT_FALSE(Form5->Edit1->isReadOnly());
    EXPECT_TRUE(Form5->Button3->isEnabled());
}

// ---- Revert on invalid input: entries 15 to 18 ----

enum class Before { EditRow1, EditRow1Typed, FreshAdd, AddAfterEditRow1 };

struct RevertCase {
    const char* name;
    Before before;
    const char* invalid;
    QStringList shown; // Edit2..Edit5 after leaving each with the invalid text
};

void PrintTo(const RevertCase& c, std::ostream* os) {
    *os << c.name;
}

class RevertTest : public SectionEditorTest, public ::testing::WithParamInterface<RevertCase> {};

// An invalid text reverts to the entry's last valid value: the row's cell
// after the edit command, what was typed before, 0 after a fresh load, and
// the cells of the section last edited for an add.
TEST_P(RevertTest, InvalidTextShowsTheLastValidValue) {
    const RevertCase& c = GetParam();
    Load(PlainImage());
    switch (c.before) {
    case Before::EditRow1:
        Select(1);
        Form1->EditSection1Click();
        break;
    case Before::EditRow1Typed:
        Select(1);
        Form1->EditSection1Click();
        for (int i = 0; i < 4; ++i) {
            LeaveNumber(i, QString::number(0x5000 + i, 16));
        }
        break;
    case Before::FreshAdd:
        Form1->AddSection1Click();
        break;
    case Before::AddAfterEditRow1:
        Select(1);
        Form1->EditSection1Click();
        Form5->Button2->click();
        Form1->AddSection1Click();
        break;
    }
    ASSERT_TRUE(Form5->isVisible());
    const std::array<std::uint64_t, 4> entries = {HeaderEdits[15], HeaderEdits[16], HeaderEdits[17],
                                                  HeaderEdits[18]};
    for (int i = 0; i < 4; ++i) {
        LeaveNumber(i, c.invalid);
        EXPECT_EQ((Form5->*kNumberEdits[i].edit)->text(), c.shown[i]) << "Edit" << i + 2;
    }
    EXPECT_EQ(entries, (std::array<std::uint64_t, 4>{HeaderEdits[15], HeaderEdits[16],
                                                     HeaderEdits[17], HeaderEdits[18]}));
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
}

const QStringList kRow1Cells = {"00002000", "00000300", "00001200", "00000400"};
const QStringList kTypedCells = {"00005000", "00005001", "00005002", "00005003"};
const QStringList kZeroCells = {"00000000", "00000000", "00000000", "00000000"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RevertTest,
    ::testing::Values(RevertCase{"EditXYZ", Before::EditRow1, "XYZ", kRow1Cells},
                      RevertCase{"EditEmpty", Before::EditRow1, "", kRow1Cells},
                      RevertCase{"EditLetterBeyondF", Before::EditRow1, "12G4", kRow1Cells},
                      RevertCase{"EditLeadingBlank", Before::EditRow1, " 12", kRow1Cells},
                      RevertCase{"EditMinus", Before::EditRow1, "-1", kRow1Cells},
                      RevertCase{"EditDollar", Before::EditRow1, "$12", kRow1Cells},
                      RevertCase{"EditHexPrefix", Before::EditRow1, "0x12", kRow1Cells},
                      RevertCase{"EditAfterTyping", Before::EditRow1Typed, "XYZ", kTypedCells},
                      RevertCase{"FreshAdd", Before::FreshAdd, "XYZ", kZeroCells},
                      RevertCase{"AddAfterEdit", Before::AddAfterEditRow1, "XYZ", kRow1Cells}),
    [](const ::testing::TestParamInfo<RevertCase>& info) { return std::string(info.param.name); });

// ---- Add ----

// The add command opens the editor with the defaults and leaves entries 15
// to 18 alone; "保存" appends the row and shows the new count in green.
TEST_F(SectionEditorTest, AddWithTheDefaultsAppendsARow) {
    Load(PlainImage());
    HeaderEdits[kEntrySectionVirtualSize] = 0x1234; // as an earlier edit left it
    Select(0);
    Form1->AddSection1Click();

    EXPECT_TRUE(Form5->isVisible());
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_EQ(Form5->windowTitle(), "Add Section");
    EXPECT_EQ(SectionEditMode, 0);
    EXPECT_EQ(EditorTexts(),
              QStringList({".name", "00000000", "00000000", "00000000", "00000000", "00000000"}));
    EXPECT_EQ(HeaderEdits[kEntrySectionVirtualSize], 0x1234u);
    EXPECT_EQ(HeaderEdits[kEntrySectionVirtualAddress], 0u);
    for (QLineEdit* edit : {Form5->Edit1, Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5}) {
        EXPECT_FALSE(edit->isReadOnly()) << edit->objectName().toStdString();
    }
    EXPECT_TRUE(Form5->Button3->isEnabled());

    Form5->Button1->click();
    ExpectEditorClosed();
    std::vector<QStringList> expected = ThreeSectionRows();
    expected.push_back({".name", "00000000", "00000000", "00000000", "00000000", "00000000"});
    EXPECT_EQ(SectionRows(), expected);
    ExpectCountChanged(4, "0004");
    // Made here, the row has no name bytes from the file.
    EXPECT_TRUE(TForm1::SectionRowRawName(Form1->ListView1->topLevelItem(3)).isEmpty());
    EXPECT_TRUE(messages_.empty());
}

enum class Way { CancelButton, CloseBox };

class LeaveWithoutSavingTest : public SectionEditorTest,
                               public ::testing::WithParamInterface<Way> {};

// "取消" and the close box (a real close event, refused) leave the list,
// the count and the row as they were, after an add as after an edit.
TEST_P(LeaveWithoutSavingTest, CancelAndCloseBoxChangeNothing) {
    Load(PlainImage());
    auto leave = [] {
        if (GetParam() == Way::CancelButton) {
            Form5->Button2->click();
        } else {
            Form5->close();
        }
    };
    Form1->AddSection1Click();
    Form5->Edit1->setText(".new");
    LeaveNumber(0, "4000");
    leave();
    ExpectEditorClosed();
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
    ExpectCountUnchanged(3);

    Select(1);
    Form1->EditSection1Click();
    Form5->Edit1->setText(".abc");
    LeaveNumber(1, "9999");
    leave();
    ExpectEditorClosed();
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
    ExpectCountUnchanged(3);

    // The editor survives and opens again.
    Form1->EditSection1Click();
    EXPECT_TRUE(Form5->isVisible());
    EXPECT_EQ(EditorTexts(), ThreeSectionRows()[1]);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveWithoutSavingTest,
                         ::testing::Values(Way::CancelButton, Way::CloseBox),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return info.param == Way::CancelButton ? "CancelButton" : "CloseBox";
                         });

// ---- Remove ----

struct RemoveCase {
    const char* name;
    int sections; // 3: the plain image; 1: its first section only
    int row;
    std::vector<int> left; // rows of ThreeSectionRows() that stay, in order
    const char* count;
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
    *os << c.name;
}

class RemoveTest : public SectionEditorTest, public ::testing::WithParamInterface<RemoveCase> {};

// The selected row goes without a question; the rows below move up; entry
// 9 and Edit13 show the new count in green and Save is enabled.
TEST_P(RemoveTest, RowGoesAndTheCountFollows) {
    const RemoveCase& c = GetParam();
    if (c.sections == 3) {
        Load(PlainImage());
    } else {
        PeImageBuilder builder;
        builder.Section(ThreeSections()[0]);
        Load(builder.Build());
    }
    Select(c.row);
    Form1->RemoveSection1Click();

    std::vector<QStringList> expected;
    for (int i : c.left) {
        expected.push_back(ThreeSectionRows()[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(SectionRows(), expected);
    ExpectCountChanged(static_cast<int>(c.left.size()), c.count);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(Form1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoveTest,
                         ::testing::Values(RemoveCase{"FirstOfThree", 3, 0, {1, 2}, "0002"},
                                           RemoveCase{"MiddleOfThree", 3, 1, {0, 2}, "0002"},
                                           RemoveCase{"LastOfThree", 3, 2, {0, 1}, "0002"},
                                           RemoveCase{"OnlyRow", 1, 0, {}, "0000"}),
                         [](const ::testing::TestParamInfo<RemoveCase>& info) {
                             return std::string(info.param.name);
                         });

// Remove, then add: the count follows the list each time.
TEST_F(SectionEditorTest, CountFollowsRemoveThenAdd) {
    Load(PlainImage());
    Select(0);
    Form1->RemoveSection1Click();
    Select(0);
    Form1->RemoveSection1Click();
    ExpectCountChanged(1, "0001");
    Form1->AddSection1Click();
    Form5->Button1->click();
    ExpectCountChanged(2, "0002");
    EXPECT_EQ(Form1->ListView1->topLevelItem(1)->text(0), ".name");
}

// ---- Refusals ----

// Twenty rows are no limit: with room for one more header a twenty-first
// is added, saved as header 21 and shown again by the reload.
TEST_F(SectionEditorTest, AddPastTwentyRowsNeedsOnlyRoom) {
    Load(ManySections(20));
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 20);
    Form1->AddSection1Click();
    ASSERT_TRUE(Form5->isVisible());
    EXPECT_TRUE(messages_.empty());
    Form5->Edit1->setText(".s20");
    LeaveNumber(0, "15000");
    Form5->Button1->click();
    ExpectCountChanged(21, "0015");
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::NumberOfSections, 21);
    expected.PutBytes(Header(20), NameBytes(".s20"));
    expected.Put32(Header(20) + 12, 0x15000);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectLoaded(true, file_->path());
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 21);
    EXPECT_EQ(Form1->ListView1->topLevelItem(20)->text(0), ".s20");
    EXPECT_EQ(Form1->ListView1->topLevelItem(20)->text(1), "00015000");
    EXPECT_EQ(Form1->Edit13->text(), "0015");
}

// NumberOfSections counts no more than 65535 headers: at that many rows the
// add command refuses with a message and opens nothing, whatever room the
// headers have.
TEST_F(SectionEditorTest, AddIsRefusedWhenTheListHoldsAllNumberOfSectionsCounts) {
    PeImageBuilder builder;
    Bytes image = builder.Build();
    const std::size_t tableEnd = builder.SectionTableOffset() + 40 * 65536;
    image.Put16(PeOffset() + off::NumberOfSections, 0xFFFF);
    image.Put32(PeOffset() + off::SizeOfHeaders, static_cast<std::uint32_t>(tableEnd + 0x1000));
    image.Resize(tableEnd + 0x1000);
    Load(image);
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 65535);
    Form1->AddSection1Click();
    ExpectOneError(kSectionTableFull);
    EXPECT_FALSE(Form5->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
    ExpectCountUnchanged(65535);
}

struct AddRoomCase {
    const char* name;
    const char* sizeOfHeaders; // Edit15 left with this first, or nullptr
    int row;                   // the row whose raw data moves, or -1
    const char* pointer;       // its PointerToRawData
    const char* size;          // its SizeOfRawData
    bool fits;
};

void PrintTo(const AddRoomCase& c, std::ostream* os) {
    *os << c.name;
}

class AddRoomTest : public SectionEditorTest, public ::testing::WithParamInterface<AddRoomCase> {};

// One more header fits when the table of four ends by SizeOfHeaders as it
// stands and by the raw data of every row that has some. The plain image's
// table starts at 0x178: four headers end at 0x218.
TEST_P(AddRoomTest, AddNeedsRoomForOneMoreHeader) {
    const AddRoomCase& c = GetParam();
    Load(PlainImage());
    ASSERT_EQ(SectionTable() + 160, 0x218u);
    if (c.sizeOfHeaders != nullptr) {
        Leave(kEntrySizeOfHeaders, c.sizeOfHeaders);
    }
    if (c.row >= 0) {
        Select(c.row);
        Form1->EditSection1Click();
        LeaveNumber(2, c.pointer);
        LeaveNumber(3, c.size);
        Form5->Button1->click();
    }
    const std::vector<QStringList> rows = SectionRows();
    const bool saveEnabled = Form1->Savechanges1->isEnabled();

    Form1->AddSection1Click();
    if (c.fits) {
        EXPECT_TRUE(messages_.empty());
        ASSERT_TRUE(Form5->isVisible());
        Form5->Button1->click();
        EXPECT_EQ(Form1->ListView1->topLevelItemCount(), 4);
    } else {
        ExpectOneError(kSectionNoRoom);
        EXPECT_FALSE(Form5->isVisible());
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_EQ(SectionRows(), rows);
        EXPECT_EQ(Form1->Savechanges1->isEnabled(), saveEnabled);
        EXPECT_EQ(HeaderEdits[kEntryNumberOfSections], 3u);
        EXPECT_EQ(TextColour(Form1->Edit13), kRed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddRoomTest,
    ::testing::Values(AddRoomCase{"HeadersEndRightAfter", "218", -1, nullptr, nullptr, true},
                      AddRoomCase{"HeadersEndOneByteShort", "217", -1, nullptr, nullptr, false},
                      AddRoomCase{"HeadersEndInsideTheTable", "1F0", -1, nullptr, nullptr, false},
                      AddRoomCase{"RawDataRightAfter", nullptr, 1, "218", "10", true},
                      AddRoomCase{"RawDataOneByteShort", nullptr, 1, "217", "10", false},
                      AddRoomCase{"EmptyRawDataDoesNotCount", nullptr, 1, "217", "0", true},
                      AddRoomCase{"NoRawDataPointerDoesNotCount", nullptr, 2, "0", "200", true}),
    [](const ::testing::TestParamInfo<AddRoomCase>& info) { return std::string(info.param.name); });

// The editor's save in add mode counts the new row's own raw data: one that
// starts inside the table is refused with the editor left open, and the row
// goes in once it is moved.
TEST_F(SectionEditorTest, AddModeSaveRefusesANewRowWhoseRawDataTakesTheRoom) {
    Load(PlainImage());
    Form1->AddSection1Click();
    LeaveNumber(2, "200");
    LeaveNumber(3, "200");
    Form5->Button1->click();
    ExpectOneError(kSectionNoRoom);
    EXPECT_TRUE(Form5->isVisible());
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_EQ(SectionRows(), ThreeSectionRows());
    ExpectCountUnchanged(3);

    LeaveNumber(2, "1800");
    Form5->Button1->click();
    EXPECT_TRUE(messages_.empty());
    ExpectEditorClosed();
    ExpectCountChanged(4, "0004");
    EXPECT_EQ(Form1->ListView1->topLevelItem(3)->text(3), "00001800");
}

// A NumberOfSections above the rows held (a table that the end of the
// file cuts after its 22nd header): a new count would drop the headers
// never read, so add and remove are refused; a held row can still be
// edited.
TEST_F(SectionEditorTest, TableNotWhollyHeldRefusesAddAndRemoveButNotEdit) {
    Bytes image = ManySections(22);
    image.Put16(PeOffset() + off::NumberOfSections, 30);
    image.Resize(SectionTable() + 40 * 22);
    Load(image);
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 22);
    ASSERT_EQ(Form1->Edit13->text(), "001E");
    const std::vector<QStringList> rows = SectionRows();

    Form1->AddSection1Click();
    ExpectOneError(kSectionTableNotHeld);
    EXPECT_FALSE(Form5->isVisible());
    Select(3);
    Form1->RemoveSection1Click();
    ExpectOneError(kSectionTableNotHeld);
    EXPECT_EQ(SectionRows(), rows);
    ExpectCountUnchanged(30);

    Form1->EditSection1Click();
    ASSERT_TRUE(Form5->isVisible());
    LeaveNumber(1, "180");
    Form5->Button1->click();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(Form1->ListView1->topLevelItem(3)->text(2), "00000180");
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    EXPECT_EQ(HeaderEdits[kEntryNumberOfSections], 30u);
}

// ---- The flags dialog over the editor ----

// "..." hands Edit6 to the flags dialog and disables the editor; the main
// window stays disabled under both until the editor closes.
TEST_F(SectionEditorTest, FlagsDialogNestsOverTheEditor) {
    Load(PlainImage());
    Select(1);
    Form1->EditSection1Click();
    Form5->Button3->click();
    EXPECT_TRUE(Form6->isVisible());
    EXPECT_EQ(SecFlagsValue, 0x40000040);
    EXPECT_EQ(Form6->Label1->text(), "40000040");
    EXPECT_FALSE(Form5->isEnabled());
    EXPECT_FALSE(Form1->isEnabled());

    Form6->Button2->click();
    EXPECT_FALSE(Form6->isVisible());
    EXPECT_TRUE(Form5->isEnabled());
    EXPECT_TRUE(Form5->isVisible());
    EXPECT_FALSE(Form1->isEnabled());

    Form5->Button2->click();
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form5->isVisible());
}

// ---- Controls ----

// The name counts GBK bytes: four Chinese characters fill it; the number
// edits take 8 digits.
TEST_F(SectionEditorTest, NameTakesEightGbkBytes) {
    Load(PlainImage());
    Form1->AddSection1Click();
    Form5->Edit1->clear();
    for (const QChar ch : QStringLiteral("名称区段X")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(Form5->Edit1, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(Form5->Edit1, &release);
    }
    EXPECT_EQ(Form5->Edit1->text(), "名称区段");
    for (const NumberEdit& n : kNumberEdits) {
        EXPECT_EQ((Form5->*n.edit)->maxLength(), 8);
    }
    EXPECT_EQ(Form5->Edit6->maxLength(), 8);
}

// Every control in the client area, none over another, each caption
// wholly shown.
TEST_F(SectionEditorTest, ControlsFitTheClientArea) {
    EXPECT_EQ(Form5->size(), QSize(265, 217));
    const QRect client = Form5->rect();
    std::vector<QWidget*> controls = {Form5->GroupBox1, Form5->Button1, Form5->Button2};
    for (QWidget* w : controls) {
        EXPECT_TRUE(client.contains(w->geometry())) << w->objectName().toStdString();
    }
    EXPECT_FALSE(Form5->Button1->geometry().intersects(Form5->Button2->geometry()));
    const QRect inside = Form5->GroupBox1->rect();
    QLabel* labels[6] = {Form5->Label1, Form5->Label2, Form5->Label3,
                         Form5->Label4, Form5->Label5, Form5->Label6};
    QLineEdit* edits[6] = {Form5->Edit1, Form5->Edit2, Form5->Edit3,
                           Form5->Edit4, Form5->Edit5, Form5->Edit6};
    const char* captions[6] = {
        "名称 : ", "V偏移 : ", "V大小 : ", "R偏移 : ", "R大小 : ", "标记 : "};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(labels[i]->text(), captions[i]);
        EXPECT_GE(labels[i]->width(), labels[i]->sizeHint().width());
        EXPECT_TRUE(inside.contains(labels[i]->geometry()));
        EXPECT_TRUE(inside.contains(edits[i]->geometry()));
        EXPECT_LE(labels[i]->geometry().right(), edits[i]->geometry().left());
        EXPECT_GE(edits[i]->width(), edits[i]->fontMetrics().horizontalAdvance("DDDDDDDD") + 6);
    }
    EXPECT_TRUE(inside.contains(Form5->Button3->geometry()));
    EXPECT_FALSE(Form5->Button3->geometry().intersects(Form5->Edit6->geometry()));
    EXPECT_TRUE(Form5->Button3->font().bold());
    EXPECT_EQ(Form5->GroupBox1->title(), "区段信息");
    EXPECT_EQ(Form5->Button1->text(), "保存");
    EXPECT_EQ(Form5->Button2->text(), "取消");
    EXPECT_EQ(Form5->Button3->text(), "...");
    EXPECT_EQ(Form5->parentWidget(), nullptr);
}

// ---- Saves through the whole path ----

// A row added through the editor and saved: its 40 bytes at the table's
// offset + 40 x 3 (the relocation fields keep the file's bytes), the count
// 4, and not one other byte changed.
TEST_F(SectionEditorTest, AddedRowIsSavedAsTheFourthHeader) {
    Load(PlainImage());
    Form1->AddSection1Click();
    Form5->Edit1->setText(".new");
    LeaveNumber(0, "4000");
    LeaveNumber(1, "100");
    LeaveNumber(2, "1800");
    LeaveNumber(3, "200");
    Form5->Edit6->setText("C0000040");
    Form5->Button1->click();
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());

    Bytes expected = original_;
    expected.Put16(PeOffset() + off::NumberOfSections, 4);
    expected.PutBytes(Header(3), NameBytes(".new"));
    expected.Put32(Header(3) + 8, 0x100);
    expected.Put32(Header(3) + 12, 0x4000);
    expected.Put32(Header(3) + 16, 0x200);
    expected.Put32(Header(3) + 20, 0x1800);
    expected.Put32(Header(3) + 36, 0xC0000040);
    ExpectSameBytes(file_->Read(), expected.data());

    ExpectLoaded(true, file_->path());
    std::vector<QStringList> rows = ThreeSectionRows();
    rows.push_back({".new", "00004000", "00000100", "00001800", "00000200", "C0000040"});
    EXPECT_EQ(SectionRows(), rows);
    EXPECT_EQ(Form1->Edit13->text(), "0004");
}

// The last of 24 rows (the import section the 22nd) edited and saved: only
// that header's bytes change, and the reload shows the row.
TEST_F(SectionEditorTest, TheTwentyFourthRowIsSavedAsItsHeader) {
    Load(testpe::TwentyFourSections().builder.Build());
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 24);
    Select(23);
    Form1->EditSection1Click();
    Form5->Edit1->setText(".last");
    LeaveNumber(1, "BADF00D");
    Form5->Button1->click();
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());

    Bytes expected = original_;
    expected.PutBytes(Header(23), NameBytes(".last"));
    expected.Put32(Header(23) + 8, 0x0BADF00D);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectLoaded(true, file_->path());
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 24);
    EXPECT_EQ(Form1->ListView1->topLevelItem(23)->text(0), ".last");
    EXPECT_EQ(Form1->ListView1->topLevelItem(23)->text(2), "0BADF00D");
}

// A section's flags set through the flags dialog, into the editor, into the
// row, saved: only the Characteristics of that header change.
TEST_F(SectionEditorTest, FlagsSetThroughTheFlagsDialogAreSaved) {
    Load(PlainImage());
    Select(1);
    Form1->EditSection1Click();
    Form5->Button3->click();
    ASSERT_TRUE(Form6->isVisible());
    Form6->CheckBox4->click();  // writable, 80000000
    Form6->CheckBox13->click(); // initialised data off, 00000040
    Form6->CheckBox12->click(); // code, 00000020
    ASSERT_EQ(Form6->Label1->text(), "C0000020");
    Form6->Button1->click();
    EXPECT_EQ(Form5->Edit6->text(), "C0000020");
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    Form5->Button1->click();
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());

    Bytes expected = original_;
    expected.Put32(Header(1) + 36, 0xC0000020);
    ExpectSameBytes(file_->Read(), expected.data());
    ExpectLoaded(true, file_->path());
    EXPECT_EQ(Form1->ListView1->topLevelItem(1)->text(5), "C0000020");
}

// A name whose bytes the code page does not map back, left as the editor
// shows it while another field changes: the save writes its 8 bytes back
// as they were, the bytes after its first zero included.
TEST_F(SectionEditorTest, NameLeftAsShownKeepsItsBytesThroughTheSave) {
    Bytes image = PlainImage();
    // A lead byte with no second byte: it decodes to a replacement
    // character, which the code page cannot give back as 0x81.
    const std::vector<std::uint8_t> raw = {'.', 'a', 0x81, 0, 'j', 'u', 'n', 'k'};
    image.PutBytes(Header(0), raw);
    Load(image);
    Select(0);
    Form1->EditSection1Click();
    LeaveNumber(1, "F00");
    Form5->Button1->click();
    EXPECT_EQ(TForm1::SectionRowName(Form1->ListView1->topLevelItem(0)), QByteArray(".a\x81"));
    Form1->Savechanges1Click();
    EXPECT_TRUE(messages_.empty());

    Bytes expected = original_;
    expected.Put32(Header(0) + 8, 0xF00);
    ExpectSameBytes(file_->Read(), expected.data());
}

// A name with characters GBK lacks would be written as "?": "保存" refuses
// it with a message, in both modes, and the editor stays open with the text
// as typed; nothing reaches the list.
TEST_F(SectionEditorTest, ANameGbkCannotEncodeIsRefusedAndTheEditorStaysOpen) {
    Load(PlainImage());
    struct Case {
        bool editMode;
        QString name;
    };
    for (const Case& c :
         {Case{true, QStringLiteral(".a\U0001F600")}, Case{false, QStringLiteral("x\uD55C")},
          Case{true, QStringLiteral("\u0410\u00E9\u20AC\u0E01")}}) {
        SCOPED_TRACE(c.name.toStdString());
        messages_.clear();
        if (c.editMode) {
            Select(0);
            Form1->EditSection1Click();
        } else {
            Form1->AddSection1Click();
        }
        Form5->Edit1->setText(c.name);
        Form5->Button1->click();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, kSectionNameNotGbk);
        EXPECT_TRUE(Form5->isVisible());
        EXPECT_FALSE(Form1->isEnabled());
        EXPECT_EQ(Form5->Edit1->text(), c.name);
        EXPECT_EQ(SectionRows(), ThreeSectionRows());
        ExpectCountUnchanged(3);
        Form5->Button2Click();
    }
    // What GBK has, Chinese included, goes through.
    Select(0);
    Form1->EditSection1Click();
    Form5->Edit1->setText(QStringLiteral("区段"));
    Form5->Button1->click();
    ExpectEditorClosed();
    EXPECT_TRUE(messages_.size() == 1u) << "only the refusal above";
    EXPECT_EQ(TForm1::SectionRowName(Form1->ListView1->topLevelItem(0)), vm::ToGbk("区段"));
}

// "保存" takes the number being typed, never left, as if its edit had
// been left. (The window is not activated here: the offscreen platform
// would not activate it again for the focus tests below.)
TEST_F(SectionEditorTest, SaveTakesTheNumberBeingTypedIn) {
    Load(PlainImage());
    Select(0);
    Form1->EditSection1Click();
    Form5->Edit3->selectAll();
    QTest::keyClicks(Form5->Edit3, "2a0");
    ASSERT_EQ(Form5->Edit3->text(), "2a0");
    Form5->Button1->click(); // no focus change: no exit ran
    ExpectEditorClosed();
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(2), "000002A0");
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

// ---- Leaving an edit through the focus ----

// Shown and active, the editor's edits are left by the focus: Tab to the
// next edit, a click on "保存" (the exit runs before the click), and not by
// another window taking the focus.
TEST_F(SectionEditorTest, FocusMovingToAnotherControlLeavesTheEdit) {
    Load(PlainImage());
    Select(0);
    Form1->EditSection1Click();
    Form5->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form5));

    Form5->Edit3->setFocus(Qt::OtherFocusReason);
    Form5->Edit3->selectAll();
    QTest::keyClicks(Form5->Edit3, "2000");
    QTest::keyClick(Form5->Edit3, Qt::Key_Tab);
    EXPECT_EQ(Form5->Edit3->text(), "00002000");
    EXPECT_EQ(HeaderEdits[kEntrySectionVirtualSize], 0x2000u);

    Form5->Edit2->setFocus(Qt::OtherFocusReason);
    Form5->Edit2->selectAll();
    QTest::keyClicks(Form5->Edit2, "xyz");
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(Form5->Edit2->text(), "xyz");
    other.hide();
    Form5->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form5));

    QTest::mouseClick(Form5->Button1, Qt::LeftButton);
    ExpectEditorClosed();
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(1), "00001000"); // reverted
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(2), "00002000");
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

} // namespace
} // namespace uitest
