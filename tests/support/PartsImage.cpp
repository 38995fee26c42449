/*
 * Turns descriptions of PE structures into finished test images with PeImageBuilder. Each function
 * declares sections, queues encoded records by RVA with Data and points a data directory at them;
 * Build then resolves the RVAs to file offsets. The positions are fixed by hand, so a record that
 * grows must still fit before its neighbour. The images with one section set a directory or block
 * size apart from the bytes present, which tests a reader's bounds.
 */
#include "support/PartsImage.h"

namespace testpe {

const std::vector<std::uint8_t> kEveryPartGuid = {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60,
                                                  0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};

Bytes ImageWithEveryPart(bool pe32Plus, std::uint32_t loadConfigSize, const std::string& pdb) {
    const std::uint64_t base = pe32Plus ? 0x140000000 : 0x400000;
    PeImageBuilder b;
    if (pe32Plus) {
        b.Pe32Plus();
    }
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x400, 0x60000020})
        .Section({".rdata", 0x2000, 0x1000, 0x800, 0x1000, 0x40000040})
        .Section({".reloc", 0x3000, 0x200, 0x1800, 0x200, 0x42000040});
    // Relocations: two blocks, the first ending with a padding entry.
    auto relocs = RelocationBlock(0x1000, {0xA010, 0xA020, 0x3030, 0x0000});
    // The first block is 8 + 4 * 2 = 16 bytes thanks to its padding entry, so this one starts
    // 4-byte aligned at 0x3010.
    const auto second = RelocationBlock(0x2000, {0xA008});
    relocs.insert(relocs.end(), second.begin(), second.end());
    b.Directory(kDirBaseReloc, 0x3000, static_cast<std::uint32_t>(relocs.size()))
        .Data(0x3000, relocs);
    // TLS at .rdata + 0, its callbacks at + 0x80.
    b.Directory(kDirTls, 0x2000, pe32Plus ? 40 : 24)
        .Data(0x2000, TlsDirectory(pe32Plus, {base + 0x2800, base + 0x2810, base + 0x2820,
                                              base + 0x2080, 0x10, 0x00100000}))
        .Data(0x2080, VaArray(pe32Plus, {base + 0x1000, base + 0x1100, base + 0x1800, 0}));
    // The debug directory at + 0x100, its records at + 0x200 and + 0x300.
    const auto rsds = RsdsRecord(kEveryPartGuid, 0x21, pdb);
    const auto nb10 = Nb10Record(0, 0x3A2B1C0D, 5, "legacy.pdb");
    std::vector<std::uint8_t> debug;
    // The last two numbers must name the same place: 0x2200 - 0x2000 + 0x800 = 0xA00. The RSDS
    // record has 0x100 bytes before the NB10 one, so pdb may have at most 231 characters.
    for (const DebugEntryFields& e :
         {DebugEntryFields{0, 0x60000000, 0, 0, 2, static_cast<std::uint32_t>(rsds.size()), 0x2200,
                           0xA00},
          DebugEntryFields{0, 0x60000000, 0, 0, 2, static_cast<std::uint32_t>(nb10.size()), 0x2300,
                           0xB00},
          DebugEntryFields{0, 0x60000000, 1, 2, 16, 0, 0, 0}}) {
        const auto bytes = DebugEntry(e);
        debug.insert(debug.end(), bytes.begin(), bytes.end());
    }
    b.Directory(kDirDebug, 0x2100, static_cast<std::uint32_t>(debug.size()))
        .Data(0x2100, debug)
        .Data(0x2200, rsds)
        .Data(0x2300, nb10);
    // The load configuration at + 0x400.
    Bytes config;
    // The pattern wraps: byte 255 is 0.
    for (std::uint32_t i = 0; i < loadConfigSize; ++i) {
        config.Put8(i, static_cast<std::uint8_t>(i + 1));
    }
    config.Put32(0, loadConfigSize);
    b.Directory(kDirLoadConfig, 0x2400, loadConfigSize).Data(0x2400, config.data());
    return b.Build();
}

namespace {

PeImageBuilder OneSection(std::uint32_t raw) {
    PeImageBuilder b;
    b.Section({".data", 0x1000, raw, 0x400, raw, 0xC0000040});
    return b;
}

} // namespace

// The block really holds 12 bytes, whatever size says; the zeros of the section follow it.
Bytes RelocationBlockOfSize(std::uint32_t size, std::uint32_t raw) {
    return OneSection(raw)
        .Directory(kDirBaseReloc, 0x1000, 0xFFFFFFFF)
        .Data(0x1000, RelocationBlock(0x1000, {0x3010, 0x3020}, size))
        .Build();
}

// raw must exceed 0x100, as the fill length is an unsigned difference; the fill ends exactly at
// the section's end.
Bytes TlsCallbacksWithoutZero(std::uint32_t raw) {
    return OneSection(raw)
        .Directory(kDirTls, 0x1000, 24)
        .Data(0x1000, TlsDirectory(false, {0, 0, 0, 0x400000 + 0x1100}))
        .Data(0x1100, std::vector<std::uint8_t>(raw - 0x100, 0x41))
        .Build();
}

Bytes DebugDirectoryOfFourGiB(std::uint32_t raw) {
    return OneSection(raw).Directory(kDirDebug, 0x1000, 0xFFFFFFFF).Build();
}

// raw must be at least 4: the Size field would otherwise outgrow the section and Build would
// throw.
Bytes LoadConfigOfSizeAll(std::uint32_t raw) {
    Bytes config;
    config.Resize(raw);
    for (std::uint32_t i = 0; i < raw; ++i) {
        config.Put8(i, 0x41);
    }
    config.Put32(0, 0xFFFFFFFF);
    return OneSection(raw)
        .Directory(kDirLoadConfig, 0x1000, 0xFFFFFFFF)
        .Data(0x1000, config.data())
        .Build();
}

} // namespace testpe
