// The structure view's parts of the directories beyond the imports: the
// exports, the delay-load and bound imports, the base relocations, TLS,
// the debug directory, the load configuration and the .NET header, each
// from what its reader in pe/ read (peparts::Parts), each row on the bytes
// of the file it covers.
//
// The readers keep values, not places; the places are found again here the
// way each reader walked: a table read in one run from its RVA lies at that
// RVA's file offset, entry after entry.
#include <QStringList>
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pe/Parts.h"
#include "ui/QtPlatform.h"
#include "ui/StructureRowKit.h"
#include "ui/StructureRows.h"

namespace vmstruct {

namespace {

using namespace kit;

// Turns what was read from the directories into rows that are worked out on request. Each public
// function at the end pairs a reader's result with the directory's file offset and returns null
// when either is missing; otherwise it builds one row source, or joins several with ConcatRows. A
// source maps a row index to an entry and a field, by plain arithmetic or through a list of first
// rows built in its constructor, and derives the byte span, name, value and meaning from that.
// Meanings are chosen by field name in small functions, several of which fall back on
// CommonMeaning. Sources keep references into the loaded structure, which must outlive them.
QString Text(std::string_view text) {
    return vm::FromGbk(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// The quotes keep an empty name visible as "" and set a name off from the text that follows it.
// Quotes inside the name are not escaped, so the result is for display only.
QString Quoted(std::string_view text) {
    return u'"' + Text(text) + u'"';
}

// Copies a fixed field table into a vector, the same form as the filtered lists that
// LoadConfigRows and ClrRows put together themselves.
std::vector<pelayout::Field> FieldsOf(std::span<const pelayout::Field> fields) {
    return {fields.begin(), fields.end()};
}

// The file offset of a directory's RVA, where the file holds it.
std::optional<std::int64_t> DirectoryOffset(const LoadedStructure& loaded, int entry) {
    // Only the RVA of the directory entry is used here; its size plays no part in finding the
    // place.
    const peimage::Directory d = loaded.Image().DirectoryAt(entry);
    // An RVA of 0 marks an absent directory and must not be looked up as if it were an address.
    // The result is also empty when the RVA has no file offset, and the public functions treat
    // both cases alike.
    return d.rva == 0 ? std::nullopt : loaded.Image().OffsetOf(d.rva);
}

// Where a virtual address lies: its RVA, section and file offset.
QString VaPlace(const LoadedStructure& loaded, std::uint64_t va) {
    // Zero stands for an unset address, so it is reported as none rather than as an address
    // outside the image.
    if (va == 0) {
        return QStringLiteral("(无)");
    }
    // A virtual address is the image base plus an RVA: with a base of 0x400000, 0x401234 stands
    // for RVA 0x1234. The text then gives that RVA first and its place after it.
    const std::optional<std::uint32_t> rva = loaded.Image().RvaOfVa(va);
    if (!rva) {
        return QStringLiteral("不在映像中");
    }
    return QStringLiteral("RVA ") + Hex(*rva, 8) + QStringLiteral(", ") + RvaPlace(loaded, *rva);
}

// The usual meanings of the fields every structure has.
QString CommonMeaning(const LoadedStructure& loaded, std::string_view field, std::uint64_t value) {
    // The tests go by the field's name and the first that fits decides, so a more specific meaning
    // must be handled by the caller before it comes here.
    if (field == "TimeDateStamp") {
        return Stamp(value);
    }
    // Versions and counts read best in decimal. The ending "Count" takes in names such as
    // SEHandlerCount of the load configuration.
    if (field.starts_with("Major") || field.starts_with("Minor") || field.starts_with("NumberOf") ||
        field.ends_with("Count")) {
        return Decimal(value);
    }
    if (field.starts_with("SizeOf") || field.ends_with("Size") || field == "Size") {
        return Bytes(value);
    }
    // Takes the value as an RVA. Fields that hold a virtual address must not reach this test,
    // which is why TlsMeaning and LoadConfigMeaning send theirs to VaPlace first.
    if (field.starts_with("AddressOf") || field.ends_with("RVA") || field.ends_with("Rva")) {
        return value == 0 ? QStringLiteral("(无)") : RvaPlace(loaded, value);
    }
    // An empty text leaves the meaning blank for a field that no rule covers; the raw value is
    // still shown by the row.
    return QString();
}

// Rows of a run of entries, entry i `stride` bytes after `first`; the
// subclass tells each row's name and value.
class EntryRows : public RowSource {
public:
    // The first argument is a file offset, not an RVA. Nothing here compares the run with the size
    // of the file, so the caller answers for the count.
    EntryRows(std::int64_t first, std::int64_t stride, std::size_t count)
        : first_(first), stride_(stride), count_(count) {}
    std::size_t Count() const override { return count_; }
    ByteSpan BytesOf(std::size_t i) const override {
        // With a first offset of 0x600 and a stride of 8, entry 2 covers 8 bytes from 0x610. The
        // index is made signed before multiplying, so the whole sum stays in 64-bit signed
        // arithmetic.
        return {first_ + stride_ * static_cast<std::int64_t>(i), stride_};
    }
    ByteSpan Extent() const override {
        return {first_, stride_ * static_cast<std::int64_t>(count_)};
    }

private:
    std::int64_t first_;
    std::int64_t stride_;
    std::size_t count_;
};

// ---- Exports ----

// One row a function of the reader's list, on its slot of
// AddressOfFunctions: its name (or ordinal), its RVA, and its ordinal and
// where the RVA lies or what it forwards to.
class ExportFunctionRows : public RowSource {
public:
    // An empty table offset does not drop the functions: their rows still show name, ordinal and
    // RVA, only without bytes to point at.
    ExportFunctionRows(const LoadedStructure& loaded, const peexport::Exports& exports,
                       std::optional<std::int64_t> table)
        : loaded_(loaded), exports_(exports), table_(table) {}

    std::size_t Count() const override { return exports_.functions.size(); }

    ByteSpan BytesOf(std::size_t i) const override {
        // Without the table's offset there is no slot to mark, so the row gets an empty span.
        if (!table_) {
            return {};
        }
        // The slot comes from the function's own index and not from the row number, since the list
        // may leave slots out. A function with index 7 lies 28 bytes into the table, whichever row
        // it has.
        return {*table_ + 4 * static_cast<std::int64_t>(exports_.functions[i].index), 4};
    }

    QString NameOf(std::size_t i) const override {
        const peexport::ExportedFunction& f = exports_.functions[i];
        // Two different cases: no name at all means the function is exported by ordinal alone,
        // while a name of size 0 means that there is a name entry whose text could not be had.
        if (!f.name) {
            return QStringLiteral("(序号 ") + Decimal(f.ordinal) + u')';
        }
        return f.name->size == 0 ? QStringLiteral("(名称在文件外)") : Text(exports_.Text(*f.name));
    }

    StructureRow At(std::size_t i) const override {
        const peexport::ExportedFunction& f = exports_.functions[i];
        // The meaning starts empty and is put together below, from the ordinal and then either the
        // forwarder or the place of the RVA.
        StructureRow row{BytesOf(i), NameOf(i), Hex(f.rva, 8), {}};
        row.meaning = QStringLiteral("序号 ") + Decimal(f.ordinal) + QStringLiteral(", ");
        // A forwarder's RVA leads to a text such as "OTHER.Func" and not to code, so the text is
        // shown in place of the section and offset.
        if (f.forwarder) {
            row.meaning += f.forwarder->size == 0
                               ? QStringLiteral("转发 (文本在文件外)")
                               : QStringLiteral("转发到 ") + Text(exports_.Text(*f.forwarder));
        } else {
            row.meaning += RvaPlace(loaded_, f.rva);
        }
        return row;
    }

    ByteSpan Extent() const override {
        if (!table_ || exports_.functions.empty()) {
            return {};
        }
        // Relies on the list being in slot order, so that the last function has the highest index.
        // With a last index of 9 the extent is 40 bytes from the start of the table, slots without
        // a row included.
        const std::uint32_t last = exports_.functions.back().index; // in slot order
        return {*table_, 4 * (static_cast<std::int64_t>(last) + 1)};
    }

private:
    const LoadedStructure& loaded_;
    const peexport::Exports& exports_;
    std::optional<std::int64_t> table_;
};

// ---- Delay-load imports ----

// The RVA an address field of a descriptor stands for (an old descriptor
// holds virtual addresses), as the reader takes it.
std::optional<std::uint32_t> DelayRva(const LoadedStructure& loaded, const pedelay::Descriptor& d,
                                      std::uint32_t value) {
    // A zero field means that the table is absent; converting it as a virtual address would be
    // meaningless.
    if (value == 0) {
        return std::nullopt;
    }
    // New descriptors are taken as they stand. For old ones the image base has to come off, which
    // yields nothing when the address is not in the image.
    return d.HoldsRvas() ? std::optional<std::uint32_t>(value) : loaded.Image().RvaOfVa(value);
}

QString DelayMeaning(const LoadedStructure& loaded, const pedelay::Dll& dll, std::string_view field,
                     std::uint64_t value) {
    const pedelay::Descriptor& d = dll.descriptor;
    // Only bit 0 is looked at; it tells whether the descriptor's address fields are RVAs or
    // virtual addresses.
    if (field == "Attributes") {
        return (value & 1) != 0 ? QStringLiteral("版本 1: 地址为 RVA")
                                : QStringLiteral("旧式: 地址为虚拟地址");
    }
    if (field == "TimeDateStamp") {
        // In a delay-load descriptor a zero stamp says that the imports are not bound, so it must
        // not be shown as a date.
        return value == 0 ? QStringLiteral("(未绑定)") : Stamp(value);
    }
    if (value == 0) {
        return QStringLiteral("(无)");
    }
    // What is left after the two tests above are address fields, 32 bits wide in the descriptor,
    // so the cast loses nothing.
    const std::optional<std::uint32_t> rva = DelayRva(loaded, d, static_cast<std::uint32_t>(value));
    QString text = rva ? RvaPlace(loaded, *rva) : QStringLiteral("不在映像中");
    // An old descriptor's raw value is a virtual address, so its RVA would be seen nowhere else in
    // the row. For a new one the raw value is the RVA already and repeating it would add nothing.
    if (!d.HoldsRvas() && rva) {
        text = QStringLiteral("RVA ") + Hex(*rva, 8) + QStringLiteral(", ") + text;
    }
    if (field == "DllNameRVA") {
        text = Quoted(dll.name) + QStringLiteral(", ") + text;
    }
    return text;
}

// Every descriptor of the directory: its eight fields, then its functions
// on their thunks of its import name table. One source for them all, a
// few numbers a DLL, however many descriptors a file holds.
class DelayRows : public RowSource {
public:
    // Rows below this number within a DLL are descriptor fields and the rest are functions; the
    // index arithmetic in BytesOf, NameOf and At rests on that split.
    static constexpr std::size_t kFields = std::size(pedelay::kDescriptorRows);

    // One pass over the DLLs fills first_ and tables_ side by side, so that one number k serves
    // for both and for dlls_.
    DelayRows(const LoadedStructure& loaded, const std::vector<pedelay::Dll>& dlls,
              std::int64_t start)
        : loaded_(loaded), dlls_(dlls), start_(start),
          thunk_(pelayout::ThunkBytes(loaded.Format())) {
        // The extent begins as the descriptor table alone and is widened to take in the name
        // tables, wherever they lie. Two 32-byte descriptors at 0x1000 and three 8-byte thunks at
        // 0x1100 give 0x1000 to 0x1118; the bytes between them count as part of it.
        std::int64_t low = start;
        std::int64_t high =
            start + pedelay::kDescriptorSize * static_cast<std::int64_t>(dlls.size());
        for (const pedelay::Dll& dll : dlls) {
            // Must come before count_ grows, as it records where this DLL's rows begin.
            first_.push_back(count_);
            const std::optional<std::uint32_t> rva =
                DelayRva(loaded, dll.descriptor, dll.descriptor.ImportNameTableRVA);
            const std::optional<std::int64_t> table =
                rva ? loaded.Image().OffsetOf(*rva) : std::nullopt;
            // A place is kept even for a DLL without a table, or the later offsets would slip to
            // the wrong DLL. The -1 is not used in arithmetic, because such a DLL gets no function
            // rows.
            tables_.push_back(table.value_or(-1));
            // Functions are listed only when their name table has a file offset, since each
            // function row points at its thunk and reads it.
            const std::size_t functions = table ? dll.functions.size() : 0;
            if (functions > 0) {
                low = std::min(low, *table);
                high = std::max(high, *table + thunk_ * static_cast<std::int64_t>(functions));
            }
            // With eight fields, a DLL of 3 functions followed by one of none gives first rows 0
            // and 11 and a count of 19.
            count_ += kFields + functions;
        }
        extent_ = Held(loaded, low, high - low);
    }

    std::size_t Count() const override { return count_; }

    ByteSpan BytesOf(std::size_t i) const override {
        // Here k is the DLL and j the row within it, counted from the first field of its
        // descriptor.
        const auto [k, j] = Locate(i);
        if (j < kFields) {
            // The pe32 place serves for both formats, because the descriptor's fields are 32 bits
            // wide in PE32+ files too.
            const pelayout::Place place = pedelay::kDescriptorRows[j].field.pe32;
            return {Descriptor(k) + place.offset, place.bytes};
        }
        // Reached only for a DLL whose table was found. With 8-byte thunks, j = 10 is function 2
        // and lies 16 bytes into the table.
        return {tables_[k] + thunk_ * static_cast<std::int64_t>(j - kFields), thunk_};
    }

    QString NameOf(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        if (j < kFields) {
            // The DLL's number and name go before the field, since every descriptor repeats the
            // same field names in one long list.
            return Prefix(k) + Latin(pedelay::kDescriptorRows[j].field.name);
        }
        const pedelay::Function& f = dlls_[k].functions[j - kFields];
        // An import by ordinal has no name to show, so this is tested before the empty name, which
        // means that the name could not be read.
        if (f.byOrdinal) {
            return QStringLiteral("序号 ") + Decimal(f.ordinal);
        }
        return f.name.empty() ? QStringLiteral("(无名称)") : Text(f.name.view());
    }

    StructureRow At(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        const pedelay::Dll& dll = dlls_[k];
        if (j < kFields) {
            return FieldRow(
                loaded_, Descriptor(k), pedelay::kDescriptorRows[j].field, NameOf(i),
                [&dll](const LoadedStructure& loaded, std::string_view field, std::uint64_t value) {
                    return DelayMeaning(loaded, dll, field, value);
                });
        }
        StructureRow row{BytesOf(i), NameOf(i), {}, Text(dll.name)};
        const pedelay::Function& f = dll.functions[j - kFields];
        // The raw thunk is read back from the file, at the span just worked out. Two hex digits a
        // byte make 8 digits for a 4-byte thunk and 16 for an 8-byte one.
        row.value = Hex(loaded_.View().Field(row.bytes.offset, static_cast<std::size_t>(thunk_)),
                        2 * static_cast<int>(thunk_));
        if (f.byOrdinal) {
            row.meaning += QStringLiteral(", 按序号输入");
        } else if (f.name.empty()) {
            row.meaning += QStringLiteral(", 读不到名称");
        } else {
            // The hint is the linker's guess at the name's index in the DLL's export name table;
            // it has a meaning only for an import by name.
            row.meaning += QStringLiteral(", 提示 ") + Decimal(f.hint);
        }
        return row;
    }

    ByteSpan Extent() const override { return extent_; }

private:
    std::int64_t Descriptor(std::size_t k) const {
        // Descriptors lie one after the other from the start of the directory, so the offset
        // follows from the number alone.
        return start_ + pedelay::kDescriptorSize * static_cast<std::int64_t>(k);
    }
    QString Prefix(std::size_t k) const {
        return u'[' + QString::number(k) + QStringLiteral("] ") + Text(dlls_[k].name) + u' ';
    }
    // Relies on first_ rising strictly, which holds because each DLL brings at least its
    // descriptor fields.
    std::pair<std::size_t, std::size_t> Locate(std::size_t i) const { return GroupOf(first_, i); }

    const LoadedStructure& loaded_;
    const std::vector<pedelay::Dll>& dlls_;
    std::int64_t start_;
    // Bytes of one thunk in this file's format, which is both the stride of a name table and the
    // width of the value read.
    std::int64_t thunk_;
    std::vector<std::size_t> first_;   // the first row of each DLL
    std::vector<std::int64_t> tables_; // the file offset of its name table, -1 for none
    std::size_t count_ = 0;
    ByteSpan extent_;
};

// ---- Bound imports ----

// Every module of the directory: its descriptor's three fields, then
// those of each of its forwarder refs, 8 bytes each one after the other.
class BoundRows : public RowSource {
public:
    // Also the number of fields taken for a forwarder ref, so the two row tables of pebound must
    // be of equal length.
    static constexpr std::size_t kFields = std::size(pebound::kDescriptorRows);

    BoundRows(const LoadedStructure& loaded, const std::vector<pebound::BoundImport>& modules,
              std::int64_t start)
        : loaded_(loaded), modules_(modules) {
        // Follows the directory as it is laid out: a descriptor is followed at once by its own
        // forwarder refs, and only then comes the next descriptor.
        std::int64_t entry = start;
        for (const pebound::BoundImport& m : modules) {
            first_.push_back(count_);
            entries_.push_back(entry);
            // A module with 2 forwarder refs makes 3 entries, hence 9 rows and 24 bytes. Rows and
            // bytes must be advanced by the same number of entries, or names and places would
            // drift apart.
            count_ += kFields * (1 + m.forwarders.size());
            entry += pebound::kEntrySize * static_cast<std::int64_t>(1 + m.forwarders.size());
        }
        extent_ = Held(loaded, start, entry - start);
    }

    std::size_t Count() const override { return count_; }

    ByteSpan BytesOf(std::size_t i) const override {
        const Place p = Locate(i);
        // Both kinds of entry have one layout for PE32 and PE32+, so the pe32 place is enough.
        const pelayout::Place place = Row(p).field.pe32;
        return {Base(p) + place.offset, place.bytes};
    }

    QString NameOf(std::size_t i) const override {
        const Place p = Locate(i);
        const pebound::BoundImport& m = modules_[p.module];
        QString prefix = u'[' + QString::number(p.module);
        if (p.entry == 0) {
            prefix += QStringLiteral("] ") + Text(m.module.name);
        } else {
            // Entry 1 is forwarder ref 0, hence the 1 taken off: "[2.0] →" stands for the first
            // ref of module 2.
            prefix += u'.' + QString::number(p.entry - 1) + QStringLiteral("] → ") +
                      Text(m.forwarders[p.entry - 1].name);
        }
        return prefix + u' ' + Latin(Row(p).field.name);
    }

    StructureRow At(std::size_t i) const override {
        const Place p = Locate(i);
        const pebound::BoundImport& m = modules_[p.module];
        // A descriptor and a forwarder ref share one type, so everything below works for both.
        const pebound::Module& module = p.entry == 0 ? m.module : m.forwarders[p.entry - 1];
        StructureRow row = FieldRow(loaded_, Base(p), Row(p).field, NameOf(i));
        // Takes the value the reader kept, through the table's pointer to member, rather than
        // reading the file again.
        const std::uint32_t value = module.fields.*Row(p).member;
        const std::string_view field = Row(p).field.name;
        // A field with none of these names keeps the meaning that FieldRow gave it.
        if (field == "TimeDateStamp") {
            row.meaning = Stamp(value);
        } else if (field == "OffsetModuleName") {
            row.meaning = Quoted(module.name);
        } else if (field == "NumberOfModuleForwarderRefs") {
            row.meaning = Decimal(value);
        }
        return row;
    }

    ByteSpan Extent() const override { return extent_; }

private:
    struct Place {
        std::size_t module;
        std::size_t entry; // 0: the descriptor, then its forwarder refs from 1
        std::size_t field;
    };
    Place Locate(std::size_t i) const {
        // Rows of a module are split by fields per entry: row 7 of a module is entry 2, its second
        // forwarder ref, and field 1 of that.
        const auto [k, j] = GroupOf(first_, i);
        return {k, j / kFields, j % kFields};
    }
    const pebound::Row& Row(const Place& p) const {
        return p.entry == 0 ? pebound::kDescriptorRows[p.field]
                            : pebound::kForwarderRefRows[p.field];
    }
    std::int64_t Base(const Place& p) const {
        // Counted from the module's own descriptor, as modules take up different numbers of
        // entries.
        return entries_[p.module] + pebound::kEntrySize * static_cast<std::int64_t>(p.entry);
    }

    const LoadedStructure& loaded_;
    const std::vector<pebound::BoundImport>& modules_;
    std::vector<std::size_t> first_;
    std::vector<std::int64_t> entries_; // the file offset of each descriptor
    std::size_t count_ = 0;
    ByteSpan extent_;
};

// ---- Base relocations ----

QString RelocationType(int type) {
    // The position in the list is the type number, so the order must stay as it is. A name left
    // out at the end would leave a null pointer, as the array's length is fixed by kTypeCount.
    static constexpr const char* kNames[pereloc::kTypeCount] = {
        "ABSOLUTE", "HIGH",   "LOW",    "HIGHLOW",        "HIGHADJ", "MIPS_JMPADDR",
        "SECTION",  "REL",    "TYPE8",  "MIPS_JMPADDR16", "DIR64",   "HIGH3ADJ",
        "TYPE12",   "TYPE13", "TYPE14", "TYPE15",
    };
    return type >= 0 && type < pereloc::kTypeCount ? QString::fromLatin1(kNames[type])
                                                   : QStringLiteral("?");
}

// A row for each type the entries have, with its count.
class RelocationCountRows : public RowSource {
public:
    // Copies the counts it needs, so unlike the block rows it keeps no reference to the
    // relocations. Types that do not occur are left out, and the rest stand in rising order.
    explicit RelocationCountRows(const pereloc::Relocations& relocations) {
        for (int t = 0; t < pereloc::kTypeCount; ++t) {
            if (relocations.byType[static_cast<std::size_t>(t)] > 0) {
                types_.push_back({t, relocations.byType[static_cast<std::size_t>(t)]});
            }
        }
    }
    std::size_t Count() const override { return types_.size(); }
    QString NameOf(std::size_t i) const override {
        return QStringLiteral("类型 ") + RelocationType(types_[i].first);
    }
    StructureRow At(std::size_t i) const override {
        const int type = types_[i].first;
        // No byte span, since a count gathers entries from all over the blocks. Type 0 is marked
        // as padding, because such entries relocate nothing.
        return {{},
                NameOf(i),
                Decimal(types_[i].second),
                QStringLiteral("类型 ") + QString::number(type) + QStringLiteral(" 的项数") +
                    (type == 0 ? QStringLiteral(" (填充)") : QString())};
    }
    ByteSpan Extent() const override { return {}; }

private:
    std::vector<std::pair<int, std::uint64_t>> types_;
};

// Each block: a row for its header, then one an entry.
class RelocationBlockRows : public RowSource {
public:
    RelocationBlockRows(const LoadedStructure& loaded, const pereloc::Relocations& relocations,
                        std::int64_t start)
        : loaded_(loaded), relocations_(relocations) {
        // The next block is found by sizeOfBlock, while the rows go by entryCount. A first block
        // of 12 bytes has an 8-byte header and 2 entries, so the second begins 12 bytes on, at row
        // 3.
        std::int64_t at = start;
        std::size_t row = 0;
        for (const pereloc::Block& block : relocations.blocks) {
            blocks_.push_back({row, at});
            row += 1 + block.entryCount;
            at += block.sizeOfBlock;
        }
        rows_ = row;
        extent_ = {start, at - start};
    }

    std::size_t Count() const override { return rows_; }

    ByteSpan BytesOf(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        // Row 0 of a block is its header and entries start at row 1, so 1 comes off before an
        // entry is placed. Row 3 is entry 2 and lies 8 + 4 bytes into the block.
        if (j == 0) {
            return {blocks_[k].offset, pereloc::kBlockHeaderSize};
        }
        return {blocks_[k].offset + pereloc::kBlockHeaderSize +
                    pereloc::kEntrySize * static_cast<std::int64_t>(j - 1),
                pereloc::kEntrySize};
    }

    QString NameOf(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        const pereloc::Block& block = relocations_.blocks[k];
        if (j == 0) {
            return QStringLiteral("块 [") + QString::number(k) + QStringLiteral("] 页 ") +
                   Hex(block.virtualAddress, 8);
        }
        // The entries of all blocks stand in one shared list; firstEntry is where this block's
        // share begins.
        const std::uint16_t entry = relocations_.entries[block.firstEntry + j - 1];
        return u'[' + QString::number(k) + u'.' + QString::number(j - 1) + QStringLiteral("] ") +
               RelocationType(pereloc::TypeOf(entry));
    }

    StructureRow At(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        const pereloc::Block& block = relocations_.blocks[k];
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        if (j == 0) {
            // The header's two fields are shown together, the page address first and the block
            // size after it, as they lie in the file.
            row.value = Hex(block.virtualAddress, 8) + u' ' + Hex(block.sizeOfBlock, 8);
            row.meaning = QString::number(block.entryCount) + QStringLiteral(" 项, 页 ") +
                          RvaPlace(loaded_, block.virtualAddress);
            return row;
        }
        const std::uint16_t entry = relocations_.entries[block.firstEntry + j - 1];
        row.value = Hex(entry, 4);
        const int type = pereloc::TypeOf(entry);
        // Padding fills a block up to its alignment and has no target, so it leaves before an
        // address is worked out.
        if (type == 0) {
            row.meaning = QStringLiteral("填充");
            return row;
        }
        // An entry holds its type in the top 4 bits and an offset into the page in the other 12.
        // On page 0x2000, entry 0xA010 has type 10, DIR64, and gives RVA 0x2010. The sum is made
        // in 64 bits so that a page near 4 GiB does not wrap round to a low address.
        const std::uint64_t rva = std::uint64_t{block.virtualAddress} + pereloc::OffsetOf(entry);
        row.meaning =
            QStringLiteral("RVA ") + Hex(rva, 8) + QStringLiteral(", ") + RvaPlace(loaded_, rva);
        return row;
    }

    ByteSpan Extent() const override { return extent_; }

private:
    struct Place {
        std::size_t firstRow;
        std::int64_t offset;
    };
    std::pair<std::size_t, std::size_t> Locate(std::size_t i) const {
        // Finds the first block that starts after row i; the block before it holds the row. With
        // first rows 0, 3 and 8, row 5 stops at the third block and gives k = 1 and j = 2.
        const auto after =
            std::upper_bound(blocks_.begin(), blocks_.end(), i,
                             [](std::size_t row, const Place& p) { return row < p.firstRow; });
        // Taking 1 off needs a block that starts at or before i. The first one starts at row 0, so
        // this holds for each index below Count().
        const auto k = static_cast<std::size_t>(after - blocks_.begin()) - 1;
        return {k, i - blocks_[k].firstRow};
    }

    const LoadedStructure& loaded_;
    const pereloc::Relocations& relocations_;
    std::vector<Place> blocks_;
    std::size_t rows_ = 0;
    ByteSpan extent_;
};

// ---- TLS ----

class CallbackRows : public EntryRows {
public:
    // The callback array holds pointers, so its stride is the pointer size of the file's format.
    // The terminating zero is not among the rows.
    CallbackRows(const LoadedStructure& loaded, const petls::Tls& tls, std::int64_t first)
        : EntryRows(first, pelayout::ThunkBytes(loaded.Format()), tls.callbacks.size()),
          loaded_(loaded), tls_(tls) {}
    QString NameOf(std::size_t i) const override {
        return QStringLiteral("回调 [") + QString::number(i) + u']';
    }
    StructureRow At(std::size_t i) const override {
        const petls::Callback& c = tls_.callbacks[i];
        // Two hex digits for each byte of the address: 8 in a PE32 file, 16 in a PE32+ one.
        const int digits = 2 * pelayout::ThunkBytes(loaded_.Format());
        StructureRow row{BytesOf(i), NameOf(i), Hex(c.va, digits), {}};
        // Without an RVA there can be neither section nor offset to report, so the row ends here.
        if (!c.rva) {
            row.meaning = QStringLiteral("不在映像中");
            return row;
        }
        row.meaning = QStringLiteral("RVA ") + Hex(*c.rva, 8) + QStringLiteral(", ");
        // Section and file offset are looked at separately, since an address can lie in a
        // section's memory and yet have no bytes in the file.
        row.meaning += c.section ? QStringLiteral("区段 ") +
                                       vm::FromGbk(loaded_.Info().Sections[*c.section].Name)
                                 : QStringLiteral("不在任何区段中");
        // A callback in the part of a section that is only filled with zeros in memory has an RVA
        // but no file offset.
        row.meaning += c.offset ? QStringLiteral(", 文件偏移 ") + OffsetText(*c.offset)
                                : QStringLiteral(", 文件中没有");
        return row;
    }

private:
    const LoadedStructure& loaded_;
    const petls::Tls& tls_;
};

QString TlsMeaning(const LoadedStructure& loaded, std::string_view field, std::uint64_t value) {
    if (field == "SizeOfZeroFill") {
        return Bytes(value);
    }
    if (field == "Characteristics") {
        // Bits 20 to 23 hold the alignment as a power of two plus one, and 0 says that none is
        // given. For 0x00500000 the field is 5, so the alignment is 1 << 4, or 16.
        const std::uint64_t align = (value >> 20) & 0xF;
        return align == 0 ? QString()
                          : QStringLiteral("对齐 ") + QString::number(1u << (align - 1));
    }
    // The fields left over hold virtual addresses, names beginning with "AddressOf" among them.
    // CommonMeaning would take those for RVAs, so it must not be used here.
    return VaPlace(loaded, value);
}

// ---- Debug directory ----

QString DebugType(std::uint64_t type) {
    // Indexed by the type number, so names that are of little use still have to keep their place:
    // CODEVIEW is 2 and REPRO is 16.
    static constexpr const char* kNames[] = {
        "UNKNOWN",    "COFF",        "CODEVIEW",
        "FPO",        "MISC",        "EXCEPTION",
        "FIXUP",      "OMAP_TO_SRC", "OMAP_FROM_SRC",
        "BORLAND",    "RESERVED10",  "CLSID",
        "VC_FEATURE", "POGO",        "ILTCG",
        "MPX",        "REPRO",       "EMBEDDED_PORTABLE_PDB",
        "TYPE18",     "PDBCHECKSUM", "EX_DLLCHARACTERISTICS",
    };
    return type < std::size(kNames) ? QString::fromLatin1(kNames[type])
                                    : QStringLiteral("未知类型");
}

QString DebugMeaning(const LoadedStructure& loaded, std::string_view field, std::uint64_t value) {
    if (field == "Type") {
        return DebugType(value);
    }
    // This field is a file offset already, so it is not looked up as an RVA the way
    // AddressOfRawData is through CommonMeaning.
    if (field == "PointerToRawData") {
        return value == 0 ? QStringLiteral("(无)") : QStringLiteral("文件偏移");
    }
    if (field == "SizeOfData") {
        return Bytes(value);
    }
    return CommonMeaning(loaded, field, value);
}

// A CodeView record's fields, the GUID and the PDB path.
class CodeViewRows : public RowSource {
public:
    // The base is the record's file offset, and held is how many of its bytes the file has. The
    // latter may be smaller than the fixed part, or negative.
    CodeViewRows(const LoadedStructure& loaded, const pedebug::CodeView& cv, std::int64_t base,
                 std::int64_t held, QString prefix)
        : loaded_(loaded), cv_(cv), base_(base), prefix_(std::move(prefix)) {
        // The two kinds of record differ in their fields and in where the path begins; everything
        // after this follows from that choice.
        const bool rsds = cv.kind == pedebug::CodeView::Kind::Rsds;
        const std::span<const pelayout::Field> fields =
            rsds ? std::span<const pelayout::Field>(pedebug::kRsdsFields)
                 : std::span<const pelayout::Field>(pedebug::kNb10Fields);
        fields_.assign(fields.begin(), fields.end());
        // The path begins after the fixed part and the GUID, if there is one. With a path at 24,
        // held = 40 and a path of 30 characters, 16 of the 31 bytes are marked. When held ends
        // before the path, the clamp gives 0 instead of a negative size.
        path_ = rsds ? pedebug::kRsdsPath : pedebug::kNb10Path;
        // The path and its zero, as far as the block holds them.
        pathBytes_ =
            std::clamp<std::int64_t>(held - path_, 0, static_cast<std::int64_t>(cv.pdb.size()) + 1);
    }

    // The fields, the GUID (RSDS), the path.
    std::size_t Count() const override { return fields_.size() + (Rsds() ? 2 : 1); }

    ByteSpan BytesOf(std::size_t i) const override {
        const Kind kind = KindOf(i);
        if (kind == Kind::Field) {
            // A CodeView record is the same in both formats, so the pe32 place holds for either.
            const pelayout::Place place = fields_[Index(i)].pe32;
            return {base_ + place.offset, place.bytes};
        }
        if (kind == Kind::Guid) {
            return {base_ + pedebug::kRsdsGuid, 16};
        }
        // May be an empty span at the path's offset, when the file holds none of the path.
        return {base_ + path_, pathBytes_};
    }

    QString NameOf(std::size_t i) const override {
        const Kind kind = KindOf(i);
        return prefix_ + (kind == Kind::Field  ? Latin(fields_[Index(i)].name)
                          : kind == Kind::Guid ? QStringLiteral("Guid")
                                               : QStringLiteral("PdbFileName"));
    }

    StructureRow At(std::size_t i) const override {
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        switch (KindOf(i)) {
        case Kind::Field: {
            const std::string_view name = fields_[Index(i)].name;
            // The span's own size is the width to read, so the value matches the bytes that the
            // row marks.
            const std::uint64_t value =
                loaded_.View().Field(row.bytes.offset, static_cast<std::size_t>(row.bytes.size));
            row.value = Hex(value, 8);
            // The text comes from the kind the reader recognised and not from the value just read.
            if (name == "CvSignature") {
                row.meaning = Rsds() ? QStringLiteral("\"RSDS\" (PDB 7.0)")
                                     : QStringLiteral("\"NB10\" (PDB 2.0)");
            } else if (name == "Age") {
                row.meaning = Decimal(value);
            } else if (name == "Signature") {
                // Occurs in the NB10 record only, where the link time serves to identify the PDB;
                // RSDS has a GUID for that.
                row.meaning = Stamp(value);
            }
            break;
        }
        case Kind::Guid:
            row.value = QString::fromStdString(pedebug::GuidText(cv_.guid));
            row.meaning = QStringLiteral("PDB 的 GUID");
            break;
        case Kind::Path:
            // Decoded as UTF-8, unlike the names in this part that go through Text and are taken
            // as GBK.
            row.value = QString::fromUtf8(cv_.pdb.data(), static_cast<qsizetype>(cv_.pdb.size()));
            row.meaning = QStringLiteral("PDB 文件路径");
            break;
        }
        return row;
    }

    // Runs from the record's signature to the end of what the file holds of the path, so all the
    // rows above fall inside it.
    ByteSpan Extent() const override { return {base_, path_ + pathBytes_}; }

private:
    enum class Kind { Field, Guid, Path };
    bool Rsds() const { return cv_.kind == pedebug::CodeView::Kind::Rsds; }
    // RSDS: CvSignature, Guid, Age, path; NB10: its four fields, path.
    Kind KindOf(std::size_t i) const {
        // The path comes last in both kinds, so it is tested first and by position from the end.
        if (i == Count() - 1) {
            return Kind::Path;
        }
        return Rsds() && i == 1 ? Kind::Guid : Kind::Field;
    }
    // The GUID has no entry in the field table, so the rows after it are one ahead. In an RSDS
    // record row 2 is Age, which is field 1; row 0 needs no shift. Valid only for rows of the kind
    // Field.
    std::size_t Index(std::size_t i) const { return Rsds() && i > 1 ? i - 1 : i; }

    const LoadedStructure& loaded_;
    const pedebug::CodeView& cv_;
    std::int64_t base_;
    QString prefix_;
    std::vector<pelayout::Field> fields_;
    std::int64_t path_ = 0;
    std::int64_t pathBytes_ = 0;
};

// ---- Load configuration ----

constexpr Flag kGuardFlags[] = {
    {0x00000100, "CF_INSTRUMENTED"},
    {0x00000200, "CFW_INSTRUMENTED"},
    {0x00000400, "CF_FUNCTION_TABLE_PRESENT"},
    {0x00000800, "SECURITY_COOKIE_UNUSED"},
    {0x00001000, "PROTECT_DELAYLOAD_IAT"},
    {0x00002000, "DELAYLOAD_IAT_IN_ITS_OWN_SECTION"},
    {0x00004000, "CF_EXPORT_SUPPRESSION_INFO_PRESENT"},
    {0x00008000, "CF_ENABLE_EXPORT_SUPPRESSION"},
    {0x00010000, "CF_LONGJUMP_TABLE_PRESENT"},
    {0x00020000, "RF_INSTRUMENTED"},
    {0x00040000, "RF_ENABLE"},
    {0x00080000, "RF_STRICT"},
    {0x00100000, "RETPOLINE_PRESENT"},
    {0x00400000, "EH_CONTINUATION_TABLE_PRESENT"},
    {0x00800000, "XFG_ENABLED"},
    {0xF0000000, "CF_FUNCTION_TABLE_SIZE_MASK"},
};

// The fields that hold a virtual address.
bool IsVaField(std::string_view field) {
    // Goes by the endings that pointer fields of the load configuration share, with the few others
    // listed singly. SecurityCookie belongs here since it holds the cookie's address and not the
    // cookie. A new address field with another ending must be added, or it will not be resolved.
    return field.ends_with("Pointer") || field.ends_with("Table") || field == "SecurityCookie" ||
           field == "EditList" || field == "GuardRFFailureRoutine";
}

QString LoadConfigMeaning(const LoadedStructure& loaded, std::string_view field,
                          std::uint64_t value) {
    // Told apart from other fields before the general rules, since it is a set of bits and not a
    // quantity.
    if (field == "GuardFlags") {
        return value == 0 ? QStringLiteral("(无标志)") : Flags(value, kGuardFlags);
    }
    // Must precede CommonMeaning, which knows RVAs only and would look a virtual address up as
    // one.
    if (IsVaField(field)) {
        return VaPlace(loaded, value);
    }
    if (field == "Size") {
        return Bytes(value);
    }
    // Leaves version numbers, counts such as GuardCFFunctionCount, and sizes to the general rules.
    return CommonMeaning(loaded, field, value);
}

// ---- .NET ----

constexpr Flag kClrFlags[] = {
    {0x00000001, "ILONLY"},
    {0x00000002, "32BITREQUIRED"},
    {0x00000004, "IL_LIBRARY"},
    {0x00000008, "STRONGNAMESIGNED"},
    {0x00000010, "NATIVE_ENTRYPOINT"},
    {0x00010000, "TRACKDEBUGDATA"},
    {0x00020000, "32BITPREFERRED"},
};

QString ClrMeaning(const LoadedStructure& loaded, const peclr::Clr& clr, std::string_view field,
                   std::uint64_t value) {
    if (field == "Flags") {
        return Flags(value, kClrFlags);
    }
    // The header's own size in bytes, under a name that the rules of CommonMeaning do not
    // recognise.
    if (field == "cb") {
        return Bytes(value);
    }
    if (field == "EntryPointToken") {
        // The entry point can be read in two ways, and the Flags field of the same header decides
        // which. If the reader did not get that field, 0 selects the token.
        const std::uint32_t flags = clr.Field(peclr::kFlags).value_or(0);
        // With NATIVE_ENTRYPOINT set, the field holds the RVA of native code instead of a token.
        if ((flags & 0x10) != 0) {
            return QStringLiteral("本机入口 ") + RvaPlace(loaded, value);
        }
        // A token has its table in the top byte and its row in the lower 24 bits: 0x06000001 is
        // row 1 of table 06.
        return value == 0 ? QStringLiteral("(无)")
                          : QStringLiteral("元数据 token, 表 ") + Hex(value >> 24, 2) +
                                QStringLiteral(" 行 ") + Decimal(value & 0xFFFFFF);
    }
    return CommonMeaning(loaded, field, value);
}

// The first parameter is not needed, but has to be there for the function to be passed to
// FieldRows like the other meanings.
QString MetadataMeaning(const LoadedStructure&, std::string_view field, std::uint64_t value) {
    if (field == "Signature") {
        // Compared with the value in the file, so a wrong signature is reported rather than
        // assumed to be right.
        return value == peclr::kMetadataSignature ? QStringLiteral("\"BSJB\"")
                                                  : QStringLiteral("不是 \"BSJB\"");
    }
    if (field == "Length") {
        return Bytes(value);
    }
    if (field == "Streams" || field.starts_with("Major") || field.starts_with("Minor")) {
        return Decimal(value);
    }
    return QString();
}

// The metadata's version string.
class VersionRow : public RowSource {
public:
    // The length is the one stored in the metadata root, padding included, so the marked bytes can
    // be longer than the text shown. The span is not cut to the file here.
    VersionRow(const peclr::Metadata& md, std::int64_t root, std::int64_t length)
        : md_(md), bytes_{root + peclr::kVersionStart, length} {}
    std::size_t Count() const override { return 1; }
    StructureRow At(std::size_t) const override {
        return {bytes_, QStringLiteral("元数据 Version"), Text(md_.version),
                QStringLiteral("元数据版本")};
    }
    ByteSpan Extent() const override { return bytes_; }

private:
    const peclr::Metadata& md_;
    ByteSpan bytes_;
};

// The stream headers, from `first` on, each its 8 bytes and its name
// padded to 4 bytes, as the reader walked them.
class StreamRows : public RowSource {
public:
    StreamRows(const peclr::Metadata& md, std::int64_t root, std::int64_t first)
        : md_(md), root_(root) {
        // Headers vary in length, so each one can be placed only after those before it; the
        // offsets are kept so that the walk is made once.
        std::int64_t at = first;
        for (const peclr::Stream& s : md.streams) {
            // The name takes its terminating zero and is then rounded up to 4 bytes. "#~" needs 3
            // and takes 4, which makes a header of 12 bytes; "#Strings" needs 9 and takes 12,
            // which makes 20.
            const auto size = static_cast<std::int64_t>(peclr::kStreamNameStart +
                                                        (s.name.size() + 1 + 3) / 4 * 4);
            headers_.push_back({at, size});
            at += size;
        }
    }
    std::size_t Count() const override { return md_.streams.size(); }
    ByteSpan BytesOf(std::size_t i) const override { return headers_[i]; }
    QString NameOf(std::size_t i) const override {
        return QStringLiteral("流 ") + Text(md_.streams[i].name);
    }
    StructureRow At(std::size_t i) const override {
        const peclr::Stream& s = md_.streams[i];
        // A stream's offset counts from the metadata root, so the root's file offset is added:
        // 0x6C with a root at 0x400 is file offset 0x46C. The bytes marked are the header's, not
        // those of the stream's data.
        return {headers_[i], NameOf(i), Hex(s.offset, 8) + u' ' + Hex(s.size, 8),
                QStringLiteral("元数据 +") + Hex(s.offset, 8) + QStringLiteral(", ") +
                    Bytes(s.size) + QStringLiteral(", 文件偏移 ") + OffsetText(root_ + s.offset)};
    }
    ByteSpan Extent() const override {
        // front() and back() must not be called on an empty list, hence the test. Otherwise the
        // headers lie without gaps, and the first and last give the whole run.
        return headers_.empty() ? ByteSpan{}
                                : ByteSpan{headers_.front().offset,
                                           headers_.back().End() - headers_.front().offset};
    }

private:
    const peclr::Metadata& md_;
    std::int64_t root_;
    std::vector<ByteSpan> headers_;
};

// Joined parts can each turn out empty; then null is returned, so that callers have one sign for
// nothing to show.
std::unique_ptr<RowSource> OrNull(std::unique_ptr<kit::ConcatRows> rows) {
    if (rows->Count() == 0) {
        return nullptr;
    }
    return rows;
}

} // namespace

std::unique_ptr<RowSource> ExportRows(const LoadedStructure& loaded) {
    const std::optional<peexport::Exports>& exports = loaded.Parts().exports;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kExport);
    if (!exports || !at) {
        return nullptr;
    }
    // Bound to the object inside the loaded structure, so the lambda below can go on using it
    // after this function has returned.
    const peexport::Exports& e = *exports;
    std::vector<std::unique_ptr<RowSource>> parts;
    // The directory's size usually takes in its tables and names as well. Should it be smaller
    // than the fixed header, or 0, the header's length is used so that its fields are still
    // covered.
    parts.push_back(std::make_unique<FieldRows>(
        loaded, FieldsOf(peexport::kDirectoryFields), *at, 0, 1,
        Held(loaded, *at, std::max<std::int64_t>(e.size, peexport::kDirectoryBytes)),
        [&e](const LoadedStructure& l, std::string_view field, std::uint64_t value) {
            if (field == "Name") {
                // The raw value is only the RVA of the name, so the text it leads to is shown when
                // the reader found it.
                return e.dllName ? Quoted(e.Text(*e.dllName)) : QStringLiteral("(读不到)");
            }
            if (field == "Base") {
                return QStringLiteral("第一个序号 ") + Decimal(value);
            }
            if (field == "Characteristics") {
                return QString();
            }
            return CommonMeaning(l, field, value);
        }));
    const auto functions = static_cast<std::uint32_t>(e.Field(peexport::kAddressOfFunctions));
    // An address of 0 means that there is no function table and is not looked up. Here, as when
    // the RVA has no offset, the function rows are made without bytes.
    parts.push_back(std::make_unique<ExportFunctionRows>(
        loaded, e, functions == 0 ? std::nullopt : loaded.Image().OffsetOf(functions)));
    return OrNull(std::make_unique<ConcatRows>(std::move(parts)));
}

std::unique_ptr<RowSource> DelayImportRows(const LoadedStructure& loaded) {
    const std::vector<pedelay::Dll>& dlls = loaded.Parts().delayImports;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kDelayImport);
    // With no descriptor read there is nothing to list, even if the directory itself has a place
    // in the file.
    if (dlls.empty() || !at) {
        return nullptr;
    }
    return std::make_unique<DelayRows>(loaded, dlls, *at);
}

std::unique_ptr<RowSource> BoundImportRows(const LoadedStructure& loaded) {
    const std::vector<pebound::BoundImport>& modules = loaded.Parts().boundImports;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kBoundImport);
    if (modules.empty() || !at) {
        return nullptr;
    }
    return std::make_unique<BoundRows>(loaded, modules, *at);
}

std::unique_ptr<RowSource> RelocationRows(const LoadedStructure& loaded) {
    const std::optional<pereloc::Relocations>& relocations = loaded.Parts().relocations;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kBaseReloc);
    if (!relocations || !at) {
        return nullptr;
    }
    std::vector<std::unique_ptr<RowSource>> parts;
    // The totals by type come first, ahead of the blocks, whose rows can run to many thousands.
    parts.push_back(std::make_unique<RelocationCountRows>(*relocations));
    // The blocks are walked from the directory's file offset, so they are expected to lie there in
    // one run.
    parts.push_back(std::make_unique<RelocationBlockRows>(loaded, *relocations, *at));
    return OrNull(std::make_unique<ConcatRows>(std::move(parts)));
}

std::unique_ptr<RowSource> TlsRows(const LoadedStructure& loaded) {
    const std::optional<petls::Tls>& tls = loaded.Parts().tls;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kTls);
    if (!tls || !at) {
        return nullptr;
    }
    std::vector<std::unique_ptr<RowSource>> parts;
    parts.push_back(std::make_unique<FieldRows>(
        loaded, FieldsOf(petls::kTlsFields), *at, 0, 1,
        Held(loaded, *at, petls::DirectorySize(loaded.Format())), &TlsMeaning));
    // The array is given by virtual address, so it takes two steps to reach it: first to an RVA,
    // then to a file offset. Either can fail, and then the directory's fields are shown without
    // callbacks.
    const std::optional<std::uint32_t> array =
        loaded.Image().RvaOfVa(tls->Field(petls::kAddressOfCallBacks));
    if (const std::optional<std::int64_t> offset =
            array ? loaded.Image().OffsetOf(*array) : std::nullopt) {
        parts.push_back(std::make_unique<CallbackRows>(loaded, *tls, *offset));
    }
    return OrNull(std::make_unique<ConcatRows>(std::move(parts)));
}

std::unique_ptr<RowSource> DebugRows(const LoadedStructure& loaded) {
    const std::optional<pedebug::DebugDirectory>& debug = loaded.Parts().debug;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kDebug);
    if (!debug || !at) {
        return nullptr;
    }
    std::vector<std::unique_ptr<RowSource>> parts;
    for (std::size_t k = 0; k < debug->entries.size(); ++k) {
        const pedebug::Entry& entry = debug->entries[k];
        // Entries follow each other at a fixed size of 28 bytes, so entry 2 begins 56 bytes into
        // the directory.
        const std::int64_t base = *at + pedebug::kEntrySize * static_cast<std::int64_t>(k);
        const QString prefix = u'[' + QString::number(k) + QStringLiteral("] ");
        // The prefix is captured by value, because it belongs to this turn of the loop and the
        // names are asked for later.
        parts.push_back(std::make_unique<FieldRows>(loaded, FieldsOf(pedebug::kEntryFields), base,
                                                    0, 1, Held(loaded, base, pedebug::kEntrySize),
                                                    &DebugMeaning,
                                                    [prefix](std::size_t) { return prefix; }));
        if (entry.codeView) {
            // The record is found through the entry's file offset, and not through its RVA, which
            // may be 0 for data that is not mapped.
            const auto raw = static_cast<std::int64_t>(entry.Field(pedebug::kPointerToRawData));
            // The size stated by the entry, but no more than what is left of the file after the
            // record's start. This falls below zero if the start lies past the end, which
            // CodeViewRows allows for when it clamps the path.
            const std::int64_t held =
                std::min<std::int64_t>(static_cast<std::int64_t>(entry.Field(pedebug::kSizeOfData)),
                                       loaded.Image().FileSize() - raw);
            parts.push_back(std::make_unique<CodeViewRows>(loaded, *entry.codeView, raw, held,
                                                           prefix + QStringLiteral("CodeView ")));
        }
    }
    return OrNull(std::make_unique<ConcatRows>(std::move(parts)));
}

std::unique_ptr<RowSource> LoadConfigRows(const LoadedStructure& loaded) {
    const std::optional<peloadconfig::LoadConfig>& config = loaded.Parts().loadConfig;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kLoadConfig);
    if (!config || !at) {
        return nullptr;
    }
    std::vector<pelayout::Field> fields;
    // The structure has grown over time, and a file may hold just its first fields. Only those
    // that the reader got are listed; its results and the field table share one index.
    for (std::size_t i = 0; i < peloadconfig::kLoadConfigFieldCount; ++i) {
        if (config->fields[i]) {
            fields.push_back(peloadconfig::kLoadConfigFields[i]);
        }
    }
    // The extent ends with the field that reaches furthest, in this file's format, since many
    // fields are 4 bytes wide in PE32 and 8 in PE32+. A last field at offset 64 of 8 bytes gives
    // 72.
    std::int64_t end = 0;
    for (const pelayout::Field& f : fields) {
        const pelayout::Place p = f.In(loaded.Format());
        end = std::max(end, p.offset + p.bytes);
    }
    return std::make_unique<FieldRows>(loaded, fields, *at, 0, 1, Held(loaded, *at, end),
                                       &LoadConfigMeaning);
}

std::unique_ptr<RowSource> ClrRows(const LoadedStructure& loaded) {
    const std::optional<peclr::Clr>& clr = loaded.Parts().clr;
    const std::optional<std::int64_t> at = DirectoryOffset(loaded, peimage::kComDescriptor);
    if (!clr || !at) {
        return nullptr;
    }
    std::vector<pelayout::Field> fields;
    // A header cut short yields only some of its fields; those that were not read are left out
    // instead of being shown as 0.
    for (std::size_t i = 0; i < peclr::kHeaderFieldCount; ++i) {
        if (clr->fields[i]) {
            fields.push_back(peclr::kHeaderFields[i]);
        }
    }
    // Refers into the loaded structure and not to a local copy, so the capture below stays valid
    // for the life of the rows.
    const peclr::Clr& c = *clr;
    std::vector<std::unique_ptr<RowSource>> parts;
    parts.push_back(std::make_unique<FieldRows>(
        loaded, fields, *at, 0, 1, Held(loaded, *at, peclr::kHeaderSize),
        [&c](const LoadedStructure& l, std::string_view field, std::uint64_t value) {
            return ClrMeaning(l, c, field, value);
        }));
    // A metadata RVA that was not read is treated like one of 0: there is no metadata to place,
    // and only the header is shown.
    const std::uint32_t rva = c.Field(peclr::kMetaDataRva).value_or(0);
    const std::optional<std::int64_t> root = rva == 0 ? std::nullopt : loaded.Image().OffsetOf(rva);
    // Both are needed: the reader's result for the texts and streams, and the file offset for the
    // rows' bytes.
    if (c.metadata && root) {
        // Index 4 must stay the Length field of the root. It is read again from the file because
        // the places of all that follows depend on it; if it cannot be read, 0 puts the tail right
        // behind the fixed part.
        const std::int64_t length =
            pelayout::ReadField(loaded.View(), *root, loaded.Format(), peclr::kRootFields[4])
                .value_or(0);
        const QString prefix = QStringLiteral("元数据 ");
        parts.push_back(std::make_unique<FieldRows>(loaded, FieldsOf(peclr::kRootFields), *root, 0,
                                                    1, Held(loaded, *root, peclr::kVersionStart),
                                                    &MetadataMeaning,
                                                    [prefix](std::size_t) { return prefix; }));
        parts.push_back(std::make_unique<VersionRow>(*c.metadata, *root, length));
        // The version string varies in length, so the flags and stream count come after it at a
        // place worked out here. With the string at 16 and a length of 12, the tail is at root +
        // 28.
        const std::int64_t tail = *root + peclr::kVersionStart + length;
        parts.push_back(std::make_unique<FieldRows>(loaded, FieldsOf(peclr::kRootTailFields), tail,
                                                    0, 1, Held(loaded, tail, peclr::kRootTailSize),
                                                    &MetadataMeaning,
                                                    [prefix](std::size_t) { return prefix; }));
        // The stream headers follow the 4 bytes of the tail, at root + 32 in that example, while
        // the root itself is passed along because stream offsets count from it.
        parts.push_back(
            std::make_unique<StreamRows>(*c.metadata, *root, tail + peclr::kRootTailSize));
    }
    return OrNull(std::make_unique<ConcatRows>(std::move(parts)));
}

} // namespace vmstruct
