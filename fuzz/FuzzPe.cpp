// libFuzzer target: one input is one target file, read from memory through
// the file view (no file is written). It goes through what a load does (the
// header reader, the import reader into a table of its own), the address
// translation on addresses taken from the input, the text report, the JSON
// line and the terminal's report. The sanitizers find memory and
// undefined-behaviour faults; the checks below trap on results that no
// input may produce.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/FileView.h"
#include "pe/SectionWalk.h"
#include "pe/Utiles.h"
#include "report/Gbk.h"
#include "report/Json.h"
#include "report/Report.h"
#include "report/TerminalText.h"

namespace {

// The name the record and the JSON line give the input.
constexpr const char* kName = "fuzz.exe";

// What the terminal's report is checked on, of a table longer than that.
constexpr std::size_t kShownSections = 64, kShownDlls = 64, kShownFunctions = 512;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "vellmark-fuzz: %s\n", what);
        std::abort();
    }
}

std::int32_t DwordAt(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && offset + i < size; ++i) {
        value |= static_cast<std::uint32_t>(data[offset + i]) << (8 * i);
    }
    return static_cast<std::int32_t>(value);
}

// Addresses worth translating: the section bounds and their neighbours
// (where the inclusive bounds of the walk matter), the header's own RVAs,
// and two dwords of the input taken as they come. Sums wrap the way the
// 32-bit fields of the file do.
std::vector<std::int32_t> Probes(const TFileStruct& info, const std::uint8_t* data,
                                 std::size_t size) {
    auto add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                         static_cast<std::uint32_t>(b));
    };
    std::vector<std::int32_t> probes = {0,
                                        -1,
                                        info.AddressOfEntryPoint,
                                        info.ImportTableRVA,
                                        info.IATRVA,
                                        info.SizeOfHeaders,
                                        DwordAt(data, size, 0),
                                        DwordAt(data, size, size >= 4 ? size - 4 : 0)};
    const int held = SectionsHeld(info);
    for (int i = 0; i < held; ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        for (std::int32_t base : {s.VirtualAddress, s.PointerToRawData}) {
            probes.push_back(add(base, -1));
            probes.push_back(base);
        }
        probes.push_back(add(s.VirtualAddress, s.VirtualSize));
        probes.push_back(add(add(s.VirtualAddress, s.VirtualSize), 1));
        probes.push_back(add(s.PointerToRawData, s.SizeOfRawData));
        probes.push_back(add(add(s.PointerToRawData, s.SizeOfRawData), 1));
    }
    return probes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const peview::FileView view(std::span<const std::uint8_t>(data, size));
    TFileStruct info;
    ReadFileStruct(view, kName, info);
    Check(info.Status == kStatusLoaded || info.Status == kStatusNotPE,
          "a file in memory gave a status other than loaded or not PE");
    if (info.Status != kStatusLoaded) {
        return 0;
    }
    const int held = SectionsHeld(info);
    Check(held >= 0 && static_cast<std::size_t>(held) == info.Sections.size() &&
              held <= info.NumberOfSections,
          "sections held other than those the record has of NumberOfSections");
    // Past the headers that the first 20 may lie beyond, only headers that
    // begin inside the file are held.
    Check(held <= kSectionsHeldPastEnd ||
              std::int64_t{info.SectionTableOffset} + 40 * (std::int64_t{held} - 1) <
                  static_cast<std::int64_t>(size),
          "a section header held past the end of the file");

    // The table the import reader fills anew for each input (it clears it
    // first), kept from input to input as a window keeps its table: its
    // names are views of this input.
    static TDLLTable table;
    std::int32_t dllCount = -7;
    std::int32_t funcCount = -7;
    ReadImports(view, info, table, dllCount, funcCount);
    // All lists together take at most one entry for each 4 bytes of the
    // file, or the 30 DLLs of 1000 functions of a smaller one.
    Check(std::int64_t{dllCount} + funcCount <=
              std::max<std::int64_t>(30 + 30 * 1000, static_cast<std::int64_t>(size / 4)),
          "more entries than the file's bytes allow");
    const auto inInput = [&](std::string_view name) {
        const auto* begin = reinterpret_cast<const char*>(data);
        return name.empty() || (name.data() >= begin && name.data() + name.size() <= begin + size);
    };
    Check(dllCount >= 0 && static_cast<std::size_t>(dllCount) == table.size(),
          "DLL count other than the table's entries");
    Check(!IsPE32Plus(info) || info.BaseOfData == 0, "a PE32+ record holds a BaseOfData");
    std::int64_t sum = 0;
    for (int k = 0; k < dllCount; ++k) {
        const DLLStruct& dll = std::as_const(table)[static_cast<std::size_t>(k)];
        Check(dll.NumberOfFunctions >= 0 &&
                  static_cast<std::size_t>(dll.NumberOfFunctions) == dll.Funcs.size(),
              "function count other than the DLL entry's functions");
        Check(dll.Name.size() <= kMaxImportNameLength, "DLL name longer than the cut");
        Check(inInput(dll.Name), "a DLL name that is no view of the input");
        for (int j = 0; j < dll.NumberOfFunctions; ++j) {
            const FuncStruct& f = dll.Funcs[static_cast<std::size_t>(j)];
            Check(f.Name.size() <= kMaxImportNameLength, "function name longer than the cut");
            Check(inInput(f.Name), "a function name that is no view of the input");
            Check(f.Name.empty() || f.Thunk == 0, "a named entry carries a thunk");
        }
        sum += dll.NumberOfFunctions;
    }
    Check(sum == funcCount, "FuncCount is not the sum of the DLLs' function counts");

    // The walks laid out once for all the probes; the record's translations,
    // which lay one out for each call, agree with them (on a short table:
    // the long ones are the translation tests').
    const SectionWalk rvas = SectionWalk::Rvas(info);
    const SectionWalk offsets = SectionWalk::Offsets(info);
    const std::vector<std::int32_t> probes = Probes(info, data, size);
    for (std::size_t p = 0; p < probes.size(); ++p) {
        const std::int32_t offset = rvas.Translate(probes[p]).value_or(-1);
        const std::int32_t rva = offsets.Translate(probes[p]).value_or(-1);
        if (held == 0) {
            Check(offset == -1 && rva == -1, "a translation without sections found one");
        }
        if (p == probes.size() / 2 && held <= 32) {
            Check(RvaToOffset(info, probes[p]) == offset && OffsetToRva(info, probes[p]) == rva,
                  "the record's translations differ from the walks");
        }
    }

    // The reports are made of a long table's first sections, DLLs and
    // functions: every line is made by the same code whatever its number,
    // and a report of hundreds of thousands of lines (the reports' own
    // tests make those) would take the most of every run.
    TFileStruct shown = info;
    shown.Sections.resize(std::min<std::size_t>(shown.Sections.size(), kShownSections));
    shown.NumberOfSections = static_cast<std::int32_t>(shown.Sections.size());
    TDLLTable shownTable;
    std::size_t functionsLeft = kShownFunctions;
    for (std::size_t k = 0; k < table.size() && k < kShownDlls; ++k) {
        const DLLStruct& dll = table[k];
        const std::size_t n = std::min(dll.Funcs.size(), functionsLeft);
        DLLStruct& copy = shownTable.AddDll(dll.Name, n);
        std::copy_n(dll.Funcs.begin(), n, copy.Funcs.begin());
        functionsLeft -= n;
    }
    // The report streamed into a sink that keeps only its size and last two
    // bytes: every line is still formatted, but no large string is built and
    // copied for each input.
    std::size_t reportSize = 0;
    char tail[2] = {0, 0};
    StreamReport(shown, shownTable, static_cast<std::int32_t>(shownTable.size()),
                 [&](std::string_view bytes) {
                     reportSize += bytes.size();
                     for (std::size_t i = bytes.size() >= 2 ? bytes.size() - 2 : 0;
                          i < bytes.size(); ++i) {
                         tail[0] = tail[1];
                         tail[1] = bytes[i];
                     }
                     return true;
                 });
    Check(reportSize >= 2 && tail[0] == '\r' && tail[1] == '\n',
          "the report does not end with CR LF");

    // The JSON line, made with a small budget and limit as the tool makes
    // every line: handed on in pieces past the budget, cut past the limit
    // to a line within it that ends as every line does. One line, valid
    // UTF-8, no control character but its end (every one in a name is
    // written as an escape).
    constexpr std::size_t kSmallLimit = 16 * 1024;
    std::string kept;
    std::string handed;
    const JsonLineResult small =
        MakeJsonReportLine({kName, info, table, dllCount, funcCount, {false, {}}},
                           {kSmallLimit, 4096}, kept, [&](std::string_view bytes) {
                               handed.append(bytes);
                               return true;
                           });
    const std::string& made = small.whole ? kept : handed;
    Check(made.size() >= 3 && made.compare(made.size() - 2, 2, "}\n") == 0 &&
              made.find('\n') == made.size() - 1,
          "the JSON line is not one line ended by }\\n");
    for (std::size_t i = 0; i + 1 < made.size();) {
        if (made[i] >= 0x20 && made[i] < 0x7F) {
            ++i; // printable ASCII, nearly all of a line
            continue;
        }
        const std::optional<char32_t> c = NextUtf8(made, i);
        Check(c.has_value(), "the JSON line is not UTF-8");
        Check(*c >= 0x20 && (*c < 0x7F || *c > 0x9F), "a control character in the JSON line");
    }
    if (small.truncated) {
        Check(made.size() <= kSmallLimit, "a cut line is longer than its limit");
        Check(made.find("\"status\":\"truncated\",\"reason\":") != std::string::npos,
              "a cut line without its status");
    } else {
        // Within the limit: the bytes of the line made whole.
        const std::string line = JsonReport(kName, info, table, dllCount, funcCount, {false, {}});
        Check(made == line, "a line handed on differs from the line made whole");
        Check(small.whole == (line.size() <= 4096), "a line within the budget was not kept whole");
        // Every function takes at least {"ordinal":0}: this many make a
        // line past the limit, which must have been cut.
        Check(std::int64_t{funcCount} * 13 <= static_cast<std::int64_t>(kSmallLimit),
              "a line past its limit was not cut");
    }

    // The report for a terminal (the C locale: ASCII): every byte printable
    // ASCII but the CR LF line ends.
    bool printable = true;
    bool afterCr = false; // a CR seen, its LF still to come (maybe in the next piece)
    const auto checkShown = [&](std::string_view shown) {
        for (const char ch : shown) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '\n') {
                printable = printable && afterCr;
                afterCr = false;
            } else {
                printable = printable && !afterCr && (c == '\r' || (c >= 0x20 && c < 0x7F));
                afterCr = c == '\r';
            }
        }
        return true;
    };
    StreamTerminalReport(shown, shownTable, static_cast<std::int32_t>(shownTable.size()),
                         checkShown);
    Check(printable && !afterCr,
          "the terminal's report holds a byte a terminal would take as a command");
    return 0;
}
