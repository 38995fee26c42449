#include "Utiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include "pe/PeLayout.h"
#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"

namespace {

namespace pe = pelayout::pe;
namespace sect = pelayout::sect;
namespace imp = pelayout::imp;

constexpr SizeCode kByte = 1, kWord = 2, kDword = 3;

// Address arithmetic on 32-bit patterns: wraps, never overflows.
std::int32_t Add32(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::size_t FieldBytes(SizeCode size) {
    switch (size) {
    case kByte:
        return 1;
    case kWord:
        return 2;
    case kDword:
        return 4;
    default:
        return 0;
    }
}

// ReadValue for a field of n bytes (0 for no field). Inline, because the
// import reader reads tens of thousands of thunk entries with it.
[[gnu::always_inline]] inline std::int32_t ReadField(const vm::ByteFile& file, std::int64_t offset,
                                                     std::size_t n) {
    if (n == 0 || offset < 0) {
        return 0;
    }
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    const std::span<const std::uint8_t> here = file.Peek(offset);
    if (here.size() >= 4) {
        std::memcpy(bytes, here.data(), 4); // the whole field lies in one block
    } else {
        const std::size_t got = file.ReadAt(offset, bytes, n);
        // A byte past the end of the file repeats the one read before it.
        for (std::size_t i = std::max<std::size_t>(got, 1); i < n; ++i) {
            bytes[i] = bytes[i - 1];
        }
    }
    std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                          (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (n < 4) {
        value &= (1u << (8 * n)) - 1; // only the field's own bytes
    }
    return static_cast<std::int32_t>(value);
}

// The text at offset up to its first zero byte, at most maxLength bytes,
// into out (whose buffer is reused). Ends at the end of the file, too.
void ReadZStringInto(const vm::ByteFile& file, std::int64_t offset, std::size_t maxLength,
                     std::string& out) {
    out.clear();
    std::int64_t pos = offset;
    // Block by block; most texts end in the first.
    while (out.size() < maxLength) {
        const std::span<const std::uint8_t> bytes = file.Peek(pos);
        if (bytes.empty()) {
            return; // the end of the file, or a negative offset
        }
        const std::size_t scan = std::min(bytes.size(), maxLength - out.size());
        const auto* text = reinterpret_cast<const char*>(bytes.data());
        const void* zero = std::memchr(text, 0, scan);
        if (zero != nullptr) {
            out.append(text, static_cast<std::size_t>(static_cast<const char*>(zero) - text));
            return;
        }
        out.append(text, scan);
        pos += static_cast<std::int64_t>(scan);
    }
}

char HexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 0xF];
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

// ---- Fields and texts ----

std::int32_t ReadValue(const vm::ByteFile& file, std::int32_t offset, SizeCode size) {
    return ReadField(file, offset, FieldBytes(size));
}

bool WriteValue(vm::ByteFile& file, std::int32_t value, std::int32_t offset, SizeCode size) {
    const std::size_t n = FieldBytes(size);
    if (n == 0 || offset < 0) {
        return false;
    }
    // Only the field's own bytes: a value too wide for it is cut, never
    // spilled into the next field.
    const auto pattern = static_cast<std::uint32_t>(value);
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(pattern >> (8 * i));
    }
    return file.WriteAt(offset, bytes, n);
}

std::string ReadZString(const vm::ByteFile& file, std::int32_t offset) {
    return ReadZString(file, offset, std::string::npos);
}

std::string ReadZString(const vm::ByteFile& file, std::int32_t offset, std::size_t maxLength) {
    std::string text;
    ReadZStringInto(file, offset, maxLength, text);
    return text;
}

bool WriteBytes(vm::ByteFile& file, const std::string& text, std::int32_t offset) {
    if (text.empty()) {
        return true;
    }
    if (offset < 0) {
        return false;
    }
    return file.WriteAt(offset, text.data(), text.size());
}

// ---- Hexadecimal text ----

std::string SwapHexPairs(const std::string& text, int chunkSize) {
    if (chunkSize <= 0) {
        return {};
    }
    const auto size = static_cast<std::size_t>(chunkSize);
    const std::size_t chunks = text.size() / size;
    std::string swapped;
    swapped.reserve(chunks * size);
    for (std::size_t i = chunks; i-- > 0;) {
        swapped.append(text, i * size, size);
    }
    return swapped;
}

bool IsHexText(const std::string& text, bool hexMode) {
    return std::all_of(text.begin(), text.end(), [hexMode](char c) {
        return hexMode ? HexValue(c) >= 0 : (c >= '0' && c <= '9');
    });
}

std::string UpperText(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string PadHex(const std::string& text, bool wide) {
    const std::size_t width = wide ? 8 : 4;
    if (text.size() >= width) {
        return text;
    }
    return std::string(width - text.size(), '0') + text;
}

std::string HexText(std::int32_t value, int digits) {
    auto pattern = static_cast<std::uint32_t>(value);
    std::string text;
    do {
        text.insert(text.begin(), HexDigit(pattern));
        pattern >>= 4;
    } while (pattern != 0);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    return text;
}

bool ParseHexText(const std::string& text, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t v = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0) {
            return false;
        }
        v = (v << 4) | static_cast<unsigned>(digit);
        if (v > 0xFFFFFFFFu) {
            return false;
        }
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// ---- PE header summary ----

int SectionsHeld(const TFileStruct& info) {
    return std::clamp(info.NumberOfSections, 0, kMaxSections);
}

void LoadFileStruct(const std::string& fileName, TFileStruct& info) {
    vm::ByteFile file;
    if (!file.Open(fileName, vm::OpenMode::ReadOnly)) {
        info.Status = kStatusCannotOpen;
        return;
    }
    const std::int32_t peOffset = ReadField(file, pelayout::kPEOffsetField, 4);
    // The signature is the text "PE": the bytes 50 45 and its zero byte.
    char signature[3] = {};
    if (peOffset < 0 || file.ReadAt(peOffset, signature, 3) != 3 ||
        std::memcmp(signature, "PE\0", 3) != 0) {
        info.Status = kStatusNotPE;
        return;
    }
    // Positions in 64 bits: a signature just below 2 GiB has fields above it.
    auto field = [&](std::int64_t at, SizeCode size) {
        return ReadField(file, std::int64_t{peOffset} + at, FieldBytes(size));
    };

    info.FileName = BaseName(fileName);
    info.PEHeaderOffset = peOffset;
    const std::int64_t table = pelayout::SectionTableStart(
        peOffset, static_cast<std::uint16_t>(field(pe::SizeOfOptionalHeader, kWord)));
    info.SectionTableOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(table));
    info.FileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(file.Size()));
    info.NumberOfSections = field(pe::NumberOfSections, kWord);
    info.TimeDateStamp = field(pe::TimeDateStamp, kDword);
    info.SizeOfOptionalHeader = field(pe::SizeOfOptionalHeader, kWord);
    info.Characteristics = field(pe::Characteristics, kWord);
    info.Magic = field(pe::Magic, kWord);
    info.AddressOfEntryPoint = field(pe::AddressOfEntryPoint, kDword);
    info.BaseOfCode = field(pe::BaseOfCode, kDword);
    info.BaseOfData = field(pe::BaseOfData, kDword);
    info.ImageBase = field(pe::ImageBase, kDword);
    info.SectionAlignment = field(pe::SectionAlignment, kDword);
    info.FileAlignment = field(pe::FileAlignment, kDword);
    info.SizeOfImage = field(pe::SizeOfImage, kDword);
    info.SizeOfHeaders = field(pe::SizeOfHeaders, kDword);
    info.CheckSum = field(pe::CheckSum, kDword);
    info.Subsystem = field(pe::Subsystem, kWord);
    info.ExportTableRVA = field(pe::DirectoryEntry(pe::ExportDirectory), kDword);
    info.ExportTableSize = field(pe::DirectoryEntry(pe::ExportDirectory) + 4, kDword);
    info.ImportTableRVA = field(pe::DirectoryEntry(pe::ImportDirectory), kDword);
    info.ImportTableSize = field(pe::DirectoryEntry(pe::ImportDirectory) + 4, kDword);
    info.ResourceTableRVA = field(pe::DirectoryEntry(pe::ResourceDirectory), kDword);
    info.ResourceTableSize = field(pe::DirectoryEntry(pe::ResourceDirectory) + 4, kDword);
    info.TLSTableRVA = field(pe::DirectoryEntry(pe::TlsDirectory), kDword);
    info.TLSTableSize = field(pe::DirectoryEntry(pe::TlsDirectory) + 4, kDword);
    info.IATRVA = field(pe::DirectoryEntry(pe::IatDirectory), kDword);
    info.IATSize = field(pe::DirectoryEntry(pe::IatDirectory) + 4, kDword);

    // Only as many section headers as the record has room for.
    const int held = SectionsHeld(info);
    for (int i = 0; i < held; ++i) {
        const std::int64_t header = table + sect::HeaderSize * i;
        SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        ReadZStringInto(file, header + sect::Name, sect::NameLength, s.Name);
        // The whole name field as held, bytes after its first zero included,
        // so that a save can put back exactly what it found.
        char raw[sect::NameLength];
        s.RawName.assign(raw, file.ReadAt(header + sect::Name, raw, sect::NameLength));
        s.VirtualSize = ReadField(file, header + sect::VirtualSize, 4);
        s.VirtualAddress = ReadField(file, header + sect::VirtualAddress, 4);
        s.SizeOfRawData = ReadField(file, header + sect::SizeOfRawData, 4);
        s.PointerToRawData = ReadField(file, header + sect::PointerToRawData, 4);
        s.Characteristics = ReadField(file, header + sect::Characteristics, 4);
    }
    info.Status = kStatusLoaded;
}

namespace {

// The section walk shared by both translations, laid out once so that a
// reader translating thousands of addresses walks flat arrays: from the last
// section held to the first, each owning [its start, the next section's
// start], the last one [its start, start + size]; bounds inclusive, signed
// comparisons, the first match wins.
class SectionWalk {
public:
    template <typename Start, typename Size, typename Target>
    SectionWalk(const TFileStruct& info, Start start, Size size, Target target) {
        const int n = SectionsHeld(info);
        for (int i = n; i >= 1; --i) {
            const SectionStruct& s = info.Sections[static_cast<std::size_t>(i - 1)];
            lower_[count_] = start(s);
            upper_[count_] = i == n ? Add32(start(s), size(s))
                                    : start(info.Sections[static_cast<std::size_t>(i)]);
            // address - start + target, as one wrapping addition
            delta_[count_] = Add32(target(s), -static_cast<std::int64_t>(start(s)));
            ++count_;
        }
    }

    std::int32_t Translate(std::int32_t address) const {
        for (int k = 0; k < count_; ++k) {
            if (lower_[k] <= address && address <= upper_[k]) {
                return Add32(address, delta_[k]);
            }
        }
        return -1;
    }

private:
    int count_ = 0;
    std::array<std::int32_t, kMaxSections> lower_{}, upper_{}, delta_{};
};

SectionWalk RvaWalk(const TFileStruct& info) {
    return SectionWalk(
        info, [](const SectionStruct& s) { return s.VirtualAddress; },
        [](const SectionStruct& s) { return s.VirtualSize; },
        [](const SectionStruct& s) { return s.PointerToRawData; });
}

} // namespace

std::int32_t RvaToOffset(const TFileStruct& info, std::int32_t rva) {
    return RvaWalk(info).Translate(rva);
}

std::int32_t OffsetToRva(const TFileStruct& info, std::int32_t offset) {
    return SectionWalk(
               info, [](const SectionStruct& s) { return s.PointerToRawData; },
               [](const SectionStruct& s) { return s.SizeOfRawData; },
               [](const SectionStruct& s) { return s.VirtualAddress; })
        .Translate(offset);
}

// ---- Import table ----

// The import reader's and ClearDLLTable's view of a table: its entries, how
// far each was used, and the names buffer.
struct DLLTableAccess {
    TDLLTable& table;

    DLLStruct& Dll(std::size_t k) { return table.dlls_[k]; }

    // Functions 0 to funcs - 1 of entry k (and its own fields) are in use.
    void Reach(std::size_t k, std::int32_t funcs) {
        const auto reach = static_cast<std::uint16_t>(funcs + 1);
        if (table.reach_[k] < reach) {
            table.reach_[k] = reach;
        }
    }

    // A copy of the n bytes at text in the names buffer.
    std::string_view Append(const char* text, std::size_t n) {
        if (n == 0) {
            return {};
        }
        if (table.nameCapacity_ - table.nameBytes_ < n) {
            Grow(table.nameBytes_ + n);
        }
        char* copy = table.names_.get() + table.nameBytes_;
        std::memcpy(copy, text, n);
        table.nameBytes_ += n;
        return {copy, n};
    }

    void ClearDll(std::size_t k) {
        const bool written = table.written_[k];
        if (table.reach_[k] == 0 && !written) {
            return; // nothing was put here since the last clear
        }
        DLLStruct& dll = table.dlls_[k];
        dll.Name = {};
        dll.Reserved1 = 0;
        dll.Reserved2 = 0;
        dll.NumberOfFunctions = 0;
        // The import reader fills functions 0 to n - 1 and no other; an entry
        // written from outside may hold something in any of them.
        const int used = written ? kMaxFuncs : table.reach_[k] - 1;
        for (int j = 0; j < used; ++j) {
            dll.Funcs[static_cast<std::size_t>(j)] = FuncStruct{};
        }
        table.reach_[k] = 0;
    }

    bool AnyInUse() const {
        return std::any_of(table.reach_.begin(), table.reach_.end(),
                           [](std::uint16_t reach) { return reach != 0; });
    }

    // No name is in use any more: the buffer starts again from its start,
    // and a large one is given back.
    void EmptyNames() {
        table.nameBytes_ = 0;
        if (table.nameCapacity_ > TDLLTable::kKeptNameCapacity) {
            table.names_.reset();
            table.nameCapacity_ = 0;
        }
    }

private:
    // Room for `needed` bytes: the buffer grows in place where it can (a
    // large one is remapped, not copied), and the names in use move with it.
    void Grow(std::size_t needed) {
        // The first buffer is large enough for a full table of ordinary
        // names; its pages cost nothing until names are written to them.
        constexpr std::size_t kFirstCapacity = std::size_t{1} << 20;
        const std::size_t capacity = std::max({needed, 2 * table.nameCapacity_, kFirstCapacity});
        const auto oldStart = reinterpret_cast<std::uintptr_t>(table.names_.get());
        void* grown = std::realloc(table.names_.get(), capacity);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        static_cast<void>(table.names_.release()); // now owned as grown
        table.names_.reset(static_cast<char*>(grown));
        table.nameCapacity_ = capacity;
        const auto newStart = reinterpret_cast<std::uintptr_t>(grown);
        if (newStart == oldStart || table.nameBytes_ == 0) {
            return;
        }
        const auto move = [&](std::string_view& name) {
            // Names that point elsewhere (a text of the caller's) stay.
            const auto at = reinterpret_cast<std::uintptr_t>(name.data());
            if (!name.empty() && at - oldStart < table.nameBytes_) {
                name = {table.names_.get() + (at - oldStart), name.size()};
            }
        };
        for (std::size_t k = 0; k < table.dlls_.size(); ++k) {
            if (table.reach_[k] == 0) {
                continue;
            }
            DLLStruct& dll = table.dlls_[k];
            move(dll.Name);
            const int used = std::min<int>(table.reach_[k] - 1, kMaxFuncs);
            for (int j = 0; j < used; ++j) {
                move(dll.Funcs[static_cast<std::size_t>(j)].Name);
            }
        }
    }
};

void TDLLTable::FreeNames::operator()(char* names) const {
    std::free(names);
}

std::string_view TDLLTable::KeepName(std::string_view text) {
    return DLLTableAccess{*this}.Append(text.data(), text.size());
}

void ClearDLLTable(TDLLTable& table, bool all, std::int32_t number) {
    DLLTableAccess access{table};
    if (all) {
        for (std::size_t k = 0; k < table.size(); ++k) {
            access.ClearDll(k);
        }
        access.EmptyNames();
    } else if (number >= 1 && number <= kMaxDLLs) {
        access.ClearDll(static_cast<std::size_t>(number - 1));
        if (!access.AnyInUse()) {
            access.EmptyNames();
        }
    }
}

namespace {

// The import reader reads tens of thousands of thunk entries and names.
// ReadDword is ReadValue(..., kDword) inlined; ReadImportName takes a name
// that ends within the block in use straight from it, and leaves every other
// case (a block edge, the end of the file, the length limit) to
// ReadZStringInto, with the same result. Either way the name is copied into
// the table's names buffer.
inline std::int32_t ReadDword(const vm::ByteFile& file, std::int32_t offset) {
    return ReadField(file, offset, 4);
}

inline std::string_view ReadImportName(const vm::ByteFile& file, std::int32_t offset,
                                       DLLTableAccess& table, std::string& scratch) {
    const std::span<const std::uint8_t> here = file.Peek(offset);
    if (!here.empty()) {
        const auto* text = reinterpret_cast<const char*>(here.data());
        const void* zero = std::memchr(text, 0, std::min(here.size(), kMaxImportNameLength));
        if (zero != nullptr) {
            return table.Append(text,
                                static_cast<std::size_t>(static_cast<const char*>(zero) - text));
        }
    }
    ReadZStringInto(file, offset, kMaxImportNameLength, scratch);
    return table.Append(scratch.data(), scratch.size());
}

bool IsOrdinalEntry(std::int32_t entry) {
    return (static_cast<std::uint32_t>(entry) >> 24) == imp::OrdinalMark;
}

// The entries of a thunk list, taken from the file's blocks a span at a time:
// as many whole entries as the block holding the next one has, copied out
// (a name read may replace that block). An entry across a block edge, at
// the end of the file or past the 32-bit offsets is read alone, as
// ReadValue reads it.
class ThunkEntries {
public:
    ThunkEntries(const vm::ByteFile& file, std::int32_t list) : file_(file), list_(list) {}

    std::int32_t At(std::int32_t index) {
        if (index - first_ >= 0 && index - first_ < held_) {
            return Get(index - first_);
        }
        first_ = index;
        held_ = 0;
        const std::int64_t at = std::int64_t{list_} + 4 * std::int64_t{index};
        // Offsets are 32-bit: only while no entry's offset wraps are they
        // the positions read.
        const std::int64_t lastEntry = std::int64_t{list_} + 4 * std::int64_t{kMaxFuncs - 1};
        if (at >= 0 && lastEntry <= std::numeric_limits<std::int32_t>::max()) {
            const std::span<const std::uint8_t> here = file_.Peek(at);
            const std::size_t whole =
                std::min(here.size() / 4, static_cast<std::size_t>(kMaxFuncs - index));
            if (whole > 0) { // an empty span may have no data at all
                std::memcpy(entries_.data(), here.data(), 4 * whole);
            }
            held_ = static_cast<std::int32_t>(whole);
        }
        return held_ > 0 ? Get(0) : ReadDword(file_, Add32(list_, 4 * std::int64_t{index}));
    }

private:
    std::int32_t Get(std::int32_t i) const {
        const std::uint8_t* b = entries_.data() + 4 * i;
        return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                         (static_cast<std::uint32_t>(b[3]) << 24));
    }

    const vm::ByteFile& file_;
    std::int32_t list_;
    std::int32_t first_ = 0;
    std::int32_t held_ = 0;
    std::array<std::uint8_t, 4 * kMaxFuncs> entries_;
};

// Reads one DLL's thunk list into entry k. The list is the import address
// table as stored; where it, or one of its name entries, lies in no section
// (a bound image holds addresses there), the import lookup table stands in.
std::int32_t ReadThunkList(const vm::ByteFile& file, const SectionWalk& rvas,
                           std::int32_t descriptor, DLLTableAccess& table, std::size_t k,
                           std::string& scratch) {
    const std::int32_t lookup =
        rvas.Translate(ReadDword(file, Add32(descriptor, imp::OriginalFirstThunk)));
    std::int32_t list = rvas.Translate(ReadDword(file, Add32(descriptor, imp::FirstThunk)));
    const bool listFromLookup = list == -1;
    if (listFromLookup) {
        list = lookup;
    }
    if (list == -1) {
        return 0;
    }
    DLLStruct& dll = table.Dll(k);
    ThunkEntries entries(file, list);
    std::int32_t count = 0;
    while (count < kMaxFuncs) {
        std::int32_t entry = entries.At(count);
        if (entry == 0) {
            break;
        }
        FuncStruct& func = dll.Funcs[static_cast<std::size_t>(count)];
        std::int32_t record = IsOrdinalEntry(entry) ? -1 : rvas.Translate(entry);
        if (!IsOrdinalEntry(entry) && record == -1 && !listFromLookup && lookup != -1) {
            entry = ReadDword(file, Add32(lookup, 4 * count));
            record = IsOrdinalEntry(entry) || entry == 0 ? -1 : rvas.Translate(entry);
        }
        // In use before its name goes into the buffer, which may move.
        table.Reach(k, count + 1);
        if (IsOrdinalEntry(entry)) {
            func.Thunk = entry;
        } else if (record != -1) {
            func.Name = ReadImportName(file, Add32(record, imp::HintSize), table, scratch);
        } // else: nothing readable names this entry; it stays empty
        ++count;
    }
    return count;
}

} // namespace

void LoadImports(const std::string& fileName, TDLLTable& table, std::int32_t& dllCount,
                 std::int32_t& funcCount) {
    TFileStruct header;
    LoadFileStruct(fileName, header);
    if (header.Status == kStatusCannotOpen) {
        vm::ShowError("Cannot open source file !!");
        return;
    }
    if (header.Status == kStatusNotPE) {
        vm::ShowError("Source file is not a valid PE format!!");
        return;
    }
    dllCount = 0;
    funcCount = 0;
    vm::ByteFile file;
    if (!file.Open(fileName, vm::OpenMode::ReadOnly)) {
        return;
    }
    const SectionWalk rvas = RvaWalk(header);
    const std::int32_t directory = rvas.Translate(header.ImportTableRVA);
    if (directory == -1) {
        return; // the import directory lies in no section
    }
    auto descriptor = [&](std::int32_t k) {
        return Add32(directory, static_cast<std::int64_t>(imp::DescriptorSize) * k);
    };
    // Only the Name field ends the directory; at most as many as fit.
    while (dllCount < kMaxDLLs && ReadDword(file, Add32(descriptor(dllCount), imp::Name)) != 0) {
        ++dllCount;
    }
    DLLTableAccess access{table};
    std::string scratch; // for the rare name that the fast path leaves
    for (std::int32_t k = 0; k < dllCount; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        DLLStruct& dll = access.Dll(slot);
        access.Reach(slot, 0);
        const std::int32_t nameRva = ReadDword(file, Add32(descriptor(k), imp::Name));
        dll.Name = ReadImportName(file, rvas.Translate(nameRva), access, scratch);
        dll.NumberOfFunctions = ReadThunkList(file, rvas, descriptor(k), access, slot, scratch);
        funcCount += dll.NumberOfFunctions;
    }
}

// ---- The file manager command ----

void RegisterShellVerb(const std::string& verb, const std::string& commandTail, bool on) {
    vm::Registry registry(vm::RegRoot::ClassesRoot);
    const std::string verbKey = "\\exefile\\shell\\" + verb;
    if (on) {
        const std::string commandKey = verbKey + "\\command";
        registry.CreateKey(commandKey);
        if (registry.OpenKey(commandKey, true)) {
            registry.WriteString("", "\"" + vm::ProgramPath() + "\"" + commandTail);
        }
        registry.CloseKey();
    } else {
        registry.DeleteKey(verbKey);
    }
}
