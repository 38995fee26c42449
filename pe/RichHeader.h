// The rich header: the table Microsoft's linker writes between the DOS
// stub and the PE signature, one entry for each tool (compiler, assembler,
// linker, resource compiler) and build that made the image's object files,
// with how many objects each made.
//
// In the file it is a run of dwords XOR'ed with a key: "DanS", three zero
// dwords, then two dwords per entry (the comp id, whose high 16 bits are
// the product id and low 16 bits the build, and the count), and after them
// "Rich" in clear followed by the key itself. The key is a checksum of the
// DOS header and stub and of the entries, so a table that was edited
// afterwards no longer matches it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteFile.h"

namespace perich {

struct RichEntry {
    std::uint16_t productId = 0; // the comp id's high 16 bits
    std::uint16_t build = 0;     // its low 16 bits
    std::uint32_t count = 0;

    friend bool operator==(const RichEntry&, const RichEntry&) = default;
};

struct RichHeader {
    std::int64_t dansOffset = 0; // file offset of the XOR'ed "DanS"
    std::int64_t richOffset = 0; // file offset of "Rich"
    std::uint32_t key = 0;       // the dword after "Rich"
    // The checksum worked out from the bytes before "DanS" (the dword at
    // 0x3C, e_lfanew, counted as zero) and from the entries.
    std::uint32_t checksum = 0;
    bool checksumValid = false; // checksum == key
    std::vector<RichEntry> entries;
    // The MD5 of the clear data, "DanS" up to "Rich" with the key taken
    // off, as python3-pefile's get_rich_header_hash() gives it (pefile
    // reads a rich header only where its "DanS" is at 0x80, as linkers put
    // it). Empty when OpenSSL gives no MD5.
    std::string hash;
    std::vector<std::string> anomalies;
};

// Anomaly codes.
// The key is not the checksum of the bytes: the stub or the table was
// changed after the link, or made by hand.
inline constexpr std::string_view kRichChecksumMismatch = "richChecksumMismatch";
// The three dwords after "DanS" are not zero once the key is taken off
// (pefile then reports no rich header), or there is no room for them
// before "Rich".
inline constexpr std::string_view kRichPaddingNotZero = "richPaddingNotZero";
// The entries do not fill whole 8-byte pairs up to "Rich": the last lone
// dword is not an entry.
inline constexpr std::string_view kRichEntryCut = "richEntryCut";
// "DanS" is not at 0x80, where linkers put it and where pefile looks.
inline constexpr std::string_view kRichNotAt0x80 = "richNotAt0x80";

// The rich header of the file's bytes from 0 up to e_lfanew (the DOS
// header and stub), or nothing when there is none: no dword-aligned
// "Rich" after the 64-byte DOS header with its key dword inside the bytes,
// or no dword before it, down to the end of the DOS header, that is
// "DanS" under that key. The nearest of each to the end of the stub is
// taken. Linear in the size of the bytes.
std::optional<RichHeader> ParseRichHeader(std::span<const std::uint8_t> stub);

// The DOS header and stub of a file: its bytes from 0 up to e_lfanew (the
// dword at 0x3C), as many as there are, at most kMaxDosStub.
struct DosStub {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> anomalies;
};
inline constexpr std::size_t kMaxDosStub = std::size_t{1} << 20;

// Anomaly codes of ReadDosStub.
// The file ends inside the DOS header: no e_lfanew to read.
inline constexpr std::string_view kDosHeaderCut = "dosHeaderCut";
// e_lfanew points past the end of the file; the stub is the whole file.
inline constexpr std::string_view kPeOffsetPastEndOfFile = "peOffsetPastEndOfFile";
// e_lfanew is further than kMaxDosStub bytes in: only the first
// kMaxDosStub bytes are read.
inline constexpr std::string_view kDosStubCut = "dosStubCut";

// Nothing when nothing is open or a read fails.
std::optional<DosStub> ReadDosStub(const vm::ByteFile& file);

} // namespace perich
