// The check boxes of a flags dialog (file characteristics, section flags):
// one box per flag of a table, standing top to bottom in a group box,
// ticked from a value, and the value they make of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class QCheckBox;
class QGroupBox;

namespace vm {

// One box: its caption (UTF-8) and the bit it stands for.
struct FlagBox {
    const char* caption;
    std::uint32_t flag;
};

// Where the boxes stand in their group: the first box's place and size, and
// how far each next box stands below the one before.
struct FlagBoxLayout {
    int left;
    int top;
    int width;
    int height;
    int step;
};

// The flag of box number 1..flags.size(), 0 for any other number.
std::uint32_t FlagOfBox(std::span<const FlagBox> flags, int number);

// The boxes of one flags dialog, numbered from 1 in table order.
class FlagBoxes {
public:
    // The table must outlive the boxes (the dialogs keep theirs static).
    explicit FlagBoxes(std::span<const FlagBox> flags) : flags_(flags) {}

    // Creates a box per flag in group, in table order (so also in tab
    // order), named CheckBox1, CheckBox2, ...
    void Create(QGroupBox* group, const FlagBoxLayout& layout);

    // Box number 1..count, nullptr for any other number.
    QCheckBox* Box(int number) const;

    // Ticks each box whose flag shares a bit with value and leaves the
    // others as they are. A bit without a box ticks none: each box tests
    // its own bit only.
    void Tick(std::uint32_t value) const;
    void UntickAll() const;
    // The flags of the ticked boxes together.
    std::uint32_t TickedValue() const;
    // Every flag that has a box.
    std::uint32_t Mask() const;
    // value with the bits of the boxes as the boxes are ticked: a bit
    // without a box keeps what value holds.
    std::uint32_t Merged(std::uint32_t value) const;

private:
    std::span<const FlagBox> flags_;
    std::vector<QCheckBox*> boxes_;
};

} // namespace vm
