// The base relocations (data directory entry 5): a run of blocks, each an
// 8-byte header (the RVA of a 4 KiB page and the block's size, header
// included) followed by 2-byte entries, each the type of a fix-up in its
// top 4 bits and its offset in the page in the low 12 (type 0 is padding,
// which a block of an odd number of fix-ups ends with).
//
// The walk goes from the directory's RVA up to RVA + Size, block after
// block. A block that cannot be stepped over safely ends it: a size below
// the header's 8 bytes (0 would never move on), one that runs past the
// directory or past the bytes the file holds. Every block read is kept,
// with its entries, so the memory is bounded by the bytes the file holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace pereloc {

// IMAGE_BASE_RELOCATION: the block's header, the same in both formats.
inline constexpr pelayout::Field kBlockFields[] = {
    pelayout::Both("VirtualAddress", 0, 4),
    pelayout::Both("SizeOfBlock", 4, 4),
};
enum BlockField : int { kVirtualAddress = 0, kSizeOfBlock = 1 };
inline constexpr std::uint32_t kBlockHeaderSize = 8;
inline constexpr std::uint32_t kEntrySize = 2;

// A relocation entry's type (IMAGE_REL_BASED_*) and its offset in the page.
constexpr int TypeOf(std::uint16_t entry) {
    return entry >> 12;
}
constexpr std::uint32_t OffsetOf(std::uint16_t entry) {
    return entry & 0x0FFFu;
}
inline constexpr int kTypeCount = 16;

// Anomaly codes.
// A block's SizeOfBlock is 0 or less than its own header: the walk ends.
inline constexpr std::string_view kRelocBlockTooSmall = "relocBlockTooSmall";
// A block runs past the end of the directory (RVA + Size): the walk ends.
inline constexpr std::string_view kRelocBlockPastDirectory = "relocBlockPastDirectory";
// A block runs past the bytes the file holds from its RVA: the walk ends.
inline constexpr std::string_view kRelocBlockCut = "relocBlockCut";
// SizeOfBlock is odd: the last byte is no entry.
inline constexpr std::string_view kRelocBlockSizeOdd = "relocBlockSizeOdd";
// Fewer than a block header's 8 bytes are left at the end of the directory.
inline constexpr std::string_view kRelocDirectoryTail = "relocDirectoryTail";
// A block's page lies at or past SizeOfImage.
inline constexpr std::string_view kRelocPageOutsideImage = "relocPageOutsideImage";

struct Block {
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfBlock = 0;
    std::size_t firstEntry = 0; // its entries in Relocations::entries
    std::size_t entryCount = 0;
};

struct Relocations {
    std::vector<Block> blocks;
    std::vector<std::uint16_t> entries;             // every block's, in order
    std::array<std::uint64_t, kTypeCount> byType{}; // padding (type 0) counted

    friend bool operator==(const Relocations&, const Relocations&) = default;
};

// The relocations of the image; absent where it has no relocation
// directory (no entry 5, or its RVA 0). What was met on the way is noted in
// anomalies.
std::optional<Relocations> ReadRelocations(const peimage::Image& image,
                                           peimage::Anomalies& anomalies);

} // namespace pereloc
