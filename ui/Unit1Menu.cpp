// The commands of the main window and its menus, but saving and the section
// commands: opening a target, leaving the program, and opening the tools.
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pe/Utiles.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "report/ReportFile.h"
#include "ui/DialogPattern.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"

void TForm1::Button1Click() {
    const std::string name = vm::RunOpenDialog(OpenDialog1);
    if (name.empty()) {
        return;
    }
    OpenTarget(name);
}

void TForm1::OpenTarget(const std::string& path) {
    // Asked once the file is known, so that a cancelled dialog asks nothing.
    if (!AskToSaveChanges()) {
        return;
    }
    OpenDialog1.fileName = path;
    if (FileOpened) {
        TargetFile.Close();
        FileOpened = false;
    }
    LoadTarget(path);
    OpenDialog1.fileName.clear();
}

// ---- Drops ----

std::string DroppedTarget(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return std::string();
    }
    const QString path = urls.front().toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return std::string();
    }
    return QFile::encodeName(path).toStdString();
}

bool TForm1::TakesDrops() const {
    // A dialog of the program disables this window; a box or a file dialog
    // is modal; a menu may be open over it.
    return isEnabled() && QApplication::activeModalWidget() == nullptr &&
           QApplication::activePopupWidget() == nullptr;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Refused drags show the "no drop" cursor.
    if (TakesDrops() && !DroppedTarget(*event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (TakesDrops() && !DroppedTarget(*event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::string path = DroppedTarget(*event->mimeData());
    if (path.empty() || !TakesDrops()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop is over: the question or a load's message must
    // not hold the program that dropped the file waiting for its answer.
    QTimer::singleShot(0, this, [this, path] {
        if (TakesDrops()) {
            OpenTarget(path);
        }
    });
}

// ---- Loading again ----

void TForm1::ReloadButtonClick() {
    // A copy: the load starts by clearing what the window shows.
    OpenTarget(std::string(loadedPath_));
}

bool TForm1::AskToSaveChanges() {
    CommitFocusedEdit();
    if (!Savechanges1->isEnabled()) {
        return true;
    }
    // Below the question, every run of bytes the save would write.
    switch (vm::ShowMessageBox(kSaveChangesQuestion, kSaveChangesCaption, vm::MsgIcon::Question,
                               vm::MsgButtons::SaveDiscardCancel, ChangesText())) {
    case vm::MsgResult::Save:
        // A refused or failed save has said why; the caller stops there.
        return Savechanges1Click();
    case vm::MsgResult::Discard:
        return true;
    default:
        return false;
    }
}

void TForm1::CommitFocusedEdit() {
    LeaveHeaderEdit(typingEdit_);
}

void TForm1::Exit1Click() {
    // The file is released when the process ends.
    if (AskToSaveChanges()) {
        RememberWindowSize();
        EndProgram();
    }
}

void TForm1::Form1OnClose() {
    if (FileOpened) {
        TargetFile.Close();
        FileOpened = false;
    }
    RememberWindowSize();
    EndProgram();
}

// ---- File characteristics ----

void TForm1::Button2Click() {
    CharValue = HeaderEdits[kEntryCharacteristics];
    vm::OpenDialogFrom(this, Form4);
}

// ---- The report ----

void TForm1::Export1Click() {
    const std::string name = vm::RunSaveDialog(SaveDialog1);
    if (name.empty()) {
        return;
    }
    SaveDialog1.fileName = name;
    // Always appended, also to a name that ends in ".txt" already.
    const std::string path = name + ".txt";
    const ReportFileResult result = WriteReportFile(path, FileInfo, DLLTable, DLLCount);
    if (!result.ok) {
        // The chosen name stays in the dialog for another try.
        const char* what = result.failed == ReportFileResult::Step::Write ? "Cannot write file \""
                                                                          : "Cannot create file \"";
        vm::ShowError(what + path + "\". " + std::strerror(result.error));
        return;
    }
    SaveDialog1.fileName.clear();
}

// ---- The address converter ----

void TForm1::Convertertool1Click() {
    Form2->ShowFormat(pelayout::FormatOfMagic(FileInfo.Magic));
    vm::OpenDialogFrom(this, Form2);
}

// ---- Shell integration ----

std::unique_ptr<vm::ShellIntegration>
TForm1::SetShellIntegration(std::unique_ptr<vm::ShellIntegration> shell) {
    return std::exchange(shell_, std::move(shell));
}

void TForm1::ShellIntegration1Click() {
    // A click in the menu has flipped the check mark of the checkable action
    // before this runs; the toggle below is the one that counts.
    if (sender() == ShellIntegration1) {
        ShellIntegration1->setChecked(!ShellIntegration1->isChecked());
    }
    const bool before = ShellIntegration1->isChecked();
    const bool ticked = !before;
    ShellIntegration1->setChecked(ticked);
    shell_->Turn(ticked);

    // Nothing is reported when the setting cannot be stored, but the tick
    // shows what was: read as at start-up, a missing setting counting as 0.
    const std::optional<std::int32_t> stored = shell_->Setting();
    if (!stored || *stored == 0) {
        ShellIntegration1->setChecked(false);
    } else if (*stored == 1) {
        ShellIntegration1->setChecked(true);
    } else {
        ShellIntegration1->setChecked(before);
    }
}

void TForm1::ReadShellSetting() {
    // A setting that is missing, or is not a whole number, counts as none:
    // 0 is stored, and the tick is off. The entry itself is not looked at.
    const std::optional<std::int32_t> shell = shell_->Setting();
    if (!shell) {
        shell_->StoreSetting(false);
        ShellIntegration1->setChecked(false);
    } else if (*shell == 0) {
        ShellIntegration1->setChecked(false);
    } else if (*shell == 1) {
        ShellIntegration1->setChecked(true);
    }
    // Any other number leaves the tick as it is.
}

// ---- History and About ----

void TForm1::History1Click() {
    vm::OpenDialogFrom(this, Form3);
}

void TForm1::About1Click() {
    // Four lines parted by a carriage return alone. The caption ends in
    // five blanks, the date line in one.
    vm::ShowMessageBox("Vellmark 中文版 —— 界面汉化: Vellmark 中文小组\r"
                       "发表日期 : 2006/3/07 \r"
                       "当前版本        : v1.0.1\r"
                       "Vellmark 开发组 敬上",
                       "关于Vellmark     ", vm::MsgIcon::Information, vm::MsgButtons::Ok);
}
