// The structure view's hex pane: the bytes of one run of the file, 16 a row
// with their offsets and their ASCII, painted from the bytes of the rows in
// sight, read as they are painted (a pane over a run of gigabytes reads a
// screenful), with one marked run and a click that names the byte under it.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ui/StructureRows.h"

class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

namespace vmstruct {

class HexPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Reads up to n bytes of the file at pos into buf; the bytes read.
    using ByteReader =
        std::function<std::size_t(std::int64_t pos, std::uint8_t* buf, std::size_t n)>;

    static constexpr int kBytesPerRow = 16;

    explicit HexPane(QWidget* parent = nullptr);

    void SetReader(ByteReader reader);
    // The run shown (none: an empty pane), from its first row.
    void SetRange(ByteSpan range);
    ByteSpan Range() const { return range_; }
    // The run marked (none: no mark), brought into sight.
    void SetMark(ByteSpan mark);
    ByteSpan Mark() const { return mark_; }

    // The byte shown at a point of the viewport, if any.
    std::optional<std::int64_t> ByteAt(QPoint point) const;
    // The middle of the byte's cell in the hex columns (or its character in
    // the ASCII column), in viewport coordinates; absent when the byte is not
    // in sight.
    std::optional<QPoint> PointOf(std::int64_t byte, bool ascii = false) const;
    // The first file offset of the rows in sight, and how many bytes the
    // last paint read.
    std::int64_t FirstShown() const;
    std::size_t LastRead() const { return lastRead_; }

    QSize sizeHint() const override;

signals:
    void ByteClicked(qint64 offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::int64_t FirstRow() const; // file offset of the range's first row
    std::int64_t RowCount() const;
    int VisibleRows() const;
    void UpdateScrollBar();
    void ScrollTo(std::int64_t byte);
    int LineHeight() const;
    int CharWidth() const;
    int OffsetDigits() const;
    int HexLeft() const;
    int HexCellLeft(int column) const;
    int AsciiLeft() const;

    ByteReader reader_;
    ByteSpan range_;
    ByteSpan mark_;
    std::vector<std::uint8_t> bytes_; // the bytes of the last paint
    std::size_t lastRead_ = 0;
};

} // namespace vmstruct
