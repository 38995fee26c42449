// Widget helpers and colours shared by the windows: the red of a header
// field as loaded and the green of a changed one, report-style lists,
// labels, menu commands and the hex text of a value.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <vector>

class QAction;
class QEvent;
class QFont;
class QLabel;
class QLineEdit;
class QObject;
class QMenu;
class QTreeWidget;
class QWidget;

namespace vm {

inline const QColor kFieldColour{255, 0, 0};   // a value as loaded
inline const QColor kChangedColour{0, 128, 0}; // a value changed since the load

// Sets the text colour of the widget's palette, role Text (on Base) or
// WindowText (on Window): the colour itself in a light theme; in a dark one
// (a dark Window colour) the colour made lighter until it reads on the
// widget's background (ReadableTextColour), and again whenever the
// widget's palette changes.
void SetTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

// The WCAG 2 contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);
// Whether the palette is a dark theme's: its Window colour is dark.
bool IsDarkPalette(const QPalette& palette);
// colour as it is in a light theme (dark false); in a dark one, colour
// itself when it reads on background with a contrast of at least 4.5:1
// (WCAG AA), else of the same hue made lighter (darker on a light
// background) until it does.
QColor ReadableTextColour(const QColor& colour, const QColor& background, bool dark);

// The value as upper-case hex of 8 or 4 digits.
QString HexQText(std::uint32_t value, bool eightDigits);
// The value as upper-case hex of 16 digits.
QString WideHexQText(std::uint64_t value);

struct ColumnSpec {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};

// A report-style list: one row per item, grid lines, whole-row selection,
// no in-place editing, headers that do nothing when clicked, each column
// aligned as its column says.
QTreeWidget* MakeListView(QWidget* parent, const char* name, const std::vector<ColumnSpec>& columns,
                          const QColor& textColour);

// Whether text in font fits wholly in the text area of the line edit when it
// is width pixels wide: inside its frame, its text margins and the margin
// Qt keeps on either side, with room for the cursor.
bool FitsLineEdit(const QLineEdit* edit, const QFont& font, const QString& text, int width);

// A label at (x, y), sized to its text.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y);

// A menu command, or a separator, with its designer name.
QAction* MakeAction(QMenu* menu, const char* name, const char* caption);
QAction* MakeSeparator(QMenu* menu, const char* name);

// Whether the event is an edit's exit: its focus-out when the focus moves to
// another control of the same window. A menu, the menu bar (Alt, or Escape
// out of a menu) or another window taking the focus is no exit; the edit
// gets the focus back afterwards.
bool IsEditExit(const QObject* edit, const QEvent* event, const QWidget* window);

} // namespace vm
