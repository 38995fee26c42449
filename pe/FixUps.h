// The values the fix-up commands offer for two header fields, worked out
// from the section rows as they stand; never put in unless asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pe/SavePlan.h"

// value rounded up to a multiple of alignment (0 or 1: value itself); none
// when that passes 32 bits.
std::optional<std::uint32_t> AlignUp(std::uint64_t value, std::uint32_t alignment);

// SizeOfImage: the last row's VirtualAddress + VirtualSize, rounded up to
// SectionAlignment. None without rows, or when it passes 32 bits.
std::optional<std::uint32_t> FittingSizeOfImage(const std::vector<SaveRow>& rows,
                                                std::uint32_t sectionAlignment);

// SizeOfHeaders: the end of the section table (rowCount headers of 40
// bytes from sectionTableOffset), rounded up to FileAlignment.
std::optional<std::uint32_t> FittingSizeOfHeaders(std::int64_t sectionTableOffset,
                                                  std::int64_t rowCount,
                                                  std::uint32_t fileAlignment);
