/*
 * Turns a loaded PE file into rows of place, name, value and meaning that a view can ask for one
 * at a time. LoadedStructure is built first and reads the headers, parts and Rich header; the row
 * sources made from it keep references into it, so it must outlive them. A function in the kParts
 * table makes the source of one part, or returns null where the file has nothing to show. Fixed
 * structures go through FieldRows with a meaning function that turns a field's name and number
 * into words, while directories, imports, the Rich header and the overlay have sources of their
 * own. Edits of data directories go to the editor and are laid over the file's values when a row
 * is made.
 */
#include "ui/StructureRows.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "pe/HeaderFields.h"
#include "pe/SectionWalk.h"
#include "pe/StructureFields.h"
#include "ui/QtPlatform.h"
#include "ui/StructureRowKit.h"

namespace vmstruct {

// digits is a minimum width, not a limit: Hex(0x1A, 4) gives "001A", while Hex(0x12345, 4) keeps
// all five digits, because rightJustified does not truncate by default.
QString Hex(std::uint64_t value, int digits) {
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

// Offsets up to 0xFFFFFFFF take 8 digits and larger ones 16, so 0x400 reads "00000400" and
// 0x100000000 reads "0000000100000000".
QString OffsetText(std::int64_t offset) {
    return Hex(static_cast<std::uint64_t>(offset), offset > 0xFFFFFFFF ? 16 : 8);
}

// The view is built on the file, the image on the view and the parts on the image. Members are
// initialized in the order the class declares them, so that declaration order must keep this
// chain. The DLL count is clamped to the table: -1 becomes 0, and a count above imports.size()
// becomes that size, which lets later code index the imports by any k below it.
LoadedStructure::LoadedStructure(const TFileStruct& info, const TDLLTable& imports,
                                 std::int32_t dllCount, const vm::ByteFile& file)
    : info_(info), imports_(imports),
      dllCount_(std::min(static_cast<std::size_t>(std::max(dllCount, 0)), imports.size())),
      file_(file), view_(file, store_), image_(view_, info_),
      parts_(peparts::ReadParts(image_, imports_)) {
    // The Rich header is looked for in the DOS stub only; without a stub rich_ stays empty and
    // RichHeaderRows returns null.
    if (const std::optional<perich::DosStub> stub = perich::ReadDosStub(file_)) {
        rich_ = perich::ParseRichHeader(stub->bytes);
    }
}

// Works on parts_ in place. The signature rows refer to the flag and digests inside it, so rows
// made again after this call show the new result without new sources.
bool LoadedStructure::CheckSignatureDigests() {
    // The file's size as the view took it at the fill; the piece's memory
    // goes with the read.
    std::vector<std::uint8_t> piece;
    // The stream is handed piece to work with, so piece has to be declared outside this expression
    // and live until the call returns.
    return peparts::CheckSignatureDigests(
        image_, pewholefile::StreamOf(file_, image_.FileSize(), piece), parts_);
}

// Like the digest check, this fills in parts_ itself, so sources already holding references into
// it stay attached to the same object.
bool LoadedStructure::PassOverFile() {
    std::vector<std::uint8_t> piece;
    return peparts::PassOverFile(image_, pewholefile::StreamOf(file_, image_.FileSize(), piece),
                                 parts_);
}

namespace kit {

QString Latin(std::string_view text) {
    // The length is passed along because a string_view need not end in a NUL.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The place is worked out before the read, so a field beyond the end of the file still gets a row
// with its name and position, only with "(文件外)" as its value.
StructureRow FieldRow(const LoadedStructure& loaded, std::int64_t base,
                      const pelayout::Field& field, QString name, const Meaning& meaning) {
    const pelayout::Place place = field.In(loaded.Format());
    StructureRow row{{base + place.offset, place.bytes}, std::move(name), {}, {}};
    const std::optional<std::uint64_t> value =
        pelayout::ReadField(loaded.View(), base, loaded.Format(), field);
    if (!value) {
        row.value = QStringLiteral("(文件外)");
        return row;
    }
    // Two digits a byte keep the field's width visible: a 2-byte 0x14C shows as "014C", a 4-byte
    // one as "0000014C".
    row.value = Hex(*value, 2 * place.bytes);
    // Calling an empty std::function throws, so a field without a meaning function gets an empty
    // text here.
    row.meaning = meaning ? meaning(loaded, field.name, *value) : QString();
    return row;
}

QString Decimal(std::uint64_t value) {
    return QString::number(value);
}

QString Bytes(std::uint64_t value) {
    return QString::number(value) + QStringLiteral(" 字节");
}

// Names come out in the order of the table, not of the call. With kFileFlags, 0x2102 gives "可执行 |
// 32 位 | DLL", and 0x0042 gives "可执行 | 其他位 0040" since no row names 0x0040.
QString Flags(std::uint64_t value, std::span<const Flag> flags) {
    QStringList names;
    std::uint64_t rest = value;
    for (const Flag& flag : flags) {
        if ((value & flag.bit) != 0) {
            names.push_back(QString::fromUtf8(flag.name));
            // The bit is widened before it is inverted. Inverting it as 32 bits would yield a mask
            // with a zero upper half, and unnamed bits above bit 31 would vanish from rest.
            rest &= ~std::uint64_t{flag.bit};
        }
    }
    if (rest != 0) {
        names.push_back(QStringLiteral("其他位 ") + Hex(rest, 4));
    }
    return names.isEmpty() ? QStringLiteral("(无标志)") : names.join(QStringLiteral(" | "));
}

QString Stamp(std::uint64_t value) {
    if (value == 0) {
        return QStringLiteral("(未设置)");
    }
    // Fixed to UTC so that the text does not depend on the time zone of the machine: 86400 gives
    // "1970-01-02 00:00:00 UTC".
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(value), Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC");
}

// Where an RVA lies: its section and file offset.
QString RvaPlace(const LoadedStructure& loaded, std::uint64_t rva) {
    // An RVA has 32 bits. Without this test the cast below would drop the upper half and describe
    // an unrelated place.
    if (rva > 0xFFFFFFFF) {
        return QString();
    }
    const auto r = static_cast<std::uint32_t>(rva);
    const peimage::Image& image = loaded.Image();
    // The two lookups are independent. An RVA can lie in a section and have no file offset, as in
    // the part of a section that only memory holds; then the section is named and the offset left
    // out. An offset without a section is taken as the headers.
    const std::optional<std::size_t> section = image.SectionOf(r);
    const std::optional<std::int64_t> offset = image.OffsetOf(r);
    QString text =
        section ? QStringLiteral("区段 ") + vm::FromGbk(loaded.Info().Sections[*section].Name)
                : (offset ? QStringLiteral("头部") : QStringLiteral("不在任何区段中"));
    if (offset) {
        text += QStringLiteral(", 文件偏移 ") + OffsetText(*offset);
    }
    return text;
}

// The bytes of the structure that the file holds, from offset on.
ByteSpan Held(const LoadedStructure& loaded, std::int64_t offset, std::int64_t size) {
    // Cuts the run at the end of the file: offset 0x1F0 and size 0x40 in a file of 0x200 bytes
    // leave 0x10 bytes. A negative offset, a negative size or a start past the end gives size 0
    // with the offset kept.
    const std::int64_t end = std::min(offset + size, loaded.Image().FileSize());
    return offset >= 0 && end > offset ? ByteSpan{offset, end - offset} : ByteSpan{offset, 0};
}

// Null and empty sources are dropped here, so callers may pass on whatever a maker returned, and
// Locate can use a stored pointer without testing it. With nothing left, the count is 0 and the
// extent empty.
ConcatRows::ConcatRows(std::vector<std::unique_ptr<RowSource>> parts) {
    std::int64_t low = 0;
    std::int64_t high = 0;
    for (std::unique_ptr<RowSource>& part : parts) {
        if (part == nullptr || part->Count() == 0) {
            continue;
        }
        const ByteSpan e = part->Extent();
        // A source with rows but no extent, such as the resource leaves, still adds its rows; it
        // just has no say in the joined run.
        if (e.size > 0) {
            // A non-empty extent_ tells that an earlier run was taken. Without that test the
            // starting zeros would stretch the run to the start of the file. Runs 0x400 to 0x440
            // and then 0x200 to 0x210 join to 0x200 up to 0x440.
            low = extent_.size > 0 ? std::min(low, e.offset) : e.offset;
            high = extent_.size > 0 ? std::max(high, e.End()) : e.End();
            extent_ = {low, high - low};
        }
        // The count before this source is added is its first row, so it must be stored before
        // count_ grows.
        first_.push_back(count_);
        count_ += part->Count();
        parts_.push_back(std::move(part));
    }
}

std::pair<std::size_t, std::size_t> GroupOf(std::span<const std::size_t> first, std::size_t i) {
    // upper_bound finds the first group that starts after i, and the one before it holds i. With
    // first {0, 3, 7}, i = 5 stops at the 7, giving group 1 and row 2; i = 3 gives group 1 and row
    // 0. An empty list has no group before it, so callers need at least one, and i is not checked
    // against the end of the last group.
    const auto after = std::upper_bound(first.begin(), first.end(), i);
    const auto k = static_cast<std::size_t>(after - first.begin()) - 1;
    return {k, i - first[k]};
}

std::pair<const RowSource*, std::size_t> ConcatRows::Locate(std::size_t i) const {
    const auto [k, row] = GroupOf(first_, i);
    // The pointer is borrowed; parts_ keeps ownership.
    return {parts_[k].get(), row};
}

StructureRow ConcatRows::At(std::size_t i) const {
    // A part counts its rows from 0, so it must be given the row Locate returns, not i.
    const auto [part, row] = Locate(i);
    return part->At(row);
}

ByteSpan ConcatRows::BytesOf(std::size_t i) const {
    const auto [part, row] = Locate(i);
    return part->BytesOf(row);
}

QString ConcatRows::NameOf(std::size_t i) const {
    const auto [part, row] = Locate(i);
    return part->NameOf(row);
}

} // namespace kit

namespace {

using namespace kit;

// The order of the rows is the order of the words in the cell. The names are UTF-8, which is how
// Flags reads them.
constexpr Flag kFileFlags[] = {
    {0x0001, "无重定位"},
    {0x0002, "可执行"},
    {0x0004, "无行号"},
    {0x0008, "无局部符号"},
    {0x0010, "强行 WS 剪裁"},
    {0x0020, "大地址"},
    {0x0080, "低字节反序"},
    {0x0100, "32 位"},
    {0x0200, "无调试信息"},
    {0x0400, "移动介质上从交换区运行"},
    {0x0800, "网络上从交换区运行"},
    {0x1000, "系统文件"},
    {0x2000, "DLL"},
    {0x4000, "单处理器"},
    {0x8000, "高字节反序"},
};
// The bits below 0x0020 have no row here, so Flags gives them in hex as other bits.
constexpr Flag kDllFlags[] = {
    {0x0020, "高熵 ASLR"},  {0x0040, "可重定位基址"},   {0x0080, "强制完整性"},
    {0x0100, "NX 兼容"},    {0x0200, "不隔离"},         {0x0400, "无 SEH"},
    {0x0800, "不绑定"},     {0x1000, "AppContainer"},   {0x2000, "WDM 驱动"},
    {0x4000, "控制流保护"}, {0x8000, "终端服务器感知"},
};
// The four bits 0x00F00000 are left out on purpose: together they hold one number, the alignment,
// which SectionMeaning takes out before it asks for the flags.
constexpr Flag kSectionFlags[] = {
    {0x00000008, "不填充"},       {0x00000020, "代码"},       {0x00000040, "已初始化数据"},
    {0x00000080, "未初始化数据"}, {0x00000200, "注释"},       {0x00000800, "不成为映像的一部分"},
    {0x00001000, "COMDAT"},       {0x01000000, "扩展重定位"}, {0x02000000, "可丢弃"},
    {0x04000000, "不缓存"},       {0x08000000, "不分页"},     {0x10000000, "共享"},
    {0x20000000, "可执行"},       {0x40000000, "可读"},       {0x80000000, "可写"},
};

// HeaderMeaning compares the result with the default text "其他机器" to notice a code this table
// lacks, so that text must change in both places together.
QString Machine(std::uint64_t value) {
    switch (value) {
    case 0x0000:
        return QStringLiteral("未知");
    case 0x014C:
        return QStringLiteral("x86 (I386)");
    case 0x0166:
        return QStringLiteral("MIPS R4000");
    case 0x01C0:
        return QStringLiteral("ARM");
    case 0x01C4:
        return QStringLiteral("ARM Thumb-2");
    case 0x0200:
        return QStringLiteral("IA-64");
    case 0x8664:
        return QStringLiteral("x64 (AMD64)");
    case 0xAA64:
        return QStringLiteral("ARM64");
    case 0x5064:
        return QStringLiteral("RISC-V 64");
    default:
        return QStringLiteral("其他机器");
    }
}

// The default text serves as a marker here too: HeaderMeaning looks for "未知子系统" before it falls
// back to the decoded name.
QString Subsystem(std::uint64_t value) {
    switch (value) {
    case 1:
        return QStringLiteral("原生 (驱动)");
    case 2:
        return QStringLiteral("Windows 图形界面");
    case 3:
        return QStringLiteral("Windows 控制台");
    case 5:
        return QStringLiteral("OS/2 控制台");
    case 7:
        return QStringLiteral("POSIX 控制台");
    case 9:
        return QStringLiteral("Windows CE");
    case 10:
        return QStringLiteral("EFI 应用");
    case 11:
        return QStringLiteral("EFI 启动服务驱动");
    case 12:
        return QStringLiteral("EFI 运行时驱动");
    case 13:
        return QStringLiteral("EFI ROM");
    case 14:
        return QStringLiteral("Xbox");
    case 16:
        return QStringLiteral("Windows 启动应用");
    default:
        return QStringLiteral("未知子系统");
    }
}

QString DosMeaning(const LoadedStructure&, std::string_view field, std::uint64_t value) {
    if (field == "e_magic") {
        // The field is read as a little-endian word, so the bytes 4D 5A ("MZ") arrive as 0x5A4D.
        return value == 0x5A4D ? QStringLiteral("\"MZ\"") : QStringLiteral("不是 \"MZ\"");
    }
    if (field == "e_lfanew") {
        return QStringLiteral("PE 头的文件偏移");
    }
    return QString();
}

// Whether a header field's value is an RVA, by its PE/COFF name.
bool IsRvaField(std::string_view field) {
    return field == "AddressOfEntryPoint" || field == "BaseOfCode" || field == "BaseOfData";
}

// The flags in words, then their PE names as the header reader decoded
// them ("EXECUTABLE_IMAGE | DLL"), which tools and documents use.
QString WithNames(const QString& words, const std::optional<std::vector<std::string>>& names) {
    // With no decoded names the words stand alone, without an empty pair of brackets behind them.
    if (!names || names->empty()) {
        return words;
    }
    QStringList list;
    for (const std::string& name : *names) {
        list.push_back(QString::fromStdString(name));
    }
    return words + QStringLiteral(" [") + list.join(QStringLiteral(" | ")) + u']';
}

// Exact names are tested before the prefixes and suffixes, and that order matters:
// NumberOfSections would otherwise be caught by "NumberOf" and lose its unit. A field that no test
// matches gets an empty meaning and shows its value alone.
QString HeaderMeaning(const LoadedStructure& loaded, std::string_view field, std::uint64_t value) {
    if (field == "Signature") {
        // The four bytes "PE\0\0" read as a little-endian dword give 0x00004550.
        return value == 0x4550 ? QStringLiteral("\"PE\\0\\0\"") : QStringLiteral("不是 PE 签名");
    }
    const peheader::Decoded& decoded = loaded.Parts().headers.decoded;
    if (field == "Machine") {
        // The table's words, or the decoded name of a code it lacks.
        const QString words = Machine(value);
        return value != 0 && words == QStringLiteral("其他机器") && decoded.machine
                   ? Latin(*decoded.machine)
                   : words;
    }
    if (field == "Magic") {
        return value == pelayout::kMagicPE32       ? QStringLiteral("PE32")
               : value == pelayout::kMagicPE32Plus ? QStringLiteral("PE32+")
                                                   : QStringLiteral("未知格式 (按 PE32 读)");
    }
    if (field == "Characteristics") {
        return WithNames(Flags(value, kFileFlags), decoded.characteristics);
    }
    if (field == "DllCharacteristics") {
        return WithNames(Flags(value, kDllFlags), decoded.dllCharacteristics);
    }
    if (field == "Subsystem") {
        // The words of the table win; the decoded name is used only for a value the table does not
        // know, and only where the header reader has one.
        const QString words = Subsystem(value);
        return words == QStringLiteral("未知子系统") && decoded.subsystem
                   ? Latin(*decoded.subsystem)
                   : words;
    }
    if (field == "TimeDateStamp") {
        return Stamp(value);
    }
    if (field == "NumberOfSections") {
        return QString::number(value) + QStringLiteral(" 个区段");
    }
    // Only a zero checksum gets words. Any other value matches none of the tests below and ends
    // with an empty meaning.
    if (field == "CheckSum" && value == 0) {
        return QStringLiteral("(未设置)");
    }
    if (IsRvaField(field)) {
        return RvaPlace(loaded, value);
    }
    // The suffix catches SectionAlignment and FileAlignment, which are byte counts as the SizeOf
    // fields are.
    if (field.starts_with("SizeOf") || field.ends_with("Alignment")) {
        return Bytes(value);
    }
    if (field.starts_with("NumberOf") || field.starts_with("Major") || field.starts_with("Minor")) {
        return Decimal(value);
    }
    return QString();
}

// The header table's rows of one header, in the order of their places:
// those before the optional header (the file header) or after it, the
// data directory's own left to its part.
std::vector<pelayout::Field> HeaderFields(pelayout::Format format, bool fileHeader) {
    // Offsets in these fields are measured from the PE signature for both headers, so a caller
    // must use the signature's position as the base even for the optional header.
    std::vector<pelayout::Field> fields;
    if (fileHeader) {
        // The signature is put in by hand, at offset 0, so the sort below keeps it first.
        fields.push_back(pelayout::Both("Signature", 0, pelayout::kSignatureSize));
    }
    for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
        const pelayout::Place place = row.field.In(format);
        // Three tests pick a row: the field exists in this format (BaseOfData, for one, is absent
        // from PE32+), it does not belong to a directory entry, and it lies on the wanted side of
        // the optional header's start.
        if (place.Present() && row.directory < 0 &&
            (place.offset < pelayout::pe::OptionalHeader) == fileHeader) {
            fields.push_back(row.field);
        }
    }
    // Sorting uses the offsets of the given format, since a field can lie elsewhere in PE32 than
    // in PE32+. Being stable, it leaves fields of equal offset in table order.
    std::stable_sort(fields.begin(), fields.end(),
                     [format](const pelayout::Field& a, const pelayout::Field& b) {
                         return a.In(format).offset < b.In(format).offset;
                     });
    return fields;
}

// ---- The data directories ----

constexpr const char* kDirectoryTitles[peimage::kDirectoryCount] = {
    "输出表",   "输入表", "资源",     "异常",     "数字签名",   "重定位",     "调试", "架构",
    "全局指针", "TLS",    "加载配置", "绑定输入", "输入地址表", "延迟输入表", ".NET", "保留",
};

class DirectoryRows : public RowSource {
public:
    // Row i is directory number i throughout, so a row index can be cast straight to the number
    // the image and the editor expect.
    explicit DirectoryRows(const LoadedStructure& loaded) : loaded_(loaded) {}

    // NameOf indexes kDirectoryTitles with the row, so this count must not exceed kDirectoryCount.
    std::size_t Count() const override {
        return static_cast<std::size_t>(loaded_.Image().DirectoriesPresent());
    }
    ByteSpan BytesOf(std::size_t i) const override {
        // An entry is two dwords, the RVA and the Size, so entry 2 begins 16 bytes after Start().
        return {Start() + 8 * static_cast<std::int64_t>(i), 8};
    }
    QString NameOf(std::size_t i) const override {
        return Latin(peimage::DirectoryName(static_cast<int>(i))) + QStringLiteral(" (") +
               QString::fromUtf8(kDirectoryTitles[i]) + u')';
    }
    StructureRow At(std::size_t i) const override {
        // d is a copy on purpose: ShowPending may overwrite it, and both the value and the meaning
        // below then describe the edited entry instead of the one in the file.
        peimage::Directory d = loaded_.Image().DirectoryAt(static_cast<int>(i));
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        row.changed = ShowPending(static_cast<int>(i), d);
        // Two groups of eight digits with a blank between them, the same form EditDirectory splits
        // when the cell is typed in.
        row.value = Hex(d.rva, 8) + u' ' + Hex(d.size, 8);
        if (d.rva == 0 && d.size == 0) {
            row.meaning = QStringLiteral("(空)");
        } else if (static_cast<int>(i) == peimage::kSecurity) {
            // In the PE format the certificate table's entry holds a file offset where the others
            // hold an RVA, so looking it up among the sections would name a wrong place.
            row.meaning = QStringLiteral("文件偏移 ") + OffsetText(d.rva) + QStringLiteral(", ") +
                          Bytes(d.size);
        } else {
            row.meaning = RvaPlace(loaded_, d.rva) + QStringLiteral(", ") + Bytes(d.size);
        }
        return row;
    }
    ByteSpan Extent() const override { return {Start(), 8 * static_cast<std::int64_t>(Count())}; }
    // Without an editor the rows are read-only. The editor can also refuse directory edits as a
    // whole; there is no choice by entry.
    bool Editable(std::size_t i) const override {
        return i < Count() && loaded_.Editor() != nullptr &&
               loaded_.Editor()->DirectoriesEditable();
    }
    // Can be const because the new value is kept by the editor, not in this object. False means
    // that nothing was handed to the editor.
    bool SetValue(std::size_t i, const QString& text) const override {
        return EditDirectory(static_cast<int>(i), text);
    }

private:
    std::int64_t Start() const {
        // The directory starts at a different distance from the PE header in PE32 and PE32+, hence
        // the format. The header offset is widened first so that the sum is made in 64 bits.
        return std::int64_t{loaded_.Info().PEHeaderOffset} +
               pelayout::DataDirectory(loaded_.Format());
    }
    bool ShowPending(int n, peimage::Directory& d) const;
    bool EditDirectory(int n, const QString& text) const;
    const LoadedStructure& loaded_;
};

// The pending edits of entry n in place of what the file holds; whether
// there were any.
bool DirectoryRows::ShowPending(int n, peimage::Directory& d) const {
    const DirectoryEditor* editor = loaded_.Editor();
    if (editor == nullptr) {
        return false;
    }
    // The editor numbers the dwords of the directory in one run, RVA and Size by turns: entry 5
    // has its RVA at 10 and its Size at 11.
    const std::optional<std::uint32_t> rva = editor->PendingDirectoryField(2 * n);
    const std::optional<std::uint32_t> size = editor->PendingDirectoryField(2 * n + 1);
    // Each half is replaced on its own, so an entry with only its Size edited still shows the RVA
    // from the file.
    d.rva = rva.value_or(d.rva);
    d.size = size.value_or(d.size);
    return rva.has_value() || size.has_value();
}

// The value cell of an entry holds its RVA and its Size, parted by blanks.
// Each is checked as a header field is (hex digits only, at most 8); one
// that fails, or is missing, keeps its value.
bool DirectoryRows::EditDirectory(int n, const QString& text) const {
    if (!Editable(static_cast<std::size_t>(n))) {
        return false;
    }
    // Skipping empty parts lets leading or repeated blanks through without shifting the Size into
    // the wrong place.
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    std::optional<std::uint32_t> typed[2];
    // Position decides the meaning: part 0 is the RVA, part 1 the Size, and further parts are
    // ignored. From "1000 xyz" only the RVA 0x1000 is taken. A Size cannot be typed alone, but a
    // first part that fails the check leaves the RVA as it was.
    for (int k = 0; k < 2 && k < parts.size(); ++k) {
        const std::string hex = parts[k].toStdString();
        std::uint32_t value = 0;
        if (hex.size() <= 8 && IsHexText(hex, true) && ParseHexText(hex, value)) {
            typed[k] = value;
        }
    }
    // With neither half usable the edit is refused, and the editor is not called.
    if (!typed[0] && !typed[1]) {
        return false;
    }
    // These are the values in the file, not the pending ones; the editor receives them next to the
    // typed halves.
    const peimage::Directory file = loaded_.Image().DirectoryAt(n);
    loaded_.Editor()->EditDirectoryEntry(n, typed[0], typed[1], file.rva, file.size);
    return true;
}

// ---- Sections ----

QString SectionMeaning(const LoadedStructure&, std::string_view field, std::uint64_t value) {
    if (field == "Characteristics") {
        // The alignment bits are masked off first, or Flags would list them in hex as unnamed
        // bits.
        QString text = Flags(value & ~std::uint64_t{0x00F00000}, kSectionFlags);
        // The four bits hold a power of two plus one, and 0 means none is given, which also keeps
        // the shift from going negative. 0x60500020 has 5 there, so 1 << 4 gives 16 and the text
        // is "代码 | 可执行 | 可读 | 对齐 16".
        if (const std::uint64_t align = (value >> 20) & 0xF; align != 0) {
            text += QStringLiteral(" | 对齐 ") + QString::number(1u << (align - 1));
        }
        return text;
    }
    if (field == "Name") {
        // The 8-byte name arrives as one little-endian number, so its first character is the
        // lowest byte: 0x747865742E unpacks to 2E 74 65 78 74, ".text".
        std::array<char, 8> bytes{};
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
        }
        // A name of full eight characters has no NUL; find then returns the end and n is 8.
        const std::size_t n =
            static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin());
        return u'"' + vm::FromGbk(QByteArrayView(bytes.data(), static_cast<qsizetype>(n))) + u'"';
    }
    if (field.starts_with("SizeOf") || field == "VirtualSize") {
        return Bytes(value);
    }
    if (field.starts_with("NumberOf")) {
        return Decimal(value);
    }
    return QString();
}

// ---- Imports ----

// The import table as the reader read it: per DLL a row for its
// descriptor, then a row for each function, on the thunk entry of the list
// the reader walked (the import address table, or the lookup table where
// that lies in no section).
class ImportTable : public RowSource {
public:
    // One pass over the DLLs notes where each one's rows, descriptor and thunk list begin, so that
    // later rows are found without walking the table again. The lists themselves are not read
    // here; their lengths come from the functions the import reader found.
    explicit ImportTable(const LoadedStructure& loaded)
        : loaded_(loaded), thunk_(pelayout::ThunkBytes(loaded.Format())) {
        const TFileStruct& info = loaded.Info();
        const SectionWalk rvas = SectionWalk::Rvas(info);
        const std::optional<std::int32_t> directory = rvas.Translate(info.ImportTableRVA);
        // A table RVA that cannot be translated leaves no DLLs and thus no rows. The loop, which
        // dereferences directory, then does not run.
        const std::size_t dlls = directory ? loaded.DllCount() : 0;
        dlls_.reserve(dlls);
        std::size_t row = 0;
        std::int64_t low = directory.value_or(0);
        // One descriptor more than there are DLLs, for the zeroed one that ends the table: 3 DLLs
        // cover 4 descriptors, 80 bytes at 20 bytes each.
        std::int64_t high =
            low + pelayout::imp::DescriptorSize * (static_cast<std::int64_t>(dlls) + 1);
        for (std::size_t k = 0; k < dlls; ++k) {
            Dll dll;
            dll.firstRow = row;
            dll.descriptor = SectionWalk::Add(*directory, pelayout::imp::DescriptorSize *
                                                              static_cast<std::int64_t>(k));
            const auto field = [&](std::int64_t at) {
                return static_cast<std::int32_t>(
                    loaded.View().Field(SectionWalk::Add(dll.descriptor, at), 4));
            };
            // -1 marks a DLL for which neither list can be placed in the file. Its function rows
            // stay, but without bytes or value.
            dll.list =
                rvas.Translate(field(pelayout::imp::FirstThunk))
                    .value_or(
                        rvas.Translate(field(pelayout::imp::OriginalFirstThunk)).value_or(-1));
            const std::size_t functions = loaded.Imports()[k].Funcs.size();
            if (dll.list >= 0) {
                low = std::min<std::int64_t>(low, dll.list);
                // Again one entry more than the functions, for the zero thunk that closes the
                // list.
                high = std::max<std::int64_t>(
                    high, dll.list + thunk_ * (static_cast<std::int64_t>(functions) + 1));
            }
            // A DLL takes one row even without functions, so firstRow strictly rises, as the
            // search in Locate relies on. DLLs with 2 and 3 functions start at rows 0 and 3, and
            // the table has 7 rows.
            row += 1 + functions;
            dlls_.push_back(dll);
        }
        rows_ = row;
        // A single run from the lowest to the highest byte, so it also spans whatever lies between
        // the descriptors and the lists.
        extent_ = dlls == 0 ? ByteSpan{} : Held(loaded, low, high - low);
    }

    std::size_t Count() const override { return rows_; }

    ByteSpan BytesOf(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        if (j == 0) {
            return {dlls_[k].descriptor, pelayout::imp::DescriptorSize};
        }
        // Row 0 of a DLL is its descriptor, so function j - 1 belongs to row j, here and in the
        // lists of names.
        const Dll& dll = dlls_[k];
        return dll.list < 0
                   ? ByteSpan{}
                   : ByteSpan{dll.list + thunk_ * static_cast<std::int64_t>(j - 1), thunk_};
    }

    QString NameOf(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        const DLLStruct& dll = loaded_.Imports()[k];
        if (j == 0) {
            return vm::FromGbk(
                QByteArrayView(dll.Name.data(), static_cast<qsizetype>(dll.Name.size())));
        }
        const FuncStruct& func = dll.Funcs[j - 1];
        if (!func.Name.empty()) {
            const std::string_view name = func.Name.view();
            return vm::FromGbk(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
        }
        // An import without a name but with a thunk goes by ordinal. The mask removes the flag
        // bit: 0x80000010 gives ordinal 16.
        if (func.Thunk != 0) {
            return QStringLiteral("序号 ") +
                   QString::number(static_cast<std::uint32_t>(func.Thunk) &
                                   pelayout::imp::OrdinalMask);
        }
        return QStringLiteral("(无名称)");
    }

    StructureRow At(std::size_t i) const override {
        const auto [k, j] = Locate(i);
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        const DLLStruct& dll = loaded_.Imports()[k];
        const peview::FileView& view = loaded_.View();
        if (j == 0) {
            const std::int64_t at = dlls_[k].descriptor;
            const auto field = [&](std::int64_t place) {
                return static_cast<std::uint32_t>(view.Field(at + place, 4));
            };
            row.value = Hex(field(pelayout::imp::FirstThunk), 8);
            row.meaning = QStringLiteral("输入描述符: ") + QString::number(dll.Funcs.size()) +
                          QStringLiteral(" 个函数, OriginalFirstThunk ") +
                          Hex(field(pelayout::imp::OriginalFirstThunk), 8) +
                          QStringLiteral(", Name ") + Hex(field(pelayout::imp::Name), 8) +
                          QStringLiteral(", FirstThunk ") +
                          Hex(field(pelayout::imp::FirstThunk), 8);
            return row;
        }
        const QString owner =
            vm::FromGbk(QByteArrayView(dll.Name.data(), static_cast<qsizetype>(dll.Name.size())));
        // Empty bytes mean that the DLL has no thunk list in the file, so there is no entry to
        // read; the row names just its DLL.
        if (row.bytes.size == 0) {
            row.meaning = owner;
            return row;
        }
        // Read from the file when the row is made, 4 bytes in PE32 and 8 in PE32+, while the
        // function's name comes from the reader's table.
        const std::uint64_t entry =
            view.Field(row.bytes.offset, static_cast<std::size_t>(row.bytes.size));
        row.value = Hex(entry, 2 * thunk_);
        const FuncStruct& func = dll.Funcs[j - 1];
        if (func.Name.empty()) {
            row.meaning = owner + (func.Thunk != 0 ? QStringLiteral(", 按序号输入")
                                                   : QStringLiteral(", 读不到名称"));
            return row;
        }
        // The hint before the name, where the entry names the record.
        row.meaning = owner;
        // A 64-bit entry keeps the name's RVA in its low bits only, so the rest is masked off
        // before the cast to 32 bits.
        const std::uint64_t mask = thunk_ == 8 ? pelayout::imp::NameRvaMask64 : 0xFFFFFFFF;
        // The record begins with a 16-bit hint, followed by the name. If the entry leads to no
        // place in the file, or the hint cannot be read, the row keeps the DLL's name alone.
        if (const std::optional<std::int64_t> record =
                loaded_.Image().OffsetOf(static_cast<std::uint32_t>(entry & mask))) {
            if (const std::optional<std::uint16_t> hint = view.Le<std::uint16_t>(*record)) {
                row.meaning += QStringLiteral(", 提示 ") + QString::number(*hint);
            }
        }
        return row;
    }

    ByteSpan Extent() const override { return extent_; }

private:
    struct Dll {
        std::size_t firstRow = 0;
        std::int32_t descriptor = 0; // file offset
        std::int32_t list = -1;      // file offset of the thunk list, -1 for none
    };
    // The DLL of row i and the row within it (0: its descriptor).
    std::pair<std::size_t, std::size_t> Locate(std::size_t i) const {
        // Finds the first DLL that starts after row i and steps one back. With first rows 0 and 3,
        // row 4 gives DLL 1 and row 1 within it, its first function. i must be below Count().
        const auto after =
            std::upper_bound(dlls_.begin(), dlls_.end(), i,
                             [](std::size_t row, const Dll& dll) { return row < dll.firstRow; });
        const auto k = static_cast<std::size_t>(after - dlls_.begin()) - 1;
        return {k, i - dlls_[k].firstRow};
    }

    const LoadedStructure& loaded_;
    // Bytes of one thunk entry. Kept as 64 bits so that products with a function's index are made
    // in 64 bits.
    std::int64_t thunk_;
    std::vector<Dll> dlls_;
    std::size_t rows_ = 0;
    ByteSpan extent_;
};

// ---- Rich header ----

class RichRows : public RowSource {
public:
    // Keeps a reference to the parsed header, which lives in the loaded structure and is read
    // again for each row.
    RichRows(const LoadedStructure& loaded, const perich::RichHeader& rich)
        : loaded_(loaded), rich_(rich) {}

    // "DanS", its padding, the entries, "Rich" and the key.
    std::size_t Count() const override { return rich_.entries.size() + 4; }

    // With n entries, rows 0 and 1 are the start mark and the padding, rows 2 to n + 1 the
    // entries, and the last two the end mark and the key. For n = 2 the entries lie 16 and 24
    // bytes after the start mark. The tests in NameOf and At must split the rows in the same way.
    ByteSpan BytesOf(std::size_t i) const override {
        const std::size_t n = rich_.entries.size();
        if (i == 0) {
            return {rich_.dansOffset, 4};
        }
        if (i == 1) {
            return {rich_.dansOffset + 4, 12};
        }
        if (i < n + 2) {
            return {rich_.dansOffset + 16 + 8 * static_cast<std::int64_t>(i - 2), 8};
        }
        // The last two rows are placed from richOffset, not from the number of entries.
        return {rich_.richOffset + (i == n + 2 ? 0 : 4), 4};
    }

    QString NameOf(std::size_t i) const override {
        const std::size_t n = rich_.entries.size();
        if (i == 0) {
            return QStringLiteral("DanS");
        }
        if (i == 1) {
            return QStringLiteral("填充");
        }
        if (i < n + 2) {
            return QStringLiteral("条目 ") + QString::number(i - 2);
        }
        return i == n + 2 ? QStringLiteral("Rich") : QStringLiteral("密钥");
    }

    StructureRow At(std::size_t i) const override {
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        const std::size_t n = rich_.entries.size();
        // The first dword of the row as it stands in the file, still XORed where the header is; 0
        // if it cannot be read. For the 12 bytes of padding this shows only the first of three
        // dwords, and a zero XORed with the key shows the key itself.
        const std::uint32_t raw = loaded_.View().Le<std::uint32_t>(row.bytes.offset).value_or(0);
        if (i == 0) {
            row.value = Hex(raw, 8);
            row.meaning = QStringLiteral("\"DanS\" 与密钥异或");
        } else if (i == 1) {
            row.value = Hex(raw, 8);
            row.meaning = QStringLiteral("三个与密钥异或的零");
        } else if (i < n + 2) {
            const perich::RichEntry& e = rich_.entries[i - 2];
            // Put together from the decoded entry, so unlike the rows above it shows the value
            // after the XOR. Product 0x0105 with build 0x1234 gives "01051234", followed by the
            // count.
            row.value =
                Hex((std::uint32_t{e.productId} << 16) | e.build, 8) + u' ' + Hex(e.count, 8);
            row.meaning = QStringLiteral("产品 ") + QString::number(e.productId) +
                          QStringLiteral(", 版本 ") + QString::number(e.build) +
                          QStringLiteral(", ") + QString::number(e.count) +
                          QStringLiteral(" 个目标文件");
        } else if (i == n + 2) {
            row.value = Hex(raw, 8);
            row.meaning = QStringLiteral("\"Rich\"");
        } else {
            // Shows the key the parser found. Where the checksum does not agree with it, the
            // meaning gives the checksum as well, so the two can be compared.
            row.value = Hex(rich_.key, 8);
            row.meaning = rich_.checksumValid
                              ? QStringLiteral("与校验和相符")
                              : QStringLiteral("与校验和不符 (") + Hex(rich_.checksum, 8) + u')';
        }
        return row;
    }

    ByteSpan Extent() const override {
        // The added 8 bytes are the end mark and the key after it, so the run reaches the end of
        // the key.
        return {rich_.dansOffset, rich_.richOffset + 8 - rich_.dansOffset};
    }

private:
    const LoadedStructure& loaded_;
    const perich::RichHeader& rich_;
};

// ---- Overlay ----

class OverlayRun : public RowSource {
public:
    explicit OverlayRun(const peoverlay::Overlay& overlay) : overlay_(overlay) {}
    std::size_t Count() const override { return 1; }
    // The run has a single row, which covers the same bytes as the extent.
    StructureRow At(std::size_t) const override {
        return {Extent(), QStringLiteral("附加数据"),
                Hex(static_cast<std::uint64_t>(overlay_.size), 8),
                QStringLiteral("最后一个区段的数据之后, 文件末尾的 ") +
                    Bytes(static_cast<std::uint64_t>(overlay_.size))};
    }
    ByteSpan Extent() const override { return {overlay_.offset, overlay_.size}; }

private:
    // A copy, unlike the references the other sources hold, so the row does not depend on the
    // object it was made from.
    peoverlay::Overlay overlay_;
};

// An entry gives the title shown, in UTF-8, a plain ASCII name and the function that makes the
// rows. The order here is the order StructureParts hands out. A maker may return null, so a caller
// has to test its result before using it.
constexpr StructurePart kParts[] = {
    {"DOS 头", "dos", &DosHeaderRows},
    {"文件头", "fileHeader", &FileHeaderRows},
    {"可选头", "optionalHeader", &OptionalHeaderRows},
    {"数据目录", "dataDirectories", &DataDirectoryRows},
    {"区段", "sections", &SectionRows},
    {"输入表", "imports", &ImportRows},
    {"延迟输入表", "delayImports", &DelayImportRows},
    {"绑定输入", "boundImports", &BoundImportRows},
    {"输出表", "exports", &ExportRows},
    {"资源", "resources", &ResourceRows},
    {"重定位", "relocations", &RelocationRows},
    {"TLS", "tls", &TlsRows},
    {"调试", "debug", &DebugRows},
    {"加载配置", "loadConfig", &LoadConfigRows},
    {"数字签名", "signature", &CertificateRows},
    {".NET", "dotnet", &ClrRows},
    {"Rich 头", "rich", &RichHeaderRows},
    {"附加数据", "overlay", &OverlayRows},
    {"整个文件", "wholeFile", &WholeFileRows},
    // Named as the main window's anomaly line is: "异常" alone is the
    // exception table's name among the data directories.
    {"文件异常", "anomalies", &AnomalyRows},
};

} // namespace

std::span<const StructurePart> StructureParts() {
    // The span refers to a constant table with static lifetime, so it can be kept.
    return kParts;
}

std::unique_ptr<RowSource> DosHeaderRows(const LoadedStructure& loaded) {
    const std::vector<pelayout::Field> fields(std::begin(pelayout::kDosHeaderFields),
                                              std::end(pelayout::kDosHeaderFields));
    // A single structure at offset 0. The stride is 0 because with a count of 1 the structure
    // index is always 0 and the stride has no effect.
    return std::make_unique<FieldRows>(loaded, fields, 0, 0, 1,
                                       Held(loaded, 0, pelayout::kDosHeaderSize), &DosMeaning);
}

std::unique_ptr<RowSource> FileHeaderRows(const LoadedStructure& loaded) {
    const std::int64_t pe = loaded.Info().PEHeaderOffset;
    // The rows start at the PE signature, and the extent ends where the optional header begins.
    return std::make_unique<FieldRows>(loaded, HeaderFields(loaded.Format(), true), pe, 0, 1,
                                       Held(loaded, pe, pelayout::pe::OptionalHeader),
                                       &HeaderMeaning);
}

std::unique_ptr<RowSource> OptionalHeaderRows(const LoadedStructure& loaded) {
    const std::int64_t pe = loaded.Info().PEHeaderOffset;
    const std::int64_t start = pe + pelayout::pe::OptionalHeader;
    const std::int64_t end = pe + pelayout::DataDirectory(loaded.Format());
    // The base is the PE header, not start, because the field offsets are measured from there;
    // only the extent begins at the optional header. It ends at the data directory, whose entries
    // DirectoryRows shows.
    return std::make_unique<FieldRows>(loaded, HeaderFields(loaded.Format(), false), pe, 0, 1,
                                       Held(loaded, start, end - start), &HeaderMeaning);
}

std::unique_ptr<RowSource> DataDirectoryRows(const LoadedStructure& loaded) {
    // Null, not a source without rows, tells the caller that the part is absent.
    if (loaded.Image().DirectoriesPresent() == 0) {
        return nullptr;
    }
    return std::make_unique<DirectoryRows>(loaded);
}

std::unique_ptr<RowSource> SectionRows(const LoadedStructure& loaded) {
    const auto count = static_cast<std::size_t>(SectionsHeld(loaded.Info()));
    if (count == 0) {
        return nullptr;
    }
    const std::int64_t first = loaded.Info().SectionTableOffset;
    const std::vector<pelayout::Field> fields(std::begin(pelayout::kSectionHeaderFields),
                                              std::end(pelayout::kSectionHeaderFields));
    // The prefix function below holds this by reference and looks up a section's name whenever a
    // row is named, so the rows must not be used after the loaded structure is gone.
    const TFileStruct& info = loaded.Info();
    // Headers follow each other at HeaderSize bytes. With 10 fields in the table, row 23 is field
    // 3 of section 2, and its name starts with "[2] " and that section's name.
    return std::make_unique<FieldRows>(
        loaded, fields, first, pelayout::sect::HeaderSize, count,
        Held(loaded, first, pelayout::sect::HeaderSize * static_cast<std::int64_t>(count)),
        &SectionMeaning, [&info](std::size_t k) {
            return u'[' + QString::number(k) + QStringLiteral("] ") +
                   vm::FromGbk(info.Sections[k].Name) + u' ';
        });
}

std::unique_ptr<RowSource> ImportRows(const LoadedStructure& loaded) {
    // The table has to be built before it is known whether it has rows; an empty one is thrown
    // away and reported as null.
    auto rows = std::make_unique<ImportTable>(loaded);
    if (rows->Count() == 0) {
        return nullptr;
    }
    return rows;
}

std::unique_ptr<RowSource> RichHeaderRows(const LoadedStructure& loaded) {
    if (!loaded.Rich()) {
        return nullptr;
    }
    // Passes on a reference to the header held by the loaded structure, not a copy.
    return std::make_unique<RichRows>(loaded, *loaded.Rich());
}

std::unique_ptr<RowSource> OverlayRows(const LoadedStructure& loaded) {
    if (!loaded.Parts().overlay) {
        return nullptr;
    }
    return std::make_unique<OverlayRun>(*loaded.Parts().overlay);
}

} // namespace vmstruct
