// Everyday use of the main window on a desktop: the keys and mnemonics, a
// file dropped onto the window, and the question before unsaved changes
// would be lost (on close, exit, open, drop and reload).
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

#include "UiTestSupport.h"
#include "platform/FileDialogs.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::TempFile;
namespace off = testpe::pe_off;

// The entry point as the file holds it.
std::uint32_t StoredEntryPoint(const TempFile& file) {
    // Reads the file again for each call, so the result shows what a save wrote to it, not what
    // the window holds as a pending edit.
    return Bytes(file.Read()).Get32(PeOffset() + off::AddressOfEntryPoint);
}

// Shared fixture for the tests below. The messages the window shows are collected in messages_,
// which comes from WindowTest, and program ends are counted in ends_, so a test can check both
// after the step it runs.
class DesktopUseTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowActive());
        // The handler counts an exit and returns, so a test can go on after the program would have
        // ended and even count a second end. It captures this, so it is useful no longer than the
        // fixture lives.
        SetProgramExitHandler([this] { ++ends_; });
    }

    // Loads the first file and leaves a change in its entry point: the
    // save command is enabled.
    void LoadWithChange() {
        OpenThroughDialog(first_.path());
        ASSERT_TRUE(Writable);
        // Index 1 is the entry point edit. The text is read as hexadecimal without a prefix, so it
        // becomes 0x2345 and Edit5 then shows 00002345.
        Leave(1, "2345");
        ASSERT_TRUE(Form1->Savechanges1->isEnabled());
        // Emptied last, so that a test counting messages afterwards counts just those its own step
        // caused.
        messages_.clear();
    }

    // Starts at zero for each test, because GoogleTest builds a new fixture object per test.
    int ends_ = 0;
    // The two images differ in a way the window shows: the second fills the import list ListView2,
    // the first leaves it empty. The tests rely on this to tell which of them is loaded.
    TempFile first_{PlainImage(), "first.exe"};
    TempFile second_{ImportsImage(), "second.exe"};
};

// ---- Keys ----

TEST_F(DesktopUseTest, MenusAndCommandsHaveMnemonicsAndTheirTexts) {
    EXPECT_EQ(Form1->File1->title(), "文件(&F)");
    EXPECT_EQ(Form1->Options1->title(), "选项(&O)");
    EXPECT_EQ(Form1->Help1->title(), "帮助(&H)");
    const std::vector<std::pair<QAction*, const char*>> commands = {
        {Form1->Open1, "打开(&O) ..."},
        {Form1->Savechanges1, "保存修改的文件(&S)"},
        {Form1->Export1, "保存文件信息到*.TXT文件(&E)"},
        {Form1->Exit1, "退出(&X)"},
        {Form1->Convertertool1, "转换 工具(&C)"},
        {Form1->Recalcchecksum1, "重新计算校验和(&R)"},
        {Form1->ShellIntegration1, "&Shell Integration"},
        {Form1->History1, "历史版本(&V)"},
        {Form1->About1, "关于(&A) ..."},
    };
    for (const auto& [action, text] : commands) {
        EXPECT_EQ(action->text(), QString::fromUtf8(text)) << action->objectName().toStdString();
    }
    // Open and the recent files lead the file menu.
    ASSERT_GE(Form1->File1->actions().size(), 2);
    EXPECT_EQ(Form1->File1->actions()[0], Form1->Open1);
    EXPECT_EQ(Form1->File1->actions()[1], Form1->RecentFiles1->menuAction());
    EXPECT_EQ(Form1->RecentFiles1->title(), "最近打开的文件(&R)");
    EXPECT_EQ(Form1->RecentFiles1->objectName(), "RecentFiles1");
}

// Every item of the menu bar's menus, their submenus and the section list's
// menu has a letter of its own in its menu, and no key is shown by two
// commands. The recent files' entries are made at run time and skipped.
TEST_F(DesktopUseTest, EveryMenuItemHasALetterOfItsOwnAndEveryKeyOneCommand) {
    std::vector<QMenu*> menus = {Form1->PopupMenu1};
    for (QAction* top : Form1->MainMenu1->actions()) {
        ASSERT_NE(top->menu(), nullptr) << top->text().toStdString();
        menus.push_back(top->menu());
    }
    // In the desktop's order, the edit menu second.
    EXPECT_EQ(menus, (std::vector<QMenu*>{Form1->PopupMenu1, Form1->File1, Form1->Edit1Menu,
                                          Form1->View1, Form1->Options1, Form1->Help1}));
    QStringList keys;
    for (std::size_t i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i];
        QStringList letters;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            const QKeySequence letter = QKeySequence::mnemonic(action->text());
            EXPECT_FALSE(letter.isEmpty())
                << menu->objectName().toStdString() << ": " << action->text().toStdString();
            EXPECT_FALSE(letters.contains(letter.toString()))
                << menu->objectName().toStdString() << ": " << action->text().toStdString();
            letters << letter.toString();
            if (!action->shortcut().isEmpty()) {
                EXPECT_FALSE(keys.contains(action->shortcut().toString()))
                    << action->text().toStdString();
                keys << action->shortcut().toString();
            }
            if (action->menu() != nullptr && action->menu() != Form1->RecentFiles1) {
                menus.push_back(action->menu());
            }
        }
    }
    EXPECT_EQ(Form1->UpdateCheckSumOnSave1->text(), "保存时更新校验和(&U)");
    EXPECT_EQ(Form1->AddSectionWithData1->text(), "添加区段 (带数据)(&D) ...");
}

TEST_F(DesktopUseTest, AltAndTheLetterOpensTheMenu) {
    for (QMenu* menu : {Form1->File1, Form1->Options1, Form1->Help1}) {
        // Takes the character after the ampersand. In the File menu's title the ampersand is at
        // index 3, so the letter is at index 4, F. A title without an ampersand would give index
        // -1 + 1 = 0, its first character.
        const QChar letter = menu->title().at(menu->title().indexOf(u'&') + 1);
        // The cast works because Qt::Key_A to Qt::Key_Z have the codes of the capital letters: F
        // is 0x46 in both. A mnemonic written in lower case would not map to its key.
        QTest::keyClick(Form1, static_cast<Qt::Key>(letter.unicode()), Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000))
            << menu->objectName().toStdString();
        // An open menu is a popup that takes the keyboard, so it has to be gone and the main
        // window active again before the next letter is sent.
        menu->hide();
        EXPECT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 2000));
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }
}

TEST_F(DesktopUseTest, CtrlOOpensThroughTheOpenButtonsDialog) {
    int asked = 0;
    // The handler stands in for the dialog and captures locals by reference, which is fine while
    // it runs inside the keyClick below. The count of exactly one also catches a key that triggers
    // the command twice.
    vm::SetOpenDialogHandler([&](const vm::FileDialogRequest& request) {
        ++asked;
        EXPECT_EQ(request.title, "Choose target file ...");
        return first_.path();
    });
    QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    ExpectLoaded(true, first_.path());
}

TEST_F(DesktopUseTest, CtrlSSavesOnlyWhileTheSaveCommandIsEnabled) {
    OpenThroughDialog(first_.path());
    // Nothing changed: the command is disabled and so is its key.
    QTest::keyClick(Form1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(StoredEntryPoint(first_), kEntryPoint);
    EXPECT_TRUE(messages_.empty());

    Leave(1, "2345");
    QTest::keyClick(Form1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(StoredEntryPoint(first_), 0x2345u);
    EXPECT_FALSE(Form1->Savechanges1->isEnabled()); // reloaded
    EXPECT_TRUE(messages_.empty());
}

// A value being typed (the edit not left) enables Save and its key, and the
// save takes it; leaving the edit keeps Save enabled only for a stored change.
TEST_F(DesktopUseTest, CtrlSWhileTypingSavesTheTypedValue) {
    OpenThroughDialog(first_.path());
    Form1->Edit5->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Edit5->hasFocus(); }, 2000));
    // The edit already shows an eight-digit value. Selecting it makes the typed digits replace it
    // instead of being added to it.
    Form1->Edit5->selectAll();
    QTest::keyClicks(Form1->Edit5, "2345");
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    // The key is sent to the window without moving the focus, so Edit5 has not been left and its
    // value is still just typed text when the save starts.
    QTest::keyClick(Form1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(StoredEntryPoint(first_), 0x2345u);
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(Form1->Savechanges1->isEnabled()); // reloaded
}

TEST_F(DesktopUseTest, LeavingATypedEditKeepsSaveOnlyForAChange) {
    // Loaded before the table is built, because the second row takes the text that Edit5 shows for
    // this file.
    OpenThroughDialog(first_.path());
    struct Case {
        QString typed;
        bool changed;
    };
    // Not hexadecimal: the stored value comes back; the stored value typed
    // again: no change either; another value: a change.
    const std::vector<Case> cases = {{"xyz", false}, {Form1->Edit5->text(), false}, {"1", true}};
    for (const Case& c : cases) {
        // Starts each round from the stored values. The row that leaves a change has to stay last:
        // after it, another open would bring up the save question.
        OpenThroughDialog(first_.path()); // nothing pending: no question
        ASSERT_TRUE(messages_.empty());
        Form1->Edit5->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Edit5->hasFocus(); }, 2000));
        Form1->Edit5->selectAll();
        QTest::keyClicks(Form1->Edit5, c.typed);
        // While typing, Save is enabled whatever the text is, even for the stored value typed
        // again. The decision whether it is a change falls when the edit is left.
        ASSERT_TRUE(Form1->Savechanges1->isEnabled()) << c.typed.toStdString();
        // Moving the focus to another edit is what leaves Edit5 and makes the window judge the
        // typed text.
        Form1->Edit6->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Edit6->hasFocus(); }, 2000));
        EXPECT_EQ(Form1->Savechanges1->isEnabled(), c.changed) << c.typed.toStdString();
    }
}

// A change made elsewhere while a value is being typed keeps Save enabled
// when the typed value comes to nothing.
TEST_F(DesktopUseTest, AChangeMadeWhileTypingOutlivesTheEdit) {
    OpenThroughDialog(first_.path());
    Form1->Edit5->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Edit5->hasFocus(); }, 2000));
    Form1->Edit5->selectAll();
    QTest::keyClicks(Form1->Edit5, "xyz");
    const std::uint64_t storedSum = HeaderEdits[kEntryCheckSum];
    Form1->Recalcchecksum1->trigger(); // a menu command: the edit is not left
    // Makes sure the command really changed the checksum. If the sum came out the same, there
    // would be no change to outlive the edit, and the last check would prove nothing.
    ASSERT_NE(HeaderEdits[kEntryCheckSum], storedSum);
    Form1->Edit6->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Edit6->hasFocus(); }, 2000));
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

TEST_F(DesktopUseTest, CtrlQExitsAndF1ShowsAbout) {
    // No file is loaded, so nothing is asked before the exit. The handler from SetUp just counts
    // it, which leaves the window usable for F1.
    QTest::keyClick(Form1, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(ends_, 1);

    QTest::keyClick(Form1, Qt::Key_F1);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "关于Vellmark     ");
}

TEST_F(DesktopUseTest, KeysDoNothingWhileADialogHoldsTheWindow) {
    OpenThroughDialog(first_.path());
    int asked = 0;
    vm::SetOpenDialogHandler([&](const vm::FileDialogRequest&) {
        ++asked;
        return std::string();
    });
    // The converter window disables the main window while it is open, yet trigger() returns at
    // once, so the test can go on sending keys.
    Form1->Convertertool1->trigger();
    ASSERT_FALSE(Form1->isEnabled());
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_O, Qt::ControlModifier}, std::pair{Qt::Key_Q, Qt::ControlModifier},
          std::pair{Qt::Key_F1, Qt::NoModifier}}) {
        // Each of the three keys would leave its own trace: Ctrl+O in asked, Ctrl+Q in ends_ and
        // F1 in messages_.
        QTest::keyClick(Form1, key, modifiers);
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(ends_, 0);
    EXPECT_TRUE(messages_.empty());
    Form2->close(); // its cancel: the main window is enabled again
    EXPECT_TRUE(Form1->isEnabled());
}

// ---- Drops ----

// Sends a drag onto the window and, when it is taken, the drop; returns
// whether the window took the drag. Each event starts in the state it
// must not end in, so a handler that leaves it alone is seen. Qt delivers
// no drop after a refused drag; one is handed to the window itself anyway,
// as a drag taken just before a dialog opened would end.
bool DragAndDrop(QMimeData* data) {
    const QPoint at = Form1->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(Form1, &enter);
    const bool taken = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // A taken drag starts the drop as not accepted and expects it accepted; a refused drag starts
    // it as accepted and expects it not accepted.
    drop.setAccepted(!taken);
    if (taken) {
        QCoreApplication::sendEvent(Form1, &drop);
    } else {
        // event() is protected in QWidget but public in QObject, hence the cast. The call is
        // virtual, so it still reaches the window's own handling, without going through
        // QApplication.
        static_cast<QObject*>(Form1)->event(&drop);
    }
    EXPECT_EQ(drop.isAccepted(), taken);
    QCoreApplication::processEvents(); // the open runs once the drop is over
    return taken;
}

// One kind of drag: fill puts the content into the data, given a file that exists, and name
// becomes the last part of the test's name.
struct DropCase {
    const char* name;
    std::function<void(QMimeData&, const TempFile&)> fill;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it, the
// struct would be printed as raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedDropTest : public DesktopUseTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(RefusedDropTest, IsRefusedAndOpensNothing) {
    // With one file already loaded, a drop that was wrongly opened would show as a change of the
    // loaded path.
    OpenThroughDialog(first_.path());
    QMimeData data;
    GetParam().fill(data, second_);
    EXPECT_FALSE(DragAndDrop(&data));
    ExpectLoaded(true, first_.path());
    EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, RefusedDropTest,
    ::testing::Values(
        DropCase{"TwoFiles",
                 [](QMimeData& data, const TempFile& file) {
                     // The same valid file twice, so the number of files is the one reason to
                     // refuse it.
                     data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.path())),
                                   QUrl::fromLocalFile(QString::fromStdString(file.path()))});
                 }},
        DropCase{"Folder",
                 [](QMimeData& data, const TempFile& file) {
                     // A local path that exists but is a directory, so checking that the path
                     // exists is not enough.
                     data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.dir()))});
                 }},
        DropCase{"MissingFile",
                 [](QMimeData& data, const TempFile& file) {
                     // The suffix makes a path in an existing folder at which there is no file.
                     data.setUrls(
                         {QUrl::fromLocalFile(QString::fromStdString(file.path() + ".gone"))});
                 }},
        DropCase{"RemoteAddress",
                 [](QMimeData& data, const TempFile&) {
                     data.setUrls({QUrl(QStringLiteral("https://example.org/a.exe"))});
                 }},
        DropCase{"TextOnly",
                 [](QMimeData& data, const TempFile& file) {
                     // The path is a valid one but is carried as plain text, so the data holds no
                     // URLs.
                     data.setText(QString::fromStdString(file.path()));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller owns the result, which has no parent; the tests hold it in a unique_ptr. It must
// outlive the events, as these keep just a pointer to it.
QMimeData* FileDrop(const TempFile& file) {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.path()))});
    return data;
}

TEST_F(DesktopUseTest, DroppedFileOpensAsAChosenOne) {
    OpenThroughDialog(first_.path());
    const std::unique_ptr<QMimeData> data(FileDrop(second_));
    EXPECT_TRUE(DragAndDrop(data.get()));
    ExpectLoaded(true, second_.path());
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), static_cast<int>(ImportDlls().size()));
    // The first file came in through the dialog, yet after the drop the dialog's file name is
    // expected to be empty.
    EXPECT_TRUE(Form1->OpenDialog1.fileName.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DesktopUseTest, DroppedFileThatIsNoPeFileSaysSoAsTheOpenButtonDoes) {
    TempFile notPe(NotPeBytes(), "notpe.exe");
    const std::unique_ptr<QMimeData> data(FileDrop(notPe));
    // The drag is taken although the content is no PE file: the content is judged when the file is
    // opened, in the processEvents call at the end of DragAndDrop.
    EXPECT_TRUE(DragAndDrop(data.get()));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "The specified file isn'nt a valid PE format !!");
    ExpectNoTarget();
}

TEST_F(DesktopUseTest, NoDropWhileADialogIsOpen) {
    OpenThroughDialog(first_.path());
    Form1->Convertertool1->trigger();
    ASSERT_FALSE(Form1->isEnabled());
    // The same data is taken in DroppedFileOpensAsAChosenOne, so here the refusal comes from the
    // disabled window.
    const std::unique_ptr<QMimeData> data(FileDrop(second_));
    EXPECT_FALSE(DragAndDrop(data.get()));
    Form2->close();
    ExpectLoaded(true, first_.path());
}

// ---- The question before changes are lost ----

enum class Step { Close, Exit, OpenButton, Drop, Reload };

struct QuestionCase {
    const char* name;
    Step step;
    vm::MsgResult answer;
};

void PrintTo(const QuestionCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveQuestionTest : public DesktopUseTest, public ::testing::WithParamInterface<QuestionCase> {
protected:
    // Runs the step; true when it went on (closed, ended, loaded).
    bool Run(Step step) {
        // Each case looks at something LoadWithChange left in the opposite state, such as ends_ at
        // zero or an empty import list, so a true result comes from the step itself.
        switch (step) {
        case Step::Close: {
            QCloseEvent close;
            QCoreApplication::sendEvent(Form1, &close);
            // A close that goes on does two things: it accepts the event and ends the program.
            return close.isAccepted() && ends_ == 1;
        }
        case Step::Exit:
            Form1->Exit1->trigger();
            return ends_ == 1;
        case Step::OpenButton:
            OpenThroughDialog(second_.path());
            return Form1->ListView2->topLevelItemCount() > 0;
        case Step::Drop: {
            const std::unique_ptr<QMimeData> data(FileDrop(second_));
            // The returned value is not used, as a taken drag does not tell whether the open went
            // on after the question. The import list does.
            DragAndDrop(data.get());
            return Form1->ListView2->topLevelItemCount() > 0;
        }
        case Step::Reload:
            Form1->ReloadButtonClick();
            // True only when the file's original entry point is back. After the answer Save, the
            // reloaded file holds 0x2345, so Edit5 shows 00002345 and the result is false although
            // the reload ran.
            return Form1->Edit5->text() == "00001000" && !Form1->Savechanges1->isEnabled();
        }
        return false;
    }
};

TEST_P(SaveQuestionTest, AsksAndDoesWhatTheAnswerSays) {
    const QuestionCase& c = GetParam();
    LoadWithChange();
    // Set before the step, because the question is asked and answered while Run is under way.
    AnswerSaveQuestion(c.answer);
    const bool wentOn = Run(c.step);

    // Stops here when nothing was asked, since messages_[0] would not exist. The exact count is
    // checked after the texts, so a surplus message does not hide what the first one said.
    ASSERT_GE(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "保存修改?");
    EXPECT_EQ(messages_[0].buttons, vm::MsgButtons::SaveDiscardCancel);
    EXPECT_EQ(messages_[0].icon, vm::MsgIcon::Question);
    EXPECT_EQ(messages_.size(), 1u);
    switch (c.answer) {
    case vm::MsgResult::Save:
        // Reload is let through because Run compares with the original value, which a save has
        // just replaced.
        EXPECT_TRUE(wentOn || c.step == Step::Reload);
        EXPECT_EQ(StoredEntryPoint(first_), 0x2345u);
        break;
    case vm::MsgResult::Discard:
        EXPECT_TRUE(wentOn);
        EXPECT_EQ(StoredEntryPoint(first_), kEntryPoint);
        break;
    // Reached with the answer Cancel.
    default:
        // Everything as it was: the change, its colour, the command.
        EXPECT_FALSE(wentOn);
        EXPECT_EQ(ends_, 0);
        EXPECT_EQ(StoredEntryPoint(first_), kEntryPoint);
        EXPECT_EQ(Form1->Edit1->text(), QString::fromStdString(first_.path()));
        EXPECT_EQ(Form1->Edit5->text(), "00002345");
        EXPECT_EQ(TextColour(Form1->Edit5), kGreen);
        EXPECT_TRUE(Form1->Savechanges1->isEnabled());
        EXPECT_TRUE(FileOpened);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveQuestionTest,
    ::testing::Values(QuestionCase{"CloseSave", Step::Close, vm::MsgResult::Save},
                      QuestionCase{"CloseDiscard", Step::Close, vm::MsgResult::Discard},
                      QuestionCase{"CloseCancel", Step::Close, vm::MsgResult::Cancel},
                      QuestionCase{"ExitSave", Step::Exit, vm::MsgResult::Save},
                      QuestionCase{"ExitDiscard", Step::Exit, vm::MsgResult::Discard},
                      QuestionCase{"ExitCancel", Step::Exit, vm::MsgResult::Cancel},
                      QuestionCase{"OpenSave", Step::OpenButton, vm::MsgResult::Save},
                      QuestionCase{"OpenDiscard", Step::OpenButton, vm::MsgResult::Discard},
                      QuestionCase{"OpenCancel", Step::OpenButton, vm::MsgResult::Cancel},
                      QuestionCase{"DropSave", Step::Drop, vm::MsgResult::Save},
                      QuestionCase{"DropDiscard", Step::Drop, vm::MsgResult::Discard},
                      QuestionCase{"DropCancel", Step::Drop, vm::MsgResult::Cancel},
                      QuestionCase{"ReloadSave", Step::Reload, vm::MsgResult::Save},
                      QuestionCase{"ReloadDiscard", Step::Reload, vm::MsgResult::Discard},
                      QuestionCase{"ReloadCancel", Step::Reload, vm::MsgResult::Cancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopUseTest, NothingIsAskedWithoutUnsavedChanges) {
    OpenThroughDialog(first_.path());
    QCloseEvent close;
    // Sending the event runs the window's close handling without hiding the window, so the test
    // can go on to open the next file.
    QCoreApplication::sendEvent(Form1, &close);
    EXPECT_TRUE(close.isAccepted());
    OpenThroughDialog(second_.path());
    Form1->Exit1->trigger();
    // One end from the accepted close and one from the Exit command.
    EXPECT_EQ(ends_, 2);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DesktopUseTest, RefusedSaveStopsTheClose) {
    LoadWithChange();
    // Another program replaced the file: the save is refused and says so.
    TempFile other(ImportsImage(), "other.exe");
    // The rename puts the second image at the first file's path, while the window still holds what
    // it loaded from there before.
    std::filesystem::rename(other.path(), first_.path());
    AnswerSaveQuestion(vm::MsgResult::Save);
    QCloseEvent close;
    QCoreApplication::sendEvent(Form1, &close);

    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(ends_, 0);
    // The question comes first, then the refusal that follows from answering Save.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].text, "保存修改?");
    EXPECT_EQ(messages_[1].text, "The target file was replaced or removed since it was loaded !!");
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    // The replacement still has its own bytes, so the refused save wrote nothing into it.
    EXPECT_EQ(Bytes(first_.Read()).data(), ImportsImage().data());
}

TEST_F(DesktopUseTest, ValueStillBeingTypedCountsAsAChange) {
    OpenThroughDialog(first_.path());
    Form1->Edit5->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Edit5->hasFocus(); }, 2000));
    Form1->Edit5->selectAll();
    QTest::keyClicks(Form1->Edit5, "abc");
    ASSERT_TRUE(Form1->Savechanges1->isEnabled()); // typed, not left yet

    AnswerSaveQuestion(vm::MsgResult::Cancel);
    QCloseEvent close;
    QCoreApplication::sendEvent(Form1, &close);
    EXPECT_FALSE(close.isAccepted());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "保存修改?");
    // Asking took the typed text over as a pending value, and Cancel keeps it: abc is stored as
    // 0xABC and shown padded to eight digits.
    EXPECT_EQ(HeaderEdits[kEntryAddressOfEntryPoint], 0xABCu);
    EXPECT_EQ(Form1->Edit5->text(), "00000ABC");
}

} // namespace
} // namespace uitest
