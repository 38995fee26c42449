// The section list's pop-up menu and its three commands: edit, add and
// remove a section row. They change rows in memory only; Save writes them.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "pe/Utiles.h"
#include "platform/MessageBox.h"
#include "ui/DialogPattern.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Unit5.h"

namespace {

// The caption of the editor opened on a row; the three trailing blanks are
// the program's own.
const QString kEditCaption = QStringLiteral("编辑 区段   ");
const QString kAddCaption = QStringLiteral("Add Section");

QTreeWidgetItem* SelectedRow(const QTreeWidget* list) {
    return list->selectedItems().value(0);
}

} // namespace

void TForm1::PopupMenu1OnPopup() {
    // AddSection1 needs no selection; the load and the reset set it.
    const bool selected = SelectedRow(ListView1) != nullptr;
    EditSection1->setEnabled(selected);
    RemoveSection1->setEnabled(selected && Writable);
}

void TForm1::EditSection1Click() {
    QTreeWidgetItem* row = SelectedRow(ListView1);
    if (row == nullptr) {
        return;
    }
    Form5->setWindowTitle(kEditCaption);
    Form5->Edit1->setText(vm::FromGbk(QByteArrayView(SectionRowName(row))));
    QLineEdit* const cells[5] = {Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5,
                                 Form5->Edit6};
    for (int cell = 0; cell < 5; ++cell) {
        cells[cell]->setText(row->text(cell + 1));
    }
    // The values an invalid entry in the editor's number edits reverts to.
    const int entries[4] = {kEntrySectionVirtualAddress, kEntrySectionVirtualSize,
                            kEntrySectionPointerToRawData, kEntrySectionSizeOfRawData};
    for (int cell = 0; cell < 4; ++cell) {
        std::uint32_t value = 0;
        ParseHexText(row->text(cell + 1).toStdString(), value);
        HeaderEdits[static_cast<std::size_t>(entries[cell])] = value;
    }
    for (QLineEdit* edit : {Form5->Edit1, Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5}) {
        edit->setReadOnly(!Writable);
    }
    Form5->Button3->setEnabled(Writable);
    SectionEditMode = 1;
    vm::OpenDialogFrom(this, Form5);
}

void TForm1::AddSection1Click() {
    if (const char* refusal = SectionAddRefusal()) {
        vm::ShowError(refusal);
        return;
    }
    Form5->setWindowTitle(kAddCaption);
    Form5->Edit1->setText(QStringLiteral(".name"));
    for (QLineEdit* edit : {Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5, Form5->Edit6}) {
        edit->setText(QStringLiteral("00000000"));
    }
    // Entries 15 to 18 keep what they hold: an invalid entry reverts to the
    // value last opened or typed.
    for (QLineEdit* edit : {Form5->Edit1, Form5->Edit2, Form5->Edit3, Form5->Edit4, Form5->Edit5}) {
        edit->setReadOnly(false);
    }
    Form5->Button3->setEnabled(true);
    SectionEditMode = 0;
    vm::OpenDialogFrom(this, Form5);
}

void TForm1::RemoveSection1Click() {
    QTreeWidgetItem* row = SelectedRow(ListView1);
    if (row == nullptr) {
        return;
    }
    if (const char* refusal = SectionRemoveRefusal()) {
        vm::ShowError(refusal);
        return;
    }
    // No confirmation; the rows below move up and are saved one header
    // earlier.
    delete ListView1->takeTopLevelItem(ListView1->indexOfTopLevelItem(row));
    SectionCountChanged();
}
