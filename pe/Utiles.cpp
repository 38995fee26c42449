#include "Utiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <span>
#include <unordered_map>
#include <vector>

#include "pe/PeLayout.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"

namespace {

namespace pe = pelayout::pe;
namespace sect = pelayout::sect;
namespace imp = pelayout::imp;

constexpr SizeCode kByte = 1, kWord = 2, kDword = 3;

// Address arithmetic on 32-bit patterns: wraps, never overflows.
std::int32_t Add32(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The little-endian value of the 4 or 8 bytes at `at`, on any host. The
// compiler makes each one load, so a PE32+ thunk entry is read as one 8-byte
// load rather than two 4-byte halves joined, in a walk over tens of
// thousands of entries.
inline std::int32_t LoadLe32(const void* at) {
    const auto* b = static_cast<const std::uint8_t*>(at);
    return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

inline std::uint64_t LoadLe64(const void* at) {
    const auto* b = static_cast<const std::uint8_t*>(at);
    return std::uint64_t{b[0]} | (std::uint64_t{b[1]} << 8) | (std::uint64_t{b[2]} << 16) |
           (std::uint64_t{b[3]} << 24) | (std::uint64_t{b[4]} << 32) | (std::uint64_t{b[5]} << 40) |
           (std::uint64_t{b[6]} << 48) | (std::uint64_t{b[7]} << 56);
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
    auto value = static_cast<std::uint32_t>(LoadLe32(bytes));
    if (n < 4) {
        value &= (1u << (8 * n)) - 1; // only the field's own bytes
    }
    return static_cast<std::int32_t>(value);
}

// The 8-byte little-endian field at offset, read as ReadField reads a
// narrower one: a byte past the end of the file repeats the one before it.
std::uint64_t ReadField64(const vm::ByteFile& file, std::int64_t offset) {
    if (offset < 0) {
        return 0;
    }
    std::uint8_t bytes[8] = {};
    const std::span<const std::uint8_t> here = file.Peek(offset);
    if (here.size() >= 8) {
        std::memcpy(bytes, here.data(), 8);
    } else {
        const std::size_t got = file.ReadAt(offset, bytes, 8);
        for (std::size_t i = std::max<std::size_t>(got, 1); i < 8; ++i) {
            bytes[i] = bytes[i - 1];
        }
    }
    return LoadLe64(bytes);
}

// The record's members of header entries 1 to 14, in their order; of a
// PE32+ ImageBase the low half (ImageBaseHigh holds the other).
constexpr std::int32_t TFileStruct::*kRecordFields[pelayout::kHeaderFieldCount] = {
    &TFileStruct::AddressOfEntryPoint,
    &TFileStruct::ImageBase,
    &TFileStruct::SizeOfImage,
    &TFileStruct::BaseOfCode,
    &TFileStruct::BaseOfData,
    &TFileStruct::SectionAlignment,
    &TFileStruct::FileAlignment,
    &TFileStruct::Subsystem,
    &TFileStruct::NumberOfSections,
    &TFileStruct::TimeDateStamp,
    &TFileStruct::SizeOfHeaders,
    &TFileStruct::Characteristics,
    &TFileStruct::CheckSum,
    &TFileStruct::SizeOfOptionalHeader,
};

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
    return HexText64(static_cast<std::uint32_t>(value), digits);
}

std::string HexText64(std::uint64_t value, int digits) {
    std::uint64_t pattern = value;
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

bool ParseHexText64(const std::string& text, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t v = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0 || (v >> 60) != 0) {
            return false; // not a digit, or a seventeenth significant one
        }
        v = (v << 4) | static_cast<unsigned>(digit);
    }
    value = v;
    return true;
}

bool ParseHexText(const std::string& text, std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!ParseHexText64(text, v) || v > 0xFFFFFFFFu) {
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// ---- PE header summary ----

bool IsPE32Plus(const TFileStruct& info) {
    return pelayout::FormatOfMagic(info.Magic) == pelayout::Format::PE32Plus;
}

std::uint64_t ImageBaseOf(const TFileStruct& info) {
    return HeaderFieldValue(info, kEntryImageBase);
}

std::uint64_t HeaderFieldValue(const TFileStruct& info, int entry) {
    const pelayout::Place place =
        pelayout::HeaderFieldPlace(pelayout::FormatOfMagic(info.Magic), entry);
    if (!place.Present()) {
        return 0;
    }
    std::uint64_t value = static_cast<std::uint32_t>(info.*kRecordFields[entry - 1]);
    if (entry == kEntryImageBase) {
        value |= std::uint64_t{static_cast<std::uint32_t>(info.ImageBaseHigh)} << 32;
    }
    return place.bytes >= 8 ? value : value & ((std::uint64_t{1} << (8 * place.bytes)) - 1);
}

int SectionsHeld(const TFileStruct& info) {
    return std::clamp(info.NumberOfSections, 0, static_cast<int>(info.Sections.size()));
}

namespace {

// How many of `count` section headers from file offset table the record
// holds: those that begin inside a file of fileSize bytes, and never fewer
// than kSectionsHeldPastEnd (or count, when smaller).
int SectionHeadersHeld(int count, std::int64_t table, std::int64_t fileSize) {
    const std::int64_t inside =
        table < fileSize ? (fileSize - table + sect::HeaderSize - 1) / sect::HeaderSize : 0;
    return static_cast<int>(
        std::min<std::int64_t>(count, std::max<std::int64_t>(inside, kSectionsHeldPastEnd)));
}

} // namespace

void LoadFileStruct(const std::string& fileName, TFileStruct& info) {
    vm::ByteFile file;
    if (!file.Open(fileName, vm::OpenMode::ReadOnly)) {
        info.Status = kStatusCannotOpen;
        return;
    }
    ReadFileStruct(file, fileName, info);
}

void ReadFileStruct(const vm::ByteFile& file, const std::string& fileName, TFileStruct& info) {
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
    info.FileBytes = file.Size();
    info.FileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.FileBytes));
    // The magic tells the format, and the format where the other fields lie.
    info.Magic = field(pe::Magic, kWord);
    const pelayout::Format format = pelayout::FormatOfMagic(info.Magic);
    for (int entry = 1; entry <= pelayout::kHeaderFieldCount; ++entry) {
        const pelayout::Place place = pelayout::HeaderFieldPlace(format, entry);
        std::uint64_t value = 0;
        if (place.bytes == 8) {
            value = ReadField64(file, std::int64_t{peOffset} + place.offset);
        } else if (place.Present()) {
            value =
                static_cast<std::uint32_t>(ReadField(file, std::int64_t{peOffset} + place.offset,
                                                     static_cast<std::size_t>(place.bytes)));
        }
        info.*kRecordFields[entry - 1] = static_cast<std::int32_t>(value);
        if (entry == kEntryImageBase) {
            info.ImageBaseHigh = static_cast<std::int32_t>(value >> 32);
        }
    }
    const auto directory = [&](int n, std::int32_t& rva, std::int32_t& size) {
        const std::int64_t at = pelayout::DirectoryEntry(format, n);
        rva = field(at, kDword);
        size = field(at + 4, kDword);
    };
    directory(pe::ExportDirectory, info.ExportTableRVA, info.ExportTableSize);
    directory(pe::ImportDirectory, info.ImportTableRVA, info.ImportTableSize);
    directory(pe::ResourceDirectory, info.ResourceTableRVA, info.ResourceTableSize);
    directory(pe::TlsDirectory, info.TLSTableRVA, info.TLSTableSize);
    directory(pe::IatDirectory, info.IATRVA, info.IATSize);

    // Every header the file holds, and a table cut by the end of the file
    // no further than kSectionsHeldPastEnd.
    const int held = SectionHeadersHeld(info.NumberOfSections, table, file.Size());
    info.Sections.assign(static_cast<std::size_t>(held), SectionStruct{});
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
//
// A table of more than a few sections is also laid out as a map of the
// address line, cut where a range starts or ends, each piece naming the
// range the walk would find there: a lookup is then a binary search, not a
// walk over up to 65535 ranges for each of the file's many addresses.
class SectionWalk {
public:
    template <typename Start, typename Size, typename Target>
    SectionWalk(const TFileStruct& info, Start start, Size size, Target target) {
        const int n = SectionsHeld(info);
        ranges_.reserve(static_cast<std::size_t>(n));
        for (int i = n; i >= 1; --i) {
            const SectionStruct& s = info.Sections[static_cast<std::size_t>(i - 1)];
            Range r;
            r.lower = start(s);
            r.upper = i == n ? Add32(start(s), size(s))
                             : start(info.Sections[static_cast<std::size_t>(i)]);
            // address - start + target, as one wrapping addition
            r.delta = Add32(target(s), -static_cast<std::int64_t>(start(s)));
            ranges_.push_back(r);
        }
        if (ranges_.size() > kWalkedRanges) {
            MapPieces();
        }
    }

    std::int32_t Translate(std::int32_t address) const {
        const Range* r = Find(address);
        return r != nullptr ? Add32(address, r->delta) : -1;
    }

    // The translations of the first and the last address of the range that
    // translates address (first > last when none does).
    void FileRange(std::int32_t address, std::int32_t& first, std::int32_t& last) const {
        first = 0;
        last = -1;
        if (const Range* r = Find(address)) {
            first = Add32(r->lower, r->delta);
            last = Add32(r->upper, r->delta);
        }
    }

private:
    struct Range {
        std::int32_t lower = 0, upper = 0, delta = 0;
    };
    // From address `from` up to the next piece's, the range of index
    // `range` is the walk's first match (kNone: no range holds it).
    struct Piece {
        std::int64_t from;
        std::uint32_t range;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // Up to this many ranges a walk costs less than a search.
    static constexpr std::size_t kWalkedRanges = 16;

    const Range* Find(std::int32_t address) const {
        if (pieces_.empty()) {
            for (const Range& r : ranges_) {
                if (r.lower <= address && address <= r.upper) {
                    return &r;
                }
            }
            return nullptr;
        }
        // The last piece that starts at or before the address.
        const auto after =
            std::upper_bound(pieces_.begin(), pieces_.end(), std::int64_t{address},
                             [](std::int64_t a, const Piece& p) { return a < p.from; });
        if (after == pieces_.begin() || std::prev(after)->range == kNone) {
            return nullptr;
        }
        return &ranges_[std::prev(after)->range];
    }

    // A sweep over the ranges' ends: at each point, the first range in walk
    // order among those that hold it.
    void MapPieces() {
        struct Event {
            std::int64_t at;
            std::uint32_t range;
            bool starts;
        };
        std::vector<Event> events;
        events.reserve(2 * ranges_.size());
        for (std::uint32_t k = 0; k < ranges_.size(); ++k) {
            const Range& r = ranges_[k];
            if (r.lower <= r.upper) { // an empty range holds nothing
                events.push_back({r.lower, k, true});
                events.push_back({std::int64_t{r.upper} + 1, k, false});
            }
        }
        std::sort(events.begin(), events.end(),
                  [](const Event& a, const Event& b) { return a.at < b.at; });
        // The ranges holding the point swept to, the first in walk order
        // on top; ranges already ended leave the heap when they reach it.
        std::vector<std::uint32_t> open;
        std::vector<bool> ended(ranges_.size(), false);
        const auto later = [](std::uint32_t a, std::uint32_t b) { return a > b; };
        pieces_.reserve(events.size() + 1);
        for (std::size_t e = 0; e < events.size();) {
            const std::int64_t at = events[e].at;
            for (; e < events.size() && events[e].at == at; ++e) {
                if (events[e].starts) {
                    open.push_back(events[e].range);
                    std::push_heap(open.begin(), open.end(), later);
                } else {
                    ended[events[e].range] = true;
                }
            }
            while (!open.empty() && ended[open.front()]) {
                std::pop_heap(open.begin(), open.end(), later);
                open.pop_back();
            }
            const std::uint32_t range = open.empty() ? kNone : open.front();
            if (pieces_.empty() || pieces_.back().range != range) {
                pieces_.push_back({at, range});
            }
        }
    }

    std::vector<Range> ranges_; // from the last section to the first
    std::vector<Piece> pieces_; // by address; empty for a short table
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

// The import reader's and ClearDLLTable's view of a table: its entries, the
// array of their functions and the names buffer.
struct DLLTableAccess {
    TDLLTable& table;

    DLLStruct& Dll(std::size_t k) { return table.dlls_[k]; }
    std::size_t DllCount() const { return table.dlls_.size(); }

    // A new entry, with no functions yet; its functions are those appended
    // from now until the next entry (SetFunctions).
    std::size_t AppendDll() {
        table.dlls_.emplace_back();
        table.starts_.push_back(table.funcCount_);
        return table.dlls_.size() - 1;
    }

    // n clear function entries at the end of the array; returns the index
    // of the first. The array may move: the entries' runs move with it.
    std::size_t AppendFunctions(std::size_t n) {
        const std::size_t first = table.funcCount_;
        if (table.funcCapacity_ - first < n) {
            GrowFunctions(first + n);
        }
        std::fill_n(table.funcs_.get() + first, n, FuncStruct{});
        table.funcCount_ += n;
        return first;
    }

    FuncStruct& Function(std::size_t index) { return table.funcs_.get()[index]; }

    // What the last read stopped early (TDLLTable::DllsCut, FunctionsCut).
    void SetCut(bool dlls, bool functions) {
        table.dllsCut_ = dlls;
        table.functionsCut_ = functions;
    }

    // Entry k's functions: the count of them from its start.
    void SetFunctions(std::size_t k, std::size_t count) {
        DLLStruct& dll = table.dlls_[k];
        dll.Funcs = {table.funcs_.get() + table.starts_[k], count};
        dll.NumberOfFunctions = static_cast<std::int32_t>(count);
    }

    // A copy of the n bytes at text in the names buffer.
    std::string_view Append(const char* text, std::size_t n) {
        if (n == 0) {
            return {};
        }
        if (table.nameCapacity_ - table.nameBytes_ < n) {
            GrowNames(table.nameBytes_ + n);
        }
        char* copy = table.names_.get() + table.nameBytes_;
        std::memcpy(copy, text, n);
        table.nameBytes_ += n;
        return {copy, n};
    }

    const char* Names() const { return table.names_.get(); }
    std::size_t NameBytes() const { return table.nameBytes_; }

    // Up to n bytes of the file from pos, read into the names buffer after
    // the bytes in use; returns how many the file had.
    std::size_t AppendFileBytes(const vm::ByteFile& file, std::int64_t pos, std::size_t n) {
        if (n == 0) {
            return 0;
        }
        if (table.nameCapacity_ - table.nameBytes_ < n) {
            GrowNames(table.nameBytes_ + n);
        }
        const std::size_t got = file.ReadDirect(pos, table.names_.get() + table.nameBytes_, n);
        table.nameBytes_ += got;
        return got;
    }

    void ClearAll() {
        table.dlls_.clear();
        table.starts_.clear();
        table.funcCount_ = 0;
        table.functionsCut_ = false;
        table.dllsCut_ = false;
        if (table.funcCapacity_ > TDLLTable::kKeptFunctionCapacity) {
            table.funcs_.reset();
            table.funcCapacity_ = 0;
        }
        EmptyNames();
    }

    // Entry k keeps its place, with nothing in it.
    void ClearDll(std::size_t k) {
        DLLStruct& dll = table.dlls_[k];
        dll.Name = {};
        dll.Reserved1 = 0;
        dll.Reserved2 = 0;
        dll.NumberOfFunctions = 0;
        std::fill(dll.Funcs.begin(), dll.Funcs.end(), FuncStruct{});
        dll.Funcs = {};
    }

    bool AnyInUse() const {
        return std::any_of(table.dlls_.begin(), table.dlls_.end(), [](const DLLStruct& dll) {
            return !dll.Name.empty() || !dll.Funcs.empty();
        });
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
    // Memory for `bytes`: in whole huge pages when the table prefers them
    // (the size rounded up to them), else as the allocator gives it.
    // Returns the size given.
    static void* Allocate(std::size_t& bytes, bool huge) {
        void* memory = nullptr;
        if (huge) {
            bytes = (bytes + vm::kHugePageBytes - 1) & ~(vm::kHugePageBytes - 1);
            memory = std::aligned_alloc(vm::kHugePageBytes, bytes);
            if (memory != nullptr) {
                vm::AdviseHugePages(memory, bytes);
            }
        } else {
            memory = std::malloc(bytes);
        }
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return memory;
    }

    // Every entry's run of functions, where the array now lies.
    void RepointFunctions() {
        for (std::size_t k = 0; k < table.dlls_.size(); ++k) {
            DLLStruct& dll = table.dlls_[k];
            if (!dll.Funcs.empty()) {
                dll.Funcs = {table.funcs_.get() + table.starts_[k], dll.Funcs.size()};
            }
        }
    }

    void GrowFunctions(std::size_t needed) {
        // The first array has room for the functions of an ordinary file;
        // its pages cost nothing until entries are written to them.
        constexpr std::size_t kFirstCapacity = 4096;
        const std::size_t capacity = std::max({needed, 2 * table.funcCapacity_, kFirstCapacity});
        if (table.hugePages_ && table.funcCount_ == 0) {
            // Nothing to keep: a new array in whole huge pages.
            std::size_t bytes = capacity * sizeof(FuncStruct);
            void* fresh = Allocate(bytes, true);
            table.funcs_.reset(static_cast<FuncStruct*>(fresh));
            table.funcCapacity_ = bytes / sizeof(FuncStruct);
            return;
        }
        void* grown = std::realloc(table.funcs_.get(), capacity * sizeof(FuncStruct));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        static_cast<void>(table.funcs_.release()); // now owned as grown
        table.funcs_.reset(static_cast<FuncStruct*>(grown));
        table.funcCapacity_ = capacity;
        RepointFunctions();
    }

    // Room for `needed` bytes: the buffer grows in place where it can (a
    // large one is remapped, not copied), and the names in use move with it.
    void GrowNames(std::size_t needed) {
        // The first buffer is large enough for a full table of ordinary
        // names; its pages cost nothing until names are written to them.
        constexpr std::size_t kFirstCapacity = std::size_t{1} << 20;
        const std::size_t capacity = std::max({needed, 2 * table.nameCapacity_, kFirstCapacity});
        if (table.hugePages_ && table.nameBytes_ == 0 && capacity <= TDLLTable::kKeptNameCapacity) {
            // Nothing to keep: a new buffer in whole huge pages.
            std::size_t bytes = capacity;
            void* fresh = Allocate(bytes, true);
            table.names_.reset(static_cast<char*>(fresh));
            table.nameCapacity_ = bytes;
            return;
        }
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
        // A DLL's Name or a function's (ImportName).
        const auto move = [&](auto& name) {
            const std::string_view text = name;
            // Names that point elsewhere (a text of the caller's) stay.
            const auto at = reinterpret_cast<std::uintptr_t>(text.data());
            if (!text.empty() && at - oldStart < table.nameBytes_) {
                name = std::string_view(table.names_.get() + (at - oldStart), text.size());
            }
        };
        for (DLLStruct& dll : table.dlls_) {
            move(dll.Name);
        }
        // Every function entry, those of the entry being read included.
        for (std::size_t j = 0; j < table.funcCount_; ++j) {
            move(table.funcs_.get()[j].Name);
        }
    }
};

void TDLLTable::FreeMemory::operator()(void* memory) const {
    std::free(memory);
}

DLLStruct& TDLLTable::AddDll(std::string_view name, std::size_t functions) {
    DLLTableAccess access{*this};
    const std::size_t k = access.AppendDll();
    access.AppendFunctions(functions);
    access.SetFunctions(k, functions);
    dlls_[k].Name = name;
    return dlls_[k];
}

std::string_view TDLLTable::KeepName(std::string_view text) {
    return DLLTableAccess{*this}.Append(text.data(), text.size());
}

void TDLLTable::ReleaseUnnamedPages() {
    if (!names_ || hugePages_ || nameBytes_ == 0) {
        return;
    }
    const std::size_t page = vm::PageBytes();
    const auto base = reinterpret_cast<std::uintptr_t>(names_.get());
    // Pages counted from the page that holds the buffer's first byte.
    const std::uintptr_t firstPage = base & ~(page - 1);
    std::vector<std::uint8_t> named((base + nameBytes_ - firstPage + page - 1) / page, 0);
    const auto mark = [&](std::string_view name) {
        const auto at = reinterpret_cast<std::uintptr_t>(name.data());
        if (name.empty() || at - base >= nameBytes_) {
            return; // empty, or a text outside the buffer
        }
        const std::size_t bytes = std::min<std::size_t>(name.size(), base + nameBytes_ - at);
        const std::size_t from = (at - firstPage) / page;
        const std::size_t to = (at + bytes - 1 - firstPage) / page;
        named[from] = 1;
        for (std::size_t p = from + 1; p <= to; ++p) {
            named[p] = 1;
        }
    };
    for (const DLLStruct& dll : dlls_) {
        mark(dll.Name);
    }
    for (std::size_t j = 0; j < funcCount_; ++j) {
        mark(funcs_.get()[j].Name);
    }
    // Runs of pages without a name; ReleasePages keeps to whole pages inside
    // the buffer, so the first and last, shared with other memory, stay.
    std::size_t p = 0;
    while (p < named.size()) {
        if (named[p]) {
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < named.size() && !named[q]) {
            ++q;
        }
        const std::uintptr_t from = std::max(base, firstPage + p * page);
        const std::uintptr_t to = std::min(base + nameBytes_, firstPage + q * page);
        vm::ReleasePages(reinterpret_cast<void*>(from), to - from);
        p = q;
    }
}

void ClearDLLTable(TDLLTable& table, bool all, std::int32_t number) {
    DLLTableAccess access{table};
    if (all) {
        access.ClearAll();
    } else if (number >= 1 && static_cast<std::size_t>(number) <= access.DllCount()) {
        access.ClearDll(static_cast<std::size_t>(number - 1));
        if (!access.AnyInUse()) {
            access.EmptyNames();
        }
    }
}

namespace {

// ReadValue(..., kDword), inlined.
inline std::int32_t ReadDword(const vm::ByteFile& file, std::int32_t offset) {
    return ReadField(file, offset, 4);
}

// Whether a thunk entry imports by ordinal, and else the RVA of its
// hint/name record.
template <pelayout::Format F> bool IsOrdinalThunk(std::uint64_t entry) {
    if constexpr (F == pelayout::Format::PE32Plus) {
        return (entry & imp::OrdinalFlag64) != 0;
    } else {
        return (static_cast<std::uint32_t>(entry) >> 24) == imp::OrdinalMark;
    }
}
template <pelayout::Format F> std::int32_t NameRva(std::uint64_t entry) {
    if constexpr (F == pelayout::Format::PE32Plus) {
        return static_cast<std::int32_t>(entry & imp::NameRvaMask64);
    } else {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
    }
}

// The most of an import section that is held whole for a load: ordinary
// import sections are far smaller; of a larger one the bytes from the
// directory on are held, and the rest is read through the file's blocks.
constexpr std::size_t kMaxHeldBytes = std::size_t{2} << 20;

// The entries, DLLs and functions together, that one read of a file of
// fileSize bytes takes at most: one for each 4 bytes of the file (a
// descriptor takes 20 of them, a thunk entry 4 or 8), and never fewer than
// the 30 DLLs of 1000 functions each that an older, fixed table held. The
// lists of a file a linker made stay far below it; only lists that share
// their bytes (many descriptors naming one long thunk list) reach it.
std::int64_t EntryBudget(std::int64_t fileSize) {
    constexpr std::int64_t kFixedTableEntries = 30 + 30 * 1000;
    return std::clamp<std::int64_t>(fileSize / 4, kFixedTableEntries,
                                    std::numeric_limits<std::int32_t>::max());
}

// The import reader. The section that holds the import directory is read
// with one pread into the table's names buffer, and the descriptors, thunk
// lists and names that lie in it are used where they are: a name is a view
// of its own bytes there, followed by their zero. Whatever lies outside
// those bytes, or runs past their end, is read through the file exactly as
// ReadValue and ReadZString read it (a name so read is copied into the
// buffer after them), so the table is the same either way.
class ImportReader {
public:
    ImportReader(const vm::ByteFile& file, TDLLTable& table) : file_(file), table_{table} {}

    // Holds the file's bytes from start, n of them (fewer where the file ends).
    void Hold(std::int64_t start, std::size_t n) {
        heldStart_ = start;
        heldAt_ = table_.NameBytes();
        heldSize_ = table_.AppendFileBytes(file_, start, n);
    }

    std::int32_t Dword(std::int32_t offset) const {
        const std::int64_t at = std::int64_t{offset} - heldStart_;
        if (at >= 0 && at + 4 <= static_cast<std::int64_t>(heldSize_)) {
            return LoadLe32(Held() + at);
        }
        return ReadDword(file_, offset);
    }

    // The name at offset: a view of its bytes in the held section, or else
    // in a piece of the file held for the names around it (FileNamePiece).
    // The names buffer may move as pieces are added; the names of the table
    // move with it.
    std::string_view Name(std::int32_t offset) {
        const std::int64_t at = std::int64_t{offset} - heldStart_;
        if (at >= 0 && at < static_cast<std::int64_t>(heldSize_)) {
            const char* text = Held() + at;
            const std::size_t room = heldSize_ - static_cast<std::size_t>(at);
            // A name that runs on past the held bytes is read from the file.
            if (room >= kMaxImportNameLength || std::memchr(text, 0, room) != nullptr) {
                return NameIn(text, room);
            }
        }
        if (offset < 0) {
            return {}; // as ReadZString reads there
        }
        const FilePiece piece = FileNamePiece(offset);
        const auto into = static_cast<std::size_t>(offset % kNamePiece);
        if (into >= piece.size) {
            return {}; // at or past the end of the file
        }
        return NameIn(table_.Names() + piece.at + into, piece.size - into);
    }

    // A thunk entry: 4 bytes in PE32, 8 in PE32+.
    template <pelayout::Format F> std::uint64_t Thunk(std::int32_t offset) const {
        if constexpr (F == pelayout::Format::PE32Plus) {
            const std::int64_t at = std::int64_t{offset} - heldStart_;
            if (at >= 0 && at + 8 <= static_cast<std::int64_t>(heldSize_)) {
                return LoadLe64(Held() + at);
            }
            return ReadField64(file_, offset);
        } else {
            return static_cast<std::uint32_t>(Dword(offset));
        }
    }

    // Reads one DLL's thunk list into entry k, at most `budget` entries of
    // it (cut tells whether the list went on after them). The list is the
    // import address table as stored; where it, or one of its name entries,
    // lies in no section (a bound image holds addresses there), the import
    // lookup table stands in.
    template <pelayout::Format F>
    std::int64_t ReadThunkList(const SectionWalk& rvas, std::int32_t descriptor, std::size_t k,
                               std::int64_t budget, bool& cut) {
        constexpr std::int64_t kThunk = pelayout::ThunkBytes(F);
        const std::int32_t lookup =
            rvas.Translate(Dword(Add32(descriptor, imp::OriginalFirstThunk)));
        std::int32_t list = rvas.Translate(Dword(Add32(descriptor, imp::FirstThunk)));
        const bool listFromLookup = list == -1;
        if (listFromLookup) {
            list = lookup;
        }
        std::int64_t count = 0;
        while (list != -1) {
            std::uint64_t entry = Thunk<F>(Add32(list, kThunk * count));
            if (entry == 0) {
                break;
            }
            if (count == budget) {
                cut = true;
                break;
            }
            const std::size_t at = table_.AppendFunctions(1);
            if (!IsOrdinalThunk<F>(entry)) {
                std::int32_t record = rvas.Translate(NameRva<F>(entry));
                if (record == -1 && !listFromLookup && lookup != -1) {
                    entry = Thunk<F>(Add32(lookup, kThunk * count));
                    record = IsOrdinalThunk<F>(entry) || entry == 0
                                 ? -1
                                 : rvas.Translate(NameRva<F>(entry));
                }
                if (record != -1) {
                    const std::string_view name = Name(Add32(record, imp::HintSize));
                    table_.Function(at).Name = name;
                }
            }
            if (IsOrdinalThunk<F>(entry)) {
                table_.Function(at).Thunk =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
            } // else: nothing readable names this entry; it stays empty
            ++count;
        }
        table_.SetFunctions(k, static_cast<std::size_t>(count));
        return count;
    }

    DLLTableAccess& Table() { return table_; }

private:
    // Names outside the held section are read a piece of the file at a
    // time: the kNamePiece bytes that hold the name's start, and the longest
    // name's bytes after them, so that every name starting in the piece is a
    // view of it. A piece is read once however many entries name something
    // in it: the names take at most about twice the file's size, however
    // many thunks share or overlap them (a copy per entry could take
    // thousands of times a small file's size).
    static constexpr std::int64_t kNamePiece = 4096;
    struct FilePiece {
        std::size_t at = 0;   // where it starts in the names buffer
        std::size_t size = 0; // the bytes the file had
    };

    FilePiece FileNamePiece(std::int32_t offset) {
        const std::int64_t index = offset / kNamePiece;
        const auto found = pieces_.find(index);
        if (found != pieces_.end()) {
            return found->second;
        }
        FilePiece piece;
        piece.at = table_.NameBytes();
        piece.size =
            table_.AppendFileBytes(file_, index * kNamePiece, kNamePiece + kMaxImportNameLength);
        pieces_.emplace(index, piece);
        return piece;
    }

    // The text at text, up to its zero byte, or up to kMaxImportNameLength
    // bytes and the end of the room there.
    static std::string_view NameIn(const char* text, std::size_t room) {
        const std::size_t scan = std::min(room, kMaxImportNameLength);
        const void* zero = std::memchr(text, 0, scan);
        const std::size_t n = zero != nullptr
                                  ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                  : scan;
        return n == 0 ? std::string_view() : std::string_view(text, n);
    }

    const char* Held() const { return table_.Names() + heldAt_; }

    const vm::ByteFile& file_;
    DLLTableAccess table_;
    std::int64_t heldStart_ = 0;
    std::size_t heldAt_ = 0;
    std::size_t heldSize_ = 0;
    std::unordered_map<std::int64_t, FilePiece> pieces_; // by offset / kNamePiece
};

} // namespace

void LoadImports(const std::string& fileName, TDLLTable& table, std::int32_t& dllCount,
                 std::int32_t& funcCount) {
    // One open for the headers and the imports: both are read from one file.
    vm::ByteFile file;
    TFileStruct header;
    if (!file.Open(fileName, vm::OpenMode::ReadOnly)) {
        header.Status = kStatusCannotOpen;
    } else {
        ReadFileStruct(file, fileName, header);
    }
    if (header.Status == kStatusCannotOpen) {
        vm::ShowError("Cannot open source file !!");
        return;
    }
    if (header.Status == kStatusNotPE) {
        vm::ShowError("Source file is not a valid PE format!!");
        return;
    }
    ReadImports(file, header, table, dllCount, funcCount);
}

void ReadImports(const vm::ByteFile& file, const TFileStruct& header, TDLLTable& table,
                 std::int32_t& dllCount, std::int32_t& funcCount) {
    // The table holds what this read finds, and nothing before it.
    ClearDLLTable(table, true, 0);
    dllCount = 0;
    funcCount = 0;
    const SectionWalk rvas = RvaWalk(header);
    const std::int32_t directory = rvas.Translate(header.ImportTableRVA);
    if (directory == -1) {
        return; // the import directory lies in no section
    }
    // The section that holds the directory, as far as the file has it; of a
    // section over kMaxHeldBytes, the bytes from the directory on.
    ImportReader reader(file, table);
    std::int32_t first = 0, last = 0;
    rvas.FileRange(header.ImportTableRVA, first, last);
    const std::int64_t fileSize = file.Size();
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{last} + 1, fileSize);
    if (first >= 0 && first < end) {
        const std::int64_t start =
            end - first > static_cast<std::int64_t>(kMaxHeldBytes) ? directory : first;
        if (start < end) { // a directory past the end of the file holds nothing
            reader.Hold(start, static_cast<std::size_t>(
                                   std::min<std::int64_t>(end - start, kMaxHeldBytes)));
        }
    }
    auto descriptor = [&](std::int64_t k) {
        return Add32(directory, static_cast<std::int64_t>(imp::DescriptorSize) * k);
    };
    // Only the Name field ends the directory, which the end of the file
    // ends at the latest (a field wholly past it reads as 0).
    std::int64_t budget = EntryBudget(fileSize);
    std::int64_t dlls = 0;
    bool dllsCut = false;
    while (reader.Dword(Add32(descriptor(dlls), imp::Name)) != 0) {
        if (dlls == budget) {
            dllsCut = true;
            break;
        }
        ++dlls;
    }
    budget -= dlls;
    DLLTableAccess& access = reader.Table();
    const bool pe32Plus = IsPE32Plus(header);
    std::int64_t funcs = 0;
    bool cut = false;
    for (std::int64_t k = 0; k < dlls; ++k) {
        const std::size_t slot = access.AppendDll();
        const std::int32_t nameRva = reader.Dword(Add32(descriptor(k), imp::Name));
        const std::string_view name = reader.Name(rvas.Translate(nameRva));
        access.Dll(slot).Name = name;
        funcs += pe32Plus ? reader.ReadThunkList<pelayout::Format::PE32Plus>(
                                rvas, descriptor(k), slot, budget - funcs, cut)
                          : reader.ReadThunkList<pelayout::Format::PE32>(rvas, descriptor(k), slot,
                                                                         budget - funcs, cut);
    }
    access.SetCut(dllsCut, cut);
    dllCount = static_cast<std::int32_t>(dlls);
    funcCount = static_cast<std::int32_t>(funcs);
}

std::ostream& operator<<(std::ostream& out, const ImportName& name) {
    return out << name.view();
}
