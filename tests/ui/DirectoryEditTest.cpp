// The data directory edited in the structure view against the real windows:
// a value typed into the table is a pending edit of the main window, which
// the title, the preview, the save and the undo history follow; a target
// open read-only takes none.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

#include "UiTestSupport.h"
#include "support/PeImageBuilder.h"
#include "support/SameBytes.h"
#include "ui/StructureModel.h"
#include "ui/StructureView.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

namespace uitest {
namespace {

using vmstruct::StructureModel;
namespace off = testpe::pe_off;

constexpr std::size_t kPe = 0x80; // the builder's signature offset

testpe::Bytes DirectoryImage(bool plus) {
    testpe::PeImageBuilder b;
    if (plus) {
        b.Pe32Plus();
    }
    b.Section({".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020})
        .Directory(4, 0x00000C00, 0x00000200)
        .Directory(1, 0x00001100, 0x00000028);
    return b.Build();
}

std::size_t EntryAt(bool plus, int n) {
    return kPe + (plus ? testpe::pe32plus_off::DataDirectory : off::DataDirectory) + 8 * n;
}

class DirectoryEditTest : public WindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        if (Form1->StructureView() != nullptr) {
            Form1->StructureView()->hide();
        }
        WindowTest::TearDown();
    }

    static TFormStructure* OpenDirectories() {
        Form1->ViewStructure1->trigger();
        TFormStructure* view = Form1->StructureView();
        EXPECT_NE(view, nullptr);
        if (view != nullptr) {
            EXPECT_TRUE(view->SelectPart("dataDirectories"));
        }
        return view;
    }

    static QModelIndex ValueOf(const TFormStructure* view, int n) {
        return view->Model()->index(n, StructureModel::kValue);
    }
    static QString ValueText(const TFormStructure* view, int n) {
        return view->Model()->data(ValueOf(view, n)).toString();
    }
    static bool ShownChanged(const TFormStructure* view, int n) {
        return view->Model()->data(ValueOf(view, n), Qt::ForegroundRole) ==
               QVariant(vm::kChangedColour);
    }

    // Types text into entry n's value through the table: F2 on the cell,
    // the text, Return. False when no editor opened.
    static bool Type(TFormStructure* view, int n, const QString& text) {
        QTableView* table = view->StructureTable;
        table->setCurrentIndex(ValueOf(view, n));
        QTest::keyClick(table, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : table->viewport()->findChildren<QLineEdit*>()) {
            if (e->isVisible()) {
                editor = e;
            }
        }
        if (editor == nullptr) {
            return false;
        }
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits at the next turn of the loop, and the
        // editor closed goes after it.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }
};

// The Size of SECURITY typed in the table: shown green, Save and the "*"
// follow, the preview names the field, and the save writes its 4 bytes and
// nothing else; text that is no value leaves it as it was.
TEST_P(DirectoryEditTest, ASizeTypedInTheViewIsSavedToTheByte) {
    const bool plus = GetParam();
    const testpe::Bytes image = DirectoryImage(plus);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    ASSERT_TRUE(Writable);
    TFormStructure* view = OpenDirectories();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ValueText(view, 4), QStringLiteral("00000C00 00000200"));
    EXPECT_TRUE(view->Model()->flags(ValueOf(view, 4)) & Qt::ItemIsEditable);
    EXPECT_FALSE(view->Model()->flags(view->Model()->index(4, StructureModel::kName)) &
                 Qt::ItemIsEditable);

    // Refused: a letter beyond F, nine digits, a prefix; nothing changes.
    for (const QString& bad : {QStringLiteral("00000C00 12G4"), QStringLiteral("C00 123456789"),
                               QStringLiteral("0xC00 $200"), QString()}) {
        ASSERT_TRUE(Type(view, 4, bad)) << bad.toStdString();
        EXPECT_EQ(ValueText(view, 4), QStringLiteral("00000C00 00000200")) << bad.toStdString();
        EXPECT_FALSE(ShownChanged(view, 4));
    }
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    EXPECT_FALSE(Form1->windowTitle().contains(u'*'));

    ASSERT_TRUE(Type(view, 4, QStringLiteral("00000C00 a38")));
    EXPECT_EQ(ValueText(view, 4), QStringLiteral("00000C00 00000A38"));
    EXPECT_TRUE(ShownChanged(view, 4));
    EXPECT_FALSE(ShownChanged(view, 1));
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    EXPECT_TRUE(Form1->windowTitle().contains(u'*'));
    const std::string preview = Form1->ChangesText();
    EXPECT_NE(preview.find("DataDirectory[4] SECURITY Size"), std::string::npos) << preview;
    EXPECT_EQ(preview.find("DataDirectory[4] SECURITY VirtualAddress"), std::string::npos)
        << preview;

    ASSERT_TRUE(Form1->Savechanges1Click());
    testpe::Bytes expected = image;
    expected.Put32(EntryAt(plus, 4) + 4, 0x00000A38);
    testpe::ExpectSameBytes(file_->Read(), expected.data());
    // Reloaded: the file's value, no longer an edit.
    ASSERT_TRUE(view->Filled());
    EXPECT_EQ(ValueText(view, 4), QStringLiteral("00000C00 00000A38"));
    EXPECT_FALSE(ShownChanged(view, 4));
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
}

// Undo takes the edit back, in the view and in what a save writes; redo
// brings it again.
TEST_P(DirectoryEditTest, UndoLeavesTheNextSaveAsWithoutTheEdit) {
    const bool plus = GetParam();
    const testpe::Bytes image = DirectoryImage(plus);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = OpenDirectories();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Type(view, 1, QStringLiteral("2000 FFFFFFFF")));
    EXPECT_EQ(ValueText(view, 1), QStringLiteral("00002000 FFFFFFFF"));
    ASSERT_TRUE(Form1->Undo1->isEnabled());

    Form1->Undo1->trigger();
    EXPECT_EQ(ValueText(view, 1), QStringLiteral("00001100 00000028"));
    EXPECT_FALSE(ShownChanged(view, 1));
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    Form1->Redo1->trigger();
    EXPECT_EQ(ValueText(view, 1), QStringLiteral("00002000 FFFFFFFF"));
    EXPECT_TRUE(ShownChanged(view, 1));
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    Form1->Undo1->trigger();

    ASSERT_TRUE(Form1->Savechanges1Click());
    testpe::ExpectSameBytes(file_->Read(), image.data());
}

// A target open read-only: no cell opens an editor, and an edit handed to
// the model is refused.
TEST_P(DirectoryEditTest, AReadOnlyTargetRefusesTheEdit) {
    const testpe::Bytes image = DirectoryImage(GetParam());
    DenyWriteOpens();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    ASSERT_FALSE(Writable);
    TFormStructure* view = OpenDirectories();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->Model()->flags(ValueOf(view, 4)) & Qt::ItemIsEditable);
    EXPECT_FALSE(Type(view, 4, QStringLiteral("00000C00 00000A38")));
    EXPECT_FALSE(view->Model()->setData(ValueOf(view, 4), QStringLiteral("00000C00 00000A38")));
    EXPECT_EQ(ValueText(view, 4), QStringLiteral("00000C00 00000200"));
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    EXPECT_EQ(Form1->PendingDirectoryField(2 * 4 + 1), std::nullopt);
    EXPECT_EQ(file_->Read(), image.data());
}

INSTANTIATE_TEST_SUITE_P(EachFormat, DirectoryEditTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pe32Plus" : "Pe32"; });

} // namespace
} // namespace uitest
