// Controls placed at fixed pixels for a window's smallest size, and moved
// and grown with the room their parent gains beyond it: each edge of a
// control follows a share of that room (0, a third, a half, two thirds or
// all of it). At the smallest size every control stands exactly where it
// was placed.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace vm {

// Sixths of the room gained: 0, 2 (a third), 3 (a half), 4, 6 (all).
struct EdgeShares {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class GrowingLayout {
public:
    // Takes the control's place and its parent's size as they are now (the
    // smallest size); its edges follow shares of what its parent gains.
    void Add(QWidget* widget, EdgeShares shares);
    // Puts every control at its place for its parent's size now, parents
    // first in the order they were added.
    void Apply() const;

private:
    struct Entry {
        QPointer<QWidget> widget;
        QRect base;
        QSize parentBase;
        EdgeShares shares;
    };
    std::vector<Entry> entries_;
};

} // namespace vm
