// The undo history of the main window's edits: every state the edits had
// since the last load or save, as plain values (the fourteen header values,
// DllCharacteristics, the section rows and the data directory fields), with
// the one shown now.
//
// A change records the state it left; undo steps back to the state before
// it, redo forward again; a new change after an undo drops the states that
// could have been redone. The state of the load is the first one and is
// kept apart, so the save command goes by whether the state shown is that
// one, also once the oldest changes were forgotten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pe/PeLayout.h"
#include "pe/SavePlan.h"

struct EditState {
    // HeaderEdits entries 1 to 14 at indexes 0 to 13.
    std::array<std::uint64_t, pelayout::kHeaderFieldCount> header{};
    std::uint16_t dllCharacteristics = 0;
    std::vector<SaveRow> rows;
    // The data directory fields edited, as SaveInput::directories: a field
    // set back to the file's value holds none, so the state of the load
    // compares equal again.
    DirectoryEdits directories{};

    friend bool operator==(const EditState&, const EditState&) = default;
};

class EditHistory {
public:
    // How many changes can be undone at most; older ones are forgotten
    // (the state of the load is kept). Each state holds every section row,
    // so a table of many thousand rows edited many times stays bounded.
    static constexpr std::size_t kMaxChanges = 500;
    // And at most this many section rows in all the states kept, so that
    // a table of 65 535 rows edited again and again stays within some tens
    // of megabytes; the state shown and the one before it are always kept.
    static constexpr std::size_t kMaxRows = std::size_t{1} << 19;

    // Starts again from the state of a load or a save.
    void Reset(EditState loaded);
    // A change that left the edits in state now; false (nothing recorded)
    // when it is the state shown already.
    bool Record(EditState now);
    // The state to show after an undo or a redo; null when there is none.
    const EditState* Undo();
    const EditState* Redo();

    bool CanUndo() const { return at_ > 0; }
    bool CanRedo() const { return at_ + 1 < states_.size(); }
    const EditState& Loaded() const { return loaded_; }
    const EditState& Current() const { return states_[at_]; }
    // Whether the edits shown differ from what the file holds.
    bool Changed() const { return !(Current() == loaded_); }

private:
    EditState loaded_;
    // From the oldest state undo reaches (the load's, until more than
    // kMaxChanges were made) to the last change; states_[at_] is shown.
    std::vector<EditState> states_{EditState{}};
    std::size_t at_ = 0;
    std::size_t rows_ = 0; // in states_
};
