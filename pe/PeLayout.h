// The layout of a PE image as this program reads and writes it, named once
// for the header reader, the import reader, the save and the main window:
// the DOS header's pointer to the PE signature, the fields of the COFF file
// header and of the optional header (offsets from the start of the "PE\0\0"
// signature) for each of the two formats, PE32 (optional header magic
// 0x10B) and PE32+ (0x20B), the data directory, the import thunks, the
// 40-byte section header and the 20-byte import descriptor.
//
// The two formats differ only in the optional header's ImageBase (4 bytes at
// +52 in PE32, 8 bytes at +48 in PE32+, where PE32 has BaseOfData), in where
// the data directory starts (+120, +136) and in the width of an import
// thunk (4 bytes, 8 bytes). A file with any other magic is read as PE32.
#pragma once

#include <cstddef>
#include <cstdint>

// The fourteen header fields of the main window, in its order (entries 1
// to 14 of its working values).
enum HeaderEntry : int {
    kEntryAddressOfEntryPoint = 1,
    kEntryImageBase = 2,
    kEntrySizeOfImage = 3,
    kEntryBaseOfCode = 4,
    kEntryBaseOfData = 5,
    kEntrySectionAlignment = 6,
    kEntryFileAlignment = 7,
    kEntrySubsystem = 8,
    kEntryNumberOfSections = 9,
    kEntryTimeDateStamp = 10,
    kEntrySizeOfHeaders = 11,
    kEntryCharacteristics = 12,
    kEntryCheckSum = 13,
    kEntrySizeOfOptionalHeader = 14,
};

namespace pelayout {

// The dword of the DOS header that holds the file offset of the signature.
constexpr std::int64_t kPEOffsetField = 60;
// "PE\0\0".
constexpr std::int64_t kSignatureSize = 4;

// The optional header's magic.
constexpr std::int32_t kMagicPE32 = 0x10B;
constexpr std::int32_t kMagicPE32Plus = 0x20B;

enum class Format : std::uint8_t { PE32, PE32Plus };

// The format a magic stands for; an unknown magic is read as PE32.
constexpr Format FormatOfMagic(std::int32_t magic) {
    return magic == kMagicPE32Plus ? Format::PE32Plus : Format::PE32;
}

// Where a field lies (from the start of its structure: the signature, for
// the headers) and how wide it is: 1, 2, 4 or 8 bytes, 0 where the format
// has no such field.
struct Place {
    std::int64_t offset = 0;
    int bytes = 0;

    constexpr bool Present() const { return bytes != 0; }
};

// ---- Offsets from the signature, the same in both formats ----
namespace pe {
constexpr std::int64_t NumberOfSections = 6;
constexpr std::int64_t TimeDateStamp = 8;
constexpr std::int64_t SizeOfOptionalHeader = 20;
constexpr std::int64_t Characteristics = 22;
// The optional header follows the signature and the 20-byte COFF header; the
// section table follows the optional header, SizeOfOptionalHeader bytes on.
constexpr std::int64_t OptionalHeader = kSignatureSize + 20;
constexpr std::int64_t Magic = 24;
constexpr std::int64_t AddressOfEntryPoint = 40;
constexpr std::int64_t BaseOfCode = 44;
constexpr std::int64_t SectionAlignment = 56;
constexpr std::int64_t FileAlignment = 60;
constexpr std::int64_t SizeOfImage = 80;
constexpr std::int64_t SizeOfHeaders = 84;
constexpr std::int64_t CheckSum = 88;
constexpr std::int64_t Subsystem = 92;
// Optional header +70 in both formats: the wider ImageBase of PE32+ takes
// the place of BaseOfData, so everything from SectionAlignment on is where
// PE32 has it.
constexpr std::int64_t DllCharacteristics = 94;
constexpr int ExportDirectory = 0, ImportDirectory = 1, ResourceDirectory = 2, TlsDirectory = 9,
              IatDirectory = 12;
} // namespace pe

// The fourteen header fields of the main window (HeaderEntry), which a save
// writes; where each lies is a row of the header table (pe/HeaderFields.h).
constexpr int kHeaderFieldCount = kEntrySizeOfOptionalHeader;

// ---- The data directory: eight bytes an entry, RVA then size ----
constexpr std::int64_t DataDirectory(Format format) {
    return format == Format::PE32Plus ? 136 : 120;
}
constexpr std::int64_t DirectoryEntry(Format format, int n) {
    return DataDirectory(format) + 8 * n;
}

// ---- A 40-byte section header; offsets from its start ----
namespace sect {
constexpr std::int64_t HeaderSize = 40;
constexpr std::size_t NameLength = 8;
constexpr std::int64_t Name = 0;
constexpr std::int64_t VirtualSize = 8;
constexpr std::int64_t VirtualAddress = 12;
constexpr std::int64_t SizeOfRawData = 16;
constexpr std::int64_t PointerToRawData = 20;
constexpr std::int64_t Characteristics = 36;
} // namespace sect

// ---- A 20-byte import directory entry and the thunks it points to ----
namespace imp {
constexpr std::int32_t DescriptorSize = 20;
constexpr std::int32_t OriginalFirstThunk = 0; // the import lookup table
constexpr std::int32_t Name = 12;
constexpr std::int32_t FirstThunk = 16; // the import address table
constexpr std::int32_t HintSize = 2;    // a hint/name record: 2-byte hint, then the name
// PE32: a thunk whose top byte is 0x80 imports by ordinal; any other
// non-zero thunk is the RVA of a hint/name record.
constexpr std::uint32_t OrdinalMark = 0x80;
// PE32+: a thunk with bit 63 set imports by ordinal; otherwise its low 31
// bits are the RVA of a hint/name record.
constexpr std::uint64_t OrdinalFlag64 = std::uint64_t{1} << 63;
constexpr std::uint64_t NameRvaMask64 = 0x7FFFFFFF;
// Either way the ordinal is the thunk's low 16 bits.
constexpr std::uint32_t OrdinalMask = 0xFFFF;
} // namespace imp

constexpr int ThunkBytes(Format format) {
    return format == Format::PE32Plus ? 8 : 4;
}

// The file offset of the section table: right after the optional header.
// Worked out in 64 bits, so that a signature close to 2 GiB does not wrap.
constexpr std::int64_t SectionTableStart(std::int64_t peHeaderOffset,
                                         std::uint16_t sizeOfOptionalHeader) {
    return peHeaderOffset + pe::OptionalHeader + sizeOfOptionalHeader;
}

} // namespace pelayout
