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
        structure_->Fill(FileInfo, DLLTable, DLLCount, TargetFile, ShownName(loadedPath_));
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
        structure_->Fill(FileInfo, DLLTable, DLLCount, TargetFile, ShownName(loadedPath_));
    }
}
