// The debug directory (data directory entry 6): an array of 28-byte
// IMAGE_DEBUG_DIRECTORY entries, Size / 28 of them, each naming a block of
// debug data by its RVA (AddressOfRawData) and its file offset
// (PointerToRawData). Of the CodeView blocks (Type 2) the two kinds that
// name a PDB file are decoded from PointerToRawData, within SizeOfData:
// "RSDS" (a GUID, an age and the path as UTF-8) and "NB10" (an offset, a
// signature, an age and the path).
//
// The entries are read as far as the file holds them in one run from the
// directory's RVA, whatever Size claims, and no more than kMostEntries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace pedebug {

// IMAGE_DEBUG_DIRECTORY, the same in both formats.
inline constexpr pelayout::Field kEntryFields[] = {
    pelayout::Both("Characteristics", 0, 4),
    pelayout::Both("TimeDateStamp", 4, 4),
    pelayout::Both("MajorVersion", 8, 2),
    pelayout::Both("MinorVersion", 10, 2),
    pelayout::Both("Type", 12, 4),
    pelayout::Both("SizeOfData", 16, 4),
    pelayout::Both("AddressOfRawData", 20, 4),
    pelayout::Both("PointerToRawData", 24, 4),
};
enum EntryField : int {
    kCharacteristics = 0,
    kTimeDateStamp = 1,
    kMajorVersion = 2,
    kMinorVersion = 3,
    kType = 4,
    kSizeOfData = 5,
    kAddressOfRawData = 6,
    kPointerToRawData = 7,
};
inline constexpr std::size_t kEntryFieldCount = std::size(kEntryFields);
inline constexpr std::uint32_t kEntrySize = 28;
inline constexpr std::uint32_t kTypeCodeView = 2;

// The CodeView records: CV_INFO_PDB70 ("RSDS") and CV_INFO_PDB20
// ("NB10"), each followed by the PDB path up to its zero. The GUID of an
// RSDS record is 16 bytes at +4 (Data1, Data2, Data3 little-endian, then
// the 8 bytes of Data4).
inline constexpr pelayout::Field kRsdsFields[] = {
    pelayout::Both("CvSignature", 0, 4),
    pelayout::Both("Age", 20, 4),
};
inline constexpr std::int64_t kRsdsGuid = 4;
inline constexpr std::uint32_t kRsdsPath = 24;
inline constexpr pelayout::Field kNb10Fields[] = {
    pelayout::Both("CvSignature", 0, 4),
    pelayout::Both("Offset", 4, 4),
    pelayout::Both("Signature", 8, 4),
    pelayout::Both("Age", 12, 4),
};
inline constexpr std::uint32_t kNb10Path = 16;
// The longest PDB path read; a longer one is cut there.
inline constexpr std::size_t kMostPathBytes = 4096;

// The most entries read: far more than a linker writes (a few), few enough
// that a directory of zeros costs little memory.
inline constexpr std::uint64_t kMostEntries = 4096;

// Anomaly codes.
// Size claims entries past the bytes the file holds from the RVA; those
// are left out (none at all where it holds none).
inline constexpr std::string_view kDebugDirectoryCut = "debugDirectoryCut";
// Size is not a whole number of entries; the bytes left over are no entry.
inline constexpr std::string_view kDebugDirectorySizeOdd = "debugDirectorySizeOdd";
// More than kMostEntries entries are held; the rest are left out.
inline constexpr std::string_view kDebugEntriesCapped = "debugEntriesCapped";
// A CodeView block's SizeOfData runs past the end of the file, or is too
// small for its record's fixed part; what the file holds is decoded.
inline constexpr std::string_view kCodeViewCut = "codeViewCut";
// A CodeView path has no zero within SizeOfData (and kMostPathBytes).
inline constexpr std::string_view kCodeViewPathUnterminated = "codeViewPathUnterminated";

struct CodeView {
    enum class Kind : std::uint8_t { Rsds, Nb10 };
    Kind kind = Kind::Rsds;
    std::array<std::uint8_t, 16> guid{}; // RSDS: as stored
    std::uint32_t offset = 0;            // NB10
    std::uint32_t signature = 0;         // NB10: a time stamp
    std::uint32_t age = 0;
    std::string pdb; // the path's bytes, UTF-8 as written (or not)

    friend bool operator==(const CodeView&, const CodeView&) = default;
};

// The GUID in its usual text: Data1-Data2-Data3-Data4 (two bytes, six),
// upper-case hex, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string GuidText(const std::array<std::uint8_t, 16>& guid);

struct Entry {
    std::array<std::uint64_t, kEntryFieldCount> fields{}; // in the order of kEntryFields
    std::optional<CodeView> codeView;

    std::uint64_t Field(EntryField f) const { return fields[static_cast<std::size_t>(f)]; }
};

struct DebugDirectory {
    std::vector<Entry> entries;
};

// The debug directory of the image; absent where it has none (no entry 6,
// or its RVA 0).
std::optional<DebugDirectory> ReadDebug(const peimage::Image& image, peimage::Anomalies& anomalies);

} // namespace pedebug
