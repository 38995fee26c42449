#include "pe/CheckSum.h"

#include <algorithm>
#include <map>
#include <memory>

#include "pe/LittleEndian.h"

namespace pechecksum {

std::uint64_t AddBytes(std::uint64_t sum, std::int64_t offset, std::span<const std::uint8_t> data) {
    std::size_t i = 0;
    // A piece that starts at an odd offset adds its first byte as the high
    // half of the word it shares with the piece before.
    if ((offset & 1) != 0 && !data.empty()) {
        sum += std::uint64_t{data[0]} << 8;
        i = 1;
    }
    // Eight bytes at a time: the four words of a little-endian quadword,
    // added in pairs into two 32-bit lanes (a pair is at most 1FFFEh).
    // 32768 such sums still fit a lane, so a block of as many quadwords is
    // summed with plain 64-bit adds, and its lanes are taken apart after.
    constexpr std::size_t kQuadsPerBlock = 32768;
    while (i + 8 <= data.size()) {
        const std::size_t quads = std::min((data.size() - i) / 8, kQuadsPerBlock);
        std::uint64_t lanes = 0;
        for (std::size_t q = 0; q < quads; ++q, i += 8) {
            const auto quad = le::Load<std::uint64_t>(data.data() + i);
            lanes += (quad & 0x0000FFFF0000FFFFull) + ((quad >> 16) & 0x0000FFFF0000FFFFull);
        }
        sum += (lanes & 0xFFFFFFFFull) + (lanes >> 32);
    }
    for (; i + 1 < data.size(); i += 2) {
        sum += le::Load<std::uint16_t>(data.data() + i);
    }
    if (i < data.size()) {
        sum += data[i]; // an odd last byte: the low half of a word of its own
    }
    return sum;
}

std::uint32_t FoldCheckSum(std::uint64_t sum, std::uint64_t fileSize) {
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + fileSize);
}

namespace {

// What the CheckSum field's bytes that lie inside data add to a sum.
std::uint64_t FieldWeight(std::int64_t offset, std::span<const std::uint8_t> data,
                          std::int64_t checkSumOffset) {
    std::uint64_t weight = 0;
    for (std::int64_t p = checkSumOffset; p < checkSumOffset + 4; ++p) {
        if (p >= offset && p - offset < static_cast<std::int64_t>(data.size())) {
            weight += ByteWeight(p, data[static_cast<std::size_t>(p - offset)]);
        }
    }
    return weight;
}

} // namespace

std::uint32_t PeCheckSum(std::span<const std::uint8_t> file, std::int64_t checkSumOffset) {
    const std::uint64_t sum = AddBytes(0, 0, file) - FieldWeight(0, file, checkSumOffset);
    return FoldCheckSum(sum, file.size());
}

std::optional<FileSum> SumFile(const vm::ByteFile& file, std::int64_t checkSumOffset) {
    std::vector<std::uint8_t> piece;
    return SumFile(file, checkSumOffset, piece);
}

std::optional<FileSum> SumFile(const vm::ByteFile& file, std::int64_t checkSumOffset,
                               std::vector<std::uint8_t>& piece) {
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    // Read in pieces of an even size, straight into one buffer: a whole
    // image is read once and never held.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    piece.resize(kPiece);
    FileSum result;
    result.size = file.Size();
    result.checkSumOffset = checkSumOffset;
    std::uint64_t sum = 0;
    for (std::int64_t pos = 0; pos < result.size;) {
        const std::size_t got = file.ReadDirect(pos, piece.data(), kPiece);
        if (got == 0) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> bytes(piece.data(), got);
        sum = AddBytes(sum, pos, bytes) - FieldWeight(pos, bytes, checkSumOffset);
        pos += static_cast<std::int64_t>(got);
    }
    result.sum = sum;
    return result;
}

std::optional<std::uint32_t> CheckSumAfter(const FileSum& base, const vm::ByteFile& file,
                                           const std::vector<ByteRun>& runs) {
    // The new value of every byte written, the last run's where runs meet.
    std::map<std::int64_t, std::uint8_t> written;
    for (const ByteRun& run : runs) {
        for (std::size_t i = 0; i < run.bytes.size(); ++i) {
            const std::int64_t p = run.offset + static_cast<std::int64_t>(i);
            if (p >= 0 && p < base.size && !InCheckSumField(p, base.checkSumOffset)) {
                written[p] = static_cast<std::uint8_t>(run.bytes[i]);
            }
        }
    }
    std::uint64_t sum = base.sum;
    for (const auto& [p, value] : written) {
        std::uint8_t old = 0;
        if (file.ReadAt(p, &old, 1) != 1) {
            return std::nullopt;
        }
        // The old byte is part of the sum, so taking it out cannot wrap.
        sum = sum - ByteWeight(p, old) + ByteWeight(p, value);
    }
    return FoldCheckSum(sum, static_cast<std::uint64_t>(base.size));
}

} // namespace pechecksum
