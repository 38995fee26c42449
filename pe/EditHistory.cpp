/*
 * Keeps the edit states in one vector and an index to the one shown: undo and redo only move the
 * index, Record cuts and appends.
 */
#include "pe/EditHistory.h"

#include <utility>

void EditHistory::Reset(EditState loaded) {
    // Copied, and its rows counted, before the move below takes its contents.
    loaded_ = loaded;
    rows_ = loaded.rows.size();
    states_.assign(1, std::move(loaded));
    at_ = 0;
}

bool EditHistory::Record(EditState now) {
    if (now == Current()) {
        return false;
    }
    for (std::size_t i = at_ + 1; i < states_.size(); ++i) {
        rows_ -= states_[i].rows.size();
    }
    states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(at_) + 1, states_.end());
    rows_ += now.rows.size();
    states_.push_back(std::move(now));
    // A 502nd state pushes out the first, leaving 500 undo steps; two states stay even when rows_
    // is past kMaxRows.
    while (states_.size() > 2 && (states_.size() > kMaxChanges + 1 || rows_ > kMaxRows)) {
        // The oldest state is forgotten: undo now stops one change later.
        rows_ -= states_.front().rows.size();
        states_.erase(states_.begin());
    }
    at_ = states_.size() - 1;
    return true;
}

const EditState* EditHistory::Undo() {
    if (!CanUndo()) {
        return nullptr;
    }
    --at_;
    return &Current();
}

const EditState* EditHistory::Redo() {
    if (!CanRedo()) {
        return nullptr;
    }
    ++at_;
    return &Current();
}
