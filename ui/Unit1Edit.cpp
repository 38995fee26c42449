// Editing beyond typing: undo and redo of every edit since the last load or
// save, "另存为 ...", the list of what a save will write, the fix-ups of
// SizeOfImage and SizeOfHeaders and the option that puts the checksum
// right on every save. What to write is planned without any window
// (pe/SavePlan, pe/SavePreview, pe/SaveAs, pe/FixUps, pe/EditHistory); the
// window only collects what the user left in it and shows the outcome.
#include <QAction>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <filesystem>
#include <string>
#include <utility>

#include "pe/FixUps.h"
#include "pe/PeLayout.h"
#include "pe/SaveAs.h"
#include "pe/SavePlan.h"
#include "pe/SavePreview.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"
#include "ui/Widgets.h"

namespace {

// The setting that remembers "保存时更新校验和".
constexpr const char* kCheckSumOnSaveKey = "UpdateCheckSumOnSave";
// The preview's caption, and what it says when a save would change nothing.
constexpr const char* kPreviewCaption = "预览修改";
constexpr const char* kNothingChanges = "保存不会修改文件的任何字节。";

} // namespace

// ---- The commands in the menus ----

void TForm1::BuildEditCommands() {
    // "另存为" and "预览修改" follow the save command in the file menu.
    SaveAs1 = new QAction(QStringLiteral("另存为(&A) ..."), this);
    SaveAs1->setObjectName(QStringLiteral("SaveAs1"));
    SaveAs1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    PreviewChanges1 = new QAction(QStringLiteral("预览修改(&P)"), this);
    PreviewChanges1->setObjectName(QStringLiteral("PreviewChanges1"));
    File1->insertActions(Export1, {SaveAs1, PreviewChanges1});

    Edit1Menu = new QMenu(QStringLiteral("编辑(&E)"), MainMenu1);
    Edit1Menu->setObjectName(QStringLiteral("Edit1Menu"));
    // Second, as the desktop's programs have it: 文件 编辑 查看.
    MainMenu1->insertMenu(View1->menuAction(), Edit1Menu);
    Undo1 = vm::MakeAction(Edit1Menu, "Undo1", "撤销(&U)");
    Undo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Redo1 = vm::MakeAction(Edit1Menu, "Redo1", "重做(&R)");
    Redo1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

    // The fix-ups beside the checksum's, before the separator.
    RecalcSizeOfImage1 = new QAction(QStringLiteral("重新计算 映像大小(&I)"), this);
    RecalcSizeOfImage1->setObjectName(QStringLiteral("RecalcSizeOfImage1"));
    RecalcSizeOfHeaders1 = new QAction(QStringLiteral("重新计算 文件头部大小(&H)"), this);
    RecalcSizeOfHeaders1->setObjectName(QStringLiteral("RecalcSizeOfHeaders1"));
    UpdateCheckSumOnSave1 = new QAction(QStringLiteral("保存时更新校验和(&U)"), this);
    UpdateCheckSumOnSave1->setObjectName(QStringLiteral("UpdateCheckSumOnSave1"));
    UpdateCheckSumOnSave1->setCheckable(true);
    Options1->insertActions(N2, {RecalcSizeOfImage1, RecalcSizeOfHeaders1, UpdateCheckSumOnSave1});
}

void TForm1::WireEditCommands() {
    connect(SaveAs1, &QAction::triggered, this, &TForm1::SaveAs1Click);
    connect(PreviewChanges1, &QAction::triggered, this, &TForm1::PreviewChanges1Click);
    connect(Undo1, &QAction::triggered, this, &TForm1::Undo1Click);
    connect(Redo1, &QAction::triggered, this, &TForm1::Redo1Click);
    connect(RecalcSizeOfImage1, &QAction::triggered, this, &TForm1::RecalcSizeOfImage1Click);
    connect(RecalcSizeOfHeaders1, &QAction::triggered, this, &TForm1::RecalcSizeOfHeaders1Click);
    connect(UpdateCheckSumOnSave1, &QAction::triggered, this, &TForm1::UpdateCheckSumOnSave1Click);
    // Off unless remembered on.
    UpdateCheckSumOnSave1->setChecked(settings_->Flag(kCheckSumOnSaveKey).value_or(false));
}

std::unique_ptr<vm::Settings> TForm1::SetSettings(std::unique_ptr<vm::Settings> settings) {
    auto previous = std::exchange(settings_, std::move(settings));
    UpdateCheckSumOnSave1->setChecked(settings_->Flag(kCheckSumOnSaveKey).value_or(false));
    return previous;
}

void TForm1::UpdateCheckSumOnSave1Click() {
    // The action has flipped its own tick; what could be stored is shown.
    const bool on = UpdateCheckSumOnSave1->isChecked();
    settings_->StoreFlag(kCheckSumOnSaveKey, on);
    UpdateCheckSumOnSave1->setChecked(settings_->Flag(kCheckSumOnSaveKey).value_or(false));
}

bool TForm1::TakesUndoKeys(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit == nullptr) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Filtered, the override is not accepted: the shortcut goes to the
    // window's action.
    return (key->matches(QKeySequence::Undo) && !edit->isUndoAvailable()) ||
           (key->matches(QKeySequence::Redo) && !edit->isRedoAvailable());
}

// ---- The edits as plain values ----

EditState TForm1::CurrentEditState() const {
    EditState state;
    SaveInput input;
    CollectSaveInput(input); // every cell is hex text: a row is never cut short
    state.header = input.header;
    state.dllCharacteristics = dllCharacteristics_;
    state.directories = directories_;
    state.rows = std::move(input.rows);
    return state;
}

void TForm1::StartEditHistory() {
    history_.Reset(CurrentEditState());
    RefreshEditCommands();
}

void TForm1::RecordEdit() {
    history_.Record(CurrentEditState());
    RefreshEditCommands();
}

void TForm1::RefreshEditCommands() {
    const bool loaded = FileOpened && FileInfo.Status == kStatusLoaded;
    Undo1->setEnabled(loaded && history_.CanUndo());
    Redo1->setEnabled(loaded && history_.CanRedo());
    SaveAs1->setEnabled(loaded);
    PreviewChanges1->setEnabled(loaded);
    RecalcSizeOfImage1->setEnabled(loaded && Writable);
    RecalcSizeOfHeaders1->setEnabled(loaded && Writable);
}

void TForm1::ShowEditState(const EditState& state) {
    const EditState& loaded = history_.Loaded();
    const pelayout::Format format = pelayout::FormatOfMagic(FileInfo.Magic);
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        const auto k = static_cast<std::size_t>(entry - 1);
        const std::uint64_t value = state.header[k];
        HeaderEdits[static_cast<std::size_t>(entry)] = value;
        QLineEdit* edit = HeaderEdit(entry);
        const int digits = HeaderFieldDigits(format, entry);
        if (digits == 16) {
            edit->setText(vm::WideHexQText(value));
        } else if (digits != 0) {
            edit->setText(vm::HexQText(static_cast<std::uint32_t>(value), digits == 8));
        }
        // Green marks a value that differs from the file's.
        vm::SetTextColour(edit, QPalette::Text,
                          value == loaded.header[k] ? vm::kFieldColour : vm::kChangedColour);
    }
    dllCharacteristics_ = state.dllCharacteristics;
    directories_ = state.directories;
    StructureEditsChanged();

    ListView1->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(state.rows.size()));
    for (const SaveRow& row : state.rows) {
        QStringList cells{QString()};
        for (const std::uint32_t cell : row.cells) {
            cells.append(vm::HexQText(cell, true));
        }
        auto* item = new QTreeWidgetItem(cells);
        SetSectionRowName(item, QByteArray::fromStdString(row.name));
        SetSectionRowRawName(item, QByteArray::fromStdString(row.rawName));
        items.append(item);
    }
    ListView1->addTopLevelItems(items);

    saveForTyping_ = false;
    Savechanges1->setEnabled(Writable && history_.Changed());
    UpdateTitle(); // its "*" follows the Save command
    RefreshCheckSumMark();
    RefreshEditCommands();
}

void TForm1::SetPendingDllCharacteristics(std::uint16_t value) {
    if (value == dllCharacteristics_ || !Writable) {
        return;
    }
    dllCharacteristics_ = value;
    ChangeMade();
    RefreshCheckSumMark();
}

// ---- Undo and redo ----

void TForm1::Undo1Click() {
    // A value still being typed is an edit of its own, undone first.
    CommitFocusedEdit();
    if (const EditState* state = history_.Undo()) {
        ShowEditState(*state);
    }
}

void TForm1::Redo1Click() {
    CommitFocusedEdit();
    if (const EditState* state = history_.Redo()) {
        ShowEditState(*state);
    }
}

// ---- What a save writes ----

bool TForm1::PlanChanges(SavePlan& plan, std::string& refusal) const {
    SaveInput input;
    if (!CollectSaveInput(input)) {
        refusal = kSaveInvalidCell;
        return false;
    }
    plan = MakeSavePlan(input);
    refusal = plan.refusal;
    return !plan.Refused();
}

std::string TForm1::ChangesText() const {
    SavePlan plan;
    std::string refusal;
    if (!PlanChanges(plan, refusal)) {
        return refusal;
    }
    ByteFileSaveTarget target(TargetFile);
    std::vector<PreviewRun> runs;
    if (!PreviewSavePlan(target, plan, runs)) {
        return kSaveNothingWritten;
    }
    return PreviewText(runs);
}

void TForm1::PreviewChanges1Click() {
    CommitFocusedEdit();
    const std::string text = ChangesText();
    vm::ShowMessageBox(text.empty() ? kNothingChanges : text, kPreviewCaption,
                       vm::MsgIcon::Information, vm::MsgButtons::Ok);
}

// ---- Another name ----

bool TForm1::SaveAs1Click() {
    if (!FileOpened) {
        return false;
    }
    // In the folder of the file loaded.
    vm::FileDialogRequest request{"另存为 ...",
                                  OpenDialog1.filter,
                                  {},
                                  {},
                                  std::filesystem::path(loadedPath_).parent_path().string()};
    const std::string name = vm::RunSaveDialog(request);
    if (name.empty()) {
        return false;
    }
    CommitFocusedEdit();
    if (UpdateCheckSumOnSave1->isChecked() && Writable) {
        Recalcchecksum1Click();
    }
    SavePlan plan;
    std::string refusal;
    if (!PlanChanges(plan, refusal)) {
        vm::ShowError(refusal);
        return false;
    }
    const SaveAsWrite outcome = WriteSaveAs(TargetFile, loadedPath_, name, plan);
    if (outcome != SaveAsWrite::Written) {
        // The window keeps the edits and the loaded file.
        vm::ShowError(SaveAsMessage(outcome));
        return false;
    }
    // The window holds the new file from now on.
    TargetFile.Close();
    FileOpened = false;
    LoadTarget(name);
    return true;
}

// ---- Fix-ups ----

void TForm1::OfferFieldValue(int entry, std::uint32_t value) {
    QLineEdit* edit = HeaderEdit(entry);
    if (edit == nullptr || edit->isReadOnly()) {
        return;
    }
    // As if the value had been typed and the edit left.
    edit->setText(vm::HexQText(value, true));
    EditFieldExit(edit, entry, true);
}

void TForm1::RecalcSizeOfImage1Click() {
    CommitFocusedEdit();
    SaveInput input;
    CollectSaveInput(input);
    const auto alignment =
        static_cast<std::uint32_t>(HeaderEdits[static_cast<std::size_t>(kEntrySectionAlignment)]);
    if (const auto value = FittingSizeOfImage(input.rows, alignment)) {
        OfferFieldValue(kEntrySizeOfImage, *value);
    }
}

void TForm1::RecalcSizeOfHeaders1Click() {
    CommitFocusedEdit();
    SaveInput input;
    CollectSaveInput(input);
    const auto alignment =
        static_cast<std::uint32_t>(HeaderEdits[static_cast<std::size_t>(kEntryFileAlignment)]);
    const auto rows = static_cast<std::int64_t>(input.rows.size());
    if (const auto value = FittingSizeOfHeaders(input.sectionTableOffset, rows, alignment)) {
        OfferFieldValue(kEntrySizeOfHeaders, *value);
    }
}
