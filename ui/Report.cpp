/*
 * Turns the data read from a program file into a report in GBK text: header fields, section table,
 * and imported functions grouped by DLL. EmitReport fixes the content and order of the lines and
 * writes them through a sink, so ReportLines, which gives lines without ends, and BuildReport,
 * which gives one string with CRLF after each line, cannot drift apart. JoinReportLines turns the
 * first form into the second. The fixed texts are encoded once, on first use, and shared by later
 * reports, while names from the file are appended as the bytes they are.
 */
#include "Report.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QStringView>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Offset within a cell of the "|" that closes it.
constexpr std::size_t kCellBarAt = 11;

// The labels of the header field lines, in the order of the report.
constexpr std::array<std::u16string_view, 25> kFieldLabels = {
    u"→文件名 :",       u"→文件大小 :",    u"→入口地址 :",           u"→映像基地 :",
    u"→起始代码RVA :",  u"→起始数据RVA :", u"→区段对齐 :",           u"→文件对齐 :",
    u"→子系统:",        u"→区段数目:",     u"→时间日期标志 :",       u"→文件头部大小 :",
    u"→特征 :",         u"→效验和 :",      u"→可选的文件头部大小 :", u"→输出表 :",
    u"→输出表大小 :",   u"→输入表 :",      u"→输入表大小 :",         u"→文件资源 :",
    u"→文件资源大小 :", u"→Tls 表 :",      u"→Tls表大小:",           u"→TAT表 :",
    u"→TAT表大小 :",
};

// Every fixed text of the report, already in GBK. The labels carry their
// blanks, so a field line is its label and the value.
struct ReportTexts {
    std::string title;
    std::string titleRule;
    std::string basicPart;
    std::string sectionPart;
    std::string columnHeader;
    std::string tableRule;
    std::string importPart;
    std::string stars;
    std::string closingWish;
    std::string closingAuthor;
    // Same index as kFieldLabels; EmitReport pairs each label with the value at that index.
    std::array<std::string, kFieldLabels.size()> labels;
};

ReportTexts EncodeTexts() {
    // ICU does the conversion; one encoder serves every literal, and this
    // runs once per process.
    QStringEncoder encoder("GBK");
    // Without the converter the labels and headings cannot be written, so the process ends here
    // instead of producing a report with gaps.
    if (!encoder.isValid()) {
        std::fputs("vellmark: no GBK text encoder available\n", stderr);
        std::abort();
    }
    const auto gbk = [&encoder](std::u16string_view text) {
        const QByteArray bytes =
            encoder(QStringView(text.data(), static_cast<qsizetype>(text.size())));
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };

    ReportTexts t;
    t.title = gbk(u"                        {生成的结果 BY:VLK  (Vellmark v1.0.1)}");
    t.titleRule = std::string(24, ' ') + std::string(45, '-');
    t.basicPart = gbk(u"[→基本√信息]");
    t.sectionPart = gbk(u"[区段列表]");
    t.columnHeader =
        gbk(u"|名称       |    V偏移      |    V大小      |    R偏移      |    R大小   "
            u"   |    标记       |");
    t.tableRule = std::string(93, '-');
    t.importPart = gbk(u"[ 输入表]");
    t.stars = std::string(25, '*');
    t.closingWish = gbk(u"祝您使用愉快！  界面中文翻译：Vellmark developers");
    t.closingAuthor = "Vellmark v1.0.1 - written by the Vellmark developers";
    for (std::size_t i = 0; i < kFieldLabels.size(); ++i) {
        // The padding counts GBK bytes, two for each Chinese character and for the arrow, so
        // u"→子系统:" is 9 bytes before it is filled up. The max keeps a label longer than the width
        // whole, as resize would otherwise cut it.
        t.labels[i] = gbk(kFieldLabels[i]);
        t.labels[i].resize(std::max(t.labels[i].size(), kReportLabelWidth), ' ');
    }
    return t;
}

// The local static is built by the first call, not at program start, and C++ makes that safe when
// threads race for it.
const ReportTexts& Texts() {
    static const ReportTexts texts = EncodeTexts();
    return texts;
}

// Works from the end of what out already holds, since a row or a whole report may stand before the
// cell. The bar replaces the byte at offset 11: eight hex digits are followed by three blanks,
// then the bar. A longer text is not cut, but loses its twelfth byte to the bar. kReportCellWidth
// must stay above 11, or the bar of a short cell would fall outside the string.
void AppendCell(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.append(text);
    if (text.size() < kReportCellWidth) {
        out.append(kReportCellWidth - text.size(), ' ');
    }
    out[start + kCellBarAt] = '|';
}

// The values follow the order of columnHeader, address before size for both the V and the R pair;
// change the two together. No line end is added, that being left to the caller.
void AppendSectionRow(std::string& out, const SectionStruct& s) {
    out += '|';
    AppendCell(out, s.Name);
    for (const std::int32_t value : {s.VirtualAddress, s.VirtualSize, s.PointerToRawData,
                                     s.SizeOfRawData, s.Characteristics}) {
        AppendCell(out, HexText(value, 8));
    }
}

// The report is written once through a sink: into a list of lines, or
// straight into the bytes of the file, so that a table of 30 000 functions
// costs no line objects when only the bytes are wanted.
struct LineListSink {
    std::vector<std::string>& lines;
    // The reference holds only until the next Begin, as a growing vector may move its strings.
    std::string& Begin() { return lines.emplace_back(); }
    void End() {}
};

struct BufferSink {
    std::string& out;
    // This is the whole report so far, not an empty line, so writers may only append to it.
    std::string& Begin() { return out; }
    void End() { out += "\r\n"; }
};

// Called with no parts it yields an empty line; the variable is then unused, hence the attribute.
template <typename Sink, typename... Parts> void Line(Sink& sink, const Parts&... parts) {
    [[maybe_unused]] std::string& line = sink.Begin();
    (line.append(parts), ...);
    sink.End();
}

// A negative count becomes 0 and one above kMaxDLLs becomes kMaxDLLs, which keeps the loops over
// the table within its bounds.
int DllsHeld(std::int32_t dllCount) {
    return std::clamp(dllCount, 0, kMaxDLLs);
}

int FuncsHeld(const DLLStruct& dll) {
    return std::clamp(dll.NumberOfFunctions, 0, kMaxFuncs);
}

// With a DLL count of zero or less, the import heading is followed directly by the blank line and
// the closing texts.
template <typename Sink>
void EmitReport(Sink& sink, const TFileStruct& info, const TDLLTable& table,
                std::int32_t dllCount) {
    const ReportTexts& t = Texts();

    Line(sink, t.title);
    Line(sink, t.titleRule);
    Line(sink);
    Line(sink, t.basicPart);

    const auto hex8 = [](std::int32_t v) { return HexText(v, 8); };
    const auto hex4 = [](std::int32_t v) { return HexText(v, 4); };
    // Must keep the order of kFieldLabels. The compiler rejects a value too many, but one too few
    // would just leave the last field empty.
    const std::array<std::string, kFieldLabels.size()> values = {
        info.FileName,
        hex8(info.FileSize) + " bytes",
        hex8(info.AddressOfEntryPoint),
        hex8(info.ImageBase),
        hex8(info.BaseOfCode),
        hex8(info.BaseOfData),
        hex8(info.SectionAlignment),
        hex8(info.FileAlignment),
        hex4(info.Subsystem),
        hex4(info.NumberOfSections),
        hex8(info.TimeDateStamp),
        hex8(info.SizeOfHeaders),
        hex4(info.Characteristics),
        hex8(info.CheckSum),
        hex4(info.SizeOfOptionalHeader),
        hex8(info.ExportTableRVA),
        hex8(info.ExportTableSize),
        hex8(info.ImportTableRVA),
        hex8(info.ImportTableSize),
        hex8(info.ResourceTableRVA),
        hex8(info.ResourceTableSize),
        hex8(info.TLSTableRVA),
        hex8(info.TLSTableSize),
        hex8(info.IATRVA),
        hex8(info.IATSize),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        Line(sink, t.labels[i], values[i]);
    }

    Line(sink);
    Line(sink, t.sectionPart);
    Line(sink, t.tableRule);
    Line(sink, t.columnHeader);
    Line(sink, t.tableRule);
    const int sections = SectionsHeld(info);
    for (int i = 0; i < sections; ++i) {
        // The row is built in place in the sink's string, so End has to follow before another line
        // begins.
        AppendSectionRow(sink.Begin(), info.Sections[static_cast<std::size_t>(i)]);
        sink.End();
    }
    Line(sink, t.tableRule);
    Line(sink);

    Line(sink, t.importPart);
    const int dlls = DllsHeld(dllCount);
    for (int d = 0; d < dlls; ++d) {
        const DLLStruct& dll = table[static_cast<std::size_t>(d)];
        Line(sink, t.stars);
        Line(sink, std::string_view("       "), dll.Name);
        Line(sink, t.stars);
        const int funcs = FuncsHeld(dll);
        for (int j = 0; j < funcs; ++j) {
            const FuncStruct& func = dll.Funcs[static_cast<std::size_t>(j)];
            // An int needs at most 11 characters with its sign, so to_chars always has room. It
            // writes no terminating zero, which is why the length is taken from the end pointer.
            char number[12];
            const auto end = std::to_chars(number, number + sizeof number, j + 1).ptr;
            const std::string_view numberText(number, static_cast<std::size_t>(end - number));
            // A function without a name is listed by ordinal: a second entry with thunk 0x80000010
            // gives "2- Ordinal : 00000010h".
            if (!func.Name.empty()) {
                Line(sink, numberText, std::string_view("- "), func.Name);
            } else {
                // The ordinal is the low word of the raw thunk entry.
                Line(sink, numberText, std::string_view("- Ordinal : "),
                     HexText(func.Thunk & 0xFFFF, 8), std::string_view("h"));
            }
        }
    }

    Line(sink);
    Line(sink, t.closingWish);
    Line(sink, t.closingAuthor);
}

} // namespace

std::string PadCell(const std::string& text) {
    std::string cell;
    AppendCell(cell, text);
    return cell;
}

// The index counts from 1, and one out of range adds no row. It is checked against the capacity of
// the array, not against the number of sections in the file.
void FormatSectionRow(std::vector<std::string>& lines, const TFileStruct& info, int index) {
    if (index < 1 || index > kMaxSections) {
        return;
    }
    std::string row;
    AppendSectionRow(row, info.Sections[static_cast<std::size_t>(index - 1)]);
    lines.push_back(std::move(row));
}

std::vector<std::string> ReportLines(const TFileStruct& info, const TDLLTable& table,
                                     std::int32_t dllCount) {
    std::vector<std::string> lines;
    LineListSink sink{lines};
    EmitReport(sink, info, table, dllCount);
    return lines;
}

// The last line gets its CRLF too, as in BuildReport, and an empty list gives an empty string.
std::string JoinReportLines(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const std::string& line : lines) {
        size += line.size() + 2;
    }
    std::string out;
    out.reserve(size);
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string BuildReport(const TFileStruct& info, const TDLLTable& table, std::int32_t dllCount) {
    // Room for the fixed part and the section table, and for each function
    // line its name and some 20 bytes of number and ordinal.
    std::size_t size = 4096;
    const int dlls = DllsHeld(dllCount);
    for (int d = 0; d < dlls; ++d) {
        const DLLStruct& dll = table[static_cast<std::size_t>(d)];
        // Two star lines of 27 bytes and 9 bytes around the name, line ends included, make 63.
        size += 64 + dll.Name.size();
        const int funcs = FuncsHeld(dll);
        for (int j = 0; j < funcs; ++j) {
            size += 24 + dll.Funcs[static_cast<std::size_t>(j)].Name.size();
        }
    }
    std::string out;
    // The size is only an estimate that saves reallocations; the string still grows if the report
    // turns out longer.
    out.reserve(size);
    BufferSink sink{out};
    EmitReport(sink, info, table, dllCount);
    return out;
}
