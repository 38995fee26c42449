// Saving: the header fields and the section rows written into the target
// in place, then the target loaded again.
#include <QFile>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <string>

#include "pe/PeLayout.h"
#include "pe/SavePlan.h"
#include "platform/MessageBox.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"

namespace {

// The path Edit1 shows, as the file system names it.
std::string ShownPath(const QLineEdit* edit1, const std::string& loadedPath) {
    // Edit1 is read-only and shows loadedPath; the bytes are taken from it
    // so that a name that is not valid UTF-8 survives the round trip.
    return edit1->text() == QFile::decodeName(QByteArray::fromStdString(loadedPath))
               ? loadedPath
               : QFile::encodeName(edit1->text()).toStdString();
}

} // namespace

bool TForm1::CollectSaveInput(SaveInput& input) const {
    input.format = pelayout::FormatOfMagic(FileInfo.Magic); // as the load read the fields
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        input.header[static_cast<std::size_t>(entry - 1)] =
            HeaderEdits[static_cast<std::size_t>(entry)];
    }
    const int rows = ListView1->topLevelItemCount();
    input.rows.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        SaveRow row;
        row.name = SectionRowName(item).toStdString();
        row.rawName = SectionRowRawName(item).toStdString();
        const bool cellsValid =
            ParseHexText(item->text(1).toStdString(), row.cells[kCellVirtualAddress]) &&
            ParseHexText(item->text(2).toStdString(), row.cells[kCellVirtualSize]) &&
            ParseHexText(item->text(3).toStdString(), row.cells[kCellPointerToRawData]) &&
            ParseHexText(item->text(4).toStdString(), row.cells[kCellSizeOfRawData]) &&
            ParseHexText(item->text(5).toStdString(), row.cells[kCellCharacteristics]);
        if (!cellsValid) {
            return false;
        }
        input.rows.push_back(std::move(row));
    }
    input.dllCharacteristics = dllCharacteristics_;
    input.directories = directories_;
    input.peHeaderOffset = FileInfo.PEHeaderOffset;
    input.sectionTableOffset = pelayout::SectionTableStart(
        FileInfo.PEHeaderOffset, static_cast<std::uint16_t>(FileInfo.SizeOfOptionalHeader));
    input.loadedRows = SectionsHeld(FileInfo); // the rows LoadTarget made
    input.fileSize = TargetFile.Identity().size;
    return true;
}

bool TForm1::Savechanges1Click() {
    // A value still being typed counts as typed: the edit being typed in is
    // left first (checked and stored, or shown as stored again), whether the
    // save came from the menu, whose pop-up or bar took the focus without
    // leaving the edit, or from a key.
    CommitFocusedEdit();

    if (!TargetFile.IsWritable()) {
        vm::ShowError(kSaveNotWritable);
        return false;
    }
    if (UpdateCheckSumOnSave1->isChecked()) {
        Recalcchecksum1Click(); // the option: the checksum of what is written
    }

    // The window only gathers what the user left in it; what to write, and
    // whether it may be written at all, is the save plan's business.
    SaveInput input;
    if (!CollectSaveInput(input)) {
        vm::ShowError(kSaveInvalidCell);
        return false;
    }
    const SavePlan plan = MakeSavePlan(input);
    if (plan.Refused()) {
        vm::ShowError(plan.refusal);
        return false;
    }
    const std::string path = ShownPath(Edit1, loadedPath_);
    const SaveWrite outcome = WriteSavePlan(TargetFile, path, plan);
    if (outcome != SaveWrite::Written && outcome != SaveWrite::NotPutBack) {
        // The file holds its old bytes: the window keeps the user's edits,
        // so that the save can be tried again (once there is room on the
        // disk), or the file opened again and the changes made there.
        vm::ShowError(SaveWriteMessage(outcome));
        return false;
    }

    TargetFile.Close();
    FileOpened = false;
    if (outcome == SaveWrite::NotPutBack) {
        // Some of the changes are in the file: the load shows what it holds.
        vm::ShowError(SaveWriteMessage(outcome));
    }
    LoadTarget(path);
    return outcome == SaveWrite::Written;
}
