// Qt's own texts in Chinese, and the desktop's file dialogs as the program
// sets them up: readable columns, and a save that replaces without asking.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

#include "platform/FileDialogs.h"
#include "ui/QtPlatform.h"
#include "ui/QtTranslation.h"

namespace {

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
        vm::ShowQtSaveDialog({"Chosse text file name ...", "Text files (.txt)|*.txt*", {}, {}});
    ASSERT_TRUE(seen.seen) << "no file dialog ran";
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(seen.title, QStringLiteral("Chosse text file name ..."));
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
    EXPECT_FALSE(seen.confirmsOverwrite);
    EXPECT_GE(seen.size.width(), 700);
    EXPECT_TRUE(seen.columnsSizedToContents);
}

TEST(QtFileDialogTest, OpenDialogShowsItsColumns) {
    SeenDialog seen;
    CancelNextFileDialog(seen);
    const std::string chosen =
        vm::ShowQtOpenDialog({"Choose target file ...", "Executables (.exe)|*.exe*", {}, {}});
    ASSERT_TRUE(seen.seen) << "no file dialog ran";
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_GE(seen.size.width(), 700);
    EXPECT_TRUE(seen.columnsSizedToContents);
}

} // namespace
