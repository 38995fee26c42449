// The data directory entries of a loaded image, each with the section its
// address lies in, and what is odd about them: an entry that lies outside
// the file or not wholly inside its section, and a NumberOfRvaAndSizes
// over 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/Image.h"

namespace pedirectory {

// An entry (of non-zero address and size) some of whose bytes the file
// does not hold: for SECURITY, whose address is a file offset, past the
// end of the file; for any other, an RVA of its range in no section's raw
// data nor in the headers (Image::OffsetOf), or past the end of the file.
inline constexpr std::string_view kDirectoryOutsideFile = "directoryOutsideFile";
// An entry (but SECURITY) of non-zero address and size whose range does
// not lie wholly inside one section (nor wholly inside the headers).
inline constexpr std::string_view kDirectoryOutsideSection = "directoryOutsideSection";
// NumberOfRvaAndSizes says more than the 16 entries there are.
inline constexpr std::string_view kTooManyDirectories = "numberOfRvaAndSizesOver16";

struct Entry {
    int index = 0;         // peimage::DirectoryIndex
    std::uint32_t rva = 0; // for SECURITY, a file offset
    std::uint32_t size = 0;
    // The section whose range holds the address; absent for SECURITY, for
    // an address of 0 and for one in no section.
    std::optional<std::size_t> section;
    std::string sectionName; // its Name, as the record holds it
};

// Every entry the image has (DirectoriesPresent), in order.
std::vector<Entry> ReadDataDirectories(const peimage::Image& image, peimage::Anomalies& anomalies);

} // namespace pedirectory
