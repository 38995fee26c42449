// The main window in everyday use: it grows, with the lists taking the
// room; the caption names the file, its unsaved changes and a read-only
// open; the anomaly line; the recent files and the open dialog's folder;
// the keys of the section list and of the dialogs; the focus order; the
// checksum mark of a file changed on disk; the colours of a dark theme;
// a name for every control a screen reader reads.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "ScratchDesktop.h"
#include "UiTestSupport.h"
#include "platform/FileDialogs.h"
#include "platform/Settings.h"
#include "support/BigTables.h"
#include "ui/DesktopSettings.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"
#include "ui/Unit7.h"
#include "ui/Widgets.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::TempFile;
namespace off = testpe::pe_off;

const QString kBannerText = QStringLiteral("Vellmark v1.0.1  -  中文版 (汉化: Vellmark 中文小组)");

// The main window shown, its settings in memory for the test.
class WindowUseTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        previous_ = Form1->SetSettings(std::make_unique<vm::MemorySettings>(stored_));
        Form1->ReadRecentFiles();
        // Painted once, so that a load finishes at once (the checksum, the
        // anomalies, the watch), as it does once the program runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
        Form1->repaint();
        QApplication::processEvents();
    }
    void TearDown() override {
        for (QWidget* dialog : std::initializer_list<QWidget*>{Form6, Form5, Form4, Form3}) {
            dialog->hide();
        }
        Form2->Form2OnClose();
        Form1->PopupMenu1->hide();
        DialogTest::TearDown();
        Form1->SetSettings(std::move(previous_));
        Form1->ReadRecentFiles();
        Form1->resize(Form1->minimumSize());
    }

    std::map<std::string, std::string> stored_;
    std::unique_ptr<vm::Settings> previous_;
};

// ---- The size ----

// The place of every control of the window's own, for comparing.
std::vector<std::pair<QString, QRect>> Places() {
    std::vector<std::pair<QString, QRect>> places;
    QWidget* client = Form1->centralWidget();
    for (const QWidget* parent : std::initializer_list<const QWidget*>{
             client, Form1->GroupBox2, Form1->GroupBox3, Form1->GroupBox4}) {
        for (const QWidget* widget : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            places.emplace_back(widget->objectName(), widget->geometry());
        }
    }
    return places;
}

// The rows of the section list that the list shows, wholly or in part.
int RowsShown(const QTreeWidget* list) {
    int shown = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->visualItemRect(list->topLevelItem(i)).intersects(list->viewport()->rect())) {
            ++shown;
        }
    }
    return shown;
}

TEST_F(WindowUseTest, TheWindowGrowsAndTheListsTakeTheRoom) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(testpe::TwentyFourSections().builder.Build()));
    // Every section has its row, past the 20 of a fixed table.
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 24);
    QApplication::processEvents();
    // The smallest size is the size it starts with: a client of 693 x 408.
    EXPECT_EQ(Form1->centralWidget()->size(), QSize(693, 408));
    EXPECT_EQ(Form1->minimumSize(), Form1->size());
    const std::vector<std::pair<QString, QRect>> before = Places();
    const int rowsBefore = RowsShown(Form1->ListView1);
    const QSize sections = Form1->ListView1->size();
    const QSize dlls = Form1->ListView2->size();
    const QSize functions = Form1->ListView3->size();
    const QRect open = Form1->Button1->geometry();
    const QRect fields = Form1->Edit5->geometry();

    Form1->resize(Form1->width() + 90, Form1->height() + 160);
    QApplication::processEvents();
    EXPECT_GT(RowsShown(Form1->ListView1), rowsBefore);
    EXPECT_EQ(Form1->ListView1->height(), sections.height() + 80);
    EXPECT_EQ(Form1->ListView1->width(), sections.width() + 90);
    EXPECT_EQ(Form1->ListView2->height(), dlls.height() + 80);
    EXPECT_EQ(Form1->ListView2->width() + Form1->ListView3->width(),
              dlls.width() + functions.width() + 90);
    EXPECT_GT(Form1->ListView2->width(), dlls.width());
    EXPECT_GT(Form1->ListView3->width(), functions.width());
    // The open button keeps to the right edge, the fields to the left, the
    // credit to the bottom.
    EXPECT_EQ(Form1->Button1->geometry(), open.translated(90, 0));
    EXPECT_EQ(Form1->Edit5->geometry(), fields);
    EXPECT_EQ(Form1->Label16->geometry().bottom(), Form1->centralWidget()->height() - 7);
    EXPECT_LE(Form1->GroupBox4->geometry().bottom(), Form1->Label16->geometry().top());
    EXPECT_LE(Form1->GroupBox3->geometry().bottom(), Form1->GroupBox4->geometry().top());

    // Back at the smallest size, every control is where it was.
    Form1->resize(Form1->minimumSize());
    QApplication::processEvents();
    EXPECT_EQ(Places(), before);
}

TEST_F(WindowUseTest, TheSizeIsStoredAtTheEndAndTakenAtTheStart) {
    Form1->resize(Form1->width() + 40, Form1->height() + 30);
    const QSize grown = Form1->size();
    Form1->Exit1Click(); // the exit handler of the fixture ends nothing
    EXPECT_EQ(stored_["Window/Width"], std::to_string(grown.width()));
    EXPECT_EQ(stored_["Window/Height"], std::to_string(grown.height()));
    EXPECT_EQ(stored_["Window/Maximized"], "0");

    Form1->resize(Form1->minimumSize());
    Form1->RestoreWindowSize();
    EXPECT_EQ(Form1->size(), grown);

    // Never below the smallest size; nonsense is no size.
    for (const char* width : {"10", "-900", "abc", "", "99999999999"}) {
        SCOPED_TRACE(width);
        stored_["Window/Width"] = width;
        stored_["Window/Height"] = "10";
        Form1->resize(Form1->minimumSize());
        Form1->RestoreWindowSize();
        EXPECT_EQ(Form1->size(), Form1->minimumSize());
    }
}

// ---- The caption ----

TEST_F(WindowUseTest, TheCaptionNamesTheFileItsChangesAndAReadOnlyOpen) {
    const QString banner = QString(41, u' ') + kBannerText;
    EXPECT_EQ(Form1->windowTitle(), banner);

    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    const QString name = QString::fromStdString(std::filesystem::path(file_->path()).filename());
    EXPECT_EQ(Form1->windowTitle(), name + " - " + kBannerText);
    // Typing alone is no change yet; a value stored is.
    // (The keys go to the edit itself: no focus needed.)
    Form1->Edit5->selectAll();
    QTest::keyClicks(Form1->Edit5, "2");
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    EXPECT_EQ(Form1->windowTitle(), name + " - " + kBannerText);
    Leave(1, "2345");
    EXPECT_EQ(Form1->windowTitle(), name + "* - " + kBannerText);
    ASSERT_TRUE(Form1->Savechanges1Click());
    EXPECT_EQ(Form1->windowTitle(), name + " - " + kBannerText);
    // A change of a section row marks it too.
    Form1->RemoveSection1Click(); // no row selected: nothing
    EXPECT_EQ(Form1->windowTitle(), name + " - " + kBannerText);
    Form1->ListView1->setCurrentItem(Form1->ListView1->topLevelItem(0));
    Form1->RemoveSection1Click();
    EXPECT_EQ(Form1->windowTitle(), name + "* - " + kBannerText);

    DenyWriteOpens();
    AnswerSaveQuestion(vm::MsgResult::Discard);
    OpenThroughDialog(file_->path());
    ExpectLoaded(false, file_->path());
    EXPECT_EQ(Form1->windowTitle(), name + " [只读] - " + kBannerText);

    // A failed load leaves no target: the banner alone.
    OpenThroughDialog("/nonexistent/target.exe");
    EXPECT_EQ(Form1->windowTitle(), banner);
}

// ---- The anomaly line ----

TEST_F(WindowUseTest, TheAnomaliesOfTheFileShowOnOneLineWithTheListOnHover) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    EXPECT_FALSE(Form1->AnomalyLine->toolTip().contains("sectionTableCut"));
    EXPECT_EQ(Form1->AnomalyLine->isHidden(), Form1->AnomalyLine->toolTip().isEmpty());

    // NumberOfSections counting far more headers than the file holds.
    Bytes cut = PlainImage();
    cut.Put16(PeOffset() + off::NumberOfSections, 0x0400);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(cut));
    ASSERT_FALSE(Form1->AnomalyLine->isHidden());
    EXPECT_TRUE(Form1->AnomalyLine->text().startsWith(QStringLiteral("文件异常 : ")))
        << Form1->AnomalyLine->text().toStdString();
    EXPECT_TRUE(Form1->AnomalyLine->toolTip().split(u'\n').contains("sectionTableCut"))
        << Form1->AnomalyLine->toolTip().toStdString();
    // On one line: within the row, left of the credit.
    EXPECT_LE(Form1->AnomalyLine->fontMetrics().horizontalAdvance(Form1->AnomalyLine->text()),
              Form1->AnomalyLine->width());

    // The notice of a changed file takes the row while it is shown.
    file_->Write(PlainImage().data());
    Form1->CheckTargetOnDisk();
    EXPECT_FALSE(Form1->DiskNotice->isHidden());
    EXPECT_TRUE(Form1->AnomalyLine->isHidden());
    Form1->ReloadButtonClick();
    EXPECT_TRUE(Form1->DiskNotice->isHidden());
    // The file as it is now, with its table whole.
    EXPECT_FALSE(Form1->AnomalyLine->toolTip().contains("sectionTableCut"));
    EXPECT_EQ(Form1->AnomalyLine->isHidden(), Form1->AnomalyLine->toolTip().isEmpty());
}

// ---- The recent files ----

TEST_F(WindowUseTest, TheLastTenFilesOpenedAreListedTheNewestFirst) {
    EXPECT_FALSE(Form1->RecentFiles1->menuAction()->isEnabled());
    std::vector<std::unique_ptr<TempFile>> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(std::make_unique<TempFile>(PlainImage(), "t" + std::to_string(i) + ".exe"));
        OpenThroughDialog(files.back()->path());
        ASSERT_TRUE(FileOpened);
    }
    // Opened again: to the top, once.
    OpenThroughDialog(files[5]->path());
    std::vector<std::string> expected{files[5]->path()};
    for (int i = 11; expected.size() < 10; --i) {
        if (i != 5) {
            expected.push_back(files[static_cast<std::size_t>(i)]->path());
        }
    }
    EXPECT_EQ(Form1->RecentFiles(), expected);
    EXPECT_TRUE(Form1->RecentFiles1->menuAction()->isEnabled());
    const QList<QAction*> items = Form1->RecentFiles1->actions();
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items.front()->text(), "&1 " + QString::fromStdString(expected.front()));
    EXPECT_EQ(items.back()->text(), "1&0 " + QString::fromStdString(expected.back()));
    // Stored for the next start.
    EXPECT_EQ(stored_["RecentFiles/File1"], expected.front());
    EXPECT_EQ(stored_["RecentFiles/File10"], expected.back());
    EXPECT_EQ(stored_.count("RecentFiles/File11"), 0u);

    // The open dialog starts in the folder of the last file opened.
    std::string folder;
    vm::SetOpenDialogHandler([&](const vm::FileDialogRequest& request) {
        EXPECT_TRUE(request.fileName.empty());
        folder = request.directory;
        return std::string();
    });
    Form1->Button1Click();
    EXPECT_EQ(folder, files[5]->dir());

    // Choosing one opens it.
    items[3]->trigger();
    ExpectLoaded(true, expected[3]);
    EXPECT_EQ(Form1->RecentFiles().front(), expected[3]);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(WindowUseTest, AMissingRecentFileIsSaidAndDropped) {
    auto kept = std::make_unique<TempFile>(PlainImage(), "kept.exe");
    OpenThroughDialog(kept->path());
    std::string gone;
    {
        TempFile missing(ImportsImage(), "gone.exe");
        gone = missing.path();
        OpenThroughDialog(gone);
        ASSERT_TRUE(FileOpened);
        Form1->ResetView();
        TargetFile.Close();
        FileOpened = false;
    }
    ASSERT_EQ(Form1->RecentFiles(), (std::vector<std::string>{gone, kept->path()}));
    Form1->RecentFiles1->actions().front()->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].text.find(gone), std::string::npos);
    EXPECT_NE(messages_[0].text.find(kRecentFileMissing), std::string::npos);
    EXPECT_EQ(Form1->RecentFiles(), std::vector<std::string>{kept->path()});
    EXPECT_EQ(Form1->RecentFiles1->actions().size(), 1);
    EXPECT_EQ(stored_["RecentFiles/File1"], kept->path());
    EXPECT_EQ(stored_.count("RecentFiles/File2"), 0u);
    ExpectNoTarget();
}

// The desktop's settings file gives back every path as it went in, also
// one that is not UTF-8.
TEST(DesktopSettingsTest, ValuesComeBackAsStored) {
    const ScratchDesktop desktop;
    const std::string utf8 = "/tmp/目标 & co/a.exe";
    const std::string latin1 = "/tmp/caf\xE9/b.exe";
    {
        vm::DesktopSettings settings;
        EXPECT_FALSE(settings.Value("RecentFiles/File1").has_value());
        ASSERT_TRUE(settings.SetValue("RecentFiles/File1", utf8));
        ASSERT_TRUE(settings.SetValue("RecentFiles/File2", latin1));
        ASSERT_TRUE(settings.SetValue("RecentFiles/File3", "x"));
        ASSERT_TRUE(settings.Remove("RecentFiles/File3"));
        ASSERT_TRUE(settings.Remove("RecentFiles/File4")); // none there
    }
    // In the file once the settings are gone, as the next start reads it.
    QFile file(desktop.SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[RecentFiles]")) << text.toStdString();
    EXPECT_FALSE(text.contains("File3")) << text.toStdString();
    vm::DesktopSettings again;
    EXPECT_EQ(again.Value("RecentFiles/File1"), utf8);
    EXPECT_EQ(again.Value("RecentFiles/File2"), latin1);
    EXPECT_FALSE(again.Value("RecentFiles/File3").has_value());
}

// ---- The keys of the section list ----

class SectionKeysTest : public WindowUseTest {
public:
    void Select(int row) { Form1->ListView1->setCurrentItem(Form1->ListView1->topLevelItem(row)); }
    void DoubleClickRow(int row) {
        QTreeWidgetItem* item = Form1->ListView1->topLevelItem(row);
        const QPoint at =
            item != nullptr ? Form1->ListView1->visualItemRect(item).center() : QPoint(5, 5);
        // As a mouse does it: a click, then the second press of a double one.
        QTest::mouseClick(Form1->ListView1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(Form1->ListView1->viewport(), Qt::LeftButton, {}, at);
    }
};

// What opens the editor on a row, and what nothing.
struct EditorKey {
    const char* name;
    std::function<void(SectionKeysTest&)> press;
};

void PrintTo(const EditorKey& k, std::ostream* os) {
    *os << k.name;
}

class EditorKeys : public SectionKeysTest, public ::testing::WithParamInterface<EditorKey> {};

TEST_P(EditorKeys, OpenTheEditorOnTheSelectedRowOnlyWhileTheCommandCanRun) {
    // No target: nothing.
    GetParam().press(*this);
    EXPECT_FALSE(Form5->isVisible());

    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    // No row selected: nothing.
    Form1->ListView1->clearSelection();
    Form1->ListView1->setFocus();
    if (std::string(GetParam().name) == "Enter") {
        GetParam().press(*this);
        EXPECT_FALSE(Form5->isVisible());
    }

    Select(1);
    Form1->ListView1->setFocus();
    GetParam().press(*this);
    ASSERT_TRUE(Form5->isVisible());
    EXPECT_EQ(Form5->windowTitle(), "编辑 区段   ");
    EXPECT_EQ(Form5->Edit1->text(), ".rdata");
    EXPECT_EQ(Form5->Edit2->text(), "00002000");
    EXPECT_FALSE(Form1->isEnabled());
    Form5->Button2Click();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditorKeys,
    ::testing::Values(EditorKey{"DoubleClick", [](SectionKeysTest& t) { t.DoubleClickRow(1); }},
                      EditorKey{"Enter",
                                [](SectionKeysTest&) {
                                    QTest::keyClick(Form1->ListView1, Qt::Key_Return);
                                }},
                      EditorKey{"KeypadEnter",
                                [](SectionKeysTest&) {
                                    QTest::keyClick(Form1->ListView1, Qt::Key_Enter,
                                                    Qt::KeypadModifier);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SectionKeysTest, ShiftF10AndTheMenuKeyOpenTheSectionMenuWhileItMayOpen) {
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
          std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()}}) {
        SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
        // No target: the menu does not open.
        Form1->ResetView();
        QTest::keyClick(Form1->ListView1, key, modifiers);
        QApplication::processEvents();
        EXPECT_FALSE(Form1->PopupMenu1->isVisible());

        ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
        Select(2);
        QTest::keyClick(Form1->ListView1, key, modifiers);
        ASSERT_TRUE(QTest::qWaitFor([] { return Form1->PopupMenu1->isVisible(); }, 2000));
        EXPECT_TRUE(Form1->EditSection1->isEnabled()); // settled as the menu opened
        EXPECT_TRUE(Form1->RemoveSection1->isEnabled());
        // Below the selected row.
        const QRect row = Form1->ListView1->visualItemRect(Form1->ListView1->topLevelItem(2));
        EXPECT_EQ(Form1->PopupMenu1->pos(),
                  Form1->ListView1->viewport()->mapToGlobal(row.bottomLeft()));
        Form1->PopupMenu1->hide();
        ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->PopupMenu1->isVisible(); }, 2000));
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }
}

// The menu key as the window system hands it on, a context menu event of
// the keyboard: the menu opens at the row, not at the mouse pointer.
TEST_F(SectionKeysTest, TheKeyboardsContextMenuEventOpensTheMenuAtTheRow) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    Select(0);
    const QPoint pointer(400, 120);
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, pointer,
                               Form1->ListView1->mapToGlobal(pointer));
    QApplication::sendEvent(Form1->ListView1, &keyboard);
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->PopupMenu1->isVisible(); }, 2000));
    const QRect row = Form1->ListView1->visualItemRect(Form1->ListView1->topLevelItem(0));
    EXPECT_EQ(Form1->PopupMenu1->pos(),
              Form1->ListView1->viewport()->mapToGlobal(row.bottomLeft()));
    Form1->PopupMenu1->hide();
}

TEST_F(SectionKeysTest, TheSectionMenusItemsHaveMnemonics) {
    QStringList letters;
    for (QAction* action : {Form1->EditSection1, Form1->RemoveSection1, Form1->AddSection1}) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
        EXPECT_FALSE(mnemonic.isEmpty()) << action->text().toStdString();
        letters << mnemonic.toString();
    }
    letters.removeDuplicates();
    EXPECT_EQ(letters.size(), 3);
    EXPECT_EQ(Form1->EditSection1->text(), "编辑 区段(&E)");
    EXPECT_EQ(Form1->RemoveSection1->text(), "移去 区段(&R)");
    EXPECT_EQ(Form1->AddSection1->text(), "添加 区段(&A)");
}

// ---- The keys of the dialogs ----

class DialogKeysTest : public WindowUseTest {
protected:
    void SetUp() override {
        WindowUseTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    }
    static void Press(QWidget* focused, Qt::Key key) {
        focused->setFocus();
        QTest::keyClick(focused, key);
    }
};

TEST_F(DialogKeysTest, TheSectionEditorSavesOnEnterAndCancelsOnEscape) {
    Form1->ListView1->setCurrentItem(Form1->ListView1->topLevelItem(0));
    Form1->EditSection1Click();
    Form5->Edit3->setFocus();
    Form5->Edit3->selectAll();
    QTest::keyClicks(Form5->Edit3, "2000");
    Press(Form5->Edit3, Qt::Key_Return);
    EXPECT_FALSE(Form5->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(2), "00002000"); // left, then saved
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());

    Form1->EditSection1Click();
    Form5->Edit2->setFocus();
    Form5->Edit2->selectAll();
    QTest::keyClicks(Form5->Edit2, "7000");
    Press(Form5->Edit2, Qt::Key_Escape);
    EXPECT_FALSE(Form5->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(1), "00001000");

    // Enter on a button is that button's: "取消" cancels, "..." opens the
    // flags, whose Escape hands back to the editor.
    Form1->EditSection1Click();
    Form5->Edit2->setText("7000");
    Press(Form5->Button2, Qt::Key_Return);
    EXPECT_FALSE(Form5->isVisible());
    EXPECT_EQ(Form1->ListView1->topLevelItem(0)->text(1), "00001000");
    Form1->EditSection1Click();
    Press(Form5->Button3, Qt::Key_Enter);
    ASSERT_TRUE(Form6->isVisible());
    Press(Form6->Box(1), Qt::Key_Escape);
    EXPECT_FALSE(Form6->isVisible());
    EXPECT_TRUE(Form5->isVisible());
    EXPECT_TRUE(Form5->isEnabled());
    Press(Form5->Edit1, Qt::Key_Escape);
    EXPECT_FALSE(Form5->isVisible());
}

TEST_F(DialogKeysTest, TheFlagsDialogsConfirmOnEnterAndCancelOnEscape) {
    // The file characteristics: 010F, box 1 (0001) unticked gives 010E.
    Form1->Button2Click();
    ASSERT_TRUE(Form4->isVisible());
    Form4->Box(1)->setChecked(false);
    Press(Form4->Box(1), Qt::Key_Escape);
    EXPECT_FALSE(Form4->isVisible());
    EXPECT_EQ(Form1->Edit16->text(), "010F");
    Form1->Button2Click();
    Form4->Box(1)->setChecked(false);
    Press(Form4->Box(2), Qt::Key_Return);
    EXPECT_FALSE(Form4->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_EQ(Form1->Edit16->text(), "010E");
    EXPECT_EQ(HeaderEdits[kEntryCharacteristics], 0x010Eu);

    // The section flags: 60000020 less "可执行代码" (20000000) gives
    // 40000020.
    Form1->ListView1->setCurrentItem(Form1->ListView1->topLevelItem(0));
    Form1->EditSection1Click();
    Form5->Button3Click();
    ASSERT_TRUE(Form6->isVisible());
    Form6->Box(2)->setChecked(false);
    Press(Form6->Box(3), Qt::Key_Enter);
    EXPECT_FALSE(Form6->isVisible());
    EXPECT_EQ(Form5->Edit6->text(), "40000020");
    Form5->Button2Click();
}

TEST_F(DialogKeysTest, TheConverterConvertsOnEnterAndClosesOnEscape) {
    Form1->Convertertool1Click();
    ASSERT_TRUE(Form2->isVisible());
    Form2->Edit1->setFocus();
    QTest::keyClicks(Form2->Edit1, "401000");
    Press(Form2->Edit1, Qt::Key_Return);
    EXPECT_EQ(Form2->Edit1->text(), "00401000"); // left first
    EXPECT_EQ(Form2->Edit2->text(), "00001000");
    EXPECT_EQ(Form2->Edit3->text(), "00000400");
    EXPECT_TRUE(messages_.empty());
    Press(Form2->Edit1, Qt::Key_Escape);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_TRUE(Form2->Edit2->text().isEmpty()); // reset as the close box does
}

TEST_F(DialogKeysTest, TheHistoryClosesOnEscapeAndOnEnter) {
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        Form1->History1Click();
        ASSERT_TRUE(Form3->isVisible());
        Press(Form3->Memo1, key);
        EXPECT_FALSE(Form3->isVisible());
        EXPECT_TRUE(Form1->isEnabled());
    }
}

// ---- The focus order ----

// The controls the Tab key reaches in the window, in order, from first.
std::vector<QWidget*> TabChain(QWidget* first) {
    std::vector<QWidget*> chain;
    QWidget* widget = first;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            widget->isVisibleTo(first->window()) && widget->window() == first->window()) {
            chain.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != first && chain.size() < 100);
    return chain;
}

std::ptrdiff_t PlaceIn(const std::vector<QWidget*>& chain, const QWidget* widget) {
    const auto found = std::find(chain.begin(), chain.end(), widget);
    return found == chain.end() ? -1 : found - chain.begin();
}

TEST_F(WindowUseTest, TabGoesDownTheFieldsWithTheirButtonsRightAfterThem) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    const std::vector<QWidget*> chain = TabChain(Form1->Edit1);
    std::vector<QWidget*> expected{Form1->Edit1, Form1->Button1};
    for (int entry = 1; entry <= 14; ++entry) {
        expected.push_back(Form1->HeaderEdit(entry));
        if (entry == kEntryCharacteristics) {
            expected.push_back(Form1->Button2);
        } else if (entry == kEntryCheckSum) {
            expected.push_back(Form1->CheckSumButton);
        }
    }
    for (QWidget* list : {Form1->ListView1, Form1->ListView2, Form1->ListView3}) {
        expected.push_back(list);
    }
    ASSERT_GE(chain.size(), expected.size());
    EXPECT_EQ(std::vector<QWidget*>(chain.begin(), chain.begin() + std::ssize(expected)), expected);

    // The section editor: the six fields, "..." after the flags, then the
    // buttons.
    Form1->ListView1->setCurrentItem(Form1->ListView1->topLevelItem(0));
    Form1->EditSection1Click();
    const std::vector<QWidget*> editor = TabChain(Form5->Edit1);
    const std::vector<QWidget*> editorExpected{Form5->Edit1,   Form5->Edit2,   Form5->Edit3,
                                               Form5->Edit4,   Form5->Edit5,   Form5->Edit6,
                                               Form5->Button3, Form5->Button1, Form5->Button2};
    EXPECT_EQ(editor, editorExpected);
    EXPECT_EQ(PlaceIn(editor, Form5->Button3), PlaceIn(editor, Form5->Edit6) + 1);
    Form5->Button2Click();
}

// ---- The checksum mark of a file changed on disk ----

TEST_F(WindowUseTest, TheChecksumMarkSaysTheFileChangedOnDisk) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    ASSERT_EQ(Form1->CheckSumMark->text(), QString::fromUtf8(kCheckSumWrong));
    ASSERT_TRUE(Form1->CheckSumButton->isEnabled());

    Bytes other = PlainImage();
    other.Put32(PeOffset() + off::AddressOfEntryPoint, 0x1111);
    file_->Write(other.data());
    // The watch reports it; the test does not wait on the watch's timing.
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->DiskNotice->isHidden(); }, 5000));

    const QString mark = Form1->CheckSumMark->text();
    EXPECT_TRUE(mark == QString::fromUtf8(kCheckSumFileChanged) ||
                mark == QString::fromUtf8(kCheckSumFileChangedShort))
        << mark.toStdString();
    EXPECT_TRUE(Form1->CheckSumMark->toolTip().contains(QString::fromUtf8(kCheckSumFileChanged)));
    // Shown whole, and no stale value to put in.
    EXPECT_LE(Form1->CheckSumMark->fontMetrics().horizontalAdvance(mark),
              Form1->CheckSumMark->width());
    EXPECT_FALSE(Form1->ComputedCheckSum().has_value());
    EXPECT_FALSE(Form1->Recalcchecksum1->isEnabled());
    EXPECT_FALSE(Form1->CheckSumButton->isVisible() && Form1->CheckSumButton->isEnabled());
    // A pending edit does not bring the stale mark back.
    Leave(1, "2345");
    EXPECT_EQ(Form1->CheckSumMark->text(), mark);

    // Loaded again, the mark is the file's as it is now.
    AnswerSaveQuestion(vm::MsgResult::Discard);
    Form1->ReloadButtonClick();
    EXPECT_EQ(Form1->CheckSumMark->text(), QString::fromUtf8(kCheckSumWrong));
    EXPECT_TRUE(Form1->CheckSumButton->isVisible());
    EXPECT_TRUE(Form1->Recalcchecksum1->isEnabled());
}

// ---- Colours in a dark theme ----

double Linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
    return dark;
}

// A coloured text as the widget draws it: its text role on its background.
struct ColouredText {
    QWidget* widget;
    QPalette::ColorRole role;
};

std::vector<ColouredText> ColouredTexts() {
    std::vector<ColouredText> texts;
    for (int entry = 1; entry <= 14; ++entry) {
        texts.push_back({Form1->HeaderEdit(entry), QPalette::Text});
    }
    for (QWidget* list : {Form1->ListView1, Form1->ListView2, Form1->ListView3}) {
        texts.push_back({list, QPalette::Text});
    }
    for (QWidget* label :
         std::initializer_list<QWidget*>{Form1->Label19, Form1->Label20, Form1->CheckSumMark,
                                         Form1->DiskNotice, Form1->AnomalyLine}) {
        texts.push_back({label, QPalette::WindowText});
    }
    texts.push_back({Form3->Memo1, QPalette::Text});
    return texts;
}

void ExpectReadable(const char* state) {
    SCOPED_TRACE(state);
    for (const ColouredText& t : ColouredTexts()) {
        const QPalette& palette = t.widget->palette();
        const QPalette::ColorRole background =
            t.role == QPalette::Text ? QPalette::Base : QPalette::Window;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor text = palette.color(group, t.role);
            EXPECT_GE(Contrast(text, palette.color(group, background)), 4.5)
                << t.widget->objectName().toStdString() << " " << text.name().toStdString()
                << " on " << palette.color(group, background).name().toStdString();
        }
    }
}

class DarkThemeTest : public WindowUseTest {
protected:
    void TearDown() override {
        QApplication::setPalette(light_);
        WindowUseTest::TearDown();
    }
    const QPalette light_ = QApplication::palette();
};

TEST_F(DarkThemeTest, EveryColouredTextReadsOnItsBackgroundAndTheLightColoursComeBack) {
    // The cut table names an anomaly; the wrong checksum is red.
    Bytes cut = PlainImage();
    cut.Put16(PeOffset() + off::NumberOfSections, 0x0400);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(cut));
    Leave(1, "2345"); // green
    ASSERT_TRUE(Form1->ComputedCheckSum().has_value());
    ASSERT_FALSE(Form1->AnomalyLine->isHidden());
    const QColor sectionText = Form1->ListView1->palette().color(QPalette::Text);
    ASSERT_EQ(sectionText, QColor(128, 0, 0));

    QApplication::setPalette(DarkPalette());
    QApplication::processEvents();
    ExpectReadable("dark, loaded");
    // Each colour has its own counterpart: maroon stays reddish, blue bluish.
    const QColor maroon = Form1->ListView1->palette().color(QPalette::Text);
    EXPECT_GT(maroon.red(), maroon.green());
    const QColor blue = Form1->Label19->palette().color(QPalette::WindowText);
    EXPECT_GT(blue.blue(), blue.red());
    const QColor green = Form1->Edit5->palette().color(QPalette::Text);
    EXPECT_GT(green.green(), green.red());

    // Colours set while dark are fitted too: a reset's red, the mark of a
    // right checksum, a changed file's notice.
    Leave(13, vm::HexQText(*Form1->ComputedCheckSum(), true));
    ASSERT_EQ(Form1->CheckSumMark->text(), QString::fromUtf8(kCheckSumRight));
    file_->Write(PlainImage().data());
    Form1->CheckTargetOnDisk();
    ASSERT_FALSE(Form1->DiskNotice->isHidden());
    ExpectReadable("dark, changed on disk");
    AnswerSaveQuestion(vm::MsgResult::Discard);
    Form1->ReloadButtonClick();
    ExpectReadable("dark, reloaded");

    // Back in the light theme, every colour is exactly as before.
    QApplication::setPalette(light_);
    QApplication::processEvents();
    EXPECT_EQ(Form1->ListView1->palette().color(QPalette::Text), QColor(128, 0, 0));
    EXPECT_EQ(Form1->ListView2->palette().color(QPalette::Text), QColor(128, 128, 0));
    EXPECT_EQ(Form1->ListView3->palette().color(QPalette::Text), QColor(0, 128, 128));
    EXPECT_EQ(Form1->Label19->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(TextColour(Form1->Edit5), kRed);
    EXPECT_EQ(Form3->Memo1->palette().color(QPalette::Text), kRed);
}

// ---- Names for screen readers ----

TEST_F(WindowUseTest, EveryFieldListAndButtonHasAName) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    // The structure view is made when first opened.
    Form1->ViewStructure1->trigger();
    QWidget* structure = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("FormStructure")) {
            structure = top;
        }
    }
    ASSERT_NE(structure, nullptr);
    const std::vector<QWidget*> windows{Form1, Form2, Form3, Form4, Form5, Form6, Form7, structure};
    int walked = 0;
    for (QWidget* window : windows) {
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QLineEdit*>(widget) != nullptr ||
                                 qobject_cast<QAbstractItemView*>(widget) != nullptr ||
                                 qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                 qobject_cast<QPlainTextEdit*>(widget) != nullptr;
            // The header view of a list, and the scroll bars' buttons, are
            // parts of their list.
            if (!control || widget->objectName().startsWith(QStringLiteral("qt_")) ||
                widget->parentWidget()->inherits("QHeaderView") ||
                widget->inherits("QHeaderView")) {
                continue;
            }
            ++walked;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr) << widget->objectName().toStdString();
            const QString name = accessible->text(QAccessible::Name);
            // A word, not only signs such as "..." or "↻".
            bool word = false;
            for (const QChar c : name) {
                word = word || c.isLetter();
            }
            EXPECT_TRUE(word) << window->objectName().toStdString() << "."
                              << widget->metaObject()->className() << " "
                              << widget->objectName().toStdString() << " is named \""
                              << name.toStdString() << "\"";
        }
    }
    EXPECT_GT(walked, 0); // the walk reached the controls
}

} // namespace
} // namespace uitest
