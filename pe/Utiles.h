// PE file access: little-endian fields and NUL-terminated texts at absolute
// offsets, the hexadecimal text helpers of the edit fields, the PE header
// summary with its section table and address translation, and the import
// table reader. Standard C++ only; no windows.
//
// Texts are byte strings in the program's code page (GBK), one byte per
// character, exactly as the file holds them.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/FileView.h"
#include "platform/ByteFile.h"

// ---- Hexadecimal text ----

// True when every character is a hex digit (hexMode) or a decimal digit;
// the empty text passes.
bool IsHexText(const std::string& text, bool hexMode);
// a-z made A-Z, every other byte unchanged.
std::string UpperText(const std::string& text);
// Filled with "0" on the left to 8 (wide) or 4 characters; never cut.
std::string PadHex(const std::string& text, bool wide);

// The 32-bit pattern of value as upper-case hex, at least `digits` digits.
std::string HexText(std::int32_t value, int digits);
// The same for a 64-bit value (a PE32+ ImageBase).
std::string HexText64(std::uint64_t value, int digits);
// The same appended to out.
void AppendHexText(std::string& out, std::uint64_t value, int digits);
// Parses hex text of 1 to 16 significant digits; false for an empty or
// non-hex text or a value over 64 bits.
bool ParseHexText64(const std::string& text, std::uint64_t& value);
// Parses hex text as the number parser does after a "$": 1 to 8 significant
// digits, value up to FFFFFFFF. False for an empty or non-hex text or a
// value over FFFFFFFF.
bool ParseHexText(const std::string& text, std::uint32_t& value);

// ---- PE header summary ----

struct SectionStruct {
    std::string Name; // at most 8 characters
    // The 8 bytes of the name field exactly as the file holds them, bytes
    // after the first zero included; fewer only where the file ends inside
    // the field. A save puts them back when the name was not changed.
    std::string RawName;
    std::int32_t VirtualSize = 0;
    std::int32_t VirtualAddress = 0;
    std::int32_t SizeOfRawData = 0;
    std::int32_t PointerToRawData = 0;
    std::int32_t Characteristics = 0;
};

// The most sections a file can have: NumberOfSections is a 16-bit field.
constexpr int kMaxNumberOfSections = 0xFFFF;
// Section headers that lie past the end of the file hold nothing of it; a
// table that the end of the file cuts is still held up to this many headers
// (their fields read as fields past the end do), and beyond them only the
// headers that begin inside the file. A hostile NumberOfSections in a small
// file so costs no memory beyond what the file holds.
constexpr int kSectionsHeldPastEnd = 20;

struct TFileStruct {
    std::string FileName; // without its directory
    std::int32_t PEHeaderOffset = 0;
    std::int32_t SectionTableOffset = 0;
    std::int32_t FileSize = 0;  // the low 32 bits of FileBytes, as the report shows it
    std::int64_t FileBytes = 0; // the file's size in full
    std::int32_t NumberOfSections = 0;
    std::int32_t TimeDateStamp = 0;
    std::int32_t SizeOfOptionalHeader = 0;
    std::int32_t Characteristics = 0;
    std::int32_t Magic = 0;
    std::int32_t AddressOfEntryPoint = 0;
    std::int32_t BaseOfCode = 0;
    std::int32_t BaseOfData = 0;
    // The ImageBase field: all of it in PE32; in PE32+, whose ImageBase is
    // 64 bits, its low half, and ImageBaseHigh the high half (0 in PE32).
    std::int32_t ImageBase = 0;
    std::int32_t ImageBaseHigh = 0;
    std::int32_t SectionAlignment = 0;
    std::int32_t FileAlignment = 0;
    std::int32_t SizeOfImage = 0;
    std::int32_t SizeOfHeaders = 0;
    std::int32_t CheckSum = 0;
    std::int32_t Subsystem = 0;
    std::int32_t DllCharacteristics = 0;
    std::int32_t ExportTableRVA = 0;
    std::int32_t ExportTableSize = 0;
    std::int32_t ImportTableRVA = 0;
    std::int32_t ImportTableSize = 0;
    std::int32_t ResourceTableRVA = 0;
    std::int32_t ResourceTableSize = 0;
    std::int32_t TLSTableRVA = 0;
    std::int32_t TLSTableSize = 0;
    std::int32_t IATRVA = 0;
    std::int32_t IATSize = 0;
    std::uint8_t Status = 0; // see FileStatus
    // Why the file could not be opened (Status 0): the errno of the open
    // (vm::OpenResult); 0 otherwise.
    int OpenError = 0;
    // Entry i for the i-th section header (the first at index 0): every
    // header of NumberOfSections that the file holds (see
    // kSectionsHeldPastEnd). A load sets exactly these.
    std::vector<SectionStruct> Sections;
};

// The messages of a load, named once for the window, the report tool and
// the JSON lines, in the program's own words ("isn'nt" is its own
// spelling, kept).
inline constexpr const char* kLoadCannotOpen = "Cannot open the specified file !!";
inline constexpr const char* kLoadNotPE = "The specified file isn'nt a valid PE format !!";
// The import reader's own (LoadImports), for a file that changed between
// the window's load and its.
inline constexpr const char* kImportsCannotOpen = "Cannot open source file !!";
inline constexpr const char* kImportsNotPE = "Source file is not a valid PE format!!";

// Values of TFileStruct::Status.
enum FileStatus : std::uint8_t {
    kStatusCannotOpen = 0,
    kStatusNotPE = 1,
    kStatusLoaded = 2,
};

// Whether the record's optional header is PE32+ (magic 0x20B): its fields
// were read at the PE32+ places, and a save writes them there.
bool IsPE32Plus(const TFileStruct& info);
// The whole ImageBase: 32 bits in PE32, 64 in PE32+.
std::uint64_t ImageBaseOf(const TFileStruct& info);
// The value of header entry 1 to 14 (HeaderEntry) as the record holds it,
// the field's own bytes only (0 for BaseOfData in PE32+, or any other entry).
std::uint64_t HeaderFieldValue(const TFileStruct& info, int entry);

// Number of Sections entries a loaded record holds: NumberOfSections, but
// never more than the entries it has (fewer where the end of the file cuts
// a long table).
int SectionsHeld(const TFileStruct& info);

// Reads the headers into info (Status, and for a loaded file every field)
// through a file already open (fileName gives the record its FileName): a
// load that reads the headers and the imports through one open reads one
// file, whatever another program renames over the path.
void ReadFileStruct(const vm::ByteFile& file, const std::string& fileName, TFileStruct& info);
// The same, read through a view of the file's bytes (pe/FileView.h): the
// one header reader, which the others call.
void ReadFileStruct(const peview::FileView& view, const std::string& fileName, TFileStruct& info);

// Translations through the section table, -1 when no section holds the
// address. They walk the sections held, last to first; the first match wins.
std::int32_t RvaToOffset(const TFileStruct& info, std::int32_t rva);
std::int32_t OffsetToRva(const TFileStruct& info, std::int32_t offset);

// ---- Import table ----

// The names of the table are byte strings: views of the file's bytes the
// table keeps (see TDLLTable), of names it keeps, or of any other text that
// outlives the entry.
//
// A function's name as a std::string_view in 12 bytes (its length in 32
// bits: names are cut at kMaxImportNameLength), so that a function entry
// takes 16 bytes instead of 24: 30 000 functions touch 480 KB, not 720.
class [[gnu::packed, gnu::aligned(4)]] ImportName {
public:
    constexpr ImportName() = default;
    constexpr ImportName(std::string_view text)
        : data_(text.data()), size_(static_cast<std::uint32_t>(text.size())) {}
    constexpr ImportName(const char* text) : ImportName(std::string_view(text)) {}

    constexpr operator std::string_view() const {
        return {data_, size_};
    }
    constexpr std::string_view view() const {
        return {data_, size_};
    }
    constexpr bool empty() const {
        return size_ == 0;
    }
    constexpr std::size_t size() const {
        return size_;
    }

    friend constexpr bool operator==(const ImportName& name, std::string_view text) {
        return name.view() == text;
    }

private:
    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
};
std::ostream& operator<<(std::ostream& out, const ImportName& name);

struct alignas(8) FuncStruct {
    ImportName Name; // empty for an import by ordinal
    // The raw entry of an import by ordinal, else 0; of a 64-bit PE32+
    // entry, its low 32 bits (which hold the ordinal).
    std::int32_t Thunk = 0;
};
static_assert(sizeof(FuncStruct) == 16);

// Longest name read from the import table; longer names are cut.
constexpr std::size_t kMaxImportNameLength = 4096;

struct DLLStruct {
    std::string_view Name;
    std::int32_t Reserved1 = 0;
    std::int32_t Reserved2 = 0;
    std::int32_t NumberOfFunctions = 0;
    // The DLL's functions in the order of its thunk list: entries of the
    // table's one array of functions, NumberOfFunctions of them.
    std::span<FuncStruct> Funcs;
};

// The DLL entries read from a file, every one of them, and the storage of
// their functions and names. The functions of all entries lie in one array
// that the table owns (laid out once a read, in huge pages on request),
// each entry's Funcs a run of it. The names are views of their own bytes in
// the file's bytes read by the load: a read through an open file keeps
// those bytes in the table's store (the section that holds the import
// directory read in one piece, up to 2 MiB of it, and the few other places
// the names lie); a read of a file in memory points into that memory.
//
// A clear keeps the memory of an ordinary table for the next load.
class TDLLTable {
public:
    constexpr TDLLTable() = default;
    TDLLTable(const TDLLTable&) = delete; // the names point into this table's memory
    TDLLTable& operator=(const TDLLTable&) = delete;

    std::size_t size() const { return dlls_.size(); }
    bool empty() const { return dlls_.empty(); }

    const DLLStruct& operator[](std::size_t k) const { return dlls_[k]; }
    DLLStruct& operator[](std::size_t k) { return dlls_[k]; }
    const DLLStruct* begin() const { return dlls_.data(); }
    const DLLStruct* end() const { return dlls_.data() + dlls_.size(); }
    DLLStruct* begin() { return dlls_.data(); }
    DLLStruct* end() { return dlls_.data() + dlls_.size(); }

    // Appends an entry named name with `functions` clear function entries
    // (NumberOfFunctions set to match), and returns it. A reference to an
    // earlier entry may not survive the append.
    DLLStruct& AddDll(std::string_view name, std::size_t functions);

    // Copies text into memory of the table and returns the copy, for a Name
    // of this table. It lasts until the table is cleared whole.
    std::string_view KeepName(std::string_view text);

    // The memory of the file's bytes a read through an open file keeps, and
    // the bytes of the names kept (KeepName).
    const peview::ByteStore& FileBytes() const { return store_; }
    peview::ByteStore& FileBytes() { return store_; }
    std::size_t KeptNameBytes() const { return keptBytes_; }
    // Function entries the table has room for without growing.
    std::size_t FunctionCapacity() const { return funcCapacity_; }

    // The capacity a clear keeps for the next load: of the function array
    // (of the file's bytes: peview::ByteStore::kKeptBytes); a larger one is
    // given back.
    static constexpr std::size_t kKeptFunctionCapacity =
        (std::size_t{4} << 20) / sizeof(FuncStruct);

    // From now on, the bytes of the import section and a function array
    // made while the table is empty are laid in whole huge pages (2 MiB,
    // advised to the kernel as such): a large table then takes a page
    // fault or two instead of one for each 4 KiB page it writes, for up to
    // 2 MiB of resident memory more each. For a process that loads one
    // large file.
    void PreferHugeNamePages() { hugePages_ = true; }
    bool PrefersHugePages() const { return hugePages_; }

    // Whether the last read stopped a DLL's list or the list of DLLs early:
    // all of them together may take no more entries than the file has
    // bytes for (a hostile file can point many descriptors at one long
    // thunk list). Never for a file a linker made.
    bool FunctionsCut() const { return functionsCut_; }
    bool DllsCut() const { return dllsCut_; }

private:
    friend struct DLLTableAccess; // the import reader and ClearDLLTable

    struct FreeMemory {
        void operator()(void* memory) const;
    };
    std::vector<DLLStruct> dlls_;
    // Per entry: the index of its first function in funcs_.
    std::vector<std::size_t> starts_;
    std::unique_ptr<FuncStruct, FreeMemory> funcs_;
    std::size_t funcCount_ = 0;
    std::size_t funcCapacity_ = 0;
    peview::ByteStore store_;
    // The names kept (KeepName), in blocks that never move.
    struct KeptBlock {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    std::vector<KeptBlock> kept_;
    std::size_t keptBytes_ = 0;
    bool hugePages_ = false;
    bool functionsCut_ = false;
    bool dllsCut_ = false;
};

// Clears every entry (all: the table is then empty, and the memory of the
// names is free for the next load) or the entry with the given number (1 to
// the number of entries), which keeps its place with no name and no
// functions.
void ClearDLLTable(TDLLTable& table, bool all, std::int32_t number);

// Reads the import table into table, dllCount and funcCount through a
// file already open whose headers are in header (as ReadFileStruct read
// them, Status loaded): the table cleared, then the import table read; the
// bytes its names lie in are kept by the table. Nothing is reported.
void ReadImports(const vm::ByteFile& file, const TFileStruct& header, TDLLTable& table,
                 std::int32_t& dllCount, std::int32_t& funcCount);
// The same through a view of the file's bytes: the table's entries are
// cleared, not the bytes its store holds (the view's, when the view reads
// into it: ViewKeptBy); the names point into the view's memory (the
// caller's, for a view of memory), which must last as long as the table's
// names are used.
void ReadImports(const peview::FileView& view, const TFileStruct& header, TDLLTable& table,
                 std::int32_t& dllCount, std::int32_t& funcCount);

// The table cleared, and a view of the open file that reads into the
// table's store: a load reads the headers (ReadFileStruct), the imports
// (ReadImports) and every other structure through it, each byte once, and
// the table keeps the bytes its names lie in until it is cleared again.
peview::FileView ViewKeptBy(TDLLTable& table, const vm::ByteFile& file);
