// Builds PE32 and PE32+ images with an export directory for the tests: one
// section ".edata" at RVA 0x1000 (file offset 0x400) holding, in this
// order, the 40-byte directory, AddressOfFunctions, AddressOfNames,
// AddressOfNameOrdinals, the DLL name, the names and the forwarder texts,
// each text NUL-terminated; data directory entry 0 spans all of it, so the
// forwarders lie inside it. After Build() any byte can still be patched
// (the directory's fields at kExportOffset + their offset).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/PeImageBuilder.h"

namespace testpe {

inline constexpr std::uint32_t kExportRva = 0x1000;
inline constexpr std::uint32_t kExportOffset = 0x400;

struct ExportSlot {
    std::uint32_t rva = 0;
    std::string forwarder; // non-empty: the slot points at this text instead
};

struct ExportName {
    std::string name;
    std::uint16_t index = 0; // the slot it names
};

struct ExportTable {
    std::string dllName = "test.dll";
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0x5F5E1000;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t base = 1;
    std::vector<ExportSlot> slots;
    std::vector<ExportName> names; // in the order of AddressOfNames
    bool pe32Plus = false;
};

// Where Build() put the tables, as RVAs, and the directory's Size.
struct ExportsImage {
    Bytes bytes;
    std::uint32_t size = 0;
    std::uint32_t functions = 0;
    std::uint32_t names = 0;
    std::uint32_t ordinals = 0;
};

inline ExportsImage BuildExports(const ExportTable& t) {
    ExportsImage out;
    const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
    std::uint32_t at = kExportRva + 40;
    out.functions = at;
    at += 4 * count(t.slots.size());
    out.names = at;
    at += 4 * count(t.names.size());
    out.ordinals = at;
    at += 2 * count(t.names.size());
    const std::uint32_t dllName = at;
    at += count(t.dllName.size()) + 1;
    std::vector<std::uint32_t> nameRvas;
    for (const ExportName& n : t.names) {
        nameRvas.push_back(at);
        at += count(n.name.size()) + 1;
    }
    std::vector<std::uint32_t> slotRvas;
    for (const ExportSlot& s : t.slots) {
        if (s.forwarder.empty()) {
            slotRvas.push_back(s.rva);
        } else {
            slotRvas.push_back(at);
            at += count(s.forwarder.size()) + 1;
        }
    }
    out.size = at - kExportRva;
    const std::uint32_t raw = (out.size + 0x1FF) & ~0x1FFu;

    PeImageBuilder b;
    if (t.pe32Plus) {
        b.Pe32Plus();
    }
    b.Section({".edata", kExportRva, out.size, kExportOffset, raw, 0x40000040})
        .Directory(kDirExport, kExportRva, out.size);
    Bytes& image = out.bytes = b.Build();
    const auto off = [](std::uint32_t rva) {
        return std::size_t{rva - kExportRva + kExportOffset};
    };
    image.Put32(kExportOffset + 0, t.characteristics);
    image.Put32(kExportOffset + 4, t.timeDateStamp);
    image.Put16(kExportOffset + 8, t.majorVersion);
    image.Put16(kExportOffset + 10, t.minorVersion);
    image.Put32(kExportOffset + 12, dllName);
    image.Put32(kExportOffset + 16, t.base);
    image.Put32(kExportOffset + 20, count(t.slots.size()));
    image.Put32(kExportOffset + 24, count(t.names.size()));
    image.Put32(kExportOffset + 28, out.functions);
    image.Put32(kExportOffset + 32, out.names);
    image.Put32(kExportOffset + 36, out.ordinals);
    for (std::size_t i = 0; i < t.slots.size(); ++i) {
        image.Put32(off(out.functions) + 4 * i, slotRvas[i]);
        if (!t.slots[i].forwarder.empty()) {
            image.PutText(off(slotRvas[i]), t.slots[i].forwarder);
        }
    }
    for (std::size_t i = 0; i < t.names.size(); ++i) {
        image.Put32(off(out.names) + 4 * i, nameRvas[i]);
        image.Put16(off(out.ordinals) + 2 * i, t.names[i].index);
        image.PutText(off(nameRvas[i]), t.names[i].name);
    }
    image.PutText(off(dllName), t.dllName);
    return out;
}

// A hostile directory: `slots` forwarded exports (Base 1, no names), slot
// i pointing i bytes into a run of letters ('A' + i % 26) with no zero,
// longer than every forwarder can read; the letters as they lie, from the
// first forwarder's start to the end of the file, in `letters`.
struct ForwardersImage {
    Bytes bytes;
    std::string letters;
};

inline ForwardersImage ForwardersWithoutZero(std::uint32_t slots, std::uint32_t textMost) {
    const std::uint32_t functions = kExportRva + 40;
    const std::uint32_t run = functions + 4 * slots;
    const std::uint32_t size = run + slots + textMost + 100 - kExportRva;
    const std::uint32_t raw = (size + 0x1FF) & ~0x1FFu;
    const auto off = [](std::uint32_t rva) {
        return std::size_t{rva - kExportRva + kExportOffset};
    };
    PeImageBuilder b;
    b.Section({".edata", kExportRva, size, kExportOffset, raw, 0x40000040})
        .Directory(kDirExport, kExportRva, size);
    ForwardersImage out{b.Build(), {}};
    out.bytes.Put32(kExportOffset + 16, 1);     // Base
    out.bytes.Put32(kExportOffset + 20, slots); // NumberOfFunctions
    out.bytes.Put32(kExportOffset + 28, functions);
    for (std::uint32_t i = 0; i < slots; ++i) {
        out.bytes.Put32(off(functions) + 4 * i, run + i);
    }
    out.letters.resize(raw - (run - kExportRva));
    for (std::size_t i = 0; i < out.letters.size(); ++i) {
        out.letters[i] = static_cast<char>('A' + i % 26);
    }
    out.bytes.PutText(off(run), out.letters, false);
    return out;
}

} // namespace testpe
