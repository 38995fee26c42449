#include "ui/FlagBoxes.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QString>

namespace vm {

// Testing for numbers below 1 first keeps a negative one from turning into a huge unsigned index.
std::uint32_t FlagOfBox(std::span<const FlagBox> flags, int number) {
    return number < 1 || static_cast<std::size_t>(number) > flags.size() ? 0
                                                                         : flags[number - 1].flag;
}

void FlagBoxes::Create(QGroupBox* group, const FlagBoxLayout& layout) {
    boxes_.clear();
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(flags_[i].caption), group);
        box->setObjectName(QStringLiteral("CheckBox") + QString::number(i + 1));
        box->setGeometry(layout.left, layout.top + layout.step * static_cast<int>(i), layout.width,
                         layout.height);
        boxes_.push_back(box);
    }
}

QCheckBox* FlagBoxes::Box(int number) const {
    return number < 1 || static_cast<std::size_t>(number) > boxes_.size() ? nullptr
                                                                          : boxes_[number - 1];
}

// Only ever adds ticks, so to show exactly one value, call UntickAll first.
void FlagBoxes::Tick(std::uint32_t value) const {
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        if ((flags_[i].flag & value) != 0) {
            boxes_[i]->setChecked(true);
        }
    }
}

void FlagBoxes::UntickAll() const {
    for (QCheckBox* box : boxes_) {
        box->setChecked(false);
    }
}

std::uint32_t FlagBoxes::TickedValue() const {
    std::uint32_t ticked = 0;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        if (boxes_[i]->isChecked()) {
            ticked |= flags_[i].flag;
        }
    }
    return ticked;
}

std::uint32_t FlagBoxes::Mask() const {
    std::uint32_t mask = 0;
    for (const FlagBox& box : flags_) {
        mask |= box.flag;
    }
    return mask;
}

std::uint32_t FlagBoxes::Merged(std::uint32_t value) const {
    return (value & ~Mask()) | TickedValue();
}

} // namespace vm
