// The export directory reader against Debian's python3-pefile
// (DIRECTORY_ENTRY_EXPORT: the directory's fields, the DLL name, and each
// symbol's ordinal, address, name and forwarder) on the real PE files of
// the machine: the samples, the MinGW-w64 runtime DLLs (PE32 and PE32+)
// and Wine's DLLs and programs (whose kernel32 forwards to kernelbase and
// ntdll) and on a built image with a forwarder, an export by ordinal only,
// a function of two names and an empty slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/Exports.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/ExportsBuilder.h"
#include "support/PeImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using petest::HavePefile;
using petest::kPython;

// What pefile says of each file's exports, one line a value (texts in hex,
// "-" for none):
//   F path
//   D the directory's eleven fields, in their order     (no line: none)
//   N the DLL name
//   S ordinal address name forwarder                    per symbol
constexpr const char* kExportScript = R"PY(
import sys, pefile
EXPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]
FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Name", "Base",
          "NumberOfFunctions", "NumberOfNames", "AddressOfFunctions", "AddressOfNames",
          "AddressOfNameOrdinals"]
def text(b):
    return "-" if b is None else "h" + b.hex()
for path in sys.argv[1:]:
    # pefile stops at 8192 symbols by default (libgnat exports more), and
    # at 120 ordinal-only exports of one address: the whole table instead.
    pe = pefile.PE(path, fast_load=True, max_symbol_exports=1 << 20, max_repeated_symbol=1 << 20)
    pe.parse_data_directories(directories=[EXPORT])
    print("F", path)
    e = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if e is None:
        continue
    print("D", " ".join(str(getattr(e.struct, f)) for f in FIELDS))
    print("N", text(e.name))
    for s in e.symbols:
        print("S", s.ordinal, s.address, text(s.name), text(s.forwarder))
)PY";

struct ExportFacts {
    std::string directory; // the D line's values; empty for none
    std::string dllName;
    std::vector<std::string> symbols; // the S lines' values, sorted
};

// One of the script's lines of a file.
void TakeLine(ExportFacts& f, const petest::ScriptLine& line) {
    if (line.tag == "D") {
        f.directory = line.rest;
    } else if (line.tag == "N") {
        f.dllName = line.rest;
    } else if (line.tag == "S") {
        f.symbols.push_back(line.rest);
    }
}

std::map<std::string, ExportFacts> RunExportScript(const std::vector<std::string>& paths) {
    std::map<std::string, ExportFacts> facts =
        petest::FactsByFile<ExportFacts>(petest::RunPefileScript(kExportScript, paths), TakeLine);
    for (auto& [path, f] : facts) {
        std::sort(f.symbols.begin(), f.symbols.end());
    }
    return facts;
}

std::string Hex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "h";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

// The program's reading in the script's terms.
ExportFacts OursOf(const peexport::ReadResult& read) {
    ExportFacts ours;
    if (!read.exports) {
        return ours;
    }
    const peexport::Exports& e = *read.exports;
    for (std::size_t n = 0; n < peexport::kFieldCount; ++n) {
        ours.directory += (n > 0 ? " " : "") + std::to_string(e.fields[n]);
    }
    ours.dllName = e.dllName ? Hex(e.Text(*e.dllName)) : "-";
    for (const peexport::ExportedFunction& f : e.functions) {
        ours.symbols.push_back(std::to_string(f.ordinal) + ' ' + std::to_string(f.rva) + ' ' +
                               (f.name ? Hex(e.Text(*f.name)) : "-") + ' ' +
                               (f.forwarder ? Hex(e.Text(*f.forwarder)) : "-"));
    }
    std::sort(ours.symbols.begin(), ours.symbols.end());
    return ours;
}

struct OurReading {
    ExportFacts facts;
    peimage::Anomalies anomalies;
    std::size_t forwarded = 0;
    std::size_t byOrdinal = 0;
};

OurReading ReadOurs(const std::string& path) {
    OurReading ours;
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path;
        return ours;
    }
    peview::ByteStore store;
    const peview::FileView view(file, store);
    TFileStruct info;
    ReadFileStruct(view, path, info);
    EXPECT_EQ(info.Status, kStatusLoaded);
    const peexport::ReadResult read = peexport::ReadExports(peimage::Image(view, info));
    ours.facts = OursOf(read);
    ours.anomalies = read.anomalies;
    if (read.exports) {
        for (const peexport::ExportedFunction& f : read.exports->functions) {
            ours.forwarded += f.forwarder ? 1 : 0;
            ours.byOrdinal += f.name ? 0 : 1;
        }
    }
    return ours;
}

void ExpectAgree(const ExportFacts& ours, const ExportFacts& theirs) {
    EXPECT_EQ(ours.directory, theirs.directory);
    if (theirs.directory.empty()) {
        return;
    }
    EXPECT_EQ(ours.dllName, theirs.dllName);
    EXPECT_EQ(ours.symbols.size(), theirs.symbols.size());
    // The first difference, rather than thousands of lines.
    const auto [a, b] = std::mismatch(ours.symbols.begin(), ours.symbols.end(),
                                      theirs.symbols.begin(), theirs.symbols.end());
    if (a != ours.symbols.end() || b != theirs.symbols.end()) {
        ADD_FAILURE() << "first difference: ours "
                      << (a != ours.symbols.end() ? *a : std::string("(none)")) << ", pefile's "
                      << (b != theirs.symbols.end() ? *b : std::string("(none)"));
    }
}

// The samples, every MinGW-w64 runtime DLL (both architectures, every
// thread model) and Wine's x86-64 and i386 DLLs and programs.
std::vector<std::string> RealFiles() {
    return petest::RealFiles(VM_SAMPLES_DIR);
}

constexpr int kShards = 4;

class RealExportsCrossCheck : public ::testing::TestWithParam<int> {};

TEST_P(RealExportsCrossCheck, AgreesWithPefile) {
    petest::CheckShare(RealFiles(), GetParam(), kShards, RunExportScript,
                       [](const std::string& path, const ExportFacts& theirs) {
                           SCOPED_TRACE(path);
                           const OurReading ours = ReadOurs(path);
                           ExpectAgree(ours.facts, theirs);
                           EXPECT_TRUE(ours.anomalies.empty()) << ours.anomalies.front();
                       });
}

INSTANTIATE_TEST_SUITE_P(Shards, RealExportsCrossCheck, ::testing::Range(0, kShards));

// What the cross-check is worth: Wine's kernel32 forwards (99 functions,
// to kernelbase and ntdll), and some real
// files export by ordinal only, both read as pefile reads them above.
TEST(RealExportsCrossCheck, TheCorpusHasForwardersAndOrdinalOnlyExports) {
    const std::string kernel32 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";
    std::error_code ignored;
    if (!fs::is_regular_file(kernel32, ignored)) {
        GTEST_SKIP() << "not installed (libwine): " << kernel32;
    }
    EXPECT_GT(ReadOurs(kernel32).forwarded, 50u);
    std::size_t byOrdinal = 0;
    for (const std::string& path : RealFiles()) {
        byOrdinal += ReadOurs(path).byOrdinal;
    }
    EXPECT_GT(byOrdinal, 0u);
}

// A built image, in both formats: a forwarder with two names, an empty
// slot, an export by ordinal only.
TEST(BuiltExportsCrossCheck, AgreesWithPefile) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    for (const bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        testpe::ExportTable t;
        t.pe32Plus = pe32Plus;
        t.dllName = "built.dll";
        t.base = 10;
        t.slots = {{0x3000, ""}, {0, ""}, {0x3020, ""}, {0, "KERNELBASE.#12"}, {0x3040, ""}};
        t.names = {{"First", 0}, {"Fwd", 3}, {"FwdAlias", 3}, {"Last", 4}};
        const testpe::TempFile file(testpe::BuildExports(t).bytes, "built.dll");
        const std::map<std::string, ExportFacts> theirs = RunExportScript({file.path()});
        ASSERT_EQ(theirs.count(file.path()), 1u);
        const OurReading ours = ReadOurs(file.path());
        EXPECT_EQ(ours.forwarded, 2u);
        EXPECT_EQ(ours.byOrdinal, 1u);
        EXPECT_EQ(ours.facts.symbols.size(), 5u);
        ExpectAgree(ours.facts, theirs.at(file.path()));
    }
}

} // namespace
