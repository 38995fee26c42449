// Qt's own texts in Chinese, and the desktop's file dialogs as the program
// sets them up: readable columns, and a save that replaces without asking.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

#include "platform/FileDialogs.h"
#include "support/PeImageBuilder.h"
#include "ui/QtPlatform.h"
#include "ui/QtTranslation.h"
#include "ui/Unit1.h"

namespace {

// Checks Qt's Chinese texts on a line edit's context menu, then runs the program's real open and
// save dialogs. Each dialog test queues a zero-delay timer before the call that shows the dialog,
// because that call returns only once the dialog is closed. The callback then fires in the
// dialog's own event loop, finds it as the active modal widget, copies what it sees into a struct
// on the test's stack and rejects it. The test reads that struct after the call has returned.
QStringList ActionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

TEST(QtLanguageTest, EditContextMenuReadsChinese) {
    if (!vm::InstallQtTranslations()) {
        GTEST_SKIP() << "Qt's zh_CN translations are not installed (qt6-translations-l10n)";
    }
    QLineEdit edit;
    edit.setText(QStringLiteral("00401000"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList texts = ActionTexts(*menu);
    ASSERT_FALSE(texts.isEmpty());
    // Menu texts can carry a mnemonic mark and a shortcut, as in "&Copy", so the words are
    // searched for in the joined text and not compared as whole entries.
    const QString all = texts.join(u'|');
    EXPECT_TRUE(all.contains(QStringLiteral("复制"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("粘贴"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Copy"))) << all.toStdString();
}

// What a file dialog looked like while it was shown; it is then cancelled.
struct SeenDialog {
    bool seen = false;
    QString title;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    bool confirmsOverwrite = true;
    QSize size;
    bool columnsSizedToContents = false;
    QString directory;
};

// Cancels the next file dialog as soon as it runs, noting how it was set up.
void CancelNextFileDialog(SeenDialog& seen) {
    QTimer::singleShot(0, [&seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        seen.seen = true;
        seen.title = dialog->windowTitle();
        seen.mode = dialog->acceptMode();
        seen.confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen.size = dialog->size();
        seen.directory = dialog->directory().absolutePath();
        if (const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            const QHeaderView* header = view->header();
            seen.columnsSizedToContents = header->count() > 1;
            for (int column = 1; column < header->count(); ++column) {
                seen.columnsSizedToContents =
                    seen.columnsSizedToContents &&
                    header->sectionResizeMode(column) == QHeaderView::ResizeToContents;
            }
        }
        dialog->reject();
    });
}

TEST(QtFileDialogTest, SaveDialogReplacesWithoutAskingAndShowsItsColumns) {
    SeenDialog seen;
    CancelNextFileDialog(seen);
    const std::string chosen =
        vm::ShowQtSaveDialog({"Chosse text file name ...", "Text files (.txt)|*.txt*", {}, {}, {}});
    ASSERT_TRUE(seen.seen) << "no file dialog ran";
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(seen.title, QStringLiteral("Chosse text file name ..."));
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
    EXPECT_FALSE(seen.confirmsOverwrite);
    EXPECT_GE(seen.size.width(), 700);
    EXPECT_TRUE(seen.columnsSizedToContents);
}

// Without a file name the open dialog starts in the folder it is given
// (the folder of the file opened last).
TEST(QtFileDialogTest, OpenDialogStartsInTheFolderItIsGiven) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SeenDialog seen;
    CancelNextFileDialog(seen);
    vm::ShowQtOpenDialog({"Choose target file ...",
                          "Executables (.exe)|*.exe*",
                          {},
                          {},
                          QFile::encodeName(folder.path()).toStdString()});
    ASSERT_TRUE(seen.seen) << "no file dialog ran";
    EXPECT_EQ(seen.directory, QDir(folder.path()).absolutePath());
}

// So does the save dialog (save under another name: the loaded file's
// folder); a file name given leads the way instead.
TEST(QtFileDialogTest, SaveDialogStartsInTheFolderItIsGiven) {
    const QTemporaryDir folder;
    const QTemporaryDir other;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(other.isValid());
    const std::string folderName = QFile::encodeName(folder.path()).toStdString();
    const std::string inOther = QFile::encodeName(other.filePath("copy.exe")).toStdString();
    const struct {
        std::string fileName;
        QString expected;
    } cases[] = {
        {{}, QDir(folder.path()).absolutePath()},
        {inOther, QDir(other.path()).absolutePath()},
    };
    for (const auto& c : cases) {
        SeenDialog seen;
        CancelNextFileDialog(seen);
        vm::ShowQtSaveDialog(
            {"另存为 ...", "Executables (.exe)|*.exe*", c.fileName, {}, folderName});
        ASSERT_TRUE(seen.seen) << "no file dialog ran";
        EXPECT_EQ(seen.directory, c.expected) << c.fileName;
    }
}

TEST(QtFileDialogTest, OpenDialogShowsItsColumns) {
    SeenDialog seen;
    CancelNextFileDialog(seen);
    const std::string chosen =
        vm::ShowQtOpenDialog({"Choose target file ...", "Executables (.exe)|*.exe*", {}, {}, {}});
    ASSERT_TRUE(seen.seen) << "no file dialog ran";
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_GE(seen.size.width(), 700);
    EXPECT_TRUE(seen.columnsSizedToContents);
}

// What the open dialog listed in a folder of one program and one folder,
// in the dialog's own list (the model its view shows).
struct ListedFiles {
    bool seen = false;
    QStringList filters;
    QString folderType;
    QString programType;
    QString programDate;
    // Invalid until both rows were found, which is how the test tells a filled listing from an
    // empty one.
    QDateTime programTime;
};

void ListNextFileDialog(ListedFiles& listed) {
    QTimer::singleShot(0, [&listed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        listed.seen = true;
        listed.filters = dialog->nameFilters();
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (view != nullptr) {
            QAbstractItemModel* shown = view->model();
            // The list fills in on a thread of its own.
            auto row = [&](const QString& name) {
                // Searches afresh on each call, since rows can move while entries arrive. Gives -1
                // for a name not listed yet.
                for (int r = 0; r < shown->rowCount(view->rootIndex()); ++r) {
                    if (shown->index(r, 0, view->rootIndex()).data().toString() == name) {
                        return r;
                    }
                }
                return -1;
            };
            (void)QTest::qWaitFor(
                [&] {
                    // The type text may arrive after the name, so it is awaited too. The order
                    // matters: the row lookups come first, so no index is built from -1.
                    return row("sub") >= 0 && row("target.exe") >= 0 &&
                           !shown->index(row("target.exe"), 2, view->rootIndex())
                                .data()
                                .toString()
                                .isEmpty();
                },
                5000);
            // The wait's result is dropped, so a timeout shows up here as a missing row, and the
            // texts stay empty.
            const int sub = row("sub");
            const int exe = row("target.exe");
            if (sub >= 0 && exe >= 0) {
                listed.folderType = shown->index(sub, 2, view->rootIndex()).data().toString();
                listed.programType = shown->index(exe, 2, view->rootIndex()).data().toString();
                listed.programDate = shown->index(exe, 3, view->rootIndex()).data().toString();
                listed.programTime = QFileInfo(dialog->directory(), "target.exe").lastModified();
            }
        }
        dialog->reject();
    });
}

TEST(QtFileDialogTest, OpenDialogOffersEveryPeKindAndListsInChinese) {
    testpe::TempFile target(std::vector<std::uint8_t>(0x200, 0), "target.exe");
    std::filesystem::create_directory(target.dir() + "/sub");
    const QLocale before;
    ListedFiles listed;
    ListNextFileDialog(listed);
    vm::FileDialogRequest request = Form1->OpenDialog1;
    request.fileName = target.dir() + "/";
    EXPECT_EQ(vm::ShowQtOpenDialog(request), "");
    // Removed before the first ASSERT, which would leave the test early and the folder behind.
    std::filesystem::remove(target.dir() + "/sub");
    ASSERT_TRUE(listed.seen) << "no file dialog ran";

    ASSERT_EQ(listed.filters.size(), 4);
    EXPECT_EQ(listed.filters.front(),
              QStringLiteral("PE 文件 (*.exe *.dll *.sys *.efi *.ocx *.cpl *.scr *.drv)"));
    EXPECT_EQ(listed.filters.back(), QStringLiteral("所有文件 (*)"));

    EXPECT_EQ(listed.folderType, QStringLiteral("文件夹"));
    EXPECT_NE(listed.programType, QStringLiteral("DOS/Windows executable"));
    // An invalid time formats as an empty string, which would equal an unfilled programDate and
    // let the next check pass with nothing listed.
    ASSERT_TRUE(listed.programTime.isValid());
    EXPECT_EQ(listed.programDate, QLocale(QLocale::Chinese, QLocale::China)
                                      .toString(listed.programTime, QLocale::ShortFormat));
    // The rest of the program keeps the locale it had.
    EXPECT_EQ(QLocale(), before);
}

} // namespace
