// The fields of the DOS header (from the start of the file), of a 40-byte
// section header and of a 20-byte import descriptor (from their starts), as
// tables of pelayout::Field: the same place in both formats. The window's
// structure view lists them; the header reader keeps reading only the
// fields it has always read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pe/FieldTable.h"
#include "pe/PeLayout.h"

namespace pelayout {

inline constexpr Field kDosHeaderFields[] = {
    Both("e_magic", 0, 2),       Both("e_cblp", 2, 2),        Both("e_cp", 4, 2),
    Both("e_crlc", 6, 2),        Both("e_cparhdr", 8, 2),     Both("e_minalloc", 10, 2),
    Both("e_maxalloc", 12, 2),   Both("e_ss", 14, 2),         Both("e_sp", 16, 2),
    Both("e_csum", 18, 2),       Both("e_ip", 20, 2),         Both("e_cs", 22, 2),
    Both("e_lfarlc", 24, 2),     Both("e_ovno", 26, 2),       Both("e_res[0..3]", 28, 8),
    Both("e_oemid", 36, 2),      Both("e_oeminfo", 38, 2),    Both("e_res2[0..3]", 40, 8),
    Both("e_res2[4..7]", 48, 8), Both("e_res2[8..9]", 56, 4), Both("e_lfanew", kPEOffsetField, 4),
};
inline constexpr std::int64_t kDosHeaderSize = 64;

// The name field is 8 bytes of text, read as its bytes.
inline constexpr Field kSectionHeaderFields[] = {
    Both("Name", sect::Name, 8),
    Both("VirtualSize", sect::VirtualSize, 4),
    Both("VirtualAddress", sect::VirtualAddress, 4),
    Both("SizeOfRawData", sect::SizeOfRawData, 4),
    Both("PointerToRawData", sect::PointerToRawData, 4),
    Both("PointerToRelocations", 24, 4),
    Both("PointerToLinenumbers", 28, 4),
    Both("NumberOfRelocations", 32, 2),
    Both("NumberOfLinenumbers", 34, 2),
    Both("Characteristics", sect::Characteristics, 4),
};

inline constexpr Field kImportDescriptorFields[] = {
    Both("OriginalFirstThunk", imp::OriginalFirstThunk, 4),
    Both("TimeDateStamp", 4, 4),
    Both("ForwarderChain", 8, 4),
    Both("Name", imp::Name, 4),
    Both("FirstThunk", imp::FirstThunk, 4),
};

// Each table covers its structure exactly, field after field.
constexpr bool Contiguous(std::span<const Field> fields, std::int64_t size) {
    std::int64_t at = 0;
    for (const Field& field : fields) {
        if (field.pe32.offset != at) {
            return false;
        }
        at += field.pe32.bytes;
    }
    return at == size;
}
static_assert(Contiguous(kDosHeaderFields, kDosHeaderSize));
static_assert(Contiguous(kSectionHeaderFields, sect::HeaderSize));
static_assert(Contiguous(kImportDescriptorFields, imp::DescriptorSize));

} // namespace pelayout
