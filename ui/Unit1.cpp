#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <utility>

#include "pe/PeLayout.h"
#include "platform/MessageBox.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1Internal.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"
#include "ui/Unit7.h"
#include "ui/Widgets.h"

TFileStruct FileInfo;
constinit TDLLTable DLLTable; // zeroed static storage: no start-up cost
std::int32_t DLLCount = 0;
std::int32_t FuncCount = 0;
vm::ByteFile TargetFile;
bool FileOpened = false;
bool Writable = false;
std::array<std::uint64_t, kLastEntry + 1> HeaderEdits{};
TForm1* Form1 = nullptr;

namespace {

// The raw name bytes of a section row, kept beside the decoded caption.
constexpr int kSectionNameRole = Qt::UserRole + 1;
// The name field's bytes as loaded, for a save of an unchanged name.
constexpr int kSectionRawNameRole = Qt::UserRole + 2;

// The banner starts with 41 blanks, which push the product name towards the
// middle of a caption bar that draws its text from the left.
const QString kBanner =
    QString(41, u' ') + QStringLiteral("Vellmark v1.0.1  -  中文版 (汉化: Vellmark 中文小组)");

ProgramExitHandler& ExitHandler() {
    static ProgramExitHandler handler;
    return handler;
}

} // namespace

void EndProgram() {
    if (ExitHandler()) {
        ExitHandler()();
    } else {
        QCoreApplication::exit(0);
    }
}

ProgramExitHandler SetProgramExitHandler(ProgramExitHandler handler) {
    return std::exchange(ExitHandler(), std::move(handler));
}

// No window is the parent of another: a disabled parent would disable its
// child windows too, and each dialog must stay usable while the window that
// opened it is disabled.
void CreateForms() {
    // A line edit lays out its (empty) text with the application's font
    // as it is made, before it takes the window's: with the application
    // font that of the window meanwhile, that costs no font of its own.
    // Then the application font is put back, and every widget made meanwhile
    // told of it (Qt tells them itself only once the event loop runs), so the
    // menus, which are windows of their own and use the application font, are
    // as before.
    const QFont applicationFont = QApplication::font();
    QApplication::setFont(vm::WindowFont());
    Form1 = new TForm1();
    QApplication::setFont(applicationFont);
    QEvent changed(QEvent::ApplicationFontChange);
    for (QWidget* widget : QApplication::allWidgets()) {
        QCoreApplication::sendEvent(widget, &changed);
    }
    Form2 = new TForm2();
    Form3 = new TForm3();
    Form4 = new TForm4();
    Form5 = new TForm5();
    Form6 = new TForm6();
    Form7 = new TForm7();
}

void DestroyForms() {
    const auto destroy = [](auto*& form) {
        delete form;
        form = nullptr;
    };
    destroy(Form7);
    destroy(Form6);
    destroy(Form5);
    destroy(Form4);
    destroy(Form3);
    destroy(Form2);
    destroy(Form1);
}

std::string TargetFromArguments(const std::vector<std::string>& arguments) {
    std::string target;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            target += ' ';
        }
        target += arguments[i];
    }
    return target;
}

QString CountText(std::int32_t n) {
    const auto value = static_cast<std::uint32_t>(n);
    return QString::number(value, 16).toUpper() + QStringLiteral("h (") + QString::number(value) +
           QStringLiteral("d)");
}

QString CommitHexEdit(const QString& text, int entry, bool eightDigits) {
    if (entry < 1 || entry >= static_cast<int>(HeaderEdits.size())) {
        return text;
    }
    const std::string bytes = vm::ToGbkString(text);
    if (!bytes.empty() && IsHexText(bytes, true)) {
        const std::string normal = PadHex(UpperText(bytes), eightDigits);
        std::uint32_t value = 0;
        if (ParseHexText(normal, value)) {
            HeaderEdits[static_cast<std::size_t>(entry)] = value;
            return QString::fromLatin1(normal.data(), static_cast<qsizetype>(normal.size()));
        }
    }
    return vm::HexQText(static_cast<std::uint32_t>(HeaderEdits[static_cast<std::size_t>(entry)]),
                        eightDigits);
}

QString CommitWideHexEdit(const QString& text, int entry) {
    if (entry < 1 || entry >= static_cast<int>(HeaderEdits.size())) {
        return text;
    }
    const std::string bytes = vm::ToGbkString(text);
    std::uint64_t value = 0;
    if (!bytes.empty() && IsHexText(bytes, true) && ParseHexText64(bytes, value)) {
        HeaderEdits[static_cast<std::size_t>(entry)] = value;
    }
    return vm::WideHexQText(HeaderEdits[static_cast<std::size_t>(entry)]);
}

namespace {

// A header field's text: 16, 8 or 4 digits, empty for a field the format
// does not have.
QString FieldText(std::uint64_t value, int digits) {
    switch (digits) {
    case 16:
        return vm::WideHexQText(value);
    case 8:
    case 4:
        return vm::HexQText(static_cast<std::uint32_t>(value), digits == 8);
    default:
        return QString(); // the format has no such field
    }
}

} // namespace

QLineEdit* TForm1::HeaderEdit(int entry) const {
    const QLineEdit* const edits[kLastHeaderEntry] = {Edit5,  Edit6,  Edit7,  Edit8,  Edit9,
                                                      Edit10, Edit11, Edit12, Edit13, Edit14,
                                                      Edit15, Edit16, Edit17, Edit18};
    if (entry < 1 || entry > kLastHeaderEntry) {
        return nullptr;
    }
    return const_cast<QLineEdit*>(edits[entry - 1]);
}

QByteArray TForm1::SectionRowName(QTreeWidgetItem* item) {
    return item == nullptr ? QByteArray() : item->data(0, kSectionNameRole).toByteArray();
}

void TForm1::SetSectionRowName(QTreeWidgetItem* item, const QByteArray& name) {
    item->setData(0, kSectionNameRole, name);
    item->setText(0, vm::FromGbk(QByteArrayView(name)));
}

QByteArray TForm1::SectionRowRawName(QTreeWidgetItem* item) {
    return item == nullptr ? QByteArray() : item->data(0, kSectionRawNameRole).toByteArray();
}

void TForm1::SetSectionRowRawName(QTreeWidgetItem* item, const QByteArray& raw) {
    item->setData(0, kSectionRawNameRole, raw);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The start-up sequence runs once; later shows (a dialog handing back
    // to the main window, a restore) find the window as they left it.
    if (!shownOnce_) {
        shownOnce_ = true;
        Form1OnShow();
    }
}

void TForm1::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (!paintedOnce_) {
        paintedOnce_ = true;
        if (restAfterPaint_) {
            // Posted: it runs once the frame is painted and flushed.
            QTimer::singleShot(0, this, &TForm1::FinishLoadAfterPaint);
        }
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!AskToSaveChanges()) {
        event->ignore();
        return;
    }
    Form1OnClose();
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (TakesUndoKeys(watched, event)) {
        return true; // the window's undo or redo, not the edit's
    }
    if (watched == centralWidget()) {
        if (event->type() == QEvent::Resize) {
            growing_.Apply();
            ShowAnomalies(); // shortened to its new width
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == ListView1) {
        // The menu key as the window system turns it into a context menu
        // event, which would open the menu at the mouse pointer.
        if (event->type() == QEvent::ContextMenu &&
            static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            OpenSectionMenuAtRow();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                modifiers == Qt::NoModifier) {
                if (popupEnabled_ && !ListView1->selectedItems().isEmpty()) {
                    EditSection1Click();
                }
                return true;
            }
            if (key->key() == Qt::Key_Menu ||
                (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
                OpenSectionMenuAtRow();
                return true;
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        // Until it is left, the edit is the one a save takes first: the focus
        // may be in a menu, the menu bar or another window meanwhile.
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            typingEdit_ = edit;
        }
    } else if (vm::IsEditExit(watched, event, this)) {
        if (watched == typingEdit_) {
            typingEdit_ = nullptr;
        }
        LeaveHeaderEdit(watched);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::ChangeMade() {
    saveForTyping_ = false;
    Savechanges1->setEnabled(true);
    RecordEdit();  // each change can be undone
    UpdateTitle(); // the command may have been enabled for typing already
}

void TForm1::UpdateTitle() {
    if (titleName_.empty()) {
        setWindowTitle(kBanner);
        return;
    }
    // The banner's blanks centre it when it stands alone.
    QString title = QFile::decodeName(QByteArray::fromStdString(titleName_));
    if (Savechanges1->isEnabled() && !saveForTyping_) {
        title += u'*';
    }
    if (!Writable) {
        title += u' ' + QString::fromUtf8(kReadOnlyMark);
    }
    setWindowTitle(title + QStringLiteral(" - ") + kBanner.trimmed());
}

void TForm1::OpenSectionMenuAtRow() {
    if (!popupEnabled_) {
        return;
    }
    // Below the selected row, or at the list's top left without one.
    QPoint at(0, 0);
    if (QTreeWidgetItem* row = ListView1->selectedItems().value(0)) {
        ListView1->scrollToItem(row);
        at = ListView1->visualItemRect(row).bottomLeft();
    }
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
}

void TForm1::HeaderEditTyped() {
    // A value being typed can be saved at once (Ctrl+S, the menu): the save
    // takes the edit first. Until the edit is left it is not yet a change.
    if (Writable && !Savechanges1->isEnabled()) {
        saveForTyping_ = true;
        Savechanges1->setEnabled(true);
    }
}

void TForm1::LeaveHeaderEdit(QObject* widget) {
    if (saveForTyping_) {
        // Only a stored change keeps Save enabled: EditFieldExit says so.
        saveForTyping_ = false;
        Savechanges1->setEnabled(false);
    }
    auto* edit = qobject_cast<QLineEdit*>(widget);
    for (int entry = 1; edit != nullptr && entry <= kLastHeaderEntry; ++entry) {
        if (HeaderEdit(entry) == edit) {
            EditFieldExit(edit, entry, EightDigitField(entry));
            break;
        }
    }
}

void TForm1::SetArguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
}

void TForm1::Form1OnShow() {
    ResetView();
    // The application title, the name the desktop shows for the running
    // program. It is the application name, not Qt's display name: on X11 Qt
    // appends a display name to the caption of every window (" — name"),
    // and each window is to show its own caption as it stands. The class
    // of the windows (WM_CLASS "vellmark") is taken from the program file
    // when the first window is made, so it stays as scripts look for it.
    QCoreApplication::setApplicationName(QStringLiteral("Vellmark v1.0.1"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vellmark"));
    UpdateTitle();
    ReadShellSetting();
    // The window's own settings: its size, the files opened last.
    RestoreWindowSize();
    ReadRecentFiles();
    const std::string target = TargetFromArguments(arguments_);
    if (!target.empty()) {
        LoadTarget(target);
    }
}

void TForm1::ResetView() {
    // First: clearing the fields and rows below refreshes the mark, which
    // has nothing to work out once the sum is gone.
    fileSum_.reset();
    changedOnDisk_ = false;
    anomalies_.clear();
    titleName_.clear();
    ShowFormat(pelayout::Format::PE32);
    HeaderEdits.fill(0);
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        HeaderEdit(entry)->setReadOnly(true);
    }
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        vm::SetTextColour(HeaderEdit(entry), QPalette::Text, vm::kFieldColour);
    }
    Edit1->clear();
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        HeaderEdit(entry)->clear();
    }
    ListView1->clear();
    ListView2->clear();
    ListView3->clear();
    Label19->clear();
    Label20->clear();
    Button2->setEnabled(false);
    RefreshCheckSumMark();
    Recalcchecksum1->setEnabled(false);
    CheckSumButton->setEnabled(false);
    const QStringList watched = watcher_->files() + watcher_->directories();
    if (!watched.isEmpty()) {
        watcher_->removePaths(watched);
    }
    restAfterPaint_ = false; // what a load left for after the first frame goes too
    HideDiskNotice();
    Convertertool1->setEnabled(false);
    saveForTyping_ = false;
    Savechanges1->setEnabled(false);
    AddSection1->setEnabled(false);
    EnableCopyCommands(false);
    Export1->setEnabled(false);
    SetPopupMenuEnabled(false);
    ShowAnomalies();
    UpdateTitle();
    StructureTargetChanged(false);
    dllCharacteristics_ = 0;
    directories_ = {};
    StartEditHistory();
}

namespace {

// How many times a load starts again when the file it read was replaced or
// changed while it read; then the load gives up as if it could not open it.
constexpr int kLoadAttempts = 3;

} // namespace

void TForm1::ReadTarget(const std::string& path, TFileStruct& loaded) {
    // The window reads and saves one file: the headers and the imports are
    // read through TargetFile, the open the save writes through, and the
    // read counts only when the path still names that file at its end,
    // unchanged. A file renamed over the path or written while it was read
    // (the imports of a large file take a while) makes the load start again
    // on what the path names then.
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        Writable = TargetFile.Open(path, vm::OpenMode::ReadWrite);
        if (!Writable && !TargetFile.Open(path, vm::OpenMode::ReadOnly)) {
            break;
        }
        loaded = TFileStruct{};
        ReadFileStruct(TargetFile, path, loaded);
        if (loaded.Status == kStatusLoaded) {
            ClearDLLTable(DLLTable, true, 0);
            ReadImports(TargetFile, loaded, DLLTable, DLLCount, FuncCount);
        }
        if (TargetFile.Check(path) == vm::FileCheck::Same) {
            if (loaded.Status != kStatusLoaded) {
                TargetFile.Close(); // no PE file: nothing to save into
                Writable = false;
            }
            return;
        }
    }
    // Not opened, or never the same file from the start of a read to its
    // end: nothing is held, and nothing of what was read is shown.
    TargetFile.Close();
    Writable = false;
    loaded = TFileStruct{};
    loaded.Status = kStatusCannotOpen;
}

void TForm1::LoadTarget(const std::string& path) {
    ResetView();

    TFileStruct loaded;
    ReadTarget(path, loaded);
    FileInfo = loaded;
    FileOpened = TargetFile.IsOpen();
    switch (FileInfo.Status) {
    case kStatusCannotOpen:
        vm::ShowError(kLoadCannotOpen);
        return;
    case kStatusNotPE:
        vm::ShowError(kLoadNotPE);
        return;
    default:
        break;
    }

    // A row for every section the record holds: all of NumberOfSections but
    // the headers past the end of the file of a cut table (SectionsHeld), so
    // a save never writes headers it did not read.
    QList<QTreeWidgetItem*> rows;
    const int held = SectionsHeld(FileInfo);
    rows.reserve(held);
    for (int i = 0; i < held; ++i) {
        const SectionStruct& section = FileInfo.Sections[static_cast<std::size_t>(i)];
        auto* row = new QTreeWidgetItem(
            QStringList{QString(), QString::fromStdString(HexText(section.VirtualAddress, 8)),
                        QString::fromStdString(HexText(section.VirtualSize, 8)),
                        QString::fromStdString(HexText(section.PointerToRawData, 8)),
                        QString::fromStdString(HexText(section.SizeOfRawData, 8)),
                        QString::fromStdString(HexText(section.Characteristics, 8))});
        SetSectionRowName(row, QByteArray::fromStdString(section.Name));
        SetSectionRowRawName(row, QByteArray::fromStdString(section.RawName));
        rows.append(row);
    }
    ListView1->addTopLevelItems(rows);

    FillDLLList();

    Convertertool1->setEnabled(true);
    Export1->setEnabled(true);
    SetPopupMenuEnabled(true);

    loadedPath_ = path;
    Edit1->setText(QFile::decodeName(QByteArray::fromStdString(path)));
    titleName_ =
        QFile::encodeName(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName())
            .toStdString();
    UpdateTitle();
    RememberRecentFile(path);

    StructureTargetChanged(true);

    const pelayout::Format format = pelayout::FormatOfMagic(FileInfo.Magic);
    ShowFormat(format);
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        const std::uint64_t value = HeaderFieldValue(FileInfo, entry);
        HeaderEdit(entry)->setText(FieldText(value, HeaderFieldDigits(format, entry)));
        HeaderEdits[static_cast<std::size_t>(entry)] = value;
    }

    if (Writable) {
        for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
            // A field the format does not have stays empty and read-only.
            if (HeaderFieldOf(entry).editable && HeaderFieldDigits(format, entry) != 0) {
                HeaderEdit(entry)->setReadOnly(false);
            }
        }
        Button2->setEnabled(true);
        AddSection1->setEnabled(true);
    }
    EnableCopyCommands(true);

    dllCharacteristics_ = static_cast<std::uint16_t>(FileInfo.DllCharacteristics);
    StartEditHistory(); // the state of the load: what undo returns to

    // The load made at the start leaves the rest until the window has
    // painted its first frame, which shows the fields without it.
    if (isVisible() && !paintedOnce_) {
        restAfterPaint_ = true;
    } else {
        FinishLoad();
    }
}

void TForm1::FinishLoad() {
    // What the readers of the structures beyond the headers found odd.
    ReadAnomalies();
    // The checksum is worked out from the file as it is held open, read
    // once; the pending edits then change only the few bytes they write.
    // It reads every byte: a file of 2 GiB takes a quarter of a second.
    fileSum_ = pechecksum::SumFile(TargetFile, FileInfo.PEHeaderOffset + pelayout::pe::CheckSum);
    RefreshCheckSumMark();
    EnableCheckSumCommands();
    // Watching a folder makes the kernel go through the entries it holds of
    // it, which in a big folder costs milliseconds.
    WatchTarget();
}

void TForm1::FinishLoadAfterPaint() {
    if (!restAfterPaint_) {
        return;
    }
    restAfterPaint_ = false;
    FinishLoad();
    // What another program did between the load and the watch is seen by
    // comparing the file once, as any later change is seen by the watch.
    CheckTargetOnDisk();
}

void TForm1::FillDLLList() {
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(DLLCount, 0)), DLLTable.size());
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
        rows.append(new QTreeWidgetItem(QStringList{vm::FromGbk(std::as_const(DLLTable)[i].Name)}));
    }
    ListView2->addTopLevelItems(rows);
    Label19->setText(CountText(DLLCount));
}

void TForm1::ListView2OnSelectItem(QTreeWidgetItem* item, bool selected) {
    if (!selected || item == nullptr) {
        return;
    }
    ListView3->clear();
    const int k = ListView2->indexOfTopLevelItem(item);
    if (k < 0 || static_cast<std::size_t>(k) >= DLLTable.size()) {
        return;
    }
    const DLLStruct& dll = std::as_const(DLLTable)[static_cast<std::size_t>(k)];
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(dll.NumberOfFunctions, 0)), dll.Funcs.size());
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(n));
    for (std::size_t j = 0; j < n; ++j) {
        const FuncStruct& func = dll.Funcs[j];
        QString text;
        if (!func.Name.empty()) {
            text = vm::FromGbk(func.Name.view());
        } else {
            // The ordinal is the low 16 bits of an entry with its top bit set.
            text = QStringLiteral("Ordinal : ") +
                   QString::fromStdString(HexText(func.Thunk & 0xFFFF, 8)) + u'h';
        }
        rows.append(new QTreeWidgetItem(QStringList{text}));
    }
    ListView3->addTopLevelItems(rows);
    Label20->setText(CountText(dll.NumberOfFunctions));
}

void TForm1::EditFieldExit(QLineEdit* edit, int entry, bool eightDigits) {
    if (edit == nullptr || edit->isReadOnly() || entry < 1 || entry > kLastEntry) {
        return;
    }
    // An 8-byte field of the file's format (a PE32+ ImageBase) takes 16
    // digits, whatever the caller says.
    const bool wide = entry <= kLastHeaderEntry &&
                      HeaderFieldDigits(pelayout::FormatOfMagic(FileInfo.Magic), entry) == 16;
    const std::uint64_t stored = HeaderEdits[static_cast<std::size_t>(entry)];
    const QString oldText = wide ? vm::WideHexQText(stored)
                                 : vm::HexQText(static_cast<std::uint32_t>(stored), eightDigits);
    const QString newText = wide ? CommitWideHexEdit(edit->text(), entry)
                                 : CommitHexEdit(edit->text(), entry, eightDigits);
    if (newText != oldText) {
        vm::SetTextColour(edit, QPalette::Text, vm::kChangedColour);
        if (Writable) {
            ChangeMade();
        }
    }
    edit->setText(newText);
    // The text may be the one typed already, which changes no text: the
    // value stored is what the mark goes by.
    RefreshCheckSumMark();
}
