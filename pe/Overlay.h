// Where the sections' raw data lies in the file, the overlay after it, and
// the Shannon entropy of bytes.
//
// The overlay is what a file holds past the furthest end of any section's
// raw data (installers' archives, a certificate table, a debug symbol
// table). Its start follows YARA's rule: the largest PointerToRawData +
// SizeOfRawData of every section, as the section headers store them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/Utiles.h"

namespace peoverlay {

// A section's raw data as its header stores it.
struct SectionRaw {
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;

    // Worked out in 64 bits: two 32-bit fields may add up past 4 GiB.
    std::int64_t End() const {
        return std::int64_t{pointerToRawData} + std::int64_t{sizeOfRawData};
    }
};

// Every section header of a PE file that lies whole in the file, in the
// order of the section table.
struct SectionTable {
    std::vector<SectionRaw> sections;
    std::vector<std::string> anomalies;
};

// Anomaly code: NumberOfSections counts headers past the end of the file;
// those are left out.
inline constexpr std::string_view kSectionTableCut = "sectionTableCut";

// The section table of a header record as the reader read it: the headers
// of its sections that lie whole in the file (a header the end of the file
// cuts reads as fields past the end read, and names no raw data). Nothing
// when the record is not of a loaded PE file.
std::optional<SectionTable> SectionTableOf(const TFileStruct& info);

struct Overlay {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

// The overlay of a file of fileSize bytes with these sections: from the
// largest section end (pointer + size, sections that share a pointer and
// sections of no size included) to the end of the file. Nothing when that
// end is 0 (no section names raw data) or the file is no longer.
//
// python3-pefile's get_overlay_data_start_offset() differs: it counts only
// the sections (and data directories) that end inside the file, and the
// end of the optional header, so where a section runs past the end of the
// file, or there is no section, it can still find an overlay.
std::optional<Overlay> FindOverlay(std::span<const SectionRaw> sections, std::int64_t fileSize);

// How many times each byte value occurs.
using Histogram = std::array<std::uint64_t, 256>;

// Adds the bytes to the histogram.
void CountBytes(Histogram& histogram, std::span<const std::uint8_t> bytes);

// The Shannon entropy of the counted bytes in bits per byte (0 to 8), 0
// for no bytes.
double Entropy(const Histogram& histogram);

} // namespace peoverlay
