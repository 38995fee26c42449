// A loaded PE image as the readers of its directories see it: the file's
// bytes through one bounded view, the header record the header reader
// made, the format, the ImageBase, the data directory entries and the
// translation of an RVA to a file offset. Every reader of a directory (the
// exports, the TLS directory, the debug directory, the resources ...)
// reads through it, so none reads outside the file or outside what it was
// given.
//
// The translation here is the loader's: a section holds the RVAs from its
// VirtualAddress up to VirtualAddress + max(VirtualSize, SizeOfRawData),
// never past the next section's start, and of those the file holds only
// the first SizeOfRawData bytes (the rest is zero-filled memory, in no
// file). An RVA below the first section and inside SizeOfHeaders lies in
// the headers, where the file offset is the RVA (a bound import directory
// lies there). The import table keeps the translation of its own
// (RvaToOffset), which the window and the report have always shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/FileView.h"
#include "pe/PeLayout.h"
#include "pe/Utiles.h"

namespace peimage {

// The data directory has at most this many entries, whatever
// NumberOfRvaAndSizes says.
inline constexpr int kDirectoryCount = 16;

// The entries' indices, in the format's order.
enum DirectoryIndex : int {
    kExport = 0,
    kImport = 1,
    kResource = 2,
    kException = 3,
    kSecurity = 4, // its address is a file offset, in no section
    kBaseReloc = 5,
    kDebug = 6,
    kArchitecture = 7,
    kGlobalPtr = 8,
    kTls = 9,
    kLoadConfig = 10,
    kBoundImport = 11,
    kIat = 12,
    kDelayImport = 13,
    kComDescriptor = 14,
    kReserved = 15,
};

// The entry's name as the JSON and the structure view give it ("EXPORT"
// ... "RESERVED").
std::string_view DirectoryName(int index);

struct Directory {
    std::uint32_t rva = 0; // for SECURITY, a file offset
    std::uint32_t size = 0;
    bool present = false; // within NumberOfRvaAndSizes and held by the file
};

// The list of anomaly codes a reader met and stepped around.
using Anomalies = std::vector<std::string>;

// Adds code to the list unless it is there already: a reader meeting the
// same fault a thousand times names it once.
void Note(Anomalies& anomalies, std::string_view code);

class Image {
public:
    // info must be a record of a loaded file (Status loaded) that the
    // header reader read from the same bytes as view; both must outlive
    // the image.
    Image(const peview::FileView& view, const TFileStruct& info);

    const peview::FileView& View() const { return view_; }
    const TFileStruct& Info() const { return info_; }
    pelayout::Format Format() const { return format_; }
    bool Is64() const { return format_ == pelayout::Format::PE32Plus; }
    std::uint64_t ImageBase() const { return imageBase_; }
    std::int64_t FileSize() const { return view_.Size(); }

    // The file offset of the optional header.
    std::int64_t OptionalHeaderOffset() const { return optionalHeader_; }
    // NumberOfRvaAndSizes as stored (absent where the file ends first).
    std::optional<std::uint32_t> NumberOfRvaAndSizes() const { return numberOfRvaAndSizes_; }
    // The entries the file has: min(NumberOfRvaAndSizes, 16), fewer where
    // the file ends inside the data directory.
    int DirectoriesPresent() const { return directoriesPresent_; }
    // Entry n (0 to 15); not present (and 0, 0) past DirectoriesPresent.
    Directory DirectoryAt(int n) const;

    // The index of the section whose range holds the RVA (the loader's
    // rule, above); absent when none does.
    std::optional<std::size_t> SectionOf(std::uint32_t rva) const;
    // The file offset of the RVA, absent where the file holds no byte of
    // it (in no section or the headers, or past a section's raw data).
    std::optional<std::int64_t> OffsetOf(std::uint32_t rva) const;
    // How many bytes from the RVA on the file holds in one run: up to the
    // end of its section's raw data (or of the headers) and of the file. 0
    // where OffsetOf is absent.
    std::uint64_t BytesHeldFrom(std::uint32_t rva) const;
    // Both at once, for a reader that needs both (one look-up of the
    // section): the offset and the bytes held from it, at least 1; absent
    // where OffsetOf is.
    struct Held {
        std::int64_t offset = 0;
        std::uint64_t bytes = 0;
    };
    std::optional<Held> HeldAt(std::uint32_t rva) const;
    // The RVA of a virtual address (VA - ImageBase), absent where it does
    // not lie in the 32-bit RVA space above the ImageBase.
    std::optional<std::uint32_t> RvaOfVa(std::uint64_t va) const;

    // Reads at an RVA: the n bytes (all in one run of the file), the
    // little-endian value, the text up to its zero (at most `most` bytes,
    // no further than the run holds). Absent where the file does not hold
    // them.
    std::optional<std::span<const std::uint8_t>> BytesAt(std::uint32_t rva, std::size_t n) const;
    template <std::unsigned_integral T> std::optional<T> LeAt(std::uint32_t rva) const {
        const std::optional<std::span<const std::uint8_t>> b = BytesAt(rva, sizeof(T));
        return b ? std::optional<T>(le::Load<T>(b->data())) : std::nullopt;
    }
    std::optional<std::string_view> TextAt(std::uint32_t rva, std::size_t most) const;

private:
    struct Range {
        std::uint32_t start = 0; // VirtualAddress
        std::uint64_t end = 0;   // one past the last RVA the section holds
        std::uint64_t held = 0;  // the RVAs from start the file holds
        std::int64_t offset = 0; // the file offset of start
    };

    const peview::FileView& view_;
    const TFileStruct& info_;
    pelayout::Format format_;
    std::uint64_t imageBase_ = 0;
    std::int64_t optionalHeader_ = 0;
    std::optional<std::uint32_t> numberOfRvaAndSizes_;
    int directoriesPresent_ = 0;
    std::array<Directory, kDirectoryCount> directories_{};
    std::uint32_t headersEnd_ = 0;     // RVAs below it (and the first section) are the headers'
    std::vector<Range> ranges_;        // by section index
    std::vector<std::size_t> byStart_; // section indices sorted by start
    // By position in byStart_: the furthest end of its group (the sections
    // sharing its start) up to it.
    std::vector<std::uint64_t> groupEnd_;
};

} // namespace peimage
