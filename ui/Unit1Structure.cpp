// The main window's side of the structure view: the command that shows it,
// and the view following the loaded target.
#include <QAction>
#include <QFile>
#include <QFileInfo>

#include "ui/StructureView.h"
#include "ui/Unit1.h"

namespace {

QString ShownName(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

} // namespace

void TForm1::ViewStructure1Click() {
    if (!FileOpened) {
        return;
    }
    if (!structure_) {
        structure_ = std::make_unique<TFormStructure>();
    }
    if (!structure_->Filled()) {
        structure_->Fill(FileInfo, DLLTable, DLLCount, TargetFile, ShownName(loadedPath_), this);
    }
    structure_->show();
    structure_->raise();
    structure_->activateWindow();
}

void TForm1::StructureTargetChanged(bool loaded) {
    ViewStructure1->setEnabled(loaded && FileOpened);
    if (!structure_) {
        return;
    }
    // Emptied first: what it showed points into the table and the record a
    // load replaces. Read again at once only while in sight.
    structure_->Clear();
    if (loaded && FileOpened && structure_->isVisible()) {
        structure_->Fill(FileInfo, DLLTable, DLLCount, TargetFile, ShownName(loadedPath_), this);
    }
}

// ---- The data directory's edits ----

void TForm1::StructureEditsChanged() {
    if (structure_ && structure_->Filled()) {
        structure_->Refresh();
    }
}

bool TForm1::DirectoriesEditable() const {
    return FileOpened && Writable && FileInfo.Status == kStatusLoaded;
}

std::optional<std::uint32_t> TForm1::PendingDirectoryField(int field) const {
    if (field < 0 || field >= kDirectoryFieldCount) {
        return std::nullopt;
    }
    return directories_[static_cast<std::size_t>(field)];
}

void TForm1::EditDirectoryEntry(int n, std::optional<std::uint32_t> rva,
                                std::optional<std::uint32_t> size, std::uint32_t fileRva,
                                std::uint32_t fileSize) {
    if (!DirectoriesEditable() || n < 0 || 2 * n + 1 >= kDirectoryFieldCount) {
        return;
    }
    const DirectoryEdits before = directories_;
    // A value back at the file's is no edit: the state compares equal to
    // the load's again, as a header field typed back does.
    auto set = [this](int field, std::optional<std::uint32_t> typed, std::uint32_t file) {
        if (typed.has_value()) {
            directories_[static_cast<std::size_t>(field)] = *typed == file ? std::nullopt : typed;
        }
    };
    set(2 * n, rva, fileRva);
    set(2 * n + 1, size, fileSize);
    if (directories_ != before) {
        ChangeMade();
    }
}
