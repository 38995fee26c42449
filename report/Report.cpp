#include "report/Report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "pe/HeaderFields.h"
#include "pe/PeLayout.h"
#include "report/Gbk.h"
#include "report/ReportLiteralsGbk.h"

namespace {

// Offset within a cell of the "|" that closes it.
constexpr std::size_t kCellBarAt = 11;

// Every fixed text of the report, in GBK. The labels carry their blanks, so
// a field line is its label and the value.
struct ReportTexts {
    std::string titleRule = std::string(24, ' ') + std::string(45, '-');
    std::string tableRule = std::string(93, '-');
    std::string stars = std::string(25, '*');
    // The lines of the record's file name and size, and one for each row of
    // the header table (empty for a row the report does not show).
    std::string fileNameLabel = Label(kGbkLabelFileName);
    std::string fileSizeLabel = Label(kGbkLabelFileSize);
    std::array<std::string, pelayout::kHeaderRowCount> headerLabels;

    ReportTexts() {
        for (std::size_t i = 0; i < headerLabels.size(); ++i) {
            if (!kGbkHeaderLabels[i].empty()) {
                headerLabels[i] = Label(kGbkHeaderLabels[i]);
            }
        }
    }

    static std::string Label(std::string_view gbk) {
        std::string label(gbk);
        label.resize(std::max(label.size(), kReportLabelWidth), ' ');
        return label;
    }
};

const ReportTexts& Texts() {
    static const ReportTexts texts;
    return texts;
}

void AppendCell(std::string& out, std::string_view text, CellFit fit = CellFit::Cut) {
    if (fit == CellFit::Whole && text.size() > kCellBarAt) {
        // The whole text, then the bar and the blanks that follow it in
        // every cell: the row grows, but nothing of the name is lost.
        out.append(text);
        out += '|';
        out.append(kReportCellWidth - kCellBarAt - 1, ' ');
        return;
    }
    const std::size_t start = out.size();
    out.append(text);
    if (text.size() < kReportCellWidth) {
        out.append(kReportCellWidth - text.size(), ' ');
    }
    out[start + kCellBarAt] = '|';
}

void AppendSectionRow(std::string& out, const SectionStruct& s, CellFit fit = CellFit::Cut) {
    out += '|';
    AppendCell(out, s.Name, fit);
    for (const std::int32_t value : {s.VirtualAddress, s.VirtualSize, s.PointerToRawData,
                                     s.SizeOfRawData, s.Characteristics}) {
        // Eight digits, then the cell's blanks and bar: no text of its own.
        const std::size_t start = out.size();
        AppendHexText(out, static_cast<std::uint32_t>(value), 8);
        out.append(kReportCellWidth - (out.size() - start), ' ');
        out[start + kCellBarAt] = '|';
    }
}

// The report is written through a sink: a buffer of 64 KiB handed on
// whenever it fills, so that a table of 30 000 functions is never held
// whole. The sink takes the pieces of a line (Put) and then its end
// (EndLine); after a piece is refused it hands on nothing more.
class BufferSink {
public:
    static constexpr std::size_t kPiece = 64 * 1024;

    explicit BufferSink(const ReportWriter& write) : write_(write) {}

    void Put(std::string_view part) {
        while (!part.empty()) {
            if (used_ == kPiece) {
                Flush();
            }
            const std::size_t n = std::min(part.size(), kPiece - used_);
            std::memcpy(buffer_.data() + used_, part.data(), n);
            used_ += n;
            part.remove_prefix(n);
        }
    }
    void EndLine() { Put("\r\n"); }
    // The same as Put(number), Put("- "), Put(name), EndLine(): the line
    // that 30 000 functions make, written at once where the piece has room.
    void NamedFunctionLine(std::string_view number, std::string_view name) {
        const std::size_t size = number.size() + 2 + name.size() + 2;
        if (kPiece - used_ < size) {
            Put(number);
            Put("- ");
            Put(name);
            EndLine();
            return;
        }
        char* at = buffer_.data() + used_;
        std::memcpy(at, number.data(), number.size());
        at += number.size();
        at[0] = '-';
        at[1] = ' ';
        at += 2;
        std::memcpy(at, name.data(), name.size());
        at += name.size();
        at[0] = '\r';
        at[1] = '\n';
        used_ += size;
    }
    void Flush() {
        ok_ = ok_ && (used_ == 0 || write_(std::string_view(buffer_.data(), used_)));
        used_ = 0;
    }
    bool Ok() const { return ok_; }

private:
    const ReportWriter& write_;
    bool ok_ = true;
    std::size_t used_ = 0;
    std::array<char, kPiece> buffer_;
};

template <typename Sink, typename... Parts> void Line(Sink& sink, const Parts&... parts) {
    (sink.Put(std::string_view(parts)), ...);
    sink.EndLine();
}

// The entries the counters name that the table has.
std::size_t DllsHeld(const TDLLTable& table, std::int32_t dllCount) {
    return std::min(static_cast<std::size_t>(std::max(dllCount, 0)), table.size());
}

std::size_t FuncsHeld(const DLLStruct& dll) {
    return std::min(static_cast<std::size_t>(std::max(dll.NumberOfFunctions, 0)), dll.Funcs.size());
}

template <typename Sink>
void EmitReport(Sink& sink, const TFileStruct& info, const TDLLTable& table, std::int32_t dllCount,
                CellFit fit = CellFit::Cut, const ImportNameShown* shown = nullptr) {
    const ReportTexts& t = Texts();
    const auto show = [shown](std::string_view name) { return shown ? (*shown)(name) : name; };

    Line(sink, kGbkTitle);
    Line(sink, t.titleRule);
    Line(sink);
    Line(sink, kGbkBasicPart);

    Line(sink, t.fileNameLabel, GbkFileName(info.FileName));
    Line(sink, t.fileSizeLabel, HexText(info.FileSize, 8), std::string_view(" bytes"));
    // A line for each row of the header table with a report label, its
    // value in two digits a byte of the field in the file's format (a PE32+
    // ImageBase in 16); a field the format lacks has none.
    const pelayout::Format format = pelayout::FormatOfMagic(info.Magic);
    for (std::size_t i = 0; i < pelayout::kHeaderRowCount; ++i) {
        const pelayout::HeaderRow& row = pelayout::kHeaderRows[i];
        const pelayout::Place place = row.field.In(format);
        if (t.headerLabels[i].empty() || !place.Present()) {
            continue;
        }
        Line(sink, t.headerLabels[i], HexText64(RecordValue(info, row, format), 2 * place.bytes));
    }

    Line(sink);
    Line(sink, kGbkSectionPart);
    Line(sink, t.tableRule);
    Line(sink, kGbkColumnHeader);
    Line(sink, t.tableRule);
    const int sections = SectionsHeld(info);
    for (int i = 0; i < sections; ++i) {
        std::string row;
        AppendSectionRow(row, info.Sections[static_cast<std::size_t>(i)], fit);
        Line(sink, row);
    }
    Line(sink, t.tableRule);
    Line(sink);

    Line(sink, kGbkImportPart);
    const std::size_t dlls = DllsHeld(table, dllCount);
    for (std::size_t d = 0; d < dlls; ++d) {
        const DLLStruct& dll = table[d];
        Line(sink, t.stars);
        Line(sink, std::string_view("       "), show(dll.Name));
        Line(sink, t.stars);
        // At most INT32_MAX: the reader's counts are 32-bit.
        const int funcs = static_cast<int>(FuncsHeld(dll));
        for (int j = 0; j < funcs; ++j) {
            const FuncStruct& func = dll.Funcs[static_cast<std::size_t>(j)];
            char digits[12];
            const char* const end = std::to_chars(digits, digits + sizeof digits, j + 1).ptr;
            const std::string_view numberText(digits, static_cast<std::size_t>(end - digits));
            if (!func.Name.empty()) {
                sink.NamedFunctionLine(numberText, show(func.Name));
            } else {
                // The ordinal is the low word of the raw thunk entry.
                Line(sink, numberText, std::string_view("- Ordinal : "),
                     HexText(func.Thunk & pelayout::imp::OrdinalMask, 8), std::string_view("h"));
            }
        }
    }

    Line(sink);
    Line(sink, kGbkClosingWish);
    Line(sink, kGbkClosingAuthor);
}

} // namespace

std::string GbkFileName(const std::string& name) {
    std::string gbk;
    gbk.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::optional<char32_t> c = NextUtf8(name, i);
        if (!c) {
            return name;
        }
        if (*c < 0x80) {
            gbk += static_cast<char>(*c);
            continue;
        }
        const std::uint32_t code = GbkCode(*c);
        if (code == 0) {
            return name;
        }
        if (code > 0xFF) {
            gbk += static_cast<char>(code >> 8);
        }
        gbk += static_cast<char>(code & 0xFF);
    }
    return gbk;
}

bool StreamReport(const TFileStruct& info, const TDLLTable& table, std::int32_t dllCount,
                  const ReportWriter& write, CellFit fit, const ImportNameShown& shown) {
    // On the heap: 64 KiB is more than a caller's stack need hold.
    const auto sink = std::make_unique<BufferSink>(write);
    EmitReport(*sink, info, table, dllCount, fit, shown ? &shown : nullptr);
    sink->Flush();
    return sink->Ok();
}

std::string BuildReport(const TFileStruct& info, const TDLLTable& table, std::int32_t dllCount) {
    std::string out;
    StreamReport(info, table, dllCount, [&out](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    return out;
}
