// Adding a section that holds the bytes of another file: the bytes go at
// the end of the file, at an offset aligned to FileAlignment, and a section
// header after the last one describes them:
// - VirtualAddress: the end of the section that ends highest in memory
//   (VirtualAddress + VirtualSize, or SizeOfRawData where VirtualSize is 0),
//   aligned up to SectionAlignment; SizeOfHeaders aligned up without
//   sections;
// - VirtualSize: the data's size; SizeOfRawData: that aligned up to
//   FileAlignment, the bytes after the data zero;
// - PointerToRawData: the old end of the file aligned up to FileAlignment
//   (zeros in between);
// - the name and flags the caller gives (kSectionDataName and
//   kSectionDataFlags by default); bytes 24 to 35 zero.
// NumberOfSections goes up by one, SizeOfImage becomes the new section's
// end aligned to SectionAlignment, and the CheckSum is worked out anew.
//
// Refused when the header has no room for one more 40-byte section header
// (before SizeOfHeaders and the raw data of every section), when the file
// has an overlay (the new data would lie behind it, the overlay then inside
// the image) unless the plan is to leave the overlay out, or when a value
// would not fit its 32-bit field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pe/NewFileLayout.h"

namespace peedit {

inline constexpr const char* kSectionDataName = ".vmdata";
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ: data the program
// may read, neither executed nor written.
inline constexpr std::uint32_t kSectionDataFlags = 0x40000040;

enum class SectionDataOutcome {
    Planned,
    NoHeaderRoom, // no room for another section header
    TableNotHeld, // NumberOfSections counts headers the file does not hold
    TableFull,    // NumberOfSections is 65535 already
    Overlay,      // an overlay the data would lie behind
    Signature,    // the overlay is (or holds) the certificate table
    EmptyData,    // the chosen file holds no bytes
    BadAlignment, // either alignment not a power of two, or FileAlignment past 64 KiB
    TooLarge,     // an offset, size or address past 32 bits
    Overlap,      // the new header would lie over header fields it rewrites
};

struct SectionDataRequest {
    std::int64_t dataSize = 0;
    std::string name = kSectionDataName; // up to 8 bytes count
    std::uint32_t characteristics = kSectionDataFlags;
    // Write the file without its overlay (the certificate table in it
    // included) instead of refusing.
    bool dropOverlay = false;
};

struct SectionDataPlan {
    SectionDataOutcome outcome = SectionDataOutcome::Planned;
    NewFileLayout layout;
    // The new section header's values, for the caller to show.
    std::uint32_t virtualAddress = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t sizeOfImage = 0;

    bool Refused() const { return outcome != SectionDataOutcome::Planned; }
};

// The SizeOfImage the sections call for: the end of the section that ends
// highest in memory (as above), aligned up to SectionAlignment; nothing
// when SectionAlignment is not a power of two or the end passes 32 bits.
std::optional<std::uint32_t> SizeOfImageOf(const FileFacts& facts);

SectionDataPlan PlanSectionWithData(const FileFacts& facts, const SectionDataRequest& request);

// The refusal's message in the program's words; "" for Planned.
const char* SectionDataMessage(SectionDataOutcome outcome);

inline constexpr const char* kSectionDataNoRoom = "There is no room for another section header !!";
inline constexpr const char* kSectionDataTableNotHeld =
    "The section table has more sections than the file holds !!";
inline constexpr const char* kSectionDataTableFull = "The section table is full !!";
inline constexpr const char* kSectionDataOverlay =
    "The file has an overlay: the new section's data would lie behind it !!";
inline constexpr const char* kSectionDataSignature =
    "The file has a digital signature at its end: the new section's data would lie behind it !!";
inline constexpr const char* kSectionDataEmpty = "The chosen file is empty !!";
inline constexpr const char* kSectionDataBadAlignment =
    "FileAlignment or SectionAlignment isn't a power of two, or FileAlignment is past 64 KiB !!";
inline constexpr const char* kSectionDataOverlap =
    "The section table overlaps the header fields it would change !!";
inline constexpr const char* kSectionDataTooLarge =
    "The new section would lie past what the 32-bit fields can hold !!";

} // namespace peedit
