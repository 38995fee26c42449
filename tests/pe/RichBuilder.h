// Writes a rich header into a built image the way Microsoft's linker lays
// it out: the DOS stub program at 0x40, then at 0x80 "DanS", three zero
// dwords and the entries, all XOR'ed with the key, then "Rich" and the key.
// The key is the linker's checksum unless the test gives another.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "pe/RichHeader.h"
#include "support/PeImageBuilder.h"

namespace petest {

// The 16-bit program a linker puts in the DOS stub, up to 0x80.
inline void PutDosStub(testpe::Bytes& image) {
    const std::vector<std::uint8_t> code = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                            0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    image.PutBytes(0x40, code);
    image.PutText(0x4E, "This program cannot be run in DOS mode.\r\r\n$", false);
}

// The linker's checksum, worked out the plain way: the offset of "DanS",
// each byte before it rotated left by its offset (the four bytes of
// e_lfanew at 0x3C not counted), each comp id rotated left by its count.
inline std::uint32_t RichChecksum(const testpe::Bytes& image, std::size_t dans,
                                  const std::vector<perich::RichEntry>& entries) {
    std::uint32_t sum = static_cast<std::uint32_t>(dans);
    for (std::size_t i = 0; i < dans; ++i) {
        if (i < 0x3C || i > 0x3F) {
            sum += std::rotl(static_cast<std::uint32_t>(image.Get8(i)), static_cast<int>(i & 31));
        }
    }
    for (const perich::RichEntry& e : entries) {
        const std::uint32_t compId = (std::uint32_t{e.productId} << 16) | e.build;
        sum += std::rotl(compId, static_cast<int>(e.count & 31));
    }
    return sum;
}

// Writes the header at dans (0x80 as linkers do) and returns its key: the
// checksum, or the key given. The image must have room before e_lfanew.
inline std::uint32_t PutRichHeader(testpe::Bytes& image,
                                   const std::vector<perich::RichEntry>& entries,
                                   std::optional<std::uint32_t> key = std::nullopt,
                                   std::size_t dans = 0x80) {
    const std::uint32_t k = key.value_or(RichChecksum(image, dans, entries));
    image.Put32(dans, 0x536E6144 ^ k); // "DanS"
    for (std::size_t i = 1; i < 4; ++i) {
        image.Put32(dans + 4 * i, k);
    }
    std::size_t at = dans + 16;
    for (const perich::RichEntry& e : entries) {
        image.Put32(at, ((std::uint32_t{e.productId} << 16) | e.build) ^ k);
        image.Put32(at + 4, e.count ^ k);
        at += 8;
    }
    image.PutText(at, "Rich", false);
    image.Put32(at + 4, k);
    return k;
}

// Entries as an MSVC 2019 link writes them: the linker, the C and C++
// compilers, the assembler, the import library, the resource compiler.
inline std::vector<perich::RichEntry> MsvcEntries() {
    return {{0x0105, 0x7809, 13},  {0x0104, 0x7809, 22}, {0x0103, 0x7809, 9}, {0x0101, 0x7809, 3},
            {0x0001, 0x0000, 187}, {0x00FF, 0x7809, 1},  {0x0102, 0x7809, 1}};
}

// A PE32 image whose headers start at 0x100, with the DOS stub and an
// MSVC-like rich header (key from RichChecksum unless given).
inline testpe::Bytes ImageWithRichHeader(const std::vector<perich::RichEntry>& entries,
                                         std::optional<std::uint32_t> key = std::nullopt) {
    testpe::PeImageBuilder builder;
    builder.PeOffset(0x100).Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    testpe::Bytes image = builder.Build();
    PutDosStub(image);
    PutRichHeader(image, entries, key);
    return image;
}

} // namespace petest
