// The rich header, the overlay, the entropy, the imphash and the whole-file
// hashes compared with Debian's python3-pefile (and Python's hashlib) on
// the real PE files of the machine: the samples, the MinGW-w64 runtime
// DLLs (PE32 and PE32+) and Wine's x86-64 DLLs and programs. Their linkers write no rich
// header, so rich headers are compared on built images laid out as
// Microsoft's linker lays them out. Built images also show where pefile's
// rules and the program's differ, and by how much.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "RichBuilder.h"
#include "pe/FilePass.h"
#include "pe/Imphash.h"
#include "pe/Overlay.h"
#include "pe/RichHeader.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using petest::HavePefile;
using petest::kPython;
using testpe::Bytes;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;

// What pefile and hashlib say of each file, one line a value:
//   F path            the file
//   I imphash         get_imphash()
//   O offset|None     get_overlay_data_start_offset()
//   N count           sections
//   S start entropy   per section: where pefile reads it from (its
//                     PointerToRawData rounded down to 0x200) and
//                     get_entropy()
//   E entropy         the whole file, with pefile's entropy_H (files up
//                     to 4 MiB: it counts in Python)
//   H md5 sha1 sha256 hashlib's
//   R hash|-          the rich header's md5 as get_rich_header_hash()
//                     gives it, "-" when pefile finds none
constexpr const char* kFileScript = R"PY(
import hashlib, sys, pefile
IMPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[IMPORT])
    data = pe.__data__
    print("F", path)
    print("I", pe.get_imphash())
    print("O", pe.get_overlay_data_start_offset())
    print("N", len(pe.sections))
    for s in pe.sections:
        print("S", s.get_PointerToRawData_adj(), repr(s.get_entropy()))
    if len(data) <= 4 << 20:
        print("E", repr(pefile.SectionStructure.entropy_H(None, data)))
    print("H", hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest(),
          hashlib.sha256(data).hexdigest())
    rich = pe.parse_rich_header()
    print("R", hashlib.md5(rich["clear_data"]).hexdigest() if rich else "-")
)PY";

struct PefileFacts {
    std::string imphash;
    std::optional<std::int64_t> overlay;
    std::vector<std::pair<std::int64_t, double>> sections; // start, entropy
    std::optional<double> entropy;
    std::string md5, sha1, sha256;
    std::string rich; // "-" for none
};

// One of the script's lines of a file.
void TakeLine(PefileFacts& facts, const petest::ScriptLine& read) {
    std::istringstream line(read.rest);
    if (read.tag == "I") {
        facts.imphash = read.rest;
    } else if (read.tag == "O") {
        std::string value;
        line >> value;
        if (value != "None") {
            facts.overlay = std::stoll(value);
        }
    } else if (read.tag == "S") {
        std::int64_t start = 0;
        double entropy = 0;
        line >> start >> entropy;
        facts.sections.emplace_back(start, entropy);
    } else if (read.tag == "E") {
        double entropy = 0;
        line >> entropy;
        facts.entropy = entropy;
    } else if (read.tag == "H") {
        line >> facts.md5 >> facts.sha1 >> facts.sha256;
    } else if (read.tag == "R") {
        line >> facts.rich;
    }
}

std::map<std::string, PefileFacts> RunFileScript(const std::vector<std::string>& paths) {
    return petest::FactsByFile<PefileFacts>(petest::RunPefileScript(kFileScript, paths), TakeLine);
}

// The program's imports as the imphash takes them: every function of every
// DLL the reader read, by ordinal where it has no name and a thunk.
std::vector<peimphash::ImportedSymbol> SymbolsOf(const TDLLTable& table, std::int32_t dllCount) {
    std::vector<peimphash::ImportedSymbol> symbols;
    for (std::int32_t k = 0; k < dllCount; ++k) {
        const DLLStruct& dll = table[static_cast<std::size_t>(k)];
        for (std::int32_t j = 0; j < dll.NumberOfFunctions; ++j) {
            const FuncStruct& f = dll.Funcs[static_cast<std::size_t>(j)];
            if (f.Name.empty() && f.Thunk != 0) {
                symbols.push_back({dll.Name, {}, static_cast<std::uint16_t>(f.Thunk & 0xFFFF)});
            } else {
                symbols.push_back({dll.Name, f.Name.view(), std::nullopt});
            }
        }
    }
    return symbols;
}

// What the program's readers make of one file.
struct OurFacts {
    peimphash::Imphash imphash;
    std::optional<peoverlay::Overlay> overlay;
    std::vector<peoverlay::SectionRaw> sections;
    pefilepass::FilePassResult pass;
    std::optional<perich::RichHeader> rich;
};

OurFacts ReadOurs(const std::string& path) {
    OurFacts ours;
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path;
        return ours;
    }
    TFileStruct header;
    ReadFileStruct(file, path, header);
    EXPECT_EQ(header.Status, kStatusLoaded);
    auto table = std::make_unique<TDLLTable>();
    std::int32_t dllCount = 0, funcCount = 0;
    ReadImports(file, header, *table, dllCount, funcCount);
    ours.imphash = peimphash::ComputeImphash(SymbolsOf(*table, dllCount));
    const auto sections = peoverlay::SectionTableOf(header);
    EXPECT_TRUE(sections);
    if (sections) {
        ours.sections = sections->sections;
    }
    ours.overlay = peoverlay::FindOverlay(ours.sections, file.Size());
    ours.pass = pefilepass::RunFilePass(file, ours.sections);
    if (const auto stub = perich::ReadDosStub(file)) {
        ours.rich = perich::ParseRichHeader(stub->bytes);
    }
    return ours;
}

void ExpectAgree(const std::string& path, const PefileFacts& theirs) {
    SCOPED_TRACE(path);
    const OurFacts ours = ReadOurs(path);
    EXPECT_EQ(ours.imphash.hash, theirs.imphash) << "hashed: " << ours.imphash.hashed;
    EXPECT_EQ(ours.overlay ? std::optional(ours.overlay->offset) : std::nullopt, theirs.overlay);
    ASSERT_EQ(ours.pass.failure, pefilepass::PassFailure::None);
    EXPECT_EQ(ours.pass.md5, theirs.md5);
    EXPECT_EQ(ours.pass.sha1, theirs.sha1);
    EXPECT_EQ(ours.pass.sha256, theirs.sha256);
    if (theirs.entropy) {
        EXPECT_NEAR(ours.pass.entropy, *theirs.entropy, 1e-9);
    }
    ASSERT_EQ(ours.pass.sections.size(), theirs.sections.size());
    for (std::size_t i = 0; i < theirs.sections.size(); ++i) {
        SCOPED_TRACE("section " + std::to_string(i));
        // pefile reads a section from its pointer rounded down to 0x200;
        // the real files' pointers are all aligned, so both read the same
        // bytes (the built image below shows a pointer that is not).
        EXPECT_EQ(theirs.sections[i].first, ours.sections[i].pointerToRawData);
        EXPECT_NEAR(ours.pass.sections[i].entropy, theirs.sections[i].second, 1e-9);
    }
    EXPECT_EQ(ours.rich ? ours.rich->hash : "-", theirs.rich);
}

// The real files: the samples, every MinGW-w64 runtime DLL (both
// architectures, every thread model) and Wine's x86-64 DLLs and programs.
std::vector<std::string> RealFiles() {
    return petest::RealFiles(VM_SAMPLES_DIR, {.i386 = false});
}

// pefile takes some 20 seconds over all of them (it counts the sections'
// bytes in Python), so the files are shared out among tests that ctest
// runs side by side.
constexpr int kShards = 8;

class RealFilesCrossCheck : public ::testing::TestWithParam<int> {};

TEST_P(RealFilesCrossCheck, AgreesWithPefile) {
    petest::CheckShare(RealFiles(), GetParam(), kShards, RunFileScript, ExpectAgree);
}

INSTANTIATE_TEST_SUITE_P(Shards, RealFilesCrossCheck, ::testing::Range(0, kShards));

// The corpus is what the cross-check is worth: the samples (ordinal
// imports), the runtimes (overlays: their COFF symbol tables) and some
// hundreds of Wine's files must all be found where their packages put
// them. A package that is not installed is skipped; one whose folder is
// there but yields too few files means the list above went wrong.
TEST(RealFilesCrossCheck, TheCorpusIsThere) {
    const std::vector<std::string> files = RealFiles();
    const auto from = [&files](const std::string& dir) {
        return std::count_if(files.begin(), files.end(),
                             [&dir](const std::string& f) { return f.rfind(dir, 0) == 0; });
    };
    EXPECT_GE(from(VM_SAMPLES_DIR), 7);
    std::vector<std::string> missing;
    const std::pair<const char*, long> packages[] = {
        {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", 200},
        {"/usr/lib/gcc/x86_64-w64-mingw32", 8},
        {"/usr/lib/gcc/i686-w64-mingw32", 8}};
    for (const auto& [dir, least] : packages) {
        std::error_code ignored;
        if (!fs::is_directory(dir, ignored)) {
            missing.emplace_back(dir);
            continue;
        }
        EXPECT_GE(from(dir), least) << dir;
    }
    if (!missing.empty()) {
        GTEST_SKIP() << "not installed (libwine, gcc-mingw-w64): " << missing.front();
    }
}

// ---- Built images ----

std::string WriteAndRun(const char* script, const Bytes& image) {
    TempFile file(image);
    return petest::RunPefileScript(script, {file.path()});
}

// pefile's rich header of a fully loaded file: its key (the dword after
// DanS), its values (comp id, count, ...) and get_rich_header_hash().
constexpr const char* kRichScript = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1])
r = pe.RICH_HEADER
if r is None:
    print("none")
else:
    print(r.checksum, " ".join(str(v) for v in r.values), pe.get_rich_header_hash())
)PY";

std::string OurRichLine(const Bytes& image) {
    const auto header = perich::ParseRichHeader(image.Slice(0, image.Get32(0x3C)));
    if (!header) {
        return "none\n";
    }
    std::ostringstream out;
    out << header->key;
    for (const perich::RichEntry& e : header->entries) {
        out << ' ' << ((std::uint32_t{e.productId} << 16) | e.build) << ' ' << e.count;
    }
    out << ' ' << header->hash << '\n';
    return out.str();
}

TEST(RichHeaderCrossCheck, AgreesWithPefileOnMsvcLikeHeaders) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    const std::vector<perich::RichEntry> oneTool = {{0x0093, 0x7809, 0x7FFFFFFF}};
    const std::vector<std::pair<const char*, Bytes>> images = {
        {"valid checksum", petest::ImageWithRichHeader(petest::MsvcEntries())},
        {"invalid checksum", petest::ImageWithRichHeader(petest::MsvcEntries(), 0xDEADBEEF)},
        {"one entry", petest::ImageWithRichHeader(oneTool)},
    };
    for (const auto& [name, image] : images) {
        SCOPED_TRACE(name);
        const std::string ours = OurRichLine(image);
        ASSERT_NE(ours, "none\n");
        EXPECT_EQ(WriteAndRun(kRichScript, image), ours);
    }
    const auto valid = perich::ParseRichHeader(images[0].second.Slice(0, 0x100));
    const auto invalid = perich::ParseRichHeader(images[1].second.Slice(0, 0x100));
    ASSERT_TRUE(valid && invalid);
    EXPECT_TRUE(valid->checksumValid);
    EXPECT_FALSE(invalid->checksumValid);
}

// Where pefile finds no rich header and the program finds one, and says
// what is odd about it: "DanS" elsewhere than 0x80 (pefile reads only
// there), and padding after "DanS" that is not zero.
TEST(RichHeaderCrossCheck, PefileReadsNoHeaderWhereTheProgramReportsAnOddOne) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    PeImageBuilder builder;
    builder.PeOffset(0x100).Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    Bytes moved = builder.Build();
    petest::PutDosStub(moved);
    petest::PutRichHeader(moved, petest::MsvcEntries(), std::nullopt, 0x88);
    Bytes padded = petest::ImageWithRichHeader(petest::MsvcEntries());
    padded.Put32(0x8C, padded.Get32(0x8C) ^ 0x100);
    const std::vector<std::pair<Bytes, std::string_view>> cases = {
        {moved, perich::kRichNotAt0x80}, {padded, perich::kRichPaddingNotZero}};
    for (const auto& [image, code] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(WriteAndRun(kRichScript, image), "none\n");
        const auto ours = perich::ParseRichHeader(image.Slice(0, 0x100));
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->entries, petest::MsvcEntries());
        EXPECT_NE(std::find(ours->anomalies.begin(), ours->anomalies.end(), code),
                  ours->anomalies.end());
    }
}

constexpr const char* kImphashScript = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1])
print(pe.get_imphash())
)PY";

void ExpectImphashAgrees(const Bytes& image, const std::vector<std::string>& anomalies) {
    TempFile file(image);
    const OurFacts ours = ReadOurs(file.path());
    EXPECT_EQ(ours.imphash.hash + "\n", petest::RunPefileScript(kImphashScript, {file.path()}))
        << "hashed: " << ours.imphash.hashed;
    EXPECT_EQ(ours.imphash.anomalies, anomalies);
}

// Imports by ordinal from the three DLLs pefile has names for, in the
// cases linkers write them, from one it has none for, and by name.
std::vector<testpe::ImportDll> OrdinalImports(bool wide) {
    const std::uint64_t flag = wide ? 0x8000000000000000ull : 0x80000000ull;
    return {{"WS2_32.dll",
             {ImportFunc::Ordinal(flag | 23), ImportFunc::Ordinal(flag | 115),
              ImportFunc::Ordinal(flag | 499), ImportFunc::Named("WSAStartup", 0x73)}},
            {"WSOCK32.DLL", {ImportFunc::Ordinal(flag | 1), ImportFunc::Ordinal(flag | 1142)}},
            {"OLEAUT32.dll",
             {ImportFunc::Ordinal(flag | 2), ImportFunc::Ordinal(flag | 6),
              ImportFunc::Ordinal(flag | 444)}},
            {"KERNEL32.dll", {ImportFunc::Named("ExitProcess", 7), ImportFunc::Ordinal(flag | 17)}},
            {"msvcrt.dll", {ImportFunc::Named("printf")}}};
}

TEST(ImphashCrossCheck, OrdinalImportsAgreeWithPefile) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    PeImageBuilder pe32;
    pe32.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020}).Imports(OrdinalImports(false));
    ExpectImphashAgrees(pe32.Build(), {});
    PeImageBuilder pe32Plus;
    pe32Plus.Pe32Plus()
        .Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports(OrdinalImports(true));
    ExpectImphashAgrees(pe32Plus.Build(), {});
}

// Names pefile's reader renames or leaves out: the program's imphash
// follows it, and says so.
TEST(ImphashCrossCheck, NamesPefileRenamesOrLeavesOutAgree) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    const std::string longName(700, 'L');
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"my lib.dll", {ImportFunc::Named("Fine"), ImportFunc::Ordinal(0x80000017)}},
                  {"KERNEL32.dll",
                   {ImportFunc::Named("Has-Dash"), ImportFunc::Named("Sleep"),
                    ImportFunc::Ordinal(0x80000000), ImportFunc::Named(longName)}},
                  {"ws2_32.dll", {ImportFunc::Ordinal(0x80000003)}}});
    ExpectImphashAgrees(b.Build(), {"importDllNameInvalid", "importNameInvalid",
                                    "importOrdinalZero", "importNameCut"});
}

constexpr const char* kOverlayScript = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
print(pe.get_overlay_data_start_offset())
)PY";

std::string OurOverlayLine(const Bytes& image) {
    TempFile file(image);
    const OurFacts ours = ReadOurs(file.path());
    return (ours.overlay ? std::to_string(ours.overlay->offset) : "None") + "\n";
}

// Where get_overlay_data_start_offset() and the program (YARA's rule)
// differ, and where they agree.
TEST(OverlayCrossCheck, PefilesRuleAgainstTheProgramsOnBuiltImages) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    struct Case {
        const char* name;
        Bytes image;
        std::string ours;
        std::string pefiles;
    };
    std::vector<Case> cases;
    {
        // Both: the bytes after the furthest section, sections that share
        // a pointer included.
        PeImageBuilder b;
        b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Section({".data", 0x2000, 0x400, 0x400, 0x400, 0xC0000040});
        Bytes image = b.Build();
        image.Resize(0x900);
        cases.push_back({"SharedPointer", image, "2048\n", "2048\n"});
    }
    {
        // Both: the certificate table lies in the overlay (pefile leaves
        // the security directory out of its reckoning).
        PeImageBuilder b;
        b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020}).Directory(4, 0x600, 0x100);
        Bytes image = b.Build();
        image.Resize(0x700);
        cases.push_back({"CertificateTable", image, "1536\n", "1536\n"});
    }
    {
        // A section runs past the end of the file: no overlay by YARA's
        // rule; pefile counts only the sections that end inside the file.
        PeImageBuilder b;
        b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Section({".bss", 0x2000, 0x200, 0x600, 0x10000, 0xC0000080});
        Bytes image = b.Build();
        image.Resize(0x800);
        cases.push_back({"SectionPastTheFile", image, "None\n", "1536\n"});
    }
    {
        // No section at all: none by YARA's rule; pefile counts from the
        // end of the optional header.
        PeImageBuilder b;
        Bytes image = b.Build();
        image.Resize(0x600);
        cases.push_back(
            {"NoSections", image, "None\n", std::to_string(b.PeOffsetValue() + 24 + 224) + "\n"});
    }
    {
        // A data directory whose range, read through the headers, reaches
        // past the sections: pefile moves the overlay's start there.
        PeImageBuilder b;
        b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Directory(testpe::kDirResource, 0x100, 0x580);
        Bytes image = b.Build();
        image.Resize(0x800);
        cases.push_back({"DirectoryPastTheSections", image, "1536\n", "1664\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OurOverlayLine(c.image), c.ours);
        EXPECT_EQ(WriteAndRun(kOverlayScript, c.image), c.pefiles);
    }
}

// A section whose pointer is not a multiple of 0x200: pefile reads its
// SizeOfRawData bytes from the pointer rounded down (with FileAlignment
// 0x200), the program from the pointer itself, so their entropies differ;
// pefile's is that of the range moved down.
TEST(EntropyCrossCheck, PefileReadsAnUnalignedSectionFromBelowItsPointer) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x1F0, 0x410, 0x1F0, 0x60000020});
    Bytes image = b.Build();
    for (std::size_t i = 0x400; i < 0x410; ++i) {
        image.Put8(i, 0xCC);
    }
    for (std::size_t i = 0x410; i < 0x600; ++i) {
        image.Put8(i, static_cast<std::uint8_t>(i % 7));
    }
    TempFile file(image);
    const std::string theirs = petest::RunPefileScript(R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
s = pe.sections[0]
print(s.get_PointerToRawData_adj(), repr(s.get_entropy()))
)PY",
                                                       {file.path()});
    std::istringstream in(theirs);
    std::int64_t start = 0;
    double entropy = -1;
    ASSERT_TRUE(in >> start >> entropy) << theirs;
    EXPECT_EQ(start, 0x400);
    const OurFacts ours = ReadOurs(file.path());
    ASSERT_EQ(ours.pass.sections.size(), 1u);
    EXPECT_GT(std::abs(ours.pass.sections[0].entropy - entropy), 0.01);
    const std::vector<peoverlay::SectionRaw> pefilesRange = {{0x400, 0x1F0}};
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), vm::OpenMode::ReadOnly));
    EXPECT_NEAR(pefilepass::RunFilePass(f, pefilesRange).sections[0].entropy, entropy, 1e-9);
}

} // namespace
