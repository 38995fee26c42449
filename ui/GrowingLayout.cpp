#include "ui/GrowingLayout.h"

#include <algorithm>

namespace vm {

namespace {

// The share of the room, in whole pixels: edges of the same share move
// alike, so that controls that meet keep meeting.
int Part(int room, int sixths) {
    return room * sixths / 6;
}

} // namespace

void GrowingLayout::Add(QWidget* widget, EdgeShares shares) {
    const QWidget* parent = widget->parentWidget();
    entries_.push_back(
        {widget, widget->geometry(), parent != nullptr ? parent->size() : QSize(), shares});
}

void GrowingLayout::Apply() const {
    for (const Entry& entry : entries_) {
        QWidget* widget = entry.widget;
        if (widget == nullptr || widget->parentWidget() == nullptr) {
            continue;
        }
        // Never less than the smallest size's place.
        const int dx = std::max(0, widget->parentWidget()->width() - entry.parentBase.width());
        const int dy = std::max(0, widget->parentWidget()->height() - entry.parentBase.height());
        const QRect& b = entry.base;
        const int left = b.left() + Part(dx, entry.shares.left);
        const int top = b.top() + Part(dy, entry.shares.top);
        const int right = b.left() + b.width() + Part(dx, entry.shares.right);
        const int bottom = b.top() + b.height() + Part(dy, entry.shares.bottom);
        const QRect place(left, top, right - left, bottom - top);
        if (widget->geometry() != place) {
            widget->setGeometry(place);
        }
    }
}

} // namespace vm
