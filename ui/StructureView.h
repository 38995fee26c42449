// The structure view: a window of its own that lists the parts of the
// loaded file (the DOS header, the headers, the data directories, the
// sections, the imports, the rich header, the overlay ...), and for the
// part selected a table of its fields or entries beside a hex pane of the
// bytes it covers, the two kept in step: a row selected marks its bytes, a
// byte clicked selects the row that holds it. A filter searches the names;
// the rows selected copy as text.
//
// It shows what the main window loaded: its header record, its import table
// and its open file, read once more by the PE layer's readers when the view
// is filled (pe/Parts.h). The main window fills it on a load while it is
// shown, and empties it on every reset. Only two parts need every byte of
// the file: the signature part (for the Authenticode digest its signatures
// are checked against) and the whole file's (its hashes, checksum and
// entropies). They are read, in pieces, in one pass that serves both, when
// the first of the two is shown in a fill, not before.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "ui/StructureRows.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QShowEvent;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace vmstruct {
class HexPane;
class StructureModel;
} // namespace vmstruct

// The key of the part that lists the anomaly codes.
inline constexpr const char* kAnomalyPart = "anomalies";
// The key of the certificate table's part, whose signatures' digests are
// worked out from the file when it is first shown.
inline constexpr const char* kSignaturePart = "signature";
// The key of the part of what the pass over every byte of the file gives,
// worked out when it is first shown.
inline constexpr const char* kWholeFilePart = "wholeFile";

class TFormStructure : public QWidget {
    Q_OBJECT

public:
    TFormStructure();
    ~TFormStructure() override;

    QTreeWidget* StructureTree = nullptr;
    QLineEdit* StructureFilter = nullptr;
    QLabel* StructureCount = nullptr;
    QTableView* StructureTable = nullptr;
    vmstruct::HexPane* StructureHex = nullptr;
    QMenu* StructurePopup = nullptr;
    QAction* StructureCopy1 = nullptr;

    // Fills the view from the loaded target (fileName for the caption): the
    // readers run over the open file now. Everything must outlive the fill
    // (until the next Fill or Clear).
    // The data directory's values can be edited through editor (null:
    // read-only).
    void Fill(const TFileStruct& info, const TDLLTable& imports, std::int32_t dllCount,
              const vm::ByteFile& file, const QString& fileName,
              vmstruct::DirectoryEditor* editor = nullptr);
    // Shows the values again: the pending edits changed (an undo, a redo).
    void Refresh();
    // Empties it: no target.
    void Clear();
    bool Filled() const { return loaded_ != nullptr; }

    // Selects the part of that key (StructurePart::key); false when the
    // file lacks it or it has no adapter.
    bool SelectPart(const char* key);
    // The part selected, or null; its source, or null.
    const vmstruct::StructurePart* SelectedPart() const;
    const vmstruct::RowSource* SelectedSource() const;
    vmstruct::StructureModel* Model() const { return model_; }
    // The text of the rows selected, top to bottom, a line each; what the
    // copy command puts on the clipboard.
    QString SelectedText() const;
    void StructureCopy1Click();
    // Selects the row whose bytes hold the byte (the hex pane's click).
    void SelectRowHolding(std::int64_t byte);

private:
    void BuildWindow();
    void WireCommands();
    void ShowPart(int index);
    void RowSelected();
    void FilterChanged(const QString& text);
    void UpdateCount();
    void ShowAnomalyCount();
    // The pass over every byte, for the signature part's digests or the
    // whole file's part, once a fill.
    void PassOverFile(bool forDigests);

    vmstruct::StructureModel* model_ = nullptr;
    std::unique_ptr<vmstruct::LoadedStructure> loaded_;
    // One a part of StructureParts(), null where there is nothing to show.
    std::vector<std::unique_ptr<vmstruct::RowSource>> sources_;
    int shownPart_ = -1;
    // The part last chosen, chosen again when a fill finds it.
    QByteArray wantedPart_;
    const vm::ByteFile* file_ = nullptr;
    bool placed_ = false;

protected:
    void showEvent(QShowEvent* event) override;
};
