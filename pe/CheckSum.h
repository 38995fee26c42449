// The checksum of a PE image as the optional header's CheckSum field holds
// it: the 16-bit one's-complement sum of the file's little-endian words, the
// CheckSum field itself counted as 0 and an odd last byte counted as a word
// of its own, plus the file's size in bytes.
//
// The sum is kept unfolded in 64 bits while bytes are added: folding the
// carries back once at the end gives the same 16 bits as folding them after
// every word, and lets a file be summed in pieces and a few of its bytes be
// replaced afterwards without reading it again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pe/SavePlan.h"
#include "platform/ByteFile.h"

namespace pechecksum {

// The sum plus the bytes of data, which start at file offset offset: a byte
// at an even offset adds itself, one at an odd offset adds itself times 256.
std::uint64_t AddBytes(std::uint64_t sum, std::int64_t offset, std::span<const std::uint8_t> data);

// What the byte value at file offset offset adds to the sum.
constexpr std::uint64_t ByteWeight(std::int64_t offset, std::uint8_t value) {
    return (offset & 1) != 0 ? std::uint64_t{value} << 8 : std::uint64_t{value};
}

// The checksum from the sum of a file's bytes without its CheckSum field and
// the file's size: the carries folded into 16 bits, then the size added.
std::uint32_t FoldCheckSum(std::uint64_t sum, std::uint64_t fileSize);

// Whether the byte at offset belongs to the 4-byte CheckSum field at
// checkSumOffset.
constexpr bool InCheckSumField(std::int64_t offset, std::int64_t checkSumOffset) {
    return offset >= checkSumOffset && offset - checkSumOffset < 4;
}

// The checksum of a whole file held in memory, with its CheckSum field at
// checkSumOffset (the signature's offset plus 88, in PE32 and PE32+ alike).
std::uint32_t PeCheckSum(std::span<const std::uint8_t> file, std::int64_t checkSumOffset);

// The sum of an open file's bytes without its CheckSum field, read once
// through the file: what the checksum of the file, also after a few of its
// bytes change, is worked out from.
struct FileSum {
    std::uint64_t sum = 0;
    std::int64_t size = 0;
    std::int64_t checkSumOffset = 0;
};

// Reads the whole file. Empty when it cannot be read to its end (nothing
// open, or the file shrank while it was read).
std::optional<FileSum> SumFile(const vm::ByteFile& file, std::int64_t checkSumOffset);
// The same, read in pieces into `piece`, which a caller summing many files
// keeps from one file to the next.
std::optional<FileSum> SumFile(const vm::ByteFile& file, std::int64_t checkSumOffset,
                               std::vector<std::uint8_t>& piece);

// The checksum of the file summed in base once the runs are written into it
// (a run of a later index wins where two share bytes, as the writes in turn
// would). The bytes the runs replace are read from file, which must still
// hold what was summed. Bytes past the end of the file are not part of it.
// Empty when a replaced byte cannot be read.
std::optional<std::uint32_t> CheckSumAfter(const FileSum& base, const vm::ByteFile& file,
                                           const std::vector<ByteRun>& runs);

} // namespace pechecksum
