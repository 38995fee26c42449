// The layout of a PE32 image as this program reads and writes it, named once
// for the header reader and for the save: the DOS header's pointer to the PE
// signature, the fields of the COFF file header and of the optional header
// (offsets from the start of the "PE\0\0" signature), the data directory,
// the 40-byte section header and the 20-byte import descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelayout {

// The dword of the DOS header that holds the file offset of the signature.
constexpr std::int64_t kPEOffsetField = 60;
// "PE\0\0".
constexpr std::int64_t kSignatureSize = 4;

// ---- Offsets from the signature ----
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
constexpr std::int64_t BaseOfData = 48;
constexpr std::int64_t ImageBase = 52;
constexpr std::int64_t SectionAlignment = 56;
constexpr std::int64_t FileAlignment = 60;
constexpr std::int64_t SizeOfImage = 80;
constexpr std::int64_t SizeOfHeaders = 84;
constexpr std::int64_t CheckSum = 88;
constexpr std::int64_t Subsystem = 92;
constexpr std::int64_t DataDirectory = 120; // eight bytes an entry: RVA, size
constexpr std::int64_t DirectoryEntry(int n) {
    return DataDirectory + 8 * n;
}
constexpr int ExportDirectory = 0, ImportDirectory = 1, ResourceDirectory = 2, TlsDirectory = 9,
              IatDirectory = 12;
} // namespace pe

// ---- The fourteen header fields of the main window ----
// Entry n (1 to 14) of the window's field table, in its order: where the
// field lies and how wide it is. The reader fills these fields, the save
// writes them back from the same place.
struct HeaderFieldPlace {
    std::int64_t offset; // from the signature
    int bytes;           // 2 or 4
};
constexpr int kHeaderFieldCount = 14;
constexpr HeaderFieldPlace kHeaderFieldPlaces[kHeaderFieldCount] = {
    {pe::AddressOfEntryPoint, 4}, // 1
    {pe::ImageBase, 4},           // 2
    {pe::SizeOfImage, 4},         // 3
    {pe::BaseOfCode, 4},          // 4
    {pe::BaseOfData, 4},          // 5
    {pe::SectionAlignment, 4},    // 6
    {pe::FileAlignment, 4},       // 7
    {pe::Subsystem, 2},           // 8
    {pe::NumberOfSections, 2},    // 9
    {pe::TimeDateStamp, 4},       // 10
    {pe::SizeOfHeaders, 4},       // 11
    {pe::Characteristics, 2},     // 12
    {pe::CheckSum, 4},            // 13
    {pe::SizeOfOptionalHeader, 2} // 14
};
// Entry numbers the save itself needs.
constexpr int kEntrySizeOfHeaders = 11;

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

// ---- A 20-byte import directory entry ----
namespace imp {
constexpr std::int32_t DescriptorSize = 20;
constexpr std::int32_t OriginalFirstThunk = 0; // the import lookup table
constexpr std::int32_t Name = 12;
constexpr std::int32_t FirstThunk = 16;     // the import address table
constexpr std::int32_t HintSize = 2;        // a hint/name record: 2-byte hint, then the name
constexpr std::uint32_t OrdinalMark = 0x80; // top byte of an import by ordinal
} // namespace imp

// The file offset of the section table: right after the optional header.
// Worked out in 64 bits, so that a signature close to 2 GiB does not wrap.
constexpr std::int64_t SectionTableStart(std::int64_t peHeaderOffset,
                                         std::uint16_t sizeOfOptionalHeader) {
    return peHeaderOffset + pe::OptionalHeader + sizeOfOptionalHeader;
}

} // namespace pelayout
