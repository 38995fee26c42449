// The copies of the loaded file without its overlay or its signature, and
// the section that holds the bytes of another file. What the new file holds
// is planned in pe/ (CopyPlan, SectionDataPlan); here the window asks for
// the names, says why a plan is refused, and has the file written whole
// beside its target and renamed onto it. The CheckSum of every file made
// here is worked out anew.
#include <QAction>
#include <QMenu>
#include <string>

#include "pe/CopyPlan.h"
#include "pe/NewFileLayout.h"
#include "pe/SavePlan.h"
#include "pe/SectionDataPlan.h"
#include "platform/ByteFile.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/NewFile.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

namespace {

// The question before the section goes into a copy without the overlay.
constexpr const char* kSectionDataAskCopy =
    "\n\n写一个不带附加数据 (及数字签名) 的副本, 并在副本中添加区段?";
constexpr const char* kCopyIsTarget = "The copy can't take the place of the loaded file !!";
constexpr const char* kDataCannotOpen = "Cannot open the specified file !!";

// Asks for the copy's name; empty when none was chosen, or when it names the
// loaded file (said so): a copy leaves the loaded file as it is.
std::string AskCopyName(vm::FileDialogRequest& dialog) {
    const std::string name = vm::RunSaveDialog(dialog);
    if (name.empty()) {
        return name;
    }
    const auto chosen = vm::IdentityOfPath(name);
    if (chosen && chosen->SameFileAs(TargetFile.Identity())) {
        vm::ShowError(kCopyIsTarget);
        return std::string();
    }
    dialog.fileName.clear();
    return name;
}

// Writes the layout to target; false (said why) when it was not written.
bool Write(const peedit::NewFileLayout& layout, const vm::ByteFile* data, const std::string& target,
           const std::string& loadedPath) {
    const peedit::NewFileWrite outcome = peedit::WriteNewFile(
        layout, TargetFile, data, vm::ResolvedTarget(target), vm::ModeOfPath(loadedPath, 0644));
    if (outcome != peedit::NewFileWrite::Written) {
        vm::ShowError(peedit::NewFileWriteMessage(outcome));
        return false;
    }
    return true;
}

// Whether the file on disk is still the one loaded, said so when not.
bool TargetUnchanged(const std::string& path) {
    switch (TargetFile.Check(path)) {
    case vm::FileCheck::Same:
        return true;
    case vm::FileCheck::Replaced:
        vm::ShowError(kSaveReplaced);
        return false;
    case vm::FileCheck::Changed:
        vm::ShowError(kSaveChanged);
        return false;
    }
    return false;
}

} // namespace

void TForm1::BuildCopyCommands() {
    SaveCopy1 = new QMenu(QStringLiteral("另存为副本(&C)"), File1);
    SaveCopy1->setObjectName(QStringLiteral("SaveCopy1"));
    File1->insertMenu(N1, SaveCopy1);
    SaveCopyWithoutOverlay1 =
        vm::MakeAction(SaveCopy1, "SaveCopyWithoutOverlay1", "去除附加数据(&O) ...");
    SaveCopyWithoutSignature1 =
        vm::MakeAction(SaveCopy1, "SaveCopyWithoutSignature1", "去除数字签名(&S) ...");
    AddSectionWithData1 =
        vm::MakeAction(PopupMenu1, "AddSectionWithData1", "添加区段 (带数据)(&D) ...");
    EnableCopyCommands(false);
}

void TForm1::EnableCopyCommands(bool loaded) {
    // A copy only reads the target; the section goes into the target.
    const bool open = loaded && FileOpened && TargetFile.IsOpen();
    SaveCopy1->menuAction()->setEnabled(open);
    SaveCopyWithoutOverlay1->setEnabled(open);
    SaveCopyWithoutSignature1->setEnabled(open);
    AddSectionWithData1->setEnabled(open && Writable);
}

namespace {

void SaveCopy(TForm1& form, peedit::CopyKind kind, const std::string& loadedPath) {
    const auto facts = peedit::FactsOf(FileInfo, TargetFile);
    if (!facts) {
        return;
    }
    // Refused before a name is asked: there is nothing to leave out.
    const peedit::CopyPlan plan = peedit::PlanCopy(*facts, kind);
    if (plan.Refused()) {
        vm::ShowError(peedit::CopyMessage(plan.outcome));
        return;
    }
    const std::string name = AskCopyName(form.SaveCopyDialog1);
    if (name.empty() || !TargetUnchanged(loadedPath)) {
        return;
    }
    Write(plan.layout, nullptr, name, loadedPath);
}

} // namespace

void TForm1::SaveCopyWithoutOverlay1Click() {
    SaveCopy(*this, peedit::CopyKind::WithoutOverlay, loadedPath_);
}

void TForm1::SaveCopyWithoutSignature1Click() {
    SaveCopy(*this, peedit::CopyKind::WithoutSignature, loadedPath_);
}

void TForm1::AddSectionWithData1Click() {
    if (!FileOpened || !Writable) {
        return;
    }
    // The new file is made from the file as loaded and then loaded: edits
    // not saved would be lost without a word.
    if (!AskToSaveChanges()) {
        return;
    }
    const std::string dataPath = vm::RunOpenDialog(SectionDataDialog1);
    if (dataPath.empty()) {
        return;
    }
    vm::ByteFile data;
    if (!data.Open(dataPath, vm::OpenMode::ReadOnly)) {
        vm::ShowError(kDataCannotOpen);
        return;
    }
    const auto facts = peedit::FactsOf(FileInfo, TargetFile);
    if (!facts) {
        return;
    }
    peedit::SectionDataRequest request;
    request.dataSize = data.Size();
    peedit::SectionDataPlan plan = peedit::PlanSectionWithData(*facts, request);
    const bool behindOverlay = plan.outcome == peedit::SectionDataOutcome::Overlay ||
                               plan.outcome == peedit::SectionDataOutcome::Signature;
    if (behindOverlay) {
        // The loaded file stays as it is; a copy without the overlay may
        // take the section instead.
        const std::string question =
            std::string(peedit::SectionDataMessage(plan.outcome)) + kSectionDataAskCopy;
        if (vm::ShowMessageBox(question, "Vellmark", vm::MsgIcon::Question,
                               vm::MsgButtons::YesNo) != vm::MsgResult::Yes) {
            return;
        }
        request.dropOverlay = true;
        plan = peedit::PlanSectionWithData(*facts, request);
    }
    if (plan.Refused()) {
        vm::ShowError(peedit::SectionDataMessage(plan.outcome));
        return;
    }
    if (behindOverlay) {
        const std::string name = AskCopyName(SaveCopyDialog1);
        if (!name.empty() && TargetUnchanged(loadedPath_)) {
            Write(plan.layout, &data, name, loadedPath_);
        }
        return;
    }
    if (!TargetUnchanged(loadedPath_) || !Write(plan.layout, &data, loadedPath_, loadedPath_)) {
        return;
    }
    // The target is the new file now: shown as it is.
    const std::string path = loadedPath_;
    TargetFile.Close();
    FileOpened = false;
    LoadTarget(path);
}
