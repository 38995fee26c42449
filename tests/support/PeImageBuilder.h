// Builds PE32 and PE32+ images byte by byte for the tests: a DOS header
// whose dword at 0x3C points at the PE signature, the COFF file header, a
// PE32 (or, after Pe32Plus(), a PE32+) optional header with its data
// directory, the section table, the sections' raw data (with bytes put at
// RVAs in them, such as the structures the encoders below make)
// and, on request, an import section. Every field has a plain default and
// can be set; after Build() any byte can still be patched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testpe {

// A growable byte image with little-endian field access.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    void Put8(std::size_t offset, std::uint8_t value);
    void Put16(std::size_t offset, std::uint16_t value);
    void Put32(std::size_t offset, std::uint32_t value);
    void Put64(std::size_t offset, std::uint64_t value);
    // The text's bytes, and a zero byte after them when terminate is true.
    void PutText(std::size_t offset, const std::string& text, bool terminate = true);
    void PutBytes(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    std::uint8_t Get8(std::size_t offset) const;
    std::uint16_t Get16(std::size_t offset) const;
    std::uint32_t Get32(std::size_t offset) const;
    std::uint64_t Get64(std::size_t offset) const;
    // The bytes [offset, offset + count), for comparing a region.
    std::vector<std::uint8_t> Slice(std::size_t offset, std::size_t count) const;

    void Resize(std::size_t size) { data_.resize(size, 0); }
    std::size_t size() const { return data_.size(); }
    const std::vector<std::uint8_t>& data() const { return data_; }
    std::vector<std::uint8_t>& data() { return data_; }

private:
    void Grow(std::size_t end);
    std::vector<std::uint8_t> data_;
};

// One imported function: by name (with its hint), or by ordinal (the raw
// thunk entry, e.g. 0x80000010, or in PE32+ 0x8000000000000010; a PE32
// thunk is its low 32 bits). A PE32+ thunk by name is the RVA of the
// hint/name record with highBits set besides.
struct ImportFunc {
    std::string name;
    std::uint16_t hint = 0;
    std::optional<std::uint64_t> ordinalThunk;
    std::uint64_t highBits = 0;

    static ImportFunc Named(std::string name, std::uint16_t hint = 0) {
        return {std::move(name), hint, std::nullopt};
    }
    static ImportFunc Ordinal(std::uint64_t thunk) { return {"", 0, thunk}; }
    static ImportFunc NamedWithHighBits(std::string name, std::uint64_t bits) {
        return {std::move(name), 0, std::nullopt, bits};
    }
};

struct ImportDll {
    std::string name;
    std::vector<ImportFunc> funcs;
};

struct SectionSpec {
    std::string name; // up to 8 bytes are stored; shorter names are NUL-filled
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t characteristics = 0;
};

// Offsets from the PE signature of the fields the builder writes.
namespace pe_off {
constexpr std::size_t Machine = 4, NumberOfSections = 6, TimeDateStamp = 8,
                      SizeOfOptionalHeader = 20, Characteristics = 22, Magic = 24,
                      AddressOfEntryPoint = 40, BaseOfCode = 44, BaseOfData = 48, ImageBase = 52,
                      SectionAlignment = 56, FileAlignment = 60, SizeOfImage = 80,
                      SizeOfHeaders = 84, CheckSum = 88, Subsystem = 92, NumberOfRvaAndSizes = 116,
                      DataDirectory = 120;
}
// The PE32+ offsets that differ: ImageBase is 8 bytes where PE32 has
// BaseOfData, and the data directory starts 16 bytes later.
namespace pe32plus_off {
constexpr std::size_t ImageBase = 48, NumberOfRvaAndSizes = 132, DataDirectory = 136;
}
// Data directory entries.
constexpr int kDirExport = 0, kDirImport = 1, kDirResource = 2, kDirBaseReloc = 5, kDirDebug = 6,
              kDirTls = 9, kDirLoadConfig = 10, kDirBoundImport = 11, kDirIat = 12,
              kDirDelayImport = 13, kDirComDescriptor = 14;

class PeImageBuilder {
public:
    // Defaults: PE signature at 0x80, SizeOfOptionalHeader 224 (section table
    // at 0x80 + 248), ImageBase 0x400000, SectionAlignment 0x1000,
    // FileAlignment 0x200, SizeOfHeaders 0x400, Subsystem 2, Magic 0x10B,
    // Characteristics 0x0102, no sections, no imports.
    PeImageBuilder();

    // A PE32+ image instead: Machine 0x8664, Magic 0x20B,
    // SizeOfOptionalHeader 240, ImageBase 0x140000000 (8 bytes at +48), no
    // BaseOfData, the data directory at +136 and 8-byte import thunks.
    PeImageBuilder& Pe32Plus();

    PeImageBuilder& PeOffset(std::uint32_t offset);
    PeImageBuilder& SizeOfOptionalHeader(std::uint16_t size);
    // Sets a field at an offset from the PE signature (width 2 or 4 bytes),
    // written after the builder's own fields, so it wins.
    PeImageBuilder& Field(std::size_t peOffset, int width, std::uint32_t value);
    // The same for an 8-byte field.
    PeImageBuilder& Field64(std::size_t peOffset, std::uint64_t value);
    PeImageBuilder& Directory(int entry, std::uint32_t rva, std::uint32_t size);
    // Appends a section header; its raw data (sizeOfRawData bytes at
    // pointerToRawData) is zero unless filled later. NumberOfSections counts
    // the headers unless set through Field.
    PeImageBuilder& Section(SectionSpec section);
    // Puts the bytes at the RVA: into the raw data of the section whose raw
    // data holds the RVA (as laid out by Build, the import section
    // included), or into the headers below SizeOfHeaders. Build throws
    // std::invalid_argument where neither holds all of them. Written before
    // the fields set through Field.
    PeImageBuilder& Data(std::uint32_t rva, std::vector<std::uint8_t> bytes);

    // The RVA and the file offset a section AppendSection adds next gets:
    // after every section so far, aligned.
    std::uint32_t NextSectionRva() const;
    std::uint32_t NextSectionRaw() const;
    // Appends a section at NextSectionRva/NextSectionRaw whose raw data is
    // the bytes (VirtualSize their size, SizeOfRawData that aligned to
    // 0x200).
    PeImageBuilder& AppendSection(const std::string& name, std::vector<std::uint8_t> bytes,
                                  std::uint32_t characteristics = 0x40000040);
    // Appends a section ".didat" holding the delay-load directory of the
    // DLLs (DelayImportBytes) and points data directory entry 13 at it.
    PeImageBuilder& DelayImports(const std::vector<ImportDll>& dlls, bool oldForm = false);

    // Adds an import section ".idata" after the other sections, holding the
    // descriptors, the import lookup tables, the import address tables, the
    // DLL names and the hint/name records, and points data directory entry 1
    // at it. With boundIat the stored import address tables hold the given
    // address instead of copies of the lookup tables (a bound image).
    PeImageBuilder& Imports(std::vector<ImportDll> dlls,
                            std::optional<std::uint32_t> boundIat = std::nullopt);
    // Puts the import section at position index of the section table
    // instead of last: at the address and raw offset of the section that
    // stood there, which moves, with every section after it, up by the
    // import section's size (aligned), in memory and in the file.
    PeImageBuilder& ImportSectionAt(std::size_t index);

    // The image; the file ends at the end of the last section's raw data, or
    // at SizeOfHeaders when there is none.
    Bytes Build() const;

    // Where Build() puts things, for tests that patch or check them.
    std::uint32_t PeOffsetValue() const { return peOffset_; }
    std::uint32_t SectionTableOffset() const { return peOffset_ + 24 + sizeOfOptionalHeader_; }
    // Import layout of the last Build() input: descriptor table RVA, and per
    // DLL the RVA of its import address table.
    std::uint32_t ImportDirectoryRva() const;
    std::uint32_t IatRva(std::size_t dll) const;

private:
    struct Layout;
    Layout LayOut() const;

    std::size_t DataDirectoryOffset() const;
    std::uint32_t ThunkBytes() const { return pe32Plus_ ? 8 : 4; }

    bool pe32Plus_ = false;
    std::uint32_t peOffset_ = 0x80;
    std::uint16_t sizeOfOptionalHeader_ = 224;
    std::vector<SectionSpec> sections_;
    std::vector<ImportDll> imports_;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> sectionBytes_; // by index
    std::optional<std::uint32_t> boundIat_;
    std::optional<std::size_t> importIndex_;
    struct FieldSet {
        std::size_t offset;
        int width;
        std::uint64_t value;
    };
    std::vector<FieldSet> fields_;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> data_;
};

// A delay-load import directory laid out from rva on, as a linker lays it
// out: the 32-byte descriptors and the all-zero one, then for each DLL its
// import name table, its import address table (a copy of the name table)
// and its module handle, then the DLL names and the hint/name records.
// Version 1 (Attributes 1, RVAs), or with oldForm Attributes 0 and every
// address a virtual address (imageBase + RVA).
std::vector<std::uint8_t> DelayImportBytes(const std::vector<ImportDll>& dlls, std::uint32_t rva,
                                           bool pe32Plus, bool oldForm = false,
                                           std::uint64_t imageBase = 0x400000);

// A bound import directory: each module's IMAGE_BOUND_IMPORT_DESCRIPTOR and
// its IMAGE_BOUND_FORWARDER_REFs, the all-zero descriptor, then the names,
// each at its OffsetModuleName from the directory's start.
struct BoundModule {
    std::string name;
    std::uint32_t timeDateStamp = 0;
    std::vector<BoundModule> forwarders; // of a forwarder ref: none
};
std::vector<std::uint8_t> BoundImportBytes(const std::vector<BoundModule>& modules);

// A CLR header (72 bytes) at rva and, right after it, the metadata root:
// "BSJB", version 1.1, the version string NUL-padded to 4 bytes, flags 0,
// the stream headers (their offsets and sizes as given) and the streams'
// room, so that MetaDataSize covers every stream.
struct ClrStreamLayout {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};
struct ClrLayout {
    std::uint16_t majorRuntimeVersion = 2;
    std::uint16_t minorRuntimeVersion = 5;
    std::uint32_t flags = 1; // ILONLY
    std::uint32_t entryPointToken = 0x06000001;
    std::string version = "v4.0.30319";
    std::vector<ClrStreamLayout> streams = {
        {"#~", 0, 0}, {"#Strings", 0, 0}, {"#US", 0, 0}, {"#GUID", 0, 0}, {"#Blob", 0, 0}};
};
// The metadata root's offset from rva is kClrMetadataAt; streams of offset
// 0 are laid after the stream headers, 16 bytes each.
constexpr std::uint32_t kClrMetadataAt = 0x48;
std::vector<std::uint8_t> ClrBytes(const ClrLayout& layout, std::uint32_t rva);

// ---- Encoders of the structures the directories point at ----

// A base relocation block: its page's RVA, SizeOfBlock (by default 8 + 2
// bytes an entry) and the 2-byte entries (type << 12 | offset).
std::vector<std::uint8_t> RelocationBlock(std::uint32_t page,
                                          const std::vector<std::uint16_t>& entries,
                                          std::optional<std::uint32_t> sizeOfBlock = std::nullopt);

// IMAGE_TLS_DIRECTORY32 (24 bytes: four 4-byte VAs, SizeOfZeroFill,
// Characteristics) or, with pe32Plus, IMAGE_TLS_DIRECTORY64 (40 bytes: four
// 8-byte VAs, then the two dwords).
struct TlsFields {
    std::uint64_t startAddressOfRawData = 0;
    std::uint64_t endAddressOfRawData = 0;
    std::uint64_t addressOfIndex = 0;
    std::uint64_t addressOfCallBacks = 0;
    std::uint32_t sizeOfZeroFill = 0;
    std::uint32_t characteristics = 0;
};
std::vector<std::uint8_t> TlsDirectory(bool pe32Plus, const TlsFields& tls);

// An array of VAs, 4 bytes each (8 with pe32Plus), as given: a TLS callback
// array ends with a 0 the caller puts in.
std::vector<std::uint8_t> VaArray(bool pe32Plus, const std::vector<std::uint64_t>& vas);

// A 28-byte IMAGE_DEBUG_DIRECTORY entry.
struct DebugEntryFields {
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t type = 0;
    std::uint32_t sizeOfData = 0;
    std::uint32_t addressOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
};
std::vector<std::uint8_t> DebugEntry(const DebugEntryFields& entry);

// A CodeView record "RSDS": the GUID's 16 bytes as stored (Data1, Data2 and
// Data3 little-endian, then Data4), the age and the PDB path with its zero.
std::vector<std::uint8_t> RsdsRecord(const std::vector<std::uint8_t>& guid, std::uint32_t age,
                                     const std::string& path);
// A CodeView record "NB10": offset, signature, age and the path with its
// zero.
std::vector<std::uint8_t> Nb10Record(std::uint32_t offset, std::uint32_t signature,
                                     std::uint32_t age, const std::string& path);

// Bytes that are not a PE image: a 16-bit executable, whose dword at 0x3C
// points at an NE mark instead of a PE signature.
Bytes NotPeBytes();

// An import table that is small in the file and large once read: `dlls`
// descriptors of the DLL "shared.dll" share one lookup table and one
// import address table of `funcs` entries, and every entry names the one
// function `name`. With nameApart, the name's hint/name record lies in a
// section of its own (".rdata") after the import section (".idata"), so
// that the import reader, which holds the import section's bytes, reads
// and keeps the name once for every entry.
struct SharedNameImports {
    int dlls = 30;
    int funcs = 1000;
    std::string name;
    bool nameApart = false;
};
Bytes SharedNameImportsBytes(const SharedNameImports& shape);

// A fresh temporary directory, removed with everything in it with the
// object. Its name is prefix followed by six random characters.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vellmark-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the directory.
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    // Writes the bytes to name inside the directory and returns its path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::string path_;
};

// The names of what a directory holds, sorted (it throws, failing the
// test, where the directory cannot be read).
std::vector<std::string> NamesIn(const std::string& dir);

// A file in a fresh temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes, const std::string& name = "target.exe");
    explicit TempFile(const std::vector<std::uint8_t>& bytes,
                      const std::string& name = "target.exe");
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_.path(); }
    std::vector<std::uint8_t> Read() const;
    void Write(const std::vector<std::uint8_t>& bytes) const;

private:
    TempDir dir_;
    std::string path_;
};

} // namespace testpe
