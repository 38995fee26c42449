#include "ui/Unit5.h"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <iterator>
#include <vector>

#include "pe/PeLayout.h"
#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/MessageBox.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Unit6.h"
#include "ui/Widgets.h"

TForm5* Form5 = nullptr;
std::uint8_t SectionEditMode = 0;

namespace {

// The five cells of a section row, as numbers (a cell always holds 8-digit
// hex text; one that does not reads as 0).
SaveRow RowCells(const QTreeWidgetItem* item) {
    SaveRow row;
    for (int cell = 0; cell < 5; ++cell) {
        std::uint32_t value = 0;
        if (ParseHexText(item->text(cell + 1).toStdString(), value)) {
            row.cells[static_cast<std::size_t>(cell)] = value;
        }
    }
    return row;
}

// Whether the GBK bytes of text give text back: a character the code page
// lacks is encoded as "?" and does not.
bool GbkEncodes(const QString& text) {
    return vm::FromGbk(QByteArrayView(vm::ToGbk(text))) == text;
}

// The list holds fewer rows than the target's NumberOfSections said at the
// load: headers past the end of the file were never read (SectionsHeld).
bool TableNotHeld() {
    return FileInfo.NumberOfSections > SectionsHeld(FileInfo);
}

// The size of the target as the save will see it.
std::int64_t TargetSize() {
    return TargetFile.IsOpen() ? TargetFile.Identity().size
                               : static_cast<std::uint32_t>(FileInfo.FileSize);
}

} // namespace

const char* SectionAddRefusal(std::uint32_t newRawData, std::uint32_t newRawSize) {
    if (TableNotHeld()) {
        return kSectionTableNotHeld;
    }
    const int count = Form1->ListView1->topLevelItemCount();
    // NumberOfSections, a 16-bit field, counts no more.
    if (count >= kMaxNumberOfSections) {
        return kSectionTableFull;
    }
    // The rows the table would hold, the new one last, as the save will
    // check them: before SizeOfHeaders as it stands now, before every raw
    // data, inside the file, from the section table of the load.
    std::vector<SaveRow> rows;
    rows.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        rows.push_back(RowCells(Form1->ListView1->topLevelItem(i)));
    }
    SaveRow added;
    added.cells[kCellPointerToRawData] = newRawData;
    added.cells[kCellSizeOfRawData] = newRawSize;
    rows.push_back(added);
    const std::int64_t table = pelayout::SectionTableStart(
        FileInfo.PEHeaderOffset, static_cast<std::uint16_t>(FileInfo.SizeOfOptionalHeader));
    if (!SectionTableFits(table, count + 1, HeaderEdits[kEntrySizeOfHeaders], rows, TargetSize())) {
        return kSectionNoRoom;
    }
    return nullptr;
}

const char* SectionRemoveRefusal() {
    return TableNotHeld() ? kSectionTableNotHeld : nullptr;
}

void SectionCountChanged() {
    // The count first: the change recorded for undo holds it.
    const auto count = static_cast<std::uint32_t>(Form1->ListView1->topLevelItemCount());
    HeaderEdits[kEntryNumberOfSections] = count;
    if (Writable) {
        Form1->ChangeMade();
    }
    vm::SetTextColour(Form1->Edit13, QPalette::Text, vm::kChangedColour);
    Form1->Edit13->setText(vm::HexQText(count, false));
}

TForm5::TForm5() : vm::TDialogForm("Form5", QString(), 265, 217) {
    BuildWindow();
    WireCommands();
}

void TForm5::BuildWindow() {
    GroupBox1 = new QGroupBox(QStringLiteral("区段信息"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 2, 249, 176);

    QLabel** labels[6] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
    QLineEdit** edits[6] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
    const char* const captions[6] = {
        "名称 : ", "V偏移 : ", "V大小 : ", "R偏移 : ", "R大小 : ", "标记 : "};
    for (int i = 0; i < 6; ++i) {
        const int top = 22 + 25 * i;
        const QByteArray labelName = "Label" + QByteArray::number(i + 1);
        *labels[i] = vm::MakeLabel(GroupBox1, labelName.constData(), QString::fromUtf8(captions[i]),
                                   14, top + 4);
        auto* edit = new QLineEdit(GroupBox1);
        edit->setObjectName(QStringLiteral("Edit") + QString::number(i + 1));
        edit->setGeometry(84, top, 120, 21);
        // The name counts bytes of the code page, as the file's 8-byte field
        // does; the hex edits hold 8 digits.
        vm::SetGbkMaxLength(edit, 8);
        *edits[i] = edit;
    }
    Edit6->setReadOnly(true);
    for (QLineEdit* edit : {Edit2, Edit3, Edit4, Edit5}) {
        edit->installEventFilter(this);
    }

    QFont bold = font();
    bold.setBold(true);
    Button3 = new QPushButton(QStringLiteral("..."), GroupBox1);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setFont(bold);
    Button3->setGeometry(210, 22 + 25 * 5 + 1, 25, 19);

    Button1 = new QPushButton(QStringLiteral("保存"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(44, 185, 80, 25);
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(141, 185, 80, 25);
    // Enter saves and Escape cancels through the dialog (TDialogForm), not
    // the buttons: Enter on a focused button clicks that button.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    Button3->setAutoDefault(false);
    // Top to bottom, "..." right after the flags it sets.
    QWidget* chain[] = {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Button3, Button1, Button2};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
    // Each field by its label (the colon left out), "..." by what it sets.
    for (int i = 0; i < 6; ++i) {
        QString name = (*labels[i])->text().trimmed();
        name.chop(1);
        (*edits[i])->setAccessibleName(name.trimmed());
    }
    Button3->setAccessibleName(Edit6->accessibleName() + QStringLiteral(" ..."));
}

void TForm5::WireCommands() {
    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm5::Button3Click);
}

bool TForm5::eventFilter(QObject* watched, QEvent* event) {
    // An edit's exit: the focus moving to another control of this window (a
    // tab, or a click on a button, which then runs its click after this).
    if (vm::IsEditExit(watched, event, this)) {
        if (watched == Edit2) {
            Edit2OnExit();
        } else if (watched == Edit3) {
            Edit3OnExit();
        } else if (watched == Edit4) {
            Edit4OnExit();
        } else if (watched == Edit5) {
            Edit5OnExit();
        }
    }
    return vm::TDialogForm::eventFilter(watched, event);
}

// No colour and no Savechanges1 here: the editor's "保存" decides that.
void TForm5::Edit2OnExit() {
    Edit2->setText(CommitHexEdit(Edit2->text(), kEntrySectionVirtualAddress, true));
}

void TForm5::Edit3OnExit() {
    Edit3->setText(CommitHexEdit(Edit3->text(), kEntrySectionVirtualSize, true));
}

void TForm5::Edit4OnExit() {
    Edit4->setText(CommitHexEdit(Edit4->text(), kEntrySectionPointerToRawData, true));
}

void TForm5::Edit5OnExit() {
    Edit5->setText(CommitHexEdit(Edit5->text(), kEntrySectionSizeOfRawData, true));
}

void TForm5::Button1Click() {
    // A click leaves the edit first, so its text is normal already; an edit
    // still holding other text (the click came without the focus moving)
    // gets the same treatment here, so a cell never holds invalid text.
    if (!Edit2->isReadOnly()) {
        Edit2OnExit();
        Edit3OnExit();
        Edit4OnExit();
        Edit5OnExit();
    }
    const QLineEdit* const cellEdits[5] = {Edit2, Edit3, Edit4, Edit5, Edit6};
    QTreeWidgetItem* const selected =
        SectionEditMode != 0 ? Form1->ListView1->selectedItems().value(0) : nullptr;

    // A name shown as the row holds it is kept as its bytes, whatever they
    // are; a name typed must be one that GBK can write. The editor stays
    // open with the text as typed, to be changed or cancelled.
    const bool nameAsHeld =
        selected != nullptr &&
        Edit1->text() == vm::FromGbk(QByteArrayView(TForm1::SectionRowName(selected)));
    if (!nameAsHeld && !GbkEncodes(Edit1->text())) {
        vm::ShowError(kSectionNameNotGbk);
        return;
    }

    if (SectionEditMode != 0) {
        QTreeWidgetItem* row = selected;
        if (row != nullptr) {
            bool changed = false;
            // The name as the row holds it, as bytes. The edit showed them
            // decoded; left as shown, the row keeps its bytes as read, even
            // those that the code page does not map back the same way.
            const QByteArray held = TForm1::SectionRowName(row);
            const QByteArray typed = vm::ToGbk(Edit1->text());
            if (Edit1->text() != vm::FromGbk(QByteArrayView(held)) && typed != held) {
                changed = true;
                TForm1::SetSectionRowName(row, typed);
            }
            for (int cell = 0; cell < 5; ++cell) {
                if (cellEdits[cell]->text() != row->text(cell + 1)) {
                    changed = true;
                    row->setText(cell + 1, cellEdits[cell]->text());
                }
            }
            if (changed && Writable) {
                Form1->ChangeMade();
            }
        }
    } else {
        std::uint32_t rawData = 0;
        std::uint32_t rawSize = 0;
        ParseHexText(Edit4->text().toStdString(), rawData);
        ParseHexText(Edit5->text().toStdString(), rawSize);
        if (const char* refusal = SectionAddRefusal(rawData, rawSize)) {
            // Nothing is appended; the editor stays open to be changed or
            // cancelled.
            vm::ShowError(refusal);
            return;
        }
        auto* row = new QTreeWidgetItem(QStringList{QString(), Edit2->text(), Edit3->text(),
                                                    Edit4->text(), Edit5->text(), Edit6->text()});
        // A row made here has no name bytes from the file: the save writes
        // the name filled with zeros.
        TForm1::SetSectionRowName(row, vm::ToGbk(Edit1->text()));
        Form1->ListView1->addTopLevelItem(row);
        SectionCountChanged();
    }
    Button2Click();
}

void TForm5::Button2Click() {
    for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6}) {
        edit->clear();
    }
    vm::HandBackTo(this, Form1);
}

void TForm5::Button3Click() {
    std::uint32_t flags = 0;
    ParseHexText(Edit6->text().toStdString(), flags);
    SecFlagsValue = static_cast<std::int32_t>(flags);
    // Form5 is disabled while the flags dialog is open; Form1 stays
    // disabled under both.
    vm::OpenDialogFrom(this, Form6);
}

void TForm5::Form5OnClose() {
    // The close box is refused (TDialogForm) and does what "取消" does.
    Button2Click();
}
