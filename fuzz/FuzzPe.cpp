// libFuzzer target: one input is one target file. It goes through what a
// load does (the header reader, clearing and reading the import table), the
// address translation on addresses taken from the input, and the text
// report. The sanitizers find memory and undefined-behaviour faults; the
// checks below trap on results that no input may produce.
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

#include "fuzz/ScratchFile.h"
#include "pe/Utiles.h"
#include "platform/MessageBox.h"
#include "report/Gbk.h"
#include "report/Json.h"
#include "report/Report.h"
#include "report/TerminalText.h"

namespace {

// The file every input is written to (fuzz/ScratchFile.h).
std::string gPath;
std::unique_ptr<TDLLTable> gTable;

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

// FNV-1a over the names of the DLL entries in use and their functions.
std::uint64_t NamesHash(const TDLLTable& table, std::int32_t dllCount) {
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&](std::string_view name) {
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        hash = (hash ^ 0x100) * 1099511628211ULL; // the end of a name
    };
    for (std::size_t k = 0; k < table.size() && k < static_cast<std::size_t>(dllCount); ++k) {
        const DLLStruct& dll = table[k];
        add(dll.Name);
        for (const FuncStruct& func : dll.Funcs) {
            add(func.Name);
        }
    }
    return hash;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A header the import reader cannot take would put up a message box on
    // every such input.
    vm::SetMessageHandler([](const vm::MessageRequest&) { return vm::MsgResult::Ok; });
    gPath = vmfuzz::ScratchPath("vellmark-fuzz");
    gTable = std::make_unique<TDLLTable>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!vmfuzz::WriteScratch(gPath, data, size)) {
        std::fprintf(stderr, "vellmark-fuzz: cannot write %s\n", gPath.c_str());
        std::abort();
    }

    TFileStruct info;
    LoadFileStruct(gPath, info);
    Check(info.Status == kStatusLoaded || info.Status == kStatusNotPE,
          "an existing file gave a status other than loaded or not PE");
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

    TDLLTable& table = *gTable;
    // As every load does; the table clears only what the last load used.
    ClearDLLTable(table, true, 0);
    // Sentinels: a file the import reader refuses must leave the counters.
    std::int32_t dllCount = -7;
    std::int32_t funcCount = -7;
    LoadImports(gPath, table, dllCount, funcCount);
    if (info.Status != kStatusLoaded) {
        Check(dllCount == -7 && funcCount == -7, "a refused file changed the import counters");
        return 0;
    }

    Check(dllCount >= 0 && static_cast<std::size_t>(dllCount) == table.size(),
          "DLL count other than the table's entries");
    Check(!IsPE32Plus(info) || info.BaseOfData == 0, "a PE32+ record holds a BaseOfData");
    // The window gives back the pages of the section that hold no name;
    // every name must read the same after.
    const std::uint64_t namesBefore = NamesHash(table, dllCount);
    table.ReleaseUnnamedPages();
    Check(NamesHash(table, dllCount) == namesBefore, "a name changed when unnamed pages went");
    std::int64_t sum = 0;
    for (int k = 0; k < dllCount; ++k) {
        const DLLStruct& dll = std::as_const(table)[static_cast<std::size_t>(k)];
        Check(dll.NumberOfFunctions >= 0 &&
                  static_cast<std::size_t>(dll.NumberOfFunctions) == dll.Funcs.size(),
              "function count other than the DLL entry's functions");
        Check(dll.Name.size() <= kMaxImportNameLength, "DLL name longer than the cut");
        for (int j = 0; j < dll.NumberOfFunctions; ++j) {
            const FuncStruct& f = dll.Funcs[static_cast<std::size_t>(j)];
            Check(f.Name.size() <= kMaxImportNameLength, "function name longer than the cut");
            Check(f.Name.empty() || f.Thunk == 0, "a named entry carries a thunk");
        }
        sum += dll.NumberOfFunctions;
    }
    Check(sum == funcCount, "FuncCount is not the sum of the DLLs' function counts");

    for (std::int32_t address : Probes(info, data, size)) {
        const std::int32_t offset = RvaToOffset(info, address);
        const std::int32_t rva = OffsetToRva(info, address);
        if (held == 0) {
            Check(offset == -1 && rva == -1, "a translation without sections found one");
        }
    }

    // The report streamed into a sink that keeps only its size and last two
    // bytes: every line is still formatted, but no megabyte string is built
    // and copied for each input.
    std::size_t reportSize = 0;
    char tail[2] = {0, 0};
    StreamReport(info, table, dllCount, [&](std::string_view bytes) {
        reportSize += bytes.size();
        for (std::size_t i = bytes.size() >= 2 ? bytes.size() - 2 : 0; i < bytes.size(); ++i) {
            tail[0] = tail[1];
            tail[1] = bytes[i];
        }
        return true;
    });
    Check(reportSize >= 2 && tail[0] == '\r' && tail[1] == '\n',
          "the report does not end with CR LF");

    // The JSON line: one line, valid UTF-8, no control character but its
    // end (every one in a name is written as an escape).
    const std::string line = JsonReport(gPath, info, table, dllCount, funcCount, {false, {}});
    Check(line.size() >= 3 && line.compare(line.size() - 2, 2, "}\n") == 0,
          "the JSON line does not end with }\\n");
    for (std::size_t i = 0; i + 1 < line.size();) {
        const std::optional<char32_t> c = NextUtf8(line, i);
        Check(c.has_value(), "the JSON line is not UTF-8");
        Check(*c >= 0x20 && (*c < 0x7F || *c > 0x9F), "a control character in the JSON line");
    }

    // The same line made with a small budget and limit: handed on in pieces
    // past the budget, the same bytes when within the limit, else cut to a
    // line within it that ends as every line does.
    constexpr std::size_t kSmallLimit = 16 * 1024;
    std::string kept;
    std::string handed;
    const JsonLineResult small =
        MakeJsonReportLine({gPath, info, table, dllCount, funcCount, {false, {}}},
                           {kSmallLimit, 4096}, kept, [&](std::string_view bytes) {
                               handed.append(bytes);
                               return true;
                           });
    const std::string& made = small.whole ? kept : handed;
    Check(small.whole == (line.size() <= 4096), "a line within the budget was not kept whole");
    Check(small.truncated == (line.size() > kSmallLimit), "a line was cut within its limit");
    if (small.truncated) {
        Check(made.size() <= kSmallLimit, "a cut line is longer than its limit");
        Check(made.find("\"status\":\"truncated\",\"reason\":") != std::string::npos,
              "a cut line without its status");
        Check(made.compare(made.size() - 2, 2, "}\n") == 0 && made.find('\n') == made.size() - 1,
              "a cut line is not one line ended by }\\n");
    } else {
        Check(made == line, "a line handed on differs from the line made whole");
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
    StreamTerminalReport(info, table, dllCount, checkShown);
    Check(printable && !afterCr,
          "the terminal's report holds a byte a terminal would take as a command");
    return 0;
}
