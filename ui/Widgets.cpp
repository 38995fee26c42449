#include "ui/Widgets.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <utility>

#include "pe/Utiles.h"

namespace vm {

namespace {

const QColor kGridColour(192, 192, 192);

// Report-style lists draw their own grid and align each column as its
// header does, so that filling a list needs no work per cell.
class ListViewDelegate : public QStyledItemDelegate {
public:
    ListViewDelegate(std::vector<Qt::Alignment> alignments, QObject* parent)
        : QStyledItemDelegate(parent), alignments_(std::move(alignments)) {}

    // The base class paints first, since its background or selection fill would otherwise cover
    // the grid. Only the right and bottom edges are drawn; the neighbours to the left and above
    // supply the other two, so lines are not doubled.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(kGridColour);
        const QRect& r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

    // Room for the grid line below the text, which would otherwise cover
    // the underscores of names such as __getmainargs.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(size.height() + 3);
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto column = static_cast<std::size_t>(index.column());
        // A column beyond the given alignments keeps the alignment the base class chose.
        if (column < alignments_.size()) {
            option->displayAlignment = alignments_[column] | Qt::AlignVCenter;
        }
    }

private:
    std::vector<Qt::Alignment> alignments_;
};

} // namespace

namespace {

// The colour a widget was given for each role, kept on the widget.
const char* ColourProperty(QPalette::ColorRole role) {
    return role == QPalette::Text ? "vmTextColour" : "vmWindowTextColour";
}

QPalette::ColorRole BackgroundOf(QPalette::ColorRole role) {
    return role == QPalette::Text ? QPalette::Base : QPalette::Window;
}

// Each role's colour fitted to the widget's palette as it is now. Setting
// the palette changes it again, but the second fit finds nothing to do.
void FitTextColours(QWidget* widget) {
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText}) {
        const QVariant given = widget->property(ColourProperty(role));
        if (!given.isValid()) {
            continue;
        }
        QPalette palette = widget->palette();
        const QColor colour = ReadableTextColour(
            given.value<QColor>(), palette.color(BackgroundOf(role)), IsDarkPalette(palette));
        if (palette.color(QPalette::Active, role) != colour ||
            palette.color(QPalette::Inactive, role) != colour ||
            palette.color(QPalette::Disabled, role) != colour ||
            !palette.isBrushSet(QPalette::Active, role)) {
            palette.setColor(role, colour);
            widget->setPalette(palette);
        }
    }
}

// Fits the colours of the widget it watches whenever its palette changes
// (a theme of other colours), as SetTextColour did.
class TextColourFit : public QObject {
public:
    static constexpr const char* kName = "vm::TextColourFit";

    explicit TextColourFit(QWidget* widget) : QObject(widget) {
        setObjectName(QString::fromLatin1(kName));
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && watched == parent()) {
            FitTextColours(static_cast<QWidget*>(watched));
        }
        return false;
    }
};

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
           0.0722 * Linear(colour.blueF());
}

// A little over WCAG's 4.5:1, so that the colour passes however the ratio
// is rounded.
constexpr double kReadableContrast = 4.6;

} // namespace

void SetTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    widget->setProperty(ColourProperty(role), colour);
    if (widget->findChild<QObject*>(QString::fromLatin1(TextColourFit::kName),
                                    Qt::FindDirectChildrenOnly) == nullptr) {
        new TextColourFit(widget);
    }
    FitTextColours(widget);
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor ReadableTextColour(const QColor& colour, const QColor& background, bool dark) {
    if (!dark || ContrastRatio(colour, background) >= kReadableContrast) {
        return colour;
    }
    // Towards white on a dark background, towards black on a light one;
    // one of the two always reads (white or black reaches 4.58:1 at least).
    const bool lighter =
        ContrastRatio(Qt::white, background) >= ContrastRatio(Qt::black, background);
    const QColor hsl = colour.toHsl();
    const int lightness = hsl.lightness();
    for (int step = 1; step <= 100; ++step) {
        const int l = lighter ? lightness + (255 - lightness) * step / 100
                              : lightness - lightness * step / 100;
        const QColor candidate = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), l);
        if (ContrastRatio(candidate, background) >= kReadableContrast) {
            return candidate.toRgb();
        }
    }
    return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

QString HexQText(std::uint32_t value, bool eightDigits) {
    // The cast only changes the type to suit HexText: 0xFFFFFFFF is passed as -1, with the same 32
    // bits.
    return QString::fromStdString(HexText(static_cast<std::int32_t>(value), eightDigits ? 8 : 4));
}

QString WideHexQText(std::uint64_t value) {
    return QString::fromStdString(HexText64(value, 16));
}

bool FitsLineEdit(const QLineEdit* edit, const QFont& font, const QString& text, int width) {
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    constexpr int kQtMargin = 2; // QLineEdit's own, on either side of the text
    // The last 1 is the cursor's pixel. With width 100, a frame of 1 and no text margins, room is
    // 100 - 2 - 4 - 1 = 93, so a text 93 pixels wide still fits and one of 94 does not.
    const int room = width - 2 * frame - margins.left() - margins.right() - 2 * kQtMargin - 1;
    return QFontMetrics(font).horizontalAdvance(text) <= room;
}

QTreeWidget* MakeListView(QWidget* parent, const char* name, const std::vector<ColumnSpec>& columns,
                          const QColor& textColour) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    // Lets the view measure one row and reuse its height, which holds because the rows share one
    // font and the delegate adds the same 3 pixels to each.
    list->setUniformRowHeights(true);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QTreeWidgetItem* header = list->headerItem();
    std::vector<Qt::Alignment> alignments;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        header->setText(column, QString::fromUtf8(columns[i].caption));
        header->setTextAlignment(column, columns[i].alignment | Qt::AlignVCenter);
        list->setColumnWidth(column, columns[i].width);
        // Pushed in column order, because the delegate looks an alignment up by column index.
        alignments.push_back(columns[i].alignment);
    }
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(false);
    list->header()->setSortIndicatorShown(false);
    // A view does not take ownership of its delegate, so the list is also passed as parent and
    // deletes it.
    list->setItemDelegate(new ListViewDelegate(std::move(alignments), list));

    SetTextColour(list, QPalette::Text, textColour);
    return list;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->adjustSize();
    label->move(x, y);
    return label;
}

QAction* MakeAction(QMenu* menu, const char* name, const char* caption) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QAction* MakeSeparator(QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

bool IsEditExit(const QObject* edit, const QEvent* event, const QWidget* window) {
    // This test must come first: the cast below is valid only for a focus event.
    if (event->type() != QEvent::FocusOut) {
        return false;
    }
    const auto reason = static_cast<const QFocusEvent*>(event)->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason ||
        reason == Qt::MenuBarFocusReason) {
        return false;
    }
    // Qt has already updated the focus widget when it delivers the focus-out, so this is the
    // control gaining the focus, or null if none does.
    const QWidget* next = QApplication::focusWidget();
    return next != nullptr && next != edit && qobject_cast<const QMenuBar*>(next) == nullptr &&
           next->window() == window;
}

} // namespace vm
