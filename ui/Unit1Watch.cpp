// The target on disk: a file watcher on the target and its folder, and the
// notice (no box: the user may be in the middle of something) when another
// program changed, replaced, removed or renamed it since the load.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QPushButton>

#include "platform/ByteFile.h"
#include "ui/Unit1.h"

namespace {

QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

void TForm1::WatchTarget() {
    if (!FileOpened) {
        return;
    }
    // The folder too: a file removed, or renamed away, drops out of a
    // file watch, and a program that saves by renaming a new file over the
    // old one changes the folder, not the file watched.
    const QString path = PathText(loadedPath_);
    watcher_->addPath(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!folder.isEmpty()) {
        watcher_->addPath(folder);
    }
}

void TForm1::CheckTargetOnDisk() {
    if (!FileOpened) {
        HideDiskNotice();
        return;
    }
    const QString path = PathText(loadedPath_);
    const bool named = QFileInfo::exists(path);
    // Compared as the save compares it: what the path names now against
    // the file held open.
    const vm::FileCheck check = TargetFile.Check(loadedPath_);
    // The checksum mark worked out from the file as loaded says no more of
    // the file on disk once that changed.
    const bool changed = check != vm::FileCheck::Same;
    if (changed != changedOnDisk_) {
        changedOnDisk_ = changed;
        RefreshCheckSumMark();
        EnableCheckSumCommands();
    }
    switch (check) {
    case vm::FileCheck::Same:
        HideDiskNotice();
        break;
    case vm::FileCheck::Changed:
    case vm::FileCheck::Replaced:
        if (named) {
            ShowDiskNotice(
                Savechanges1->isEnabled() ? kTargetChangedLosesEdits : kTargetChangedNotice, true);
        } else {
            ShowDiskNotice(kTargetGoneNotice, false);
        }
        break;
    }
    // The file that now has the name is watched from here on.
    if (named && !watcher_->files().contains(path)) {
        watcher_->addPath(path);
    }
}

void TForm1::ShowDiskNotice(const char* text, bool canReload) {
    DiskNotice->setText(QString::fromUtf8(text));
    DiskNotice->setToolTip(DiskNotice->text());
    Label16->hide();
    AnomalyLine->hide();
    DiskNotice->show();
    ReloadButton->setVisible(canReload);
}

void TForm1::HideDiskNotice() {
    DiskNotice->hide();
    DiskNotice->clear();
    ReloadButton->hide();
    Label16->show();
    ShowAnomalies();
}
