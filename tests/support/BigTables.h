// Built images with more sections, DLLs or functions than a reader with
// fixed tables of 20 sections, 30 DLLs and 1000 functions a DLL could
// hold, for the tests that every one of them is read, shown, reported and
// saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/PeImageBuilder.h"

namespace testpe {

// The name of item n of a list, e.g. Numbered("f", 7) gives "f0007".
inline std::string Numbered(const std::string& prefix, std::size_t n,
                            const std::string& suffix = "") {
    std::string digits = std::to_string(n);
    digits.insert(0, digits.size() < 4 ? 4 - digits.size() : 0, '0');
    return prefix + digits + suffix;
}

// A DLL importing `count` functions by name ("f0000", "f0001", ...), every
// 97th of them by ordinal instead.
inline ImportDll BigDll(const std::string& name, std::size_t count) {
    ImportDll dll{name, {}};
    for (std::size_t j = 0; j < count; ++j) {
        dll.funcs.push_back(
            j % 97 == 5 ? ImportFunc::Ordinal(0x80000000u | j)
                        : ImportFunc::Named(Numbered("f", j), static_cast<std::uint16_t>(j)));
    }
    return dll;
}

// What each image holds, for the checks.
struct BigTable {
    const char* name;
    PeImageBuilder builder;
    std::vector<ImportDll> imports;
};

inline void PrintTo(const BigTable& t, std::ostream* os) {
    *os << t.name;
}

// 24 sections ".s01" to ".s24" (0x1000 apart, 0x200 bytes of raw data each
// after 0x1000 bytes of headers), the 22nd of them the import section
// ".idata", importing 3 DLLs.
inline BigTable TwentyFourSections() {
    BigTable t{
        "TwentyFourSections", {}, {BigDll("a.dll", 3), BigDll("b.dll", 7), BigDll("c.dll", 2)}};
    t.builder.Field(pe_off::SizeOfHeaders, 4, 0x1000);
    for (std::uint32_t i = 0; i < 23; ++i) {
        const std::uint32_t place = i < 21 ? i + 1 : i + 2; // the 22nd is the imports'
        t.builder.Section({".s" + std::string(place < 10 ? "0" : "") + std::to_string(place),
                           0x1000 * (i + 1), 0x100, 0x1000 + 0x200 * i, 0x200, 0x40000040});
    }
    t.builder.Imports(t.imports).ImportSectionAt(21);
    return t;
}

// 40 DLLs of 1 to 4 functions each.
inline BigTable FortyDlls() {
    BigTable t{"FortyDlls", {}, {}};
    for (std::size_t k = 0; k < 40; ++k) {
        t.imports.push_back(BigDll(Numbered("lib", k, ".dll"), k % 4 + 1));
    }
    t.builder.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020}).Imports(t.imports);
    return t;
}

// One DLL of 1500 functions, then another of 2.
inline BigTable FifteenHundredFunctions() {
    BigTable t{"FifteenHundredFunctions", {}, {BigDll("many.dll", 1500), BigDll("after.dll", 2)}};
    t.builder.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020}).Imports(t.imports);
    return t;
}

// One section header as the image holds it, read from its bytes.
struct SectionBytes {
    std::string name; // up to the first zero byte
    std::uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData, characteristics;
};

inline std::vector<SectionBytes> SectionsOf(const Bytes& image) {
    const std::uint32_t pe = image.Get32(0x3C);
    const std::size_t table = pe + 24 + image.Get16(pe + pe_off::SizeOfOptionalHeader);
    std::vector<SectionBytes> sections;
    for (std::size_t i = 0; i < image.Get16(pe + pe_off::NumberOfSections); ++i) {
        const std::size_t h = table + 40 * i;
        std::string name;
        for (std::size_t k = 0; k < 8 && image.Get8(h + k) != 0; ++k) {
            name += static_cast<char>(image.Get8(h + k));
        }
        sections.push_back({name, image.Get32(h + 8), image.Get32(h + 12), image.Get32(h + 16),
                            image.Get32(h + 20), image.Get32(h + 36)});
    }
    return sections;
}

// The three, for tables of cases.
inline std::vector<BigTable> BigTables() {
    return {TwentyFourSections(), FortyDlls(), FifteenHundredFunctions()};
}

} // namespace testpe
