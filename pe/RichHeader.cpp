#include "pe/RichHeader.h"

#include <algorithm>
#include <bit>

#include "pe/Digest.h"
#include "pe/LittleEndian.h"
#include "pe/PeLayout.h"

namespace perich {

namespace {

constexpr std::uint32_t kRich = 0x68636952; // "Rich" as a little-endian dword
constexpr std::uint32_t kDans = 0x536E6144; // "DanS"
// The rich header comes after the 64-byte DOS header.
constexpr std::size_t kDosHeaderSize = 64;
// "DanS" and its three padding dwords.
constexpr std::size_t kPrologueSize = 16;

std::uint32_t DwordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return le::Load<std::uint32_t>(bytes.data() + at);
}

// The offset of the last dword-aligned "Rich" whose key dword lies inside
// the bytes, not before the end of the DOS header.
std::optional<std::size_t> FindRich(std::span<const std::uint8_t> stub) {
    if (stub.size() < kDosHeaderSize + 8) {
        return std::nullopt;
    }
    for (std::size_t at = (stub.size() - 8) & ~std::size_t{3}; at >= kDosHeaderSize; at -= 4) {
        if (DwordAt(stub, at) == kRich) {
            return at;
        }
    }
    return std::nullopt;
}

// The offset of the nearest dword before rich that is "DanS" under key.
std::optional<std::size_t> FindDans(std::span<const std::uint8_t> stub, std::size_t rich,
                                    std::uint32_t key) {
    for (std::size_t at = rich; at >= kDosHeaderSize + 4;) {
        at -= 4;
        if ((DwordAt(stub, at) ^ key) == kDans) {
            return at;
        }
    }
    return std::nullopt;
}

// The checksum the linker stores as the key: the offset of "DanS", plus
// every byte before it rotated left by its offset (e_lfanew's four bytes
// left out, as the linker writes them only after the checksum), plus every
// comp id rotated left by its count.
std::uint32_t Checksum(std::span<const std::uint8_t> stub, std::size_t dans,
                       const std::vector<RichEntry>& entries) {
    auto sum = static_cast<std::uint32_t>(dans);
    for (std::size_t i = 0; i < dans; ++i) {
        if (i >= pelayout::kPEOffsetField && i < pelayout::kPEOffsetField + 4) {
            continue;
        }
        sum += std::rotl(std::uint32_t{stub[i]}, static_cast<int>(i % 32));
    }
    for (const RichEntry& entry : entries) {
        const std::uint32_t compId = (std::uint32_t{entry.productId} << 16) | entry.build;
        sum += std::rotl(compId, static_cast<int>(entry.count % 32));
    }
    return sum;
}

// The MD5 of the bytes from dans up to rich with the key taken off, byte by
// byte (the key's bytes in their little-endian order, from dans on).
std::string ClearDataMd5(std::span<const std::uint8_t> stub, std::size_t dans, std::size_t rich,
                         std::uint32_t key) {
    pedigest::Hasher md5(pedigest::Algorithm::Md5);
    std::uint8_t piece[256];
    for (std::size_t at = dans; at < rich;) {
        const std::size_t n = std::min(sizeof piece, rich - at);
        for (std::size_t i = 0; i < n; ++i) {
            piece[i] = stub[at + i] ^ static_cast<std::uint8_t>(key >> (8 * ((at + i - dans) % 4)));
        }
        md5.Update(std::span<const std::uint8_t>(piece, n));
        at += n;
    }
    return md5.Finish().value_or(std::string());
}

} // namespace

std::optional<RichHeader> ParseRichHeader(std::span<const std::uint8_t> stub) {
    const std::optional<std::size_t> rich = FindRich(stub);
    if (!rich) {
        return std::nullopt;
    }
    const std::uint32_t key = DwordAt(stub, *rich + 4);
    const std::optional<std::size_t> dans = FindDans(stub, *rich, key);
    if (!dans) {
        return std::nullopt;
    }
    RichHeader header;
    header.dansOffset = static_cast<std::int64_t>(*dans);
    header.richOffset = static_cast<std::int64_t>(*rich);
    header.key = key;
    if (*dans != 0x80) {
        header.anomalies.emplace_back(kRichNotAt0x80);
    }
    // The padding: up to three dwords between "DanS" and "Rich".
    bool paddingZero = *rich - *dans >= kPrologueSize;
    for (std::size_t at = *dans + 4; at < std::min(*dans + kPrologueSize, *rich); at += 4) {
        paddingZero = paddingZero && (DwordAt(stub, at) ^ key) == 0;
    }
    if (!paddingZero) {
        header.anomalies.emplace_back(kRichPaddingNotZero);
    }
    const std::size_t first = std::min(*dans + kPrologueSize, *rich);
    const std::size_t pairs = (*rich - first) / 8;
    if ((*rich - first) % 8 != 0) {
        header.anomalies.emplace_back(kRichEntryCut);
    }
    header.entries.reserve(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::uint32_t compId = DwordAt(stub, first + 8 * k) ^ key;
        const std::uint32_t count = DwordAt(stub, first + 8 * k + 4) ^ key;
        header.entries.push_back({static_cast<std::uint16_t>(compId >> 16),
                                  static_cast<std::uint16_t>(compId & 0xFFFF), count});
    }
    header.checksum = Checksum(stub, *dans, header.entries);
    header.checksumValid = header.checksum == key;
    if (!header.checksumValid) {
        header.anomalies.emplace_back(kRichChecksumMismatch);
    }
    header.hash = ClearDataMd5(stub, *dans, *rich, key);
    return header;
}

std::optional<DosStub> ReadDosStub(const vm::ByteFile& file) {
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    DosStub stub;
    const std::int64_t size = file.Size();
    std::int64_t end = size;
    std::uint8_t field[4];
    if (file.ReadAt(pelayout::kPEOffsetField, field, sizeof field) == sizeof field) {
        const std::int64_t peOffset = le::Load<std::uint32_t>(field);
        if (peOffset > size) {
            stub.anomalies.emplace_back(kPeOffsetPastEndOfFile);
        } else {
            end = peOffset;
        }
    } else {
        stub.anomalies.emplace_back(kDosHeaderCut);
    }
    if (end > static_cast<std::int64_t>(kMaxDosStub)) {
        stub.anomalies.emplace_back(kDosStubCut);
        end = static_cast<std::int64_t>(kMaxDosStub);
    }
    stub.bytes.resize(static_cast<std::size_t>(end));
    if (file.ReadDirect(0, stub.bytes.data(), stub.bytes.size()) != stub.bytes.size()) {
        return std::nullopt; // the file shrank while it was read
    }
    return stub;
}

} // namespace perich
