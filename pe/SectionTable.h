// What the section table says beyond each header's fields: the long names
// of sections named "/N" (N in decimal, an offset into the COFF string
// table, as MinGW-w64's linker names its .debug_* sections), and whether
// sections overlap, in the file or in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"

namespace pesection {

// A section named "/N" whose name cannot be read: no string table in the
// file, N past the table's end or the file's, no zero ending the name
// within kMostLongName bytes.
inline constexpr std::string_view kLongNameUnresolved = "sectionLongNameUnresolved";
// The long names of all sections together would take more bytes than the
// string table holds (many sections naming one long name): the names past
// that are not read.
inline constexpr std::string_view kLongNamesCut = "sectionLongNamesCut";
// Two sections' raw data (PointerToRawData, SizeOfRawData) or virtual
// ranges (VirtualAddress, max(VirtualSize, SizeOfRawData)) overlap.
inline constexpr std::string_view kSectionsOverlap = "sectionsOverlap";

// The longest long name read, its zero not counted.
inline constexpr std::size_t kMostLongName = 1024;
// A COFF symbol table entry's size: the string table follows the symbols.
inline constexpr std::int64_t kSymbolSize = 18;

// N of a name "/N" (1 to 7 decimal digits after the slash); absent for any
// other name.
std::optional<std::uint32_t> LongNameOffset(std::string_view name);

// The string table of a file: from PointerToSymbolTable +
// NumberOfSymbols * 18, its size (a dword that counts itself) bounded by
// the file's end. Absent where the file holds no such table.
struct StringTable {
    std::int64_t offset = 0;
    std::int64_t size = 0; // the bytes of it the file holds, the size field included
};
std::optional<StringTable> StringTableOf(const peview::FileView& view,
                                         std::uint32_t pointerToSymbolTable,
                                         std::uint32_t numberOfSymbols);

// The text at offset n of the table, up to its zero; absent where the
// zero does not come before the table's end (and within kMostLongName
// bytes) or n does not lie inside the table past its size field.
std::optional<std::string> StringAt(const peview::FileView& view, const StringTable& table,
                                    std::uint32_t n);

// Every section's long name, by index (every section the record holds):
// absent where its name is not "/N", or (noting kLongNameUnresolved) where
// the name cannot be read, or (noting kLongNamesCut) where the names read
// before it, their zeros counted, already take the table's size.
std::vector<std::optional<std::string>>
LongNames(const peview::FileView& view, const TFileStruct& info, std::uint32_t pointerToSymbolTable,
          std::uint32_t numberOfSymbols, peimage::Anomalies& anomalies);

// Whether two of the sections' raw data or virtual ranges overlap; ranges
// of no size overlap nothing.
bool SectionsOverlap(const TFileStruct& info);

} // namespace pesection
