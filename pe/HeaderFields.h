// The header fields of the COFF file header, the optional header and the
// data directory, described once: a row a field, giving its PE/COFF name
// (also its key in the JSON header object), its place and width in PE32 and
// PE32+ (from the start of the signature; absent where a format has none),
// the data directory entry it belongs to, the record member that holds it,
// the main window's entry, label and editability, and the text report's
// line. The header reader, the save plan, the window's fields, the text
// report and the JSON line are all made from it: adding a header field is
// one row, and a field that a format lacks (BaseOfData in PE32+) is left out
// of each of them by one rule, its place being absent.
//
// The rows are in the order of the report's field lines and of the JSON
// header object (after the record's own FileName and FileSize); the window
// shows its fourteen in the order of their entries (HeaderEntry). The rows
// after SizeOfImage (every other field of the two headers) have no record
// member: the reader, the save, the window and the report pass them by,
// and the JSON takes their values from the file (pe/Headers.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "pe/FieldTable.h"
#include "pe/PeLayout.h"
#include "pe/Utiles.h"

namespace pelayout {

struct HeaderRow {
    Field field;
    // The record's member that holds the field; of a 64-bit field the low
    // half, the high half in `high`.
    std::int32_t TFileStruct::*member = nullptr;
    std::int32_t TFileStruct::*high = nullptr;
    // The data directory entry the field is the RVA or Size of; -1 for none.
    int directory = -1;
    // The main window: HeaderEdits entry 1 to 14 (edit Edit(4 + entry)), 0
    // for a field the window does not show; the caption beside the edit;
    // whether a load of a writable target makes it writable.
    int entry = 0;
    const char* windowLabel = nullptr;
    bool editable = false;
    // The text report's line: the label (made GBK at build time); empty for
    // a field the report does not show.
    std::u16string_view reportLabel;
    // Whether the JSON header object has the field.
    bool json = true;
};

// A field of data directory entry n: its RVA, or (size) its Size.
constexpr Field DirectoryField(std::string_view name, int n, bool size) {
    const int at = size ? 4 : 0;
    return {name,
            {DirectoryEntry(Format::PE32, n) + at, 4},
            {DirectoryEntry(Format::PE32Plus, n) + at, 4}};
}

// A row of a field that only the JSON gives, read from the file.
constexpr HeaderRow FileOnly(Field field) {
    HeaderRow row;
    row.field = field;
    return row;
}

inline constexpr HeaderRow kHeaderRows[] = {
    {.field = Both("AddressOfEntryPoint", pe::AddressOfEntryPoint, 4),
     .member = &TFileStruct::AddressOfEntryPoint,
     .entry = kEntryAddressOfEntryPoint,
     .windowLabel = "程序入口 : ",
     .editable = true,
     .reportLabel = u"→入口地址 :"},
    {.field = {"ImageBase", {52, 4}, {48, 8}},
     .member = &TFileStruct::ImageBase,
     .high = &TFileStruct::ImageBaseHigh,
     .entry = kEntryImageBase,
     .windowLabel = "映像基址 : ",
     .editable = true,
     .reportLabel = u"→映像基地 :"},
    {.field = Both("BaseOfCode", pe::BaseOfCode, 4),
     .member = &TFileStruct::BaseOfCode,
     .entry = kEntryBaseOfCode,
     .windowLabel = "代码段起始RVA : ",
     .editable = true,
     .reportLabel = u"→起始代码RVA :"},
    // PE32+ has none: its ImageBase takes these bytes.
    {.field = {"BaseOfData", {48, 4}, {}},
     .member = &TFileStruct::BaseOfData,
     .entry = kEntryBaseOfData,
     .windowLabel = "数据段起始RVA : ",
     .editable = true,
     .reportLabel = u"→起始数据RVA :"},
    {.field = Both("SectionAlignment", pe::SectionAlignment, 4),
     .member = &TFileStruct::SectionAlignment,
     .entry = kEntrySectionAlignment,
     .windowLabel = "区段对齐 : ",
     .editable = true,
     .reportLabel = u"→区段对齐 :"},
    {.field = Both("FileAlignment", pe::FileAlignment, 4),
     .member = &TFileStruct::FileAlignment,
     .entry = kEntryFileAlignment,
     .windowLabel = "文件对齐 : ",
     .editable = true,
     .reportLabel = u"→文件对齐 :"},
    {.field = Both("Subsystem", pe::Subsystem, 2),
     .member = &TFileStruct::Subsystem,
     .entry = kEntrySubsystem,
     .windowLabel = "子系统 : ",
     .editable = true,
     .reportLabel = u"→子系统:"},
    // Changed by the section commands only.
    {.field = Both("NumberOfSections", pe::NumberOfSections, 2),
     .member = &TFileStruct::NumberOfSections,
     .entry = kEntryNumberOfSections,
     .windowLabel = "区段数目 : ",
     .reportLabel = u"→区段数目:"},
    {.field = Both("TimeDateStamp", pe::TimeDateStamp, 4),
     .member = &TFileStruct::TimeDateStamp,
     .entry = kEntryTimeDateStamp,
     .windowLabel = "时间日期标志 : ",
     .editable = true,
     .reportLabel = u"→时间日期标志 :"},
    {.field = Both("SizeOfHeaders", pe::SizeOfHeaders, 4),
     .member = &TFileStruct::SizeOfHeaders,
     .entry = kEntrySizeOfHeaders,
     .windowLabel = "文件头部大小 : ",
     .editable = true,
     .reportLabel = u"→文件头部大小 :"},
    // Changed through the characteristics dialog only.
    {.field = Both("Characteristics", pe::Characteristics, 2),
     .member = &TFileStruct::Characteristics,
     .entry = kEntryCharacteristics,
     .windowLabel = "特征 : ",
     .reportLabel = u"→特征 :"},
    {.field = Both("CheckSum", pe::CheckSum, 4),
     .member = &TFileStruct::CheckSum,
     .entry = kEntryCheckSum,
     .windowLabel = "校验和 : ",
     .editable = true,
     .reportLabel = u"→效验和 :"},
    {.field = Both("SizeOfOptionalHeader", pe::SizeOfOptionalHeader, 2),
     .member = &TFileStruct::SizeOfOptionalHeader,
     .entry = kEntrySizeOfOptionalHeader,
     .windowLabel = "可选文件头部大小 : ",
     .editable = true,
     .reportLabel = u"→可选的文件头部大小 :"},
    {.field = DirectoryField("ExportTableRVA", pe::ExportDirectory, false),
     .member = &TFileStruct::ExportTableRVA,
     .directory = pe::ExportDirectory,
     .reportLabel = u"→输出表 :"},
    {.field = DirectoryField("ExportTableSize", pe::ExportDirectory, true),
     .member = &TFileStruct::ExportTableSize,
     .directory = pe::ExportDirectory,
     .reportLabel = u"→输出表大小 :"},
    {.field = DirectoryField("ImportTableRVA", pe::ImportDirectory, false),
     .member = &TFileStruct::ImportTableRVA,
     .directory = pe::ImportDirectory,
     .reportLabel = u"→输入表 :"},
    {.field = DirectoryField("ImportTableSize", pe::ImportDirectory, true),
     .member = &TFileStruct::ImportTableSize,
     .directory = pe::ImportDirectory,
     .reportLabel = u"→输入表大小 :"},
    {.field = DirectoryField("ResourceTableRVA", pe::ResourceDirectory, false),
     .member = &TFileStruct::ResourceTableRVA,
     .directory = pe::ResourceDirectory,
     .reportLabel = u"→文件资源 :"},
    {.field = DirectoryField("ResourceTableSize", pe::ResourceDirectory, true),
     .member = &TFileStruct::ResourceTableSize,
     .directory = pe::ResourceDirectory,
     .reportLabel = u"→文件资源大小 :"},
    {.field = DirectoryField("TLSTableRVA", pe::TlsDirectory, false),
     .member = &TFileStruct::TLSTableRVA,
     .directory = pe::TlsDirectory,
     .reportLabel = u"→Tls 表 :"},
    {.field = DirectoryField("TLSTableSize", pe::TlsDirectory, true),
     .member = &TFileStruct::TLSTableSize,
     .directory = pe::TlsDirectory,
     .reportLabel = u"→Tls表大小:"},
    {.field = DirectoryField("IATRVA", pe::IatDirectory, false),
     .member = &TFileStruct::IATRVA,
     .directory = pe::IatDirectory,
     .reportLabel = u"→TAT表 :"},
    {.field = DirectoryField("IATSize", pe::IatDirectory, true),
     .member = &TFileStruct::IATSize,
     .directory = pe::IatDirectory,
     .reportLabel = u"→TAT表大小 :"},
    // Shown by the window, not by the report.
    {.field = Both("SizeOfImage", pe::SizeOfImage, 4),
     .member = &TFileStruct::SizeOfImage,
     .entry = kEntrySizeOfImage,
     .windowLabel = "映像大小 : ",
     .editable = true,
     .reportLabel = {}},

    // The rest of the COFF file header and of the optional header, in the
    // file's order: shown by neither the window nor the report, held by no
    // member of the record; the JSON gives them as the file holds them
    // (pe/Headers.h reads them).
    FileOnly(Both("Machine", 4, 2)),
    FileOnly(Both("PointerToSymbolTable", 12, 4)),
    FileOnly(Both("NumberOfSymbols", 16, 4)),
    // The magic tells the format, so it is the same field in both; the
    // report has no line for it: the format is what it tells.
    {.field = Both("Magic", pe::Magic, 2), .member = &TFileStruct::Magic, .reportLabel = {}},
    FileOnly(Both("MajorLinkerVersion", 26, 1)),
    FileOnly(Both("MinorLinkerVersion", 27, 1)),
    FileOnly(Both("SizeOfCode", 28, 4)),
    FileOnly(Both("SizeOfInitializedData", 32, 4)),
    FileOnly(Both("SizeOfUninitializedData", 36, 4)),
    FileOnly(Both("MajorOperatingSystemVersion", 64, 2)),
    FileOnly(Both("MinorOperatingSystemVersion", 66, 2)),
    FileOnly(Both("MajorImageVersion", 68, 2)),
    FileOnly(Both("MinorImageVersion", 70, 2)),
    FileOnly(Both("MajorSubsystemVersion", 72, 2)),
    FileOnly(Both("MinorSubsystemVersion", 74, 2)),
    FileOnly(Both("Win32VersionValue", 76, 4)),
    // Edited through the DLL characteristics dialog (reached from the
    // characteristics dialog); no line of the report.
    {.field = Both("DllCharacteristics", pe::DllCharacteristics, 2),
     .member = &TFileStruct::DllCharacteristics,
     .reportLabel = {}},
    // 8 bytes each in PE32+, which moves the fields after them.
    FileOnly({"SizeOfStackReserve", {96, 4}, {96, 8}}),
    FileOnly({"SizeOfStackCommit", {100, 4}, {104, 8}}),
    FileOnly({"SizeOfHeapReserve", {104, 4}, {112, 8}}),
    FileOnly({"SizeOfHeapCommit", {108, 4}, {120, 8}}),
    FileOnly({"LoaderFlags", {112, 4}, {128, 4}}),
    FileOnly({"NumberOfRvaAndSizes", {116, 4}, {132, 4}}),
};

inline constexpr std::size_t kHeaderRowCount = std::size(kHeaderRows);

// The index of the row of the given name; kHeaderRowCount for none.
constexpr std::size_t RowIndex(std::string_view name) {
    std::size_t i = 0;
    while (i < kHeaderRowCount && kHeaderRows[i].field.name != name) {
        ++i;
    }
    return i;
}

// The row of the magic, which the reader reads first: it tells the format.
inline constexpr const HeaderRow& kMagicRow = kHeaderRows[RowIndex("Magic")];

// The row of window entry 1 to 14 (HeaderEntry); null for any other.
constexpr const HeaderRow* RowOfEntry(int entry) {
    for (const HeaderRow& row : kHeaderRows) {
        if (entry >= 1 && row.entry == entry) {
            return &row;
        }
    }
    return nullptr;
}

// Where header entry 1 to 14 lies in the given format (from the
// signature); an absent place for any other entry.
constexpr Place HeaderFieldPlace(Format format, int entry) {
    const HeaderRow* row = RowOfEntry(entry);
    return row != nullptr ? row->field.In(format) : Place{};
}

// The row of the field of the PE/COFF name; null when there is none.
constexpr const HeaderRow* RowNamed(std::string_view name) {
    for (const HeaderRow& row : kHeaderRows) {
        if (row.field.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Whether the table has the field of the PE/COFF name (without comparing
// pointers, which a sanitized build cannot do at compile time).
constexpr bool HasRowNamed(std::string_view name) {
    for (const HeaderRow& row : kHeaderRows) {
        if (row.field.name == name) {
            return true;
        }
    }
    return false;
}
static_assert(HasRowNamed("DllCharacteristics")); // the save writes the DLL dialog's value there

// Each of the window's entries has one row; the magic has one; every row
// that the window or the report shows has its record member.
constexpr bool EveryEntryOnce() {
    for (const HeaderRow& row : kHeaderRows) {
        if ((row.entry != 0 || !row.reportLabel.empty()) && row.member == nullptr) {
            return false;
        }
    }
    for (int entry = 1; entry <= kHeaderFieldCount; ++entry) {
        int rows = 0;
        for (const HeaderRow& row : kHeaderRows) {
            rows += row.entry == entry ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return RowIndex("Magic") < kHeaderRowCount && kMagicRow.member == &TFileStruct::Magic;
}
static_assert(EveryEntryOnce());

} // namespace pelayout

// The value the record holds for a row, in the format: the member's 32-bit
// pattern, with the high half of a 64-bit field where the format's field is
// 8 bytes wide. Only for a row with a member.
inline std::uint64_t RecordValue(const TFileStruct& info, const pelayout::HeaderRow& row,
                                 pelayout::Format format) {
    std::uint64_t value = static_cast<std::uint32_t>(info.*row.member);
    if (row.high != nullptr && row.field.In(format).bytes == 8) {
        value |= std::uint64_t{static_cast<std::uint32_t>(info.*row.high)} << 32;
    }
    return value;
}
