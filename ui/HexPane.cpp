#include "ui/HexPane.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <algorithm>
#include <limits>

namespace vmstruct {

namespace {

constexpr int kMargin = 4;
constexpr char kDigits[] = "0123456789ABCDEF";

} // namespace

HexPane::HexPane(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(fixed);
    viewport()->setFont(fixed);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            [this] { viewport()->update(); });
}

void HexPane::SetReader(ByteReader reader) {
    reader_ = std::move(reader);
    viewport()->update();
}

void HexPane::SetRange(ByteSpan range) {
    range_ = range.size > 0 ? range : ByteSpan{};
    mark_ = ByteSpan{};
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void HexPane::SetMark(ByteSpan mark) {
    mark_ = mark.size > 0 ? mark : ByteSpan{};
    if (mark_.size > 0) {
        ScrollTo(mark_.offset);
    }
    viewport()->update();
}

int HexPane::LineHeight() const {
    return QFontMetrics(font()).height();
}

int HexPane::CharWidth() const {
    return QFontMetrics(font()).horizontalAdvance(QLatin1Char('0'));
}

int HexPane::OffsetDigits() const {
    return range_.End() > 0xFFFFFFFF ? 16 : 8;
}

int HexPane::HexLeft() const {
    return kMargin + CharWidth() * (OffsetDigits() + 2);
}

// Three characters a byte, one more after the eighth.
int HexPane::HexCellLeft(int column) const {
    return HexLeft() + CharWidth() * (3 * column + (column >= 8 ? 1 : 0));
}

int HexPane::AsciiLeft() const {
    return HexCellLeft(kBytesPerRow) + CharWidth();
}

QSize HexPane::sizeHint() const {
    const int width = AsciiLeft() + CharWidth() * kBytesPerRow + kMargin +
                      verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {width, 20 * LineHeight()};
}

std::int64_t HexPane::FirstRow() const {
    return range_.offset - (range_.offset % kBytesPerRow);
}

std::int64_t HexPane::RowCount() const {
    if (range_.size == 0) {
        return 0;
    }
    return (range_.End() - FirstRow() + kBytesPerRow - 1) / kBytesPerRow;
}

int HexPane::VisibleRows() const {
    return std::max(1, viewport()->height() / std::max(1, LineHeight()));
}

std::int64_t HexPane::FirstShown() const {
    return FirstRow() + std::int64_t{verticalScrollBar()->value()} * kBytesPerRow;
}

void HexPane::UpdateScrollBar() {
    const std::int64_t rows = RowCount();
    const std::int64_t most = std::max<std::int64_t>(0, rows - VisibleRows());
    verticalScrollBar()->setRange(
        0, static_cast<int>(std::min<std::int64_t>(most, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(VisibleRows());
    horizontalScrollBar()->setRange(
        0, std::max(0, AsciiLeft() + CharWidth() * kBytesPerRow + kMargin - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexPane::ScrollTo(std::int64_t byte) {
    if (!range_.Holds(byte)) {
        return;
    }
    const std::int64_t row = (byte - FirstRow()) / kBytesPerRow;
    const std::int64_t top = verticalScrollBar()->value();
    if (row < top || row >= top + VisibleRows()) {
        const std::int64_t wanted = std::max<std::int64_t>(0, row - VisibleRows() / 3);
        verticalScrollBar()->setValue(
            static_cast<int>(std::min<std::int64_t>(wanted, verticalScrollBar()->maximum())));
    }
}

void HexPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

std::optional<std::int64_t> HexPane::ByteAt(QPoint point) const {
    if (range_.size == 0 || point.y() < 0) {
        return std::nullopt;
    }
    const int x = point.x() + horizontalScrollBar()->value();
    int column = -1;
    if (x >= HexLeft() && x < HexCellLeft(kBytesPerRow)) {
        for (int c = kBytesPerRow - 1; c >= 0; --c) {
            if (x >= HexCellLeft(c)) {
                column = c;
                break;
            }
        }
    } else if (x >= AsciiLeft() && x < AsciiLeft() + CharWidth() * kBytesPerRow) {
        column = (x - AsciiLeft()) / CharWidth();
    }
    if (column < 0) {
        return std::nullopt;
    }
    const std::int64_t byte =
        FirstShown() + std::int64_t{point.y() / LineHeight()} * kBytesPerRow + column;
    return range_.Holds(byte) ? std::optional<std::int64_t>(byte) : std::nullopt;
}

std::optional<QPoint> HexPane::PointOf(std::int64_t byte, bool ascii) const {
    if (!range_.Holds(byte)) {
        return std::nullopt;
    }
    const std::int64_t row = (byte - FirstShown()) / kBytesPerRow;
    if (byte < FirstShown() || row >= VisibleRows()) {
        return std::nullopt;
    }
    const int column = static_cast<int>((byte - FirstRow()) % kBytesPerRow);
    const int x = ascii ? AsciiLeft() + column * CharWidth() + CharWidth() / 2
                        : HexCellLeft(column) + CharWidth();
    return QPoint(x - horizontalScrollBar()->value(),
                  static_cast<int>(row) * LineHeight() + LineHeight() / 2);
}

void HexPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (const std::optional<std::int64_t> byte = ByteAt(event->position().toPoint())) {
            emit ByteClicked(*byte);
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void HexPane::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    lastRead_ = 0;
    if (range_.size == 0) {
        return;
    }
    const int line = LineHeight();
    const int cw = CharWidth();
    const int ascent = QFontMetrics(font()).ascent();
    const int dx = -horizontalScrollBar()->value();
    const std::int64_t first = FirstShown();
    const int rows = static_cast<int>(
        std::min<std::int64_t>(VisibleRows() + 1, RowCount() - verticalScrollBar()->value()));
    if (rows <= 0) {
        return;
    }

    // Only the bytes of the range in sight are read.
    const std::int64_t from = std::max(first, range_.offset);
    const std::int64_t to = std::min(first + std::int64_t{rows} * kBytesPerRow, range_.End());
    bytes_.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, to - from)), 0);
    const std::size_t got =
        reader_ && !bytes_.empty() ? reader_(from, bytes_.data(), bytes_.size()) : 0;
    lastRead_ = got;

    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor offsetColour = pal.color(QPalette::PlaceholderText);
    const QColor markBack = pal.color(QPalette::Highlight);
    const QColor markText = pal.color(QPalette::HighlightedText);
    const int digits = OffsetDigits();
    char cell[3] = {0, 0, 0};
    for (int r = 0; r < rows; ++r) {
        const std::int64_t rowStart = first + std::int64_t{r} * kBytesPerRow;
        const int y = r * line;
        painter.setPen(offsetColour);
        painter.drawText(kMargin + dx, y + ascent,
                         Hex(static_cast<std::uint64_t>(rowStart), digits));
        for (int c = 0; c < kBytesPerRow; ++c) {
            const std::int64_t at = rowStart + c;
            if (at < from || at >= from + static_cast<std::int64_t>(got)) {
                continue;
            }
            const std::uint8_t b = bytes_[static_cast<std::size_t>(at - from)];
            const bool marked = mark_.Holds(at);
            const int hx = HexCellLeft(c) + dx;
            const int ax = AsciiLeft() + c * cw + dx;
            if (marked) {
                // The blank after a byte is marked too when the next is.
                const int width = mark_.Holds(at + 1) && c != kBytesPerRow - 1 ? 3 * cw : 2 * cw;
                painter.fillRect(hx, y, width + (c == 7 && mark_.Holds(at + 1) ? cw : 0), line,
                                 markBack);
                painter.fillRect(ax, y, cw, line, markBack);
            }
            painter.setPen(marked ? markText : text);
            cell[0] = kDigits[b >> 4];
            cell[1] = kDigits[b & 0xF];
            painter.drawText(hx, y + ascent, QString::fromLatin1(cell, 2));
            const char shown = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            painter.drawText(ax, y + ascent, QString(QLatin1Char(shown)));
        }
    }
}

} // namespace vmstruct
