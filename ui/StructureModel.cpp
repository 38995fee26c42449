#include "ui/StructureModel.h"

#include <QColor>
#include <QFont>
#include <limits>

#include "ui/Widgets.h"

namespace vmstruct {

namespace {

// A Qt model counts its rows in an int.
int RowsOf(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
}

} // namespace

StructureModel::StructureModel(QObject* parent) : QAbstractTableModel(parent) {}

void StructureModel::SetSource(const RowSource* source) {
    beginResetModel();
    source_ = source;
    rowsMade_ = 0;
    filter_.clear();
    filtered_ = false;
    shown_.clear();
    shown_.shrink_to_fit();
    for (Made& m : made_) {
        m.valid = false;
    }
    endResetModel();
}

void StructureModel::SetFilter(const QString& text) {
    if (text == filter_) {
        return;
    }
    beginResetModel();
    filter_ = text;
    filtered_ = !text.isEmpty() && source_ != nullptr;
    shown_.clear();
    if (filtered_) {
        const std::size_t n = static_cast<std::size_t>(RowsOf(source_->Count()));
        for (std::size_t i = 0; i < n; ++i) {
            if (source_->NameOf(i).contains(text, Qt::CaseInsensitive)) {
                shown_.push_back(static_cast<std::uint32_t>(i));
            }
        }
    } else {
        shown_.shrink_to_fit();
    }
    endResetModel();
}

std::size_t StructureModel::SourceRow(int row) const {
    return filtered_ ? shown_[static_cast<std::size_t>(row)] : static_cast<std::size_t>(row);
}

std::optional<int> StructureModel::RowHolding(std::int64_t byte) const {
    std::optional<int> best;
    std::int64_t bestSize = 0;
    const int n = rowCount();
    for (int row = 0; row < n; ++row) {
        const ByteSpan bytes = source_->BytesOf(SourceRow(row));
        if (bytes.Holds(byte) && (!best || bytes.size < bestSize)) {
            best = row;
            bestSize = bytes.size;
        }
    }
    return best;
}

const StructureRow& StructureModel::RowAt(int row) const {
    const std::size_t sourceRow = SourceRow(row);
    Made& m = made_[sourceRow % kMadeRows];
    if (!m.valid || m.sourceRow != sourceRow) {
        m.row = source_->At(sourceRow);
        ++rowsMade_;
        m.sourceRow = sourceRow;
        m.valid = true;
    }
    return m.row;
}

QString StructureModel::RowText(int row) const {
    const StructureRow& r = RowAt(row);
    const QString offset = r.bytes.size > 0 ? OffsetText(r.bytes.offset) : QString();
    return offset + u'\t' + r.name + u'\t' + r.value + u'\t' + r.meaning;
}

int StructureModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || source_ == nullptr) {
        return 0;
    }
    return filtered_ ? RowsOf(shown_.size()) : RowsOf(source_->Count());
}

int StructureModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant StructureModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::ForegroundRole) {
        // Green marks a value edited and not saved yet, as in the main window.
        if (index.column() == kValue && RowAt(index.row()).changed) {
            return vm::kChangedColour;
        }
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::EditRole) {
        const StructureRow& r = RowAt(index.row());
        switch (index.column()) {
        case kOffset:
            return r.bytes.size > 0 ? OffsetText(r.bytes.offset) : QString();
        case kName:
            return r.name;
        case kValue:
            return r.value;
        case kMeaning:
            return r.meaning;
        default:
            return {};
        }
    }
    return {};
}

Qt::ItemFlags StructureModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == kValue && index.row() < rowCount() &&
        source_->Editable(SourceRow(index.row()))) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

bool StructureModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) {
        return false;
    }
    // The source hands the edit on; the row is made again either way, so
    // that text refused shows the old value.
    const bool taken = source_->SetValue(SourceRow(index.row()), value.toString());
    Refresh();
    return taken;
}

void StructureModel::Refresh() {
    for (Made& m : made_) {
        m.valid = false;
    }
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
    }
}

QVariant StructureModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case kOffset:
        return QStringLiteral("文件偏移");
    case kName:
        return QStringLiteral("名称");
    case kValue:
        return QStringLiteral("值");
    case kMeaning:
        return QStringLiteral("含义");
    default:
        return {};
    }
}

} // namespace vmstruct
