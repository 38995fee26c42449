// Editing the fourteen header fields: the hexadecimal commit, leaving an
// edit, which focus changes count as leaving it, and the byte-counted
// maximum length.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "UiTestSupport.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::Bytes;
namespace off = testpe::pe_off;

// ---- CommitHexEdit ----

struct CommitCase {
    const char* name;
    const char* text; // UTF-8
    int entry;
    bool eightDigits;
    std::uint32_t stored;
    const char* shown;
    std::uint32_t storedAfter;
};

void PrintTo(const CommitCase& c, std::ostream* os) {
    *os << c.name;
}

class CommitHexEditTest : public ::testing::TestWithParam<CommitCase> {
protected:
    void TearDown() override { HeaderEdits.fill(0); }
};

TEST_P(CommitHexEditTest, StoresValidTextAndRevertsInvalidText) {
    const CommitCase& c = GetParam();
    // Every other entry holds its own number, to show that no other entry
    // is touched.
    for (std::size_t entry = 0; entry < HeaderEdits.size(); ++entry) {
        HeaderEdits[entry] = 0x0B00 + static_cast<std::uint32_t>(entry);
    }
    HeaderEdits[static_cast<std::size_t>(c.entry)] = c.stored;

    EXPECT_EQ(CommitHexEdit(QString::fromUtf8(c.text), c.entry, c.eightDigits), c.shown);
    for (std::size_t entry = 0; entry < HeaderEdits.size(); ++entry) {
        const std::uint32_t expected = static_cast<int>(entry) == c.entry
                                           ? c.storedAfter
                                           : 0x0B00 + static_cast<std::uint32_t>(entry);
        EXPECT_EQ(HeaderEdits[entry], expected) << "entry " << entry;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CommitHexEditTest,
    ::testing::Values(
        CommitCase{"LowerCaseFilled", "abc", 2, true, 0x1000, "00000ABC", 0xABC},
        CommitCase{"FourDigitFilled", "abc", 8, false, 0x2, "0ABC", 0xABC},
        CommitCase{"MixedCaseFull", "1a2B3c4D", 1, true, 0, "1A2B3C4D", 0x1A2B3C4D},
        CommitCase{"SameValue", "1000", 1, true, 0x1000, "00001000", 0x1000},
        CommitCase{"LargestWide", "FFFFFFFF", 3, true, 0, "FFFFFFFF", 0xFFFFFFFF},
        CommitCase{"LargestNarrow", "FFFF", 14, false, 0, "FFFF", 0xFFFF},
        CommitCase{"Zero", "0", 10, true, 0x80000000, "00000000", 0},
        CommitCase{"SectionEditorEntry", "2000", 15, true, 0x1000, "00002000", 0x2000},
        CommitCase{"EmptyWide", "", 1, true, 0x1000, "00001000", 0x1000},
        CommitCase{"EmptyNarrow", "", 8, false, 0x1F, "001F", 0x1F},
        CommitCase{"LetterBeyondF", "12G4", 4, true, 0x1200, "00001200", 0x1200},
        CommitCase{"LeadingBlank", " 12", 5, true, 0x2000, "00002000", 0x2000},
        CommitCase{"TrailingBlank", "12 ", 12, false, 0x10F, "010F", 0x10F},
        CommitCase{"Minus", "-1", 6, true, 0x1000, "00001000", 0x1000},
        CommitCase{"DollarPrefix", "$10", 7, true, 0x200, "00000200", 0x200},
        CommitCase{"CPrefix", "0x10", 13, true, 0xABCD, "0000ABCD", 0xABCD},
        CommitCase{"Chinese", "十", 18, true, 0x600, "00000600", 0x600},
        CommitCase{"TopBitShownUnsigned", "", 10, true, 0x80000000, "80000000", 0x80000000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- EditFieldExit on a loaded target ----

class HeaderEditTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        LoadTemp(PlainImage());
    }

    // The other edits still show what was loaded, in red.
    static void ExpectOtherEditsAsLoaded(int changed) {
        const QStringList loaded = ExpectedHeaderTexts(3);
        for (int entry = 1; entry <= 14; ++entry) {
            if (entry != changed) {
                EXPECT_EQ(Form1->HeaderEdit(entry)->text(), loaded.at(entry - 1)) << entry;
                EXPECT_EQ(TextColour(Form1->HeaderEdit(entry)), kRed) << entry;
            }
        }
    }
};

struct ExitCase {
    const char* name;
    int entry;
    const char* typed;
    const char* shown;
    std::uint32_t stored;
    bool changed; // green and Save enabled
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class EditFieldExitTest : public HeaderEditTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(EditFieldExitTest, NormalisesAndMarksOnlyRealChanges) {
    const ExitCase& c = GetParam();
    Leave(c.entry, QString::fromUtf8(c.typed));

    const QLineEdit* edit = Form1->HeaderEdit(c.entry);
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_EQ(HeaderEdits[static_cast<std::size_t>(c.entry)], c.stored);
    EXPECT_EQ(TextColour(edit), c.changed ? kGreen : kRed);
    EXPECT_EQ(Form1->Savechanges1->isEnabled(), c.changed);
    ExpectOtherEditsAsLoaded(c.entry);
    EXPECT_TRUE(messages_.empty()); // invalid input is never reported
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditFieldExitTest,
    ::testing::Values(ExitCase{"SameValueStaysRed", 1, "1000", "00001000", 0x1000, false},
                      ExitCase{"LowerCaseChange", 2, "abc", "00000ABC", 0xABC, true},
                      ExitCase{"LargestWide", 3, "FFFFFFFF", "FFFFFFFF", 0xFFFFFFFF, true},
                      ExitCase{"LargestNarrow", 8, "FFFF", "FFFF", 0xFFFF, true},
                      ExitCase{"NarrowFilled", 8, "2", "0002", 2, true},
                      ExitCase{"SameValueLowerCase", 14, "e0", "00E0", 0xE0, false},
                      ExitCase{"TopBitUnchanged", 10, "80000000", "80000000", 0x80000000, false},
                      ExitCase{"Empty", 1, "", "00001000", 0x1000, false},
                      ExitCase{"LetterBeyondF", 4, "12G4", "00001200", 0x1200, false},
                      ExitCase{"LeadingBlank", 5, " 3000", "00002000", 0x2000, false},
                      ExitCase{"Minus", 7, "-200", "00000200", 0x200, false},
                      ExitCase{"DollarPrefix", 11, "$800", "00000400", 0x400, false},
                      ExitCase{"CPrefix", 13, "0x12", "0001ABCD", 0x1ABCD, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaderEditTest, InvalidTextKeepsAnEarlierChangeGreen) {
    Leave(2, "abc");
    Leave(2, "xyz");
    EXPECT_EQ(Form1->Edit6->text(), "00000ABC");
    EXPECT_EQ(HeaderEdits[2], 0xABCu);
    EXPECT_EQ(TextColour(Form1->Edit6), kGreen);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

TEST_F(HeaderEditTest, ChangingBackToTheLoadedValueStaysGreen) {
    Leave(6, "00000200");
    EXPECT_EQ(HeaderEdits[6], 0x200u);
    Leave(6, "00001000");
    EXPECT_EQ(Form1->Edit10->text(), "00001000");
    EXPECT_EQ(HeaderEdits[6], 0x1000u);
    EXPECT_EQ(TextColour(Form1->Edit10), kGreen);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

TEST_F(HeaderEditTest, NewLoadTurnsChangedEditsRedWithTheFileValues) {
    Leave(1, "2000");
    Leave(10, "1");
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());

    // Asked first; not saving lets the load go on.
    AnswerSaveQuestion(vm::MsgResult::Discard);
    OpenThroughDialog(file_->path());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "保存修改?");
    ExpectLoaded(true, file_->path());
    EXPECT_EQ(Form1->Edit5->text(), "00001000");
    EXPECT_EQ(Form1->Edit14->text(), "80000000");
}

// Leaving a read-only edit changes nothing: not the table, the colour,
// Save or even the text.
void ExpectLeavingChangesNothing(int entry) {
    const std::uint32_t before = HeaderEdits[static_cast<std::size_t>(entry)];
    QLineEdit* edit = Form1->HeaderEdit(entry);
    edit->setText("0ABC");
    Form1->EditFieldExit(edit, entry, EightDigits(entry));
    EXPECT_EQ(HeaderEdits[static_cast<std::size_t>(entry)], before) << "entry " << entry;
    EXPECT_EQ(TextColour(edit), kRed) << "entry " << entry;
    EXPECT_EQ(edit->text(), "0ABC") << "entry " << entry;
    EXPECT_FALSE(Form1->Savechanges1->isEnabled()) << "entry " << entry;
}

TEST_F(HeaderEditTest, SectionCountAndCharacteristicsCannotBeLeftWithAChange) {
    ExpectLeavingChangesNothing(9);
    ExpectLeavingChangesNothing(12);
}

TEST_F(HeaderEditTest, ReadOnlyTargetIgnoresEveryEdit) {
    DenyWriteOpens();
    OpenThroughDialog(file_->path());
    ASSERT_FALSE(Writable);
    for (int entry = 1; entry <= 14; ++entry) {
        ExpectLeavingChangesNothing(entry);
    }
}

TEST_F(WindowTest, WithoutTargetEveryEditIsIgnored) {
    for (int entry = 1; entry <= 14; ++entry) {
        ExpectLeavingChangesNothing(entry);
    }
    for (std::size_t entry = 1; entry <= 18; ++entry) {
        EXPECT_EQ(HeaderEdits[entry], 0u);
    }
}

// ---- Focus: an edit is left when the focus moves to another control ----

// The window is shown before the first load: its first show runs the
// start-up sequence, which resets it. It stays shown for the other tests:
// the offscreen platform does not activate a window again after hiding it.
class EditFocusTest : public HeaderEditTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowActive());
        ASSERT_TRUE(Form1->isActiveWindow());
        HeaderEditTest::SetUp();
        Form1->Edit5->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(Form1->Edit5->hasFocus());
        Form1->Edit5->selectAll();
        QTest::keyClicks(Form1->Edit5, "abc");
        ASSERT_EQ(Form1->Edit5->text(), "abc");
    }

    static void ExpectNotYetLeft() {
        EXPECT_EQ(Form1->Edit5->text(), "abc");
        EXPECT_EQ(HeaderEdits[1], 0x1000u);
        EXPECT_EQ(TextColour(Form1->Edit5), kRed);
        // Typed: Save is there to take it, but nothing is stored yet.
        EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    }
    static void ExpectLeft() {
        EXPECT_EQ(Form1->Edit5->text(), "00000ABC");
        EXPECT_EQ(HeaderEdits[1], 0xABCu);
        EXPECT_EQ(TextColour(Form1->Edit5), kGreen);
        EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    }
};

TEST_F(EditFocusTest, TabToTheNextEditLeavesIt) {
    QTest::keyClick(Form1->Edit5, Qt::Key_Tab);
    EXPECT_FALSE(Form1->Edit5->hasFocus());
    ExpectLeft();
}

TEST_F(EditFocusTest, ClickOnAnotherEditLeavesIt) {
    QTest::mouseClick(Form1->Edit7, Qt::LeftButton);
    EXPECT_TRUE(Form1->Edit7->hasFocus());
    ExpectLeft();
}

TEST_F(EditFocusTest, FocusOnTheSectionListLeavesIt) {
    Form1->ListView1->setFocus(Qt::MouseFocusReason);
    ExpectLeft();
}

TEST_F(EditFocusTest, MenuAndOtherWindowDoNotLeaveIt) {
    Form1->PopupMenu1->popup(Form1->mapToGlobal(QPoint(300, 100)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1->PopupMenu1));
    ExpectNotYetLeft();
    Form1->PopupMenu1->hide();
    QApplication::processEvents();
    ExpectNotYetLeft();

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(Form1->Edit5->hasFocus());
    ExpectNotYetLeft();
    other.hide();

    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    EXPECT_TRUE(Form1->Edit5->hasFocus());
    ExpectNotYetLeft();

    // Leaving it afterwards still commits what was typed before.
    Form1->Edit6->setFocus(Qt::TabFocusReason);
    ExpectLeft();
}

// The save takes the edit being typed in as if it had been left: the value
// typed is checked and saved, or, invalid, shown as stored again and not
// saved; from the menu bar's keyboard focus as from anywhere else.
TEST_F(EditFocusTest, TheSaveTakesTheEditBeingTypedInFirst) {
    struct Case {
        const char* typed;
        bool throughMenuBar;
        std::uint32_t saved; // AddressOfEntryPoint in the file afterwards
        const char* shown;
    };
    for (const Case& c :
         {Case{nullptr, false, 0xABC, "00000ABC"}, Case{nullptr, true, 0xABC, "00000ABC"},
          Case{"12x", false, 0x1000, "00001000"}}) {
        SCOPED_TRACE(std::string(c.typed ? c.typed : "abc") + (c.throughMenuBar ? " bar" : ""));
        if (c.typed != nullptr) {
            Form1->Edit5->selectAll();
            QTest::keyClicks(Form1->Edit5, c.typed);
        }
        Leave(10, "12345678"); // another change: the save is enabled
        if (c.throughMenuBar) {
            QTest::keyClick(Form1->Edit5, Qt::Key_Alt);
            ASSERT_TRUE(Form1->MainMenu1->hasFocus());
        }
        ASSERT_TRUE(Form1->Savechanges1->isEnabled());
        Form1->Savechanges1->trigger();
        EXPECT_TRUE(messages_.empty());

        const Bytes saved(file_->Read());
        EXPECT_EQ(saved.Get32(PeOffset() + off::AddressOfEntryPoint), c.saved);
        EXPECT_EQ(saved.Get32(PeOffset() + off::TimeDateStamp), 0x12345678u);
        EXPECT_EQ(Form1->Edit5->text(), c.shown) << "the reload shows the file";

        // The next case types into the edit of a fresh file again.
        if (Form1->MainMenu1->hasFocus()) {
            QTest::keyClick(Form1->MainMenu1, Qt::Key_Escape);
        }
        file_->Write(PlainImage().data());
        OpenThroughDialog(file_->path());
        Form1->Edit5->setFocus(Qt::OtherFocusReason);
        Form1->Edit5->selectAll();
        QTest::keyClicks(Form1->Edit5, "abc");
    }
}

// Alt hands the focus to the menu bar (Qt::MenuBarFocusReason), and Escape
// hands it back: the text being typed is not taken in between, so a menu
// command chosen by keyboard does not see it, as by mouse.
TEST_F(EditFocusTest, AltAndEscapeOnTheMenuBarDoNotLeaveIt) {
    QTest::keyClick(Form1->Edit5, Qt::Key_Alt);
    ASSERT_TRUE(Form1->MainMenu1->hasFocus()) << QApplication::focusWidget();
    ExpectNotYetLeft();
    QTest::keyClick(Form1->MainMenu1, Qt::Key_Escape);
    EXPECT_TRUE(Form1->Edit5->hasFocus()) << QApplication::focusWidget();
    ExpectNotYetLeft();

    // With a menu opened from the bar and closed with Escape, too.
    QTest::keyClick(Form1->Edit5, Qt::Key_Alt);
    ASSERT_TRUE(Form1->MainMenu1->hasFocus());
    QTest::keyClick(Form1->MainMenu1, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1->File1));
    ExpectNotYetLeft();
    QTest::keyClick(Form1->File1, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(Form1->File1->isVisible());
    ExpectNotYetLeft();
    if (Form1->MainMenu1->hasFocus()) {
        QTest::keyClick(Form1->MainMenu1, Qt::Key_Escape);
    }
    EXPECT_TRUE(Form1->Edit5->hasFocus()) << QApplication::focusWidget();
    ExpectNotYetLeft();

    Form1->Edit6->setFocus(Qt::TabFocusReason);
    ExpectLeft();
}

// ---- Maximum length, counted in GBK bytes ----

// Types the text one character at a time, as a keyboard or an input method
// hands characters to the edit.
void Type(QLineEdit* edit, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &release);
    }
}

struct LengthCase {
    const char* name;
    int entry;
    const char* typed; // UTF-8
    const char* kept;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class MaxLengthTest : public HeaderEditTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(MaxLengthTest, StopsAtTheFieldWidthInBytes) {
    const LengthCase& c = GetParam();
    QLineEdit* edit = Form1->HeaderEdit(c.entry);
    edit->clear();
    Type(edit, QString::fromUtf8(c.typed));
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.kept));
}

// A Chinese character is two GBK bytes, so five of them do not fit in an
// 8-digit edit although five characters would.
INSTANTIATE_TEST_SUITE_P(Widths, MaxLengthTest,
                         ::testing::Values(LengthCase{"WideDigits", 1, "123456789", "12345678"},
                                           LengthCase{"NarrowDigits", 8, "12345", "1234"},
                                           LengthCase{"WideChinese", 2, "中文中文中", "中文中文"},
                                           LengthCase{"NarrowChinese", 14, "中文中", "中文"},
                                           LengthCase{"NarrowMixed", 8, "a中bc", "a中b"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace uitest
