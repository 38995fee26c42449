// The main window: the loaded target, its header summary, the section list,
// the import browser, header field editing and saving.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/CheckSum.h"
#include "pe/EditHistory.h"
#include "pe/PeLayout.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/FileDialogs.h"
#include "platform/Settings.h"
#include "platform/ShellIntegration.h"
#include "ui/DirectoryEditor.h"
#include "ui/GrowingLayout.h"

class QAction;
class QCloseEvent;
class QPaintEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileSystemWatcher;
class QMimeData;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TForm1;
class TFormStructure;

// ---- The loaded target, shared with the other windows ----
extern TFileStruct FileInfo;
extern TDLLTable DLLTable;
extern std::int32_t DLLCount, FuncCount;
extern vm::ByteFile TargetFile;
extern bool FileOpened;
extern bool Writable;

// The entries of HeaderEdits. 1..14 are the header fields of the main
// window in the order of Edit5..Edit18 (HeaderEntry, named with their places
// in pe/PeLayout.h); 15..18 are the section editor's working values, the
// last valid text of its four number edits.
enum SectionEditEntry : int {
    kEntrySectionVirtualAddress = 15,
    kEntrySectionVirtualSize = 16,
    kEntrySectionPointerToRawData = 17,
    kEntrySectionSizeOfRawData = 18,
};
constexpr int kLastHeaderEntry = kEntrySizeOfOptionalHeader; // the last of the main window
constexpr int kLastEntry = kEntrySectionSizeOfRawData;

// Entries 1 to 18; entry 0 is unused. 64 bits for the ImageBase of a PE32+
// file; every other entry holds a 16- or 32-bit value.
extern std::array<std::uint64_t, kLastEntry + 1> HeaderEdits;
extern TForm1* Form1;

// Creates the six windows once, Form1 to Form6 in this order, all hidden.
void CreateForms();
// Destroys them, Form6 to Form1, once the event loop has ended: before the
// application object, so that the fonts of their texts let go of
// fontconfig's caches, which a library of the process may finish at exit
// (FcFini() aborts while any of them is held).
void DestroyForms();

// The target named by the program's arguments (those after its name): all
// of them as one path, joined by one blank each, as a command line hands
// them over when a path with blanks is not quoted. Nothing is trimmed or
// unquoted; empty when there are none.
std::string TargetFromArguments(const std::vector<std::string>& arguments);
// n as "<hex>h (<decimal>d)", e.g. 26 gives "1Ah (26d)".
QString CountText(std::int32_t n);
// Validates the text left in a hexadecimal edit, stores a valid value into
// HeaderEdits[entry] and returns the text the edit is to show: 8 digits
// (eightDigits) or 4, or 16 (CommitWideHexEdit, a PE32+ ImageBase).
QString CommitHexEdit(const QString& text, int entry, bool eightDigits);
QString CommitWideHexEdit(const QString& text, int entry);

// What "end the program" does. The default leaves the event loop
// (QCoreApplication::exit(0)); tests install their own. Returns the previous
// handler; an empty handler restores the default.
using ProgramExitHandler = std::function<void()>;
ProgramExitHandler SetProgramExitHandler(ProgramExitHandler handler);

// The file a drop onto the main window names, as the file system names it:
// one local file that is not a folder. Empty for several files, a folder,
// a remote address or anything that is not a file.
std::string DroppedTarget(const QMimeData& data);

// The texts of the question before unsaved changes would be lost.
inline constexpr const char* kSaveChangesQuestion = "保存修改?";
inline constexpr const char* kSaveChangesCaption = "Vellmark";
// The notice of a target changed on disk, and of one removed or renamed.
inline constexpr const char* kTargetChangedNotice = "目标文件已被其他程序修改。";
inline constexpr const char* kTargetChangedLosesEdits =
    "目标文件已被其他程序修改; 重新载入将丢失未保存的修改。";
inline constexpr const char* kTargetGoneNotice = "目标文件已被删除或改名。";
// What the mark beside the checksum says.
inline constexpr const char* kCheckSumRight = "相符";
inline constexpr const char* kCheckSumWrong = "不符";
inline constexpr const char* kCheckSumUnknown = "?";
// ... and, once the file on disk is no longer the one loaded, that the sum
// worked out at the load no longer tells of it: the whole text where it
// fits the mark, else the short one.
inline constexpr const char* kCheckSumFileChanged = "文件已改变";
inline constexpr const char* kCheckSumFileChangedShort = "已改变";
// The title's mark of a target opened for reading only.
inline constexpr const char* kReadOnlyMark = "[只读]";
// A recent file that is no longer there, when it is chosen.
inline constexpr const char* kRecentFileMissing = "文件不存在, 已从最近打开的文件中移去:";
// The recent files remembered, the newest first.
inline constexpr int kRecentFileCount = 10;

class TForm1 : public QMainWindow, public vmstruct::DirectoryEditor {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Top row.
    QLabel* Label15 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;

    // Header summary: Label1..Label14 beside Edit5..Edit18.
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QLineEdit* Edit8 = nullptr;
    QLineEdit* Edit9 = nullptr;
    QLineEdit* Edit10 = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLineEdit* Edit14 = nullptr;
    QLineEdit* Edit15 = nullptr;
    QLineEdit* Edit16 = nullptr;
    QLineEdit* Edit17 = nullptr;
    QLineEdit* Edit18 = nullptr;
    QPushButton* Button2 = nullptr;
    // Beside "校验和": whether the CheckSum value is that of the file as a
    // save would leave it, and the button that puts the right one in.
    QLabel* CheckSumMark = nullptr;
    QPushButton* CheckSumButton = nullptr;

    // The bottom row's notice of a target changed, removed or renamed on
    // disk, with the offer to load it again; the credit stands there
    // otherwise.
    QLabel* DiskNotice = nullptr;
    QPushButton* ReloadButton = nullptr;
    // The bottom row's line of what the readers found odd in the file (its
    // anomaly codes), the whole list on hover; hidden when they found
    // nothing, and while the notice above is shown.
    QLabel* AnomalyLine = nullptr;

    // Section list.
    QGroupBox* GroupBox3 = nullptr;
    QTreeWidget* ListView1 = nullptr;

    // Import browser.
    QGroupBox* GroupBox4 = nullptr;
    QTreeWidget* ListView2 = nullptr;
    QTreeWidget* ListView3 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label20 = nullptr;

    QLabel* Label16 = nullptr; // credit

    // Main menu.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QMenu* Options1 = nullptr;
    QMenu* View1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Savechanges1 = nullptr;
    QAction* Export1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Convertertool1 = nullptr;
    QAction* Recalcchecksum1 = nullptr;
    QAction* N2 = nullptr;
    QAction* ShellIntegration1 = nullptr;
    QAction* History1 = nullptr;
    QAction* N3 = nullptr;
    QAction* About1 = nullptr;
    // The structure view of the loaded target (Unit1Structure.cpp).
    QAction* ViewStructure1 = nullptr;
    // Ctrl+O, the open button's command, first in the file menu; then the
    // files opened last, the newest first (a command each).
    QAction* Open1 = nullptr;
    QMenu* RecentFiles1 = nullptr;
    QAction* N5 = nullptr;
    // Editing (Unit1Edit.cpp): "另存为 ..." and "预览修改" in the file menu,
    // undo and redo in the menu "编辑", the fix-ups and the checksum option
    // in the options menu.
    QAction* SaveAs1 = nullptr;
    QAction* PreviewChanges1 = nullptr;
    QMenu* Edit1Menu = nullptr;
    QAction* Undo1 = nullptr;
    QAction* Redo1 = nullptr;
    QAction* RecalcSizeOfImage1 = nullptr;
    QAction* RecalcSizeOfHeaders1 = nullptr;
    QAction* UpdateCheckSumOnSave1 = nullptr;

    // Section pop-up menu of ListView1.
    QMenu* PopupMenu1 = nullptr;
    QAction* EditSection1 = nullptr;
    QAction* RemoveSection1 = nullptr;
    QAction* N4 = nullptr;
    QAction* AddSection1 = nullptr;

    // The copies of the loaded file and the section with the bytes of
    // another file (Unit1Copies.cpp): "另存为副本" in the file menu, and
    // "添加区段 (带数据)(&D) ..." in the section menu.
    QMenu* SaveCopy1 = nullptr;
    QAction* SaveCopyWithoutOverlay1 = nullptr;
    QAction* SaveCopyWithoutSignature1 = nullptr;
    QAction* AddSectionWithData1 = nullptr;
    // The dialog that names a copy, and the one that picks the data.
    vm::FileDialogRequest SaveCopyDialog1{
        "Choose the copy's file name ...",
        "Executables (.exe)|*.exe*|Dynamic Link Libraries (.dll)|*.dll*|All files|*",
        {},
        {},
        {}};
    vm::FileDialogRequest SectionDataDialog1{
        "Choose the section's data ...", "All files|*", {}, {}, {}};
    void SaveCopyWithoutOverlay1Click();
    void SaveCopyWithoutSignature1Click();
    void AddSectionWithData1Click();

    // The open dialog's settings; fileName holds the last choice until
    // Button1Click clears it.
    vm::FileDialogRequest OpenDialog1;
    // The report's save dialog; fileName holds the last choice until a
    // report is written. "Chosse" is the program's own spelling. No default
    // extension: Export1Click appends ".txt" itself.
    vm::FileDialogRequest SaveDialog1{
        "Chosse text file name ...", "Text files (.txt)|*.txt*", {}, {}, {}};

    // Edit5..Edit18 for entries 1..14, nullptr otherwise.
    QLineEdit* HeaderEdit(int entry) const;
    // Whether a right click in ListView1 opens PopupMenu1.
    bool PopupMenuEnabled() const { return popupEnabled_; }
    void SetPopupMenuEnabled(bool enabled) { popupEnabled_ = enabled; }
    // A row of ListView1 (a SectionRow) holds, besides its caption and five
    // cells of 8-digit hex text:
    // - its name bytes (GBK, as in the file or as typed), which the caption
    //   shows decoded;
    // - the raw bytes of the header's name field as the load read them, all
    //   8 of them, bytes after the first zero included (SectionStruct::
    //   RawName). A row made by an add has none (empty). A save writes an
    //   unchanged name back as these bytes, and a changed one, or one
    //   without raw bytes, as the name filled with zeros to 8 bytes.
    static QByteArray SectionRowName(QTreeWidgetItem* item);
    // Sets a row's name: the bytes are kept, the caption shows them decoded.
    static void SetSectionRowName(QTreeWidgetItem* item, const QByteArray& name);
    static QByteArray SectionRowRawName(QTreeWidgetItem* item);
    static void SetSectionRowRawName(QTreeWidgetItem* item, const QByteArray& raw);

    // Start-up and the loaded target (Unit1.cpp).
    // The program's arguments after its name, whose target Form1OnShow
    // loads; none until start-up sets them.
    void SetArguments(std::vector<std::string> arguments);
    void Form1OnShow();
    void ResetView();
    void LoadTarget(const std::string& path);
    // What the open button does with a chosen file, also for a dropped one.
    void OpenTarget(const std::string& path);
    // With unsaved changes (the save command enabled) asks whether to save
    // them: true when the caller may go on (saved, or not to be saved),
    // false to leave everything as it is (cancelled, or the save refused
    // or failed).
    bool AskToSaveChanges();
    void EditFieldExit(QLineEdit* edit, int entry, bool eightDigits);
    void ListView2OnSelectItem(QTreeWidgetItem* item, bool selected);

    // Saving (Unit1Save.cpp). True when the changes are in the file.
    bool Savechanges1Click();
    // A change the next save writes: enables Save, for good (not only while
    // a value is being typed).
    void ChangeMade();
    // What a save would be given: the fourteen values and the section rows
    // as they stand. False (and input incomplete) when a row holds a cell
    // that is not a hexadecimal number.
    bool CollectSaveInput(SaveInput& input) const;

    // The section list's pop-up menu and its commands (Unit1Sections.cpp).
    void PopupMenu1OnPopup();
    void EditSection1Click();
    void AddSection1Click();
    void RemoveSection1Click();

    // Undo, redo, save-as, the preview and the fix-ups (Unit1Edit.cpp).
    void Undo1Click();
    void Redo1Click();
    // True when the new file is written (and then loaded).
    bool SaveAs1Click();
    void PreviewChanges1Click();
    void RecalcSizeOfImage1Click();
    void RecalcSizeOfHeaders1Click();
    void UpdateCheckSumOnSave1Click();
    // The DLL characteristics as the next save writes them; the DLL
    // characteristics dialog sets them.
    std::uint16_t PendingDllCharacteristics() const { return dllCharacteristics_; }
    void SetPendingDllCharacteristics(std::uint16_t value);
    // The data directory's values as the structure view edits them
    // (Unit1Structure.cpp): each field edited holds its value until the
    // next load or save; one set back to the file's value holds none.
    bool DirectoriesEditable() const override;
    std::optional<std::uint32_t> PendingDirectoryField(int field) const override;
    void EditDirectoryEntry(int n, std::optional<std::uint32_t> rva,
                            std::optional<std::uint32_t> size, std::uint32_t fileRva,
                            std::uint32_t fileSize) override;
    // The edits as they stand, as the undo history keeps them.
    EditState CurrentEditState() const;
    // The runs the save of the edits as they stand would write, with the
    // bytes they replace; false (with the reason) when the save would be
    // refused.
    bool PlanChanges(SavePlan& plan, std::string& refusal) const;
    // The text listing what a save would change; empty when nothing.
    std::string ChangesText() const;

    // The other commands of the window and its menus (Unit1Menu.cpp).
    void Button1Click();
    void Button2Click();
    void Exit1Click();
    void Form1OnClose();
    void Export1Click();
    void Convertertool1Click();
    void ShellIntegration1Click();
    void ReadShellSetting(); // step 4 of the start-up: the tick of ShellIntegration1
    // Where the shell integration is kept: the desktop's (DesktopShell)
    // unless replaced by another (never none). Returns the one replaced.
    std::unique_ptr<vm::ShellIntegration>
    SetShellIntegration(std::unique_ptr<vm::ShellIntegration> shell);
    // Where the window keeps its own settings (its size, the recent files,
    // the open dialog's folder, the checksum on save): the desktop's
    // (DesktopSettings) unless replaced by another (never none). Returns
    // the one replaced (Unit1Edit.cpp).
    std::unique_ptr<vm::Settings> SetSettings(std::unique_ptr<vm::Settings> settings);
    // The recent files (Unit1Recent.cpp), the newest first, as the menu
    // lists them; read from the settings at the start-up.
    const std::vector<std::string>& RecentFiles() const { return recentFiles_; }
    void ReadRecentFiles();
    // Opens recent file n (0 the newest); a file no longer there is said
    // so and dropped from the list.
    void RecentFileClick(int n);
    // The window's size as the settings hold it, applied at the start-up,
    // and stored when the program ends.
    void RestoreWindowSize();
    void RememberWindowSize();
    // The section menu at the selected row, as the menu key opens it;
    // nothing while the menu may not open.
    void OpenSectionMenuAtRow();
    void History1Click();
    void About1Click();
    void Recalcchecksum1Click();
    // Shows the structure view of the loaded target, filled.
    void ViewStructure1Click();
    // The structure view, once it was opened; null before.
    TFormStructure* StructureView() const { return structure_.get(); }
    void ReloadButtonClick();

    // The checksum of the target as a save would leave it, when known.
    std::optional<std::uint32_t> ComputedCheckSum() const { return computedCheckSum_; }
    // Looks at the target on disk again (what the watcher does when the file
    // or its folder changes): the notice shows or goes accordingly.
    void CheckTargetOnDisk();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Unit1Layout.cpp.
    void BuildWindow();
    // The areas of the window BuildWindow makes, each with its controls, in
    // the order it makes them.
    void BuildTopRow(QWidget* client, const QFont& bold);
    void BuildHeaderSummary(QWidget* client, const QFont& bold);
    void BuildHeaderFields(const QFont& bold);
    void BuildHeaderButtons(const QFont& bold);
    void BuildSectionList(QWidget* client);
    void BuildImportBrowser(QWidget* client);
    void BuildBottomRow(QWidget* client, const QFont& bold);
    void BuildMenus();
    // Unit1Edit.cpp: the editing commands put into the menus BuildMenus
    // made, wired, and their state after a load, a change, an undo.
    void BuildEditCommands();
    void WireEditCommands();
    void StartEditHistory();
    void RecordEdit();
    void ShowEditState(const EditState& state);
    void RefreshEditCommands();
    // Whether the window takes a key of its undo or redo from the header
    // edit it was pressed in: when the edit has nothing of its own to undo
    // or redo (a left edit's text is set afresh, which forgets its typing).
    bool TakesUndoKeys(QObject* watched, QEvent* event) const;
    // Puts a fix-up's value into a header field, as typing it would.
    void OfferFieldValue(int entry, std::uint32_t value);
    void WireCommands();
    void MakeGrowing();
    void SetFocusOrder();
    void NameForScreenReaders();
    void FillDLLList();
    // Lays out the header fields for a file of the format: for PE32+ a
    // 16-digit ImageBase edit and the group's caption naming the format.
    void ShowFormat(pelayout::Format format);
    // Runs the exit of the header edit widget is, as the focus leaving it
    // does; nothing for any other widget.
    void LeaveHeaderEdit(QObject* widget);
    // The header edit that last took the focus and has not been left since.
    QLineEdit* typingEdit_ = nullptr;
    // Save is enabled only because a value is being typed: leaving the edit
    // decides whether it stays enabled.
    bool saveForTyping_ = false;
    void HeaderEditTyped();
    void ReadTarget(const std::string& path, TFileStruct& loaded);
    // What a load does after the fields are filled, which they need not
    // wait for: the import section's unnamed pages returned, the checksum
    // summed and marked, the file watched.
    void FinishLoad();
    // FinishLoad for the load made at the start, once the window has
    // painted its first frame; then the file is compared once.
    void FinishLoadAfterPaint();
    // Unit1CheckSum.cpp: the checksum mark.
    void RefreshCheckSumMark();
    // Unit1Watch.cpp: the target on disk.
    void WatchTarget();
    void ShowDiskNotice(const char* text, bool canReload);
    void HideDiskNotice();
    // The anomaly line: the codes read at the load, shown unless the notice
    // is (Unit1Anomalies.cpp).
    void ReadAnomalies();
    void ShowAnomalies();
    std::vector<std::string> anomalies_;
    // The file on disk is no longer the one loaded (the watch saw it): the
    // checksum mark says so.
    bool changedOnDisk_ = false;
    // Whether the checksum can be put in now: a writable target, its sum
    // known and the file on disk still the one loaded.
    void EnableCheckSumCommands();
    // The caption: the banner alone without a target; with one its file
    // name, "*" while changes are unsaved, the read-only mark, then the
    // banner.
    void UpdateTitle();
    std::string titleName_; // the loaded file's name, empty without a target
    // Unit1Layout.cpp: every control at its place for the client's size.
    vm::GrowingLayout growing_;
    // Unit1Recent.cpp.
    void RememberRecentFile(const std::string& path);
    void StoreRecentFiles(); // into the settings, and the menu filled
    void FillRecentMenu();
    std::vector<std::string> recentFiles_;
    // Unit1Menu.cpp. Whether a drop may open a file now: no dialog or box is
    // open.
    bool TakesDrops() const;
    // Stores the text of the header edit being typed in (the one that took
    // the focus last and was not left since: the focus may be in a menu,
    // the menu bar or a box now), as leaving it would, so that a save or a
    // question about unsaved changes sees it.
    void CommitFocusedEdit();
    bool popupEnabled_ = false;
    pelayout::Format shownFormat_ = pelayout::Format::PE32;
    bool shownOnce_ = false;
    bool paintedOnce_ = false;
    // A load made before the first frame left FinishLoad to run after it.
    bool restAfterPaint_ = false;
    std::string loadedPath_; // the path Edit1 shows, as the file system names it
    // The sum of the target's bytes as loaded, for its checksum; empty when
    // nothing is loaded or the file could not be read whole.
    std::optional<pechecksum::FileSum> fileSum_;
    std::optional<std::uint32_t> computedCheckSum_;
    QFileSystemWatcher* watcher_ = nullptr;
    std::vector<std::string> arguments_;
    std::unique_ptr<vm::ShellIntegration> shell_;
    std::unique_ptr<vm::Settings> settings_;
    // Unit1Copies.cpp: the commands made and put into the menus, and
    // enabled for the target as loaded (false: none).
    void BuildCopyCommands();
    void EnableCopyCommands(bool loaded);
    // Unit1Structure.cpp: the view follows the loaded target (false: none).
    void StructureTargetChanged(bool loaded);
    // The pending data directory values were set back (an undo, a redo):
    // the view shows them again.
    void StructureEditsChanged();
    std::unique_ptr<TFormStructure> structure_;
    EditHistory history_;
    std::uint16_t dllCharacteristics_ = 0;
    DirectoryEdits directories_{};
};
