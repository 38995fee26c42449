#include "pe/FixUps.h"

#include <limits>

#include "pe/PeLayout.h"

std::optional<std::uint32_t> AlignUp(std::uint64_t value, std::uint32_t alignment) {
    if (alignment > 1) {
        value = (value + alignment - 1) / alignment * alignment;
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> FittingSizeOfImage(const std::vector<SaveRow>& rows,
                                                std::uint32_t sectionAlignment) {
    if (rows.empty()) {
        return std::nullopt;
    }
    const SaveRow& last = rows.back();
    return AlignUp(std::uint64_t{last.cells[kCellVirtualAddress]} + last.cells[kCellVirtualSize],
                   sectionAlignment);
}

std::optional<std::uint32_t> FittingSizeOfHeaders(std::int64_t sectionTableOffset,
                                                  std::int64_t rowCount,
                                                  std::uint32_t fileAlignment) {
    if (sectionTableOffset < 0 || rowCount < 0 || rowCount > 0xFFFF) {
        return std::nullopt;
    }
    return AlignUp(static_cast<std::uint64_t>(sectionTableOffset) +
                       static_cast<std::uint64_t>(pelayout::sect::HeaderSize * rowCount),
                   fileAlignment);
}
