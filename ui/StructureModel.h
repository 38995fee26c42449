// The table of one structure in the structure view: a Qt model over its
// row source, its rows made as the view asks for them (a few pages kept),
// and the filter on the rows' names.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/StructureRows.h"

namespace vmstruct {

class StructureModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column : int { kOffset = 0, kName = 1, kValue = 2, kMeaning = 3, kColumns = 4 };

    explicit StructureModel(QObject* parent = nullptr);

    // The part shown; null for none. The source must outlive the model's use
    // of it (until the next SetSource). Clears the filter.
    void SetSource(const RowSource* source);
    const RowSource* Source() const { return source_; }

    // Shows only the rows whose name holds text (case-insensitive); the
    // empty text shows every row.
    void SetFilter(const QString& text);
    const QString& Filter() const { return filter_; }

    // The source row of a row of the model.
    std::size_t SourceRow(int row) const;
    // The model row whose bytes hold the byte: of the rows shown, the one
    // of the smallest run (a field inside a larger entry wins).
    std::optional<int> RowHolding(std::int64_t byte) const;

    // How many rows the model has asked its source to make since the
    // source was set: the rows painted, never the whole table.
    std::size_t RowsMade() const { return rowsMade_; }

    // Row `row` as one line of text, its columns parted by tabs.
    QString RowText(int row) const;

    // Makes every row again: the values the source shows changed (an edit,
    // an undo).
    void Refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const StructureRow& RowAt(int row) const;

    const RowSource* source_ = nullptr;
    QString filter_;
    bool filtered_ = false;
    std::vector<std::uint32_t> shown_; // the source rows the filter lets through
    // Rows made lately, by source row modulo the size: a page painted asks
    // for each of its cells, and a scroll for the rows next to it.
    struct Made {
        std::size_t sourceRow = 0;
        bool valid = false;
        StructureRow row;
    };
    static constexpr std::size_t kMadeRows = 256;
    mutable std::array<Made, kMadeRows> made_;
    mutable std::size_t rowsMade_ = 0;
};

} // namespace vmstruct
