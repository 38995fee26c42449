#include "Utiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <span>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/FileView.h"
#include "pe/HeaderFields.h"
#include "pe/LittleEndian.h"
#include "pe/PeLayout.h"
#include "pe/SectionWalk.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/OpenFile.h"

namespace {

namespace pe = pelayout::pe;
namespace sect = pelayout::sect;
namespace imp = pelayout::imp;

std::int32_t Add32(std::int32_t a, std::int64_t b) {
    return SectionWalk::Add(a, b);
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

// ---- Hexadecimal text ----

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
    std::string text;
    AppendHexText(text, value, digits);
    return text;
}

void AppendHexText(std::string& out, std::uint64_t value, int digits) {
    // The digits from the last, into a buffer of the most a value has.
    char text[16];
    std::size_t n = 0;
    do {
        text[sizeof text - 1 - n++] = HexDigit(static_cast<unsigned>(value));
        value >>= 4;
    } while (value != 0);
    if (digits > static_cast<int>(n)) {
        out.append(static_cast<std::size_t>(digits) - n, '0');
    }
    out.append(text + sizeof text - n, n);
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
    const pelayout::HeaderRow* row = pelayout::RowOfEntry(entry);
    const pelayout::Format format = pelayout::FormatOfMagic(info.Magic);
    if (row == nullptr || !row->field.In(format).Present()) {
        return 0;
    }
    const int bytes = row->field.In(format).bytes;
    const std::uint64_t value = RecordValue(info, *row, format);
    return bytes >= 8 ? value : value & ((std::uint64_t{1} << (8 * bytes)) - 1);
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

// The bytes at the start of a file that the headers of nearly every file
// lie in: held in one read before the first field.
constexpr std::size_t kHeadBytes = 4096;

} // namespace

void ReadFileStruct(const vm::ByteFile& file, const std::string& fileName, TFileStruct& info) {
    peview::ByteStore store;
    const peview::FileView view(file, store);
    ReadFileStruct(view, fileName, info);
}

void ReadFileStruct(const peview::FileView& view, const std::string& fileName, TFileStruct& info) {
    view.Hold(0, kHeadBytes);
    const auto peOffset =
        static_cast<std::int32_t>(view.Field(pelayout::kPEOffsetField, sizeof(std::uint32_t)));
    // The signature is the text "PE": the bytes 50 45 and its zero byte.
    const std::optional<std::span<const std::uint8_t>> signature =
        peOffset < 0 ? std::nullopt : view.Bytes(peOffset, 3);
    if (!signature || std::memcmp(signature->data(), "PE\0", 3) != 0) {
        info.Status = kStatusNotPE;
        return;
    }
    info.FileName = BaseName(fileName);
    info.PEHeaderOffset = peOffset;
    info.FileBytes = view.Size();
    info.FileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.FileBytes));
    // Every row of the header table, from the signature (positions in 64
    // bits: a signature just below 2 GiB has fields above it); the magic
    // first, which tells the format, and the format where the others lie.
    // A field the format lacks is 0.
    const std::int64_t base = peOffset;
    info.Magic = static_cast<std::int32_t>(
        pelayout::ReadFieldAsShown(view, base, pelayout::Format::PE32, pelayout::kMagicRow.field));
    const pelayout::Format format = pelayout::FormatOfMagic(info.Magic);
    for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
        if (row.member == nullptr) {
            continue; // a field the record does not hold
        }
        const std::uint64_t value = pelayout::ReadFieldAsShown(view, base, format, row.field);
        info.*row.member = static_cast<std::int32_t>(value);
        if (row.high != nullptr) {
            info.*row.high = static_cast<std::int32_t>(value >> 32);
        }
    }
    const std::int64_t table = pelayout::SectionTableStart(
        peOffset, static_cast<std::uint16_t>(info.SizeOfOptionalHeader));
    info.SectionTableOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(table));

    // Every header the file holds, and a table cut by the end of the file
    // no further than kSectionsHeldPastEnd; the table held in one read.
    const int held = SectionHeadersHeld(info.NumberOfSections, table, view.Size());
    view.Hold(table, static_cast<std::size_t>(sect::HeaderSize) * static_cast<std::size_t>(held));
    info.Sections.assign(static_cast<std::size_t>(held), SectionStruct{});
    for (int i = 0; i < held; ++i) {
        const std::int64_t header = table + sect::HeaderSize * i;
        SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        s.Name = view.Text(header + sect::Name, sect::NameLength).value_or(std::string_view());
        // The whole name field as held, bytes after its first zero included,
        // so that a save can put back exactly what it found.
        const std::span<const std::uint8_t> raw =
            view.Available(header + sect::Name, sect::NameLength);
        s.RawName.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
        const auto number = [&](std::int64_t at) {
            return static_cast<std::int32_t>(view.Field(header + at, 4));
        };
        s.VirtualSize = number(sect::VirtualSize);
        s.VirtualAddress = number(sect::VirtualAddress);
        s.SizeOfRawData = number(sect::SizeOfRawData);
        s.PointerToRawData = number(sect::PointerToRawData);
        s.Characteristics = number(sect::Characteristics);
    }
    info.Status = kStatusLoaded;
}

std::int32_t RvaToOffset(const TFileStruct& info, std::int32_t rva) {
    return SectionWalk::Rvas(info).Translate(rva).value_or(-1);
}

std::int32_t OffsetToRva(const TFileStruct& info, std::int32_t offset) {
    return SectionWalk::Offsets(info).Translate(offset).value_or(-1);
}

// ---- Import table ----

// The import reader's and ClearDLLTable's view of a table: its entries, the
// array of their functions, the names kept and the store of file bytes.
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

    // One function appended (the array grows, and may move, as needed).
    void PushFunction(const FuncStruct& func) {
        if (table.funcCount_ == table.funcCapacity_) {
            GrowFunctions(table.funcCount_ + 1);
        }
        table.funcs_.get()[table.funcCount_++] = func;
    }

    // Room for n more functions, allocated exactly (a fresh array when the
    // table is empty, in huge pages when preferred), so that appending them
    // neither moves the array nor grows it step by step. True when the
    // array was made larger for them.
    bool ReserveFunctions(std::size_t n) {
        if (table.funcCapacity_ - table.funcCount_ >= n) {
            return false;
        }
        GrowFunctions(table.funcCount_ + n, true);
        return true;
    }

    // Gives back the room of an array much larger than its functions (a
    // first guess of ReserveFunctions that was too large): it shrinks in
    // place. An array kept from earlier loads stays as it is.
    void FitFunctions() {
        const std::size_t used = std::max<std::size_t>(table.funcCount_, 1);
        if (table.hugePages_ || table.funcCapacity_ <= 2 * used ||
            table.funcCapacity_ * sizeof(FuncStruct) < (std::size_t{64} << 10)) {
            return;
        }
        void* fitted = std::realloc(table.funcs_.get(), used * sizeof(FuncStruct));
        if (fitted == nullptr) {
            return; // the larger array stays
        }
        static_cast<void>(table.funcs_.release()); // now owned as fitted
        table.funcs_.reset(static_cast<FuncStruct*>(fitted));
        table.funcCapacity_ = used;
        RepointFunctions();
    }

    std::size_t FunctionCapacity() const { return table.funcCapacity_; }

    void ReserveDlls(std::size_t n) {
        table.dlls_.reserve(table.dlls_.size() + n);
        table.starts_.reserve(table.starts_.size() + n);
    }

    // Entry k's functions: the count of them from its start.
    void SetFunctions(std::size_t k, std::size_t count) {
        DLLStruct& dll = table.dlls_[k];
        dll.Funcs = {table.funcs_.get() + table.starts_[k], count};
        dll.NumberOfFunctions = static_cast<std::int32_t>(count);
    }

    // What the last read stopped early (TDLLTable::DllsCut, FunctionsCut).
    void SetCut(bool dlls, bool functions) {
        table.dllsCut_ = dlls;
        table.functionsCut_ = functions;
    }

    void ClearAll() {
        ClearEntries();
        table.store_.Clear();
    }

    // Every entry and every name kept; the file's bytes held stay.
    void ClearEntries() {
        table.dlls_.clear();
        table.starts_.clear();
        table.funcCount_ = 0;
        table.functionsCut_ = false;
        table.dllsCut_ = false;
        if (table.funcCapacity_ > TDLLTable::kKeptFunctionCapacity) {
            table.funcs_.reset();
            table.funcCapacity_ = 0;
        }
        table.kept_.clear();
        table.keptBytes_ = 0;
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

private:
    // Every entry's run of functions, where the array now lies.
    void RepointFunctions() {
        for (std::size_t k = 0; k < table.dlls_.size(); ++k) {
            DLLStruct& dll = table.dlls_[k];
            if (!dll.Funcs.empty()) {
                dll.Funcs = {table.funcs_.get() + table.starts_[k], dll.Funcs.size()};
            }
        }
    }

    // Room for `needed` functions: exactly that many, or room to go on
    // appending.
    void GrowFunctions(std::size_t needed, bool exact = false) {
        constexpr std::size_t kFirstCapacity = 256;
        const std::size_t capacity =
            exact ? needed : std::max({needed, 2 * table.funcCapacity_, kFirstCapacity});
        if (table.hugePages_ && table.funcCount_ == 0) {
            // Nothing to keep: a new array in whole huge pages.
            const std::size_t bytes = (capacity * sizeof(FuncStruct) + vm::kHugePageBytes - 1) &
                                      ~(vm::kHugePageBytes - 1);
            void* fresh = std::aligned_alloc(vm::kHugePageBytes, bytes);
            if (fresh == nullptr) {
                throw std::bad_alloc();
            }
            vm::AdviseHugePages(fresh, bytes);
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
    if (text.empty()) {
        return {};
    }
    // Blocks of 64 KiB, a longer name in one of its own: a name once kept
    // never moves.
    constexpr std::size_t kBlock = 64 * 1024;
    if (kept_.empty() || kept_.back().size - kept_.back().used < text.size()) {
        KeptBlock block;
        block.size = std::max(kBlock, text.size());
        block.data = std::make_unique_for_overwrite<char[]>(block.size);
        keptBytes_ += block.size;
        kept_.push_back(std::move(block));
    }
    KeptBlock& block = kept_.back();
    char* copy = block.data.get() + block.used;
    std::memcpy(copy, text.data(), text.size());
    block.used += text.size();
    return {copy, text.size()};
}

void ClearDLLTable(TDLLTable& table, bool all, std::int32_t number) {
    DLLTableAccess access{table};
    if (all) {
        access.ClearAll();
    } else if (number >= 1 && static_cast<std::size_t>(number) <= access.DllCount()) {
        access.ClearDll(static_cast<std::size_t>(number - 1));
    }
}

namespace {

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
// directory on are held, and the rest is read as it is asked for.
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

// The import reader: everything it reads comes through the file view, its
// numbers by the field rule of ReadValue, its names as views of their bytes
// there, its addresses translated through the section table.
class ImportReader {
public:
    ImportReader(const peview::FileView& view, const SectionWalk& rvas, DLLTableAccess table)
        : view_(view), rvas_(rvas), table_(table) {}

    std::int32_t Dword(std::int32_t offset) const {
        return static_cast<std::int32_t>(view_.Field(offset, 4));
    }

    // The file offset of an RVA, -1 for none: offsets are 32-bit patterns,
    // and one computed from -1 (an entry's address past a missing one)
    // reads nothing at a negative offset.
    std::int32_t Offset(std::int32_t rva) const { return rvas_.Translate(rva).value_or(-1); }

    // The name at offset, cut at kMaxImportNameLength; empty where the file
    // holds none.
    std::string_view Name(std::int32_t offset) const {
        const std::string_view text =
            view_.Text(offset, kMaxImportNameLength).value_or(std::string_view());
        return text.empty() ? std::string_view() : text;
    }

    // A thunk entry: 4 bytes in PE32, 8 in PE32+.
    template <pelayout::Format F> std::uint64_t Thunk(std::int32_t offset) const {
        return view_.Field(offset, pelayout::ThunkBytes(F));
    }

    // Reads one DLL's thunk list into entry k, at most `budget` entries of
    // it (cut tells whether the list went on after them). The list is the
    // import address table as stored; where it, or one of its name entries,
    // lies in no section (a bound image holds addresses there), the import
    // lookup table stands in.
    template <pelayout::Format F>
    std::int64_t ReadThunkList(std::int32_t descriptor, std::size_t k, std::int64_t budget,
                               bool& cut) {
        constexpr std::int64_t kThunk = pelayout::ThunkBytes(F);
        const std::int32_t lookup = Offset(Dword(Add32(descriptor, imp::OriginalFirstThunk)));
        std::int32_t list = Offset(Dword(Add32(descriptor, imp::FirstThunk)));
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
            FuncStruct func;
            if (!IsOrdinalThunk<F>(entry)) {
                std::int32_t record = Offset(NameRva<F>(entry));
                if (record == -1 && !listFromLookup && lookup != -1) {
                    entry = Thunk<F>(Add32(lookup, kThunk * count));
                    record =
                        IsOrdinalThunk<F>(entry) || entry == 0 ? -1 : Offset(NameRva<F>(entry));
                }
                if (record != -1) {
                    func.Name = Name(Add32(record, imp::HintSize));
                }
            }
            if (IsOrdinalThunk<F>(entry)) {
                func.Thunk = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
            } // else: nothing readable names this entry; it stays empty
            table_.PushFunction(func);
            ++count;
        }
        table_.SetFunctions(k, static_cast<std::size_t>(count));
        return count;
    }

    DLLTableAccess& Table() { return table_; }

private:
    const peview::FileView& view_;
    const SectionWalk& rvas_;
    DLLTableAccess table_;
};

// ReadImports through a view, the table's entries cleared but its store
// left as it is (a view of the file may be reading into it).
void ReadImportsFrom(const peview::FileView& view, const TFileStruct& header, TDLLTable& table,
                     std::int32_t& dllCount, std::int32_t& funcCount) {
    DLLTableAccess access{table};
    dllCount = 0;
    funcCount = 0;
    const SectionWalk rvas = SectionWalk::Rvas(header);
    const std::optional<std::int32_t> directory = rvas.Translate(header.ImportTableRVA);
    if (!directory) {
        return; // the import directory lies in no section
    }
    // The section that holds the directory, as far as the file has it, in
    // one read; of a section over kMaxHeldBytes, the bytes from the
    // directory on.
    std::int64_t heldBytes = 0;
    if (const std::optional<SectionWalk::Span> range = rvas.RangeOf(header.ImportTableRVA)) {
        const std::int64_t end = std::min<std::int64_t>(std::int64_t{range->last} + 1, view.Size());
        if (range->first >= 0 && range->first < end) {
            const std::int64_t start = end - range->first > static_cast<std::int64_t>(kMaxHeldBytes)
                                           ? *directory
                                           : range->first;
            if (start < end) { // a directory past the end of the file holds nothing
                heldBytes = std::min<std::int64_t>(end - start, kMaxHeldBytes);
                view.Hold(start, static_cast<std::size_t>(heldBytes), table.PrefersHugePages());
            }
        }
    }
    ImportReader reader(view, rvas, access);
    auto descriptor = [&](std::int64_t k) {
        return Add32(*directory, static_cast<std::int64_t>(imp::DescriptorSize) * k);
    };
    // Only the Name field ends the directory, which the end of the file
    // ends at the latest (a field wholly past it reads as 0).
    std::int64_t budget = EntryBudget(view.Size());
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
    const bool pe32Plus = IsPE32Plus(header);
    // The lists of an ordinary file lie in the section held: as many
    // entries as it has room for, at most, are the first guess of the room
    // a table's first array needs (untouched pages cost nothing), and what
    // is left is given back after the read. A table that has an array
    // already (kept from its last load) grows it only when it must.
    const bool guessed =
        access.FunctionCapacity() == 0 &&
        access.ReserveFunctions(static_cast<std::size_t>(std::min<std::int64_t>(
            budget, heldBytes / pelayout::ThunkBytes(pe32Plus ? pelayout::Format::PE32Plus
                                                              : pelayout::Format::PE32))));
    access.ReserveDlls(static_cast<std::size_t>(dlls));
    std::int64_t funcs = 0;
    bool cut = false;
    for (std::int64_t k = 0; k < dlls; ++k) {
        const std::size_t slot = access.AppendDll();
        const std::int32_t nameRva = reader.Dword(Add32(descriptor(k), imp::Name));
        access.Dll(slot).Name = reader.Name(reader.Offset(nameRva));
        funcs += pe32Plus ? reader.ReadThunkList<pelayout::Format::PE32Plus>(descriptor(k), slot,
                                                                             budget - funcs, cut)
                          : reader.ReadThunkList<pelayout::Format::PE32>(descriptor(k), slot,
                                                                         budget - funcs, cut);
    }
    if (guessed) {
        access.FitFunctions();
    }
    access.SetCut(dllsCut, cut);
    dllCount = static_cast<std::int32_t>(dlls);
    funcCount = static_cast<std::int32_t>(funcs);
}

} // namespace

void ReadImports(const vm::ByteFile& file, const TFileStruct& header, TDLLTable& table,
                 std::int32_t& dllCount, std::int32_t& funcCount) {
    // The table holds what this read finds, and nothing before it; the
    // bytes its names lie in are read into its store.
    ClearDLLTable(table, true, 0);
    const peview::FileView view(file, table.FileBytes());
    ReadImportsFrom(view, header, table, dllCount, funcCount);
}

void ReadImports(const peview::FileView& view, const TFileStruct& header, TDLLTable& table,
                 std::int32_t& dllCount, std::int32_t& funcCount) {
    // The view's bytes may be the table's own (ViewKeptBy): they stay.
    DLLTableAccess{table}.ClearEntries();
    ReadImportsFrom(view, header, table, dllCount, funcCount);
}

peview::FileView ViewKeptBy(TDLLTable& table, const vm::ByteFile& file) {
    ClearDLLTable(table, true, 0);
    return peview::FileView(file, table.FileBytes());
}

std::ostream& operator<<(std::ostream& out, const ImportName& name) {
    return out << name.view();
}
