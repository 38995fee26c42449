/*
 * Shows one executable's structure as a tree of parts, a table of the chosen part's rows and a hex
 * pane of its bytes. Fill makes a row source for each part the file has, and a change of the
 * tree's current item leads to ShowPart, which hands that source to the model and its extent to
 * the hex pane. Three lists run in step by index: StructureParts(), the tree's top-level items and
 * sources_. The model only borrows its source, so Clear detaches it before the sources are
 * destroyed, and Fill begins with Clear. Rows and bytes follow each other through RowSelected and
 * SelectRowHolding.
 */
#include "ui/StructureView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "ui/HexPane.h"
#include "ui/QtPlatform.h"
#include "ui/StructureModel.h"

using vmstruct::ByteSpan;
using vmstruct::RowSource;
using vmstruct::StructureModel;

namespace {

const QString kCaption = QStringLiteral("PE 结构");
// The leading space is part of the suffix, since it is appended straight to a part's title.
const QString kAbsent = QStringLiteral(" (无)");
// The part's index in StructureParts(), on its tree item.
constexpr int kPartRole = Qt::UserRole + 1;

// The busy cursor while the file is read, restored however the read ends.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each push here needs exactly one pop; the
    // destructor gives it on an early return or an exception too.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    // A copy would pop the cursor stack a second time for a single push.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// The order matters: WireCommands connects widgets that BuildWindow makes, and Clear needs the
// tree items, the model and the hex pane. Clear also gives the items their first captions and
// sizes sources_, so the window is consistent before the first Fill.
TFormStructure::TFormStructure() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("FormStructure"));
    setWindowTitle(kCaption);
    BuildWindow();
    WireCommands();
    resize(1360, 620);
    Clear();
}

// Members are destroyed in reverse order of declaration, so sources_ goes before loaded_, which
// the sources may refer to. Keep loaded_ declared ahead of sources_.
TFormStructure::~TFormStructure() = default;

void TFormStructure::BuildWindow() {
    StructureTree = new QTreeWidget(this);
    StructureTree->setObjectName(QStringLiteral("StructureTree"));
    StructureTree->setHeaderHidden(true);
    StructureTree->setRootIsDecorated(false);
    StructureTree->setColumnCount(1);
    for (std::size_t i = 0; i < vmstruct::StructureParts().size(); ++i) {
        auto* item = new QTreeWidgetItem(StructureTree);
        // The items get no text here; Clear and Fill write it, as it depends on whether the file
        // has the part. The stored index is what the selection handler passes to ShowPart.
        item->setData(0, kPartRole, static_cast<int>(i));
    }

    StructureFilter = new QLineEdit(this);
    StructureFilter->setObjectName(QStringLiteral("StructureFilter"));
    StructureFilter->setPlaceholderText(QStringLiteral("按名称筛选"));
    StructureFilter->setClearButtonEnabled(true);
    auto* filterLabel = new QLabel(QStringLiteral("筛选 : "), this);
    filterLabel->setBuddy(StructureFilter);
    StructureCount = new QLabel(this);
    StructureCount->setObjectName(QStringLiteral("StructureCount"));
    StructureCount->setMinimumWidth(140);

    model_ = new StructureModel(this);
    StructureTable = new QTableView(this);
    StructureTable->setObjectName(QStringLiteral("StructureTable"));
    // setModel makes the table's selection model, which WireCommands connects to. Setting another
    // model later would bring a new selection model without those connections.
    StructureTable->setModel(model_);
    StructureTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    StructureTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the cells the model marks editable (the data directory's values
    // of a writable target) open an editor.
    StructureTable->setEditTriggers(QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed);
    StructureTable->setWordWrap(false);
    StructureTable->setAlternatingRowColors(true);
    StructureTable->verticalHeader()->hide();
    // Rows of one height: a view of 30 000 rows asks no row for its size.
    StructureTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height has to be worked out by hand: one line of the table's font and 4 pixels
    // of room.
    StructureTable->verticalHeader()->setDefaultSectionSize(StructureTable->fontMetrics().height() +
                                                            4);
    StructureTable->horizontalHeader()->setStretchLastSection(true);
    StructureTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StructureTable->setColumnWidth(StructureModel::kOffset, 76);
    StructureTable->setColumnWidth(StructureModel::kName, 210);
    StructureTable->setColumnWidth(StructureModel::kValue, 140);
    StructureTable->setContextMenuPolicy(Qt::CustomContextMenu);

    StructureHex = new vmstruct::HexPane(this);
    StructureHex->setObjectName(QStringLiteral("StructureHex"));
    // The reader looks at file_ on each call instead of capturing a file, so it follows Fill and
    // Clear without being set again. With no file it reports zero bytes read.
    StructureHex->SetReader([this](std::int64_t pos, std::uint8_t* buf, std::size_t n) {
        return file_ != nullptr ? file_->ReadAt(pos, buf, n) : std::size_t{0};
    });

    StructurePopup = new QMenu(this);
    StructurePopup->setObjectName(QStringLiteral("StructurePopup"));
    StructureCopy1 = StructurePopup->addAction(QStringLiteral("复制(&C)"));
    StructureCopy1->setObjectName(QStringLiteral("StructureCopy1"));
    StructureCopy1->setShortcut(QKeySequence::Copy);
    // The action belongs to the table as well as to the menu, so the copy key works while the
    // table or a child of it has the focus. The filter edit lies outside that context and keeps
    // its own copy key.
    StructureCopy1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    StructureTable->addAction(StructureCopy1);

    // What a screen reader names them.
    StructureTree->setAccessibleName(QStringLiteral("文件的各部分"));
    StructureFilter->setAccessibleName(QStringLiteral("按名称筛选"));
    StructureTable->setAccessibleName(QStringLiteral("字段"));
    StructureHex->setAccessibleName(QStringLiteral("十六进制字节"));
    // And the buttons Qt puts in them: the filter's clear button, the
    // table's corner that selects every row.
    for (QAbstractButton* button : StructureFilter->findChildren<QAbstractButton*>()) {
        button->setAccessibleName(QStringLiteral("清除筛选"));
    }
    for (QAbstractButton* button : StructureTable->findChildren<QAbstractButton*>()) {
        button->setAccessibleName(QStringLiteral("选择全部行"));
    }

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(StructureFilter, 1);
    filterRow->addWidget(StructureCount);

    auto* sides = new QSplitter(Qt::Horizontal, this);
    sides->addWidget(StructureTable);
    sides->addWidget(StructureHex);
    // Extra width goes to the table, as a wider hex pane would show no more columns.
    sides->setStretchFactor(0, 1);
    sides->setStretchFactor(1, 0);
    sides->setChildrenCollapsible(false);
    // The hex pane as wide as its sixteen columns and their ASCII.
    StructureHex->setMinimumWidth(StructureHex->sizeHint().width());
    sides->setSizes({680, StructureHex->sizeHint().width()});

    auto* right = new QWidget(this);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->addLayout(filterRow);
    rightColumn->addWidget(sides, 1);

    auto* whole = new QSplitter(Qt::Horizontal, this);
    whole->addWidget(StructureTree);
    whole->addWidget(right);
    whole->setStretchFactor(0, 0);
    whole->setStretchFactor(1, 1);
    whole->setSizes({120, 1240});
    whole->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(whole);
}

void TFormStructure::WireCommands() {
    // A null item means that nothing is current any more; it is passed as -1, which ShowPart takes
    // as no part.
    connect(StructureTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        ShowPart(item != nullptr ? item->data(0, kPartRole).toInt() : -1);
    });
    connect(StructureFilter, &QLineEdit::textChanged, this, &TFormStructure::FilterChanged);
    connect(StructureTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TFormStructure::RowSelected);
    connect(StructureHex, &vmstruct::HexPane::ByteClicked, this,
            [this](qint64 byte) { SelectRowHolding(byte); });
    connect(StructureCopy1, &QAction::triggered, this, &TFormStructure::StructureCopy1Click);
    connect(StructureTable, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        StructureCopy1->setEnabled(StructureTable->selectionModel()->hasSelection());
        // An item view gives the position of a menu request in viewport coordinates, so the
        // viewport has to map it; mapping from the table would be off by the header's height.
        StructurePopup->popup(StructureTable->viewport()->mapToGlobal(pos));
    });
}

// The window is centred at its first show only, so a later show leaves it where the user moved it.
void TFormStructure::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!placed_) {
        placed_ = true;
        vm::CentreOnScreen(this);
    }
}

void TFormStructure::Fill(const TFileStruct& info, const TDLLTable& imports, std::int32_t dllCount,
                          const vm::ByteFile& file, const QString& fileName,
                          vmstruct::DirectoryEditor* editor) {
    Clear();
    file_ = &file;
    loaded_ = std::make_unique<vmstruct::LoadedStructure>(info, imports, dllCount, file);
    // The editor is set before the loop below makes any source from loaded_.
    loaded_->SetEditor(editor);
    const std::span<const vmstruct::StructurePart> parts = vmstruct::StructureParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A part counts as absent in two cases: it has no make function, or its make function
        // returns null for this file. Both leave a null slot, which disables the item.
        sources_[i] = parts[i].make != nullptr ? parts[i].make(*loaded_) : nullptr;
        QTreeWidgetItem* item = StructureTree->topLevelItem(static_cast<int>(i));
        const bool present = sources_[i] != nullptr;
        item->setText(0, QString::fromUtf8(parts[i].title) + (present ? QString() : kAbsent));
        item->setDisabled(!present);
        item->setForeground(0, QBrush());
    }
    // This comes after the loop, which would otherwise overwrite the count and the red colour with
    // the plain title.
    ShowAnomalyCount();
    setWindowTitle(kCaption + QStringLiteral(" - ") + fileName);
    // A reload keeps the part in sight where the file still has it.
    const QByteArray wanted = wantedPart_;
    // A copy of the key is passed because SelectPart reaches ShowPart through the tree's signal,
    // and ShowPart assigns wantedPart_ while the pointer is still held. Clear left no current
    // item, so choosing the same part again still counts as a change and fires that signal.
    if (wanted.isEmpty() || !SelectPart(wanted.constData())) {
        // Showing the first part also makes it the wanted one. If the signature part was wanted
        // and this file lacks it, the next file opens at the first part even if it has signatures.
        SelectPart(parts.front().key);
    }
}

void TFormStructure::Refresh() {
    model_->Refresh();
}

void TFormStructure::ShowAnomalyCount() {
    // What the readers found odd is told in the tree itself, in red, with
    // its count, so that it is seen without opening the part.
    const std::span<const vmstruct::StructurePart> parts = vmstruct::StructureParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (std::strcmp(parts[i].key, kAnomalyPart) != 0 || sources_[i] == nullptr) {
            continue;
        }
        QTreeWidgetItem* item = StructureTree->topLevelItem(static_cast<int>(i));
        // The caption is built anew from the title, so a second call in the same fill replaces the
        // count instead of adding another. Three entries give the title followed by " (3)".
        item->setText(0, QString::fromUtf8(parts[i].title) + QStringLiteral(" (") +
                             QString::number(sources_[i]->Count()) + u')');
        item->setForeground(0, QBrush(QColor(0xC0, 0x00, 0x00)));
    }
}

void TFormStructure::Clear() {
    // The model lets go of its source before the sources go.
    model_->SetSource(nullptr);
    StructureHex->SetRange({});
    // Signals are blocked so that emptying the edit does not run FilterChanged halfway through the
    // reset.
    StructureFilter->blockSignals(true);
    StructureFilter->clear();
    StructureFilter->blockSignals(false);
    // SelectedSource indexes sources_ with this value, so it is reset before the vector is
    // emptied.
    shownPart_ = -1;
    // Without the block, dropping the current item would call ShowPart in the middle of the reset.
    // wantedPart_ is left alone on purpose: the next Fill reads it.
    StructureTree->blockSignals(true);
    StructureTree->setCurrentItem(nullptr);
    StructureTree->clearSelection();
    StructureTree->blockSignals(false);
    // Sources go before loaded_, because a source can hold a reference to it, as the whole file's
    // table does.
    sources_.clear();
    // One null slot for each part keeps sources_[i] valid while the view is empty, so SelectPart
    // then finds nothing and returns false.
    sources_.resize(vmstruct::StructureParts().size());
    loaded_.reset();
    file_ = nullptr;
    const std::span<const vmstruct::StructurePart> parts = vmstruct::StructureParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        QTreeWidgetItem* item = StructureTree->topLevelItem(static_cast<int>(i));
        item->setText(0, QString::fromUtf8(parts[i].title) + kAbsent);
        item->setDisabled(true);
        item->setForeground(0, QBrush());
    }
    setWindowTitle(kCaption);
    UpdateCount();
}

// Only the tree's current item is set here; the table and the hex pane follow through
// currentItemChanged. If the part is current already, no signal comes and nothing is rebuilt, yet
// the result is still true. The key must not be null, as strcmp reads it.
bool TFormStructure::SelectPart(const char* key) {
    const std::span<const vmstruct::StructurePart> parts = vmstruct::StructureParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (std::strcmp(parts[i].key, key) == 0 && sources_[i] != nullptr) {
            StructureTree->setCurrentItem(StructureTree->topLevelItem(static_cast<int>(i)));
            return true;
        }
    }
    return false;
}

const vmstruct::StructurePart* TFormStructure::SelectedPart() const {
    return shownPart_ >= 0 ? &vmstruct::StructureParts()[static_cast<std::size_t>(shownPart_)]
                           : nullptr;
}

const RowSource* TFormStructure::SelectedSource() const {
    // The pointer is borrowed from sources_ and is good only while that slot keeps its object.
    return shownPart_ >= 0 ? sources_[static_cast<std::size_t>(shownPart_)].get() : nullptr;
}

void TFormStructure::ShowPart(int index) {
    // The sign is tested before the cast, since -1 as a std::size_t would be a huge index.
    const bool valid = index >= 0 && static_cast<std::size_t>(index) < sources_.size() &&
                       sources_[static_cast<std::size_t>(index)] != nullptr;
    shownPart_ = valid ? index : -1;
    if (valid) {
        // Only a valid choice is remembered; losing the current item leaves the last one in place
        // for the next Fill.
        wantedPart_ = vmstruct::StructureParts()[static_cast<std::size_t>(index)].key;
        if (wantedPart_ == kSignaturePart || wantedPart_ == kWholeFilePart) {
            // The pass comes before the model gets the source, so the rows are first shown with
            // the values it worked out.
            PassOverFile(wantedPart_ == kSignaturePart);
        }
    }
    const RowSource* source = SelectedSource();
    // The filter starts empty for each part; blocked signals keep FilterChanged from running while
    // the model still has the previous source.
    StructureFilter->blockSignals(true);
    StructureFilter->clear();
    StructureFilter->blockSignals(false);
    model_->SetSource(source);
    StructureHex->SetRange(source != nullptr ? source->Extent() : ByteSpan{});
    UpdateCount();
}

void TFormStructure::PassOverFile(bool forDigests) {
    // On the GUI thread, as the user asked by showing the part; the load
    // keeps what it found, the digests and the whole file's values made by
    // the same read, so this reads the file once a fill at most.
    bool read = false;
    {
        // The inner block ends the busy cursor as soon as the read is over, before the tree is
        // updated.
        const BusyCursor busy;
        read = forDigests ? loaded_->CheckSignatureDigests() : loaded_->PassOverFile();
    }
    // A false result leaves the anomaly part and its count as they are.
    if (!read) {
        return;
    }
    // A mismatch (of a digest, of the checksum) or a file that shrank joins
    // the anomalies: their part is
    // made again (it is not the part shown), present now if it was not.
    const std::span<const vmstruct::StructurePart> parts = vmstruct::StructureParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (std::strcmp(parts[i].key, kAnomalyPart) == 0 && parts[i].make != nullptr) {
            sources_[i] = parts[i].make(*loaded_);
            QTreeWidgetItem* item = StructureTree->topLevelItem(static_cast<int>(i));
            item->setDisabled(sources_[i] == nullptr);
        }
    }
    // The count is read from the source just made, so this has to follow the loop. A part that was
    // absent and now has one entry changes from the absent suffix to " (1)" in red.
    ShowAnomalyCount();
}

void TFormStructure::FilterChanged(const QString& text) {
    model_->SetFilter(text);
    // The mark belonged to a row that the new filter may hide, so it is dropped.
    StructureHex->SetMark({});
    UpdateCount();
}

void TFormStructure::UpdateCount() {
    const RowSource* source = model_->Source();
    if (source == nullptr) {
        StructureCount->clear();
        return;
    }
    const int shown = model_->rowCount();
    const auto all = static_cast<qulonglong>(source->Count());
    // With 96 entries and a filter that leaves 4, the label reads "4 / 96 行"; with no filter it
    // reads "96 行".
    StructureCount->setText(model_->Filter().isEmpty()
                                ? QStringLiteral("%1 行").arg(all)
                                : QStringLiteral("%1 / %2 行").arg(shown).arg(all));
}

void TFormStructure::RowSelected() {
    const QModelIndex current = StructureTable->selectionModel()->currentIndex();
    const RowSource* source = model_->Source();
    if (!current.isValid() || source == nullptr) {
        StructureHex->SetMark({});
        return;
    }
    // Table rows are numbered after filtering, while BytesOf takes the source's own numbering. If
    // the filter leaves source rows 2, 5 and 9, table row 1 stands for source row 5.
    StructureHex->SetMark(source->BytesOf(model_->SourceRow(current.row())));
}

void TFormStructure::SelectRowHolding(std::int64_t byte) {
    if (model_->Source() == nullptr) {
        return;
    }
    // The result is a table row under the current filter. When no row is found, the selection
    // stays as it was.
    const std::optional<int> row = model_->RowHolding(byte);
    if (!row) {
        return;
    }
    const QModelIndex index = model_->index(*row, StructureModel::kOffset);
    // Moving the current index to another row fires currentRowChanged, so RowSelected then marks
    // all the bytes of that row, not just the one clicked.
    StructureTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
    StructureTable->scrollTo(index);
}

QString TFormStructure::SelectedText() const {
    QList<int> rows;
    for (const QModelIndex& index : StructureTable->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The selection model gives rows in no promised order, so they are sorted to copy from top to
    // bottom. Rows picked as 5 and then 2 come out as 2, 5, each ended by a newline, the last one
    // too.
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const int row : rows) {
        text += model_->RowText(row);
        text += u'\n';
    }
    return text;
}

void TFormStructure::StructureCopy1Click() {
    const QString text = SelectedText();
    // With no row selected, the clipboard keeps what it held.
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}
