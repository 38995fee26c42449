#include "pe/EditHistory.h"

#include <utility>

void EditHistory::Reset(EditState loaded) {
    loaded_ = loaded;
    states_.assign(1, std::move(loaded));
    at_ = 0;
}

bool EditHistory::Record(EditState now) {
    if (now == Current()) {
        return false;
    }
    states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(at_) + 1, states_.end());
    states_.push_back(std::move(now));
    if (states_.size() > kMaxChanges + 1) {
        // The oldest state is forgotten: undo now stops one change later.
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
