// The base relocations, the TLS directory with its callbacks, the debug
// directory with its CodeView records and the load configuration compared
// with Debian's python3-pefile (DIRECTORY_ENTRY_BASERELOC, _TLS, _DEBUG,
// _LOAD_CONFIG) on the real PE files of the machine (the samples, the
// MinGW-w64 runtime DLLs, PE32 and PE32+, with their TLS callbacks and
// relocations, and Wine's DLLs) and on built images: the real files have
// neither a debug directory nor a load configuration, so the CodeView
// records (RSDS, NB10) and the load configurations of both formats are
// laid out by the image builder, and read by both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/Debug.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/LoadConfig.h"
#include "pe/Relocations.h"
#include "pe/Tls.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PartsImage.h"
#include "support/PeImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using petest::HavePefile;
using petest::kPython;
using testpe::Bytes;
using testpe::PeImageBuilder;
using testpe::TempDir;

// What pefile reads of each file, one line a value:
//   F path
//   R VirtualAddress SizeOfBlock entries   a relocation block, its entries
//                                          as 4 hex digits each
//   T six fields                           the TLS directory
//   C va rva section offset                a callback ("-": none), read from
//                                          AddressOfCallBacks up to a zero
//   D eight fields                         a debug directory entry
//   V RSDS guid age pdb                    its CodeView record (pdb in hex,
//   V NB10 offset signature age pdb        "-" when empty)
//   L name offset value                    a load configuration field
constexpr const char* kScript = R"PY(
import sys, pefile
DIRS = [pefile.DIRECTORY_ENTRY[n] for n in (
    "IMAGE_DIRECTORY_ENTRY_BASERELOC", "IMAGE_DIRECTORY_ENTRY_DEBUG",
    "IMAGE_DIRECTORY_ENTRY_TLS", "IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG")]
def hexof(b):
    return b.hex() if b else "-"
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=DIRS)
    base = pe.OPTIONAL_HEADER.ImageBase
    width = 8 if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
    print("F", path)
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        print("R", block.struct.VirtualAddress, block.struct.SizeOfBlock,
              "".join("%04x" % e.struct.Data for e in block.entries) or "-")
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls is not None:
        s = tls.struct
        print("T", s.StartAddressOfRawData, s.EndAddressOfRawData, s.AddressOfIndex,
              s.AddressOfCallBacks, s.SizeOfZeroFill, s.Characteristics)
        vas = []
        while s.AddressOfCallBacks and len(vas) < 4096:
            try:
                data = pe.get_data(s.AddressOfCallBacks - base + width * len(vas), width)
            except pefile.PEFormatError:
                break
            if len(data) < width or int.from_bytes(data, "little") == 0:
                break
            vas.append(int.from_bytes(data, "little"))
        for va in vas:
            rva = va - base
            section = pe.get_section_by_rva(rva) if 0 <= rva < pe.OPTIONAL_HEADER.SizeOfImage else None
            if section is None:
                print("C", va, "-", "-", "-")
                continue
            within = rva - section.VirtualAddress
            offset = section.PointerToRawData + within if within < section.SizeOfRawData else "-"
            print("C", va, rva, pe.sections.index(section), offset)
    for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        s = d.struct
        print("D", s.Characteristics, s.TimeDateStamp, s.MajorVersion, s.MinorVersion, s.Type,
              s.SizeOfData, s.AddressOfRawData, s.PointerToRawData)
        e = d.entry
        if s.Type != 2 or e is None:
            continue
        pdb = getattr(e, "PdbFileName", b"").split(b"\0")[0]
        if e.name == "CV_INFO_PDB70":
            guid = "%08X-%04X-%04X-%02X%02X-%s" % (
                e.Signature_Data1, e.Signature_Data2, e.Signature_Data3, e.Signature_Data4,
                e.Signature_Data5, e.Signature_Data6.hex().upper())
            print("V RSDS", guid, e.Age, hexof(pdb))
        elif e.name == "CV_INFO_PDB20":
            print("V NB10", e.CvHeaderOffset, e.Signature, e.Age, hexof(pdb))
    lc = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if lc is not None:
        s = lc.struct
        for keys in s.__keys__:
            for key in keys:
                print("L", key, s.__field_offsets__[key], getattr(s, key))
)PY";

struct TheirCallback {
    std::uint64_t va = 0;
    std::string rva, section, offset; // "-" for none
};

struct TheirCodeView {
    std::string kind;
    std::string guid;                        // RSDS
    std::uint64_t offset = 0, signature = 0; // NB10
    std::uint64_t age = 0;
    std::string pdbHex;
};

struct TheirDebugEntry {
    std::vector<std::uint64_t> fields;
    std::optional<TheirCodeView> codeView;
};

struct TheirField {
    std::string name;
    std::int64_t offset = 0;
    std::uint64_t value = 0;
};

struct PefileFacts {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> blocks;
    std::optional<std::vector<std::uint64_t>> tls;
    std::vector<TheirCallback> callbacks;
    std::vector<TheirDebugEntry> debug;
    std::vector<TheirField> loadConfig;
};

std::map<std::string, PefileFacts> RunScript(const std::vector<std::string>& paths) {
    return petest::FactsByFile<PefileFacts>(
        petest::RunPefileScript(kScript, paths),
        [](PefileFacts& f, const petest::ScriptLine& read) {
            std::istringstream line(read.rest);
            if (read.tag == "R") {
                std::uint32_t va = 0, size = 0;
                std::string entries;
                line >> va >> size >> entries;
                f.blocks.emplace_back(va, size, entries == "-" ? "" : entries);
            } else if (read.tag == "T") {
                std::vector<std::uint64_t> values(6);
                for (auto& v : values) {
                    line >> v;
                }
                f.tls = values;
            } else if (read.tag == "C") {
                TheirCallback c;
                line >> c.va >> c.rva >> c.section >> c.offset;
                f.callbacks.push_back(c);
            } else if (read.tag == "D") {
                TheirDebugEntry e;
                e.fields.resize(8);
                for (auto& v : e.fields) {
                    line >> v;
                }
                f.debug.push_back(e);
            } else if (read.tag == "V" && !f.debug.empty()) {
                TheirCodeView cv;
                line >> cv.kind;
                if (cv.kind == "RSDS") {
                    line >> cv.guid >> cv.age >> cv.pdbHex;
                } else {
                    line >> cv.offset >> cv.signature >> cv.age >> cv.pdbHex;
                }
                if (cv.pdbHex == "-") {
                    cv.pdbHex.clear();
                }
                f.debug.back().codeView = cv;
            } else if (read.tag == "L") {
                TheirField field;
                line >> field.name >> field.offset >> field.value;
                f.loadConfig.push_back(field);
            }
        });
}

// What the program's readers make of one file.
struct OurFacts {
    bool is64 = false;
    std::optional<pereloc::Relocations> relocs;
    std::optional<petls::Tls> tls;
    std::optional<pedebug::DebugDirectory> debug;
    std::optional<peloadconfig::LoadConfig> loadConfig;
    peimage::Anomalies anomalies;
};

OurFacts ReadOurs(const std::string& path) {
    OurFacts ours;
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path;
        return ours;
    }
    TFileStruct info;
    ReadFileStruct(file, path, info);
    EXPECT_EQ(info.Status, kStatusLoaded);
    if (info.Status != kStatusLoaded) {
        return ours;
    }
    peview::ByteStore store;
    const peview::FileView view(file, store);
    const peimage::Image image(view, info);
    ours.is64 = image.Is64();
    ours.relocs = pereloc::ReadRelocations(image, ours.anomalies);
    ours.tls = petls::ReadTls(image, ours.anomalies);
    ours.debug = pedebug::ReadDebug(image, ours.anomalies);
    ours.loadConfig = peloadconfig::ReadLoadConfig(image, ours.anomalies);
    return ours;
}

std::string Hex4(const std::vector<std::uint16_t>& entries, std::size_t first, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = first; i < first + n; ++i) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            text += kDigits[(entries[i] >> shift) & 0xF];
        }
    }
    return text;
}

std::string HexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

template <typename T> std::string OrDash(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "-";
}

// pefile's name of a load configuration field, where it differs: the
// field at +54 (PE32) or +78 (PE32+) was Reserved1 before Windows 10 named
// it.
std::string OurName(const std::string& theirs) {
    return theirs == "Reserved1" ? "DependentLoadFlags" : theirs;
}

// What the file has that both read: counted over the corpus, so that a
// corpus without callbacks or relocations fails instead of passing.
struct Seen {
    int relocBlocks = 0;
    int callbacks32 = 0, callbacks64 = 0;
    int rsds = 0, nb10 = 0;
    int loadConfigFields32 = 0, loadConfigFields64 = 0;
};

void ExpectAgree(const std::string& path, const PefileFacts& theirs, Seen& seen) {
    SCOPED_TRACE(path);
    const OurFacts ours = ReadOurs(path);

    // ---- relocations ----
    const std::size_t blocks = ours.relocs ? ours.relocs->blocks.size() : 0;
    ASSERT_EQ(blocks, theirs.blocks.size());
    for (std::size_t i = 0; i < blocks; ++i) {
        const pereloc::Block& b = ours.relocs->blocks[i];
        const auto& [va, size, entries] = theirs.blocks[i];
        EXPECT_EQ(b.virtualAddress, va) << "block " << i;
        EXPECT_EQ(b.sizeOfBlock, size) << "block " << i;
        EXPECT_EQ(Hex4(ours.relocs->entries, b.firstEntry, b.entryCount), entries) << "block " << i;
    }
    seen.relocBlocks += static_cast<int>(blocks);

    // ---- TLS ----
    ASSERT_EQ(ours.tls.has_value(), theirs.tls.has_value());
    if (ours.tls) {
        EXPECT_EQ(std::vector<std::uint64_t>(ours.tls->fields.begin(), ours.tls->fields.end()),
                  *theirs.tls);
        ASSERT_EQ(ours.tls->callbacks.size(), theirs.callbacks.size());
        for (std::size_t i = 0; i < theirs.callbacks.size(); ++i) {
            const petls::Callback& c = ours.tls->callbacks[i];
            EXPECT_EQ(c.va, theirs.callbacks[i].va);
            EXPECT_EQ(OrDash(c.rva), theirs.callbacks[i].rva);
            EXPECT_EQ(OrDash(c.section), theirs.callbacks[i].section);
            EXPECT_EQ(OrDash(c.offset), theirs.callbacks[i].offset);
        }
        (ours.is64 ? seen.callbacks64 : seen.callbacks32) +=
            static_cast<int>(theirs.callbacks.size());
    }

    // ---- debug directory ----
    const std::size_t entries = ours.debug ? ours.debug->entries.size() : 0;
    ASSERT_EQ(entries, theirs.debug.size());
    for (std::size_t i = 0; i < entries; ++i) {
        SCOPED_TRACE("debug entry " + std::to_string(i));
        const pedebug::Entry& e = ours.debug->entries[i];
        EXPECT_EQ(std::vector<std::uint64_t>(e.fields.begin(), e.fields.end()),
                  theirs.debug[i].fields);
        const auto& theirCv = theirs.debug[i].codeView;
        ASSERT_EQ(e.codeView.has_value(), theirCv.has_value());
        if (!e.codeView) {
            continue;
        }
        const pedebug::CodeView& cv = *e.codeView;
        EXPECT_EQ(HexOf(cv.pdb), theirCv->pdbHex);
        EXPECT_EQ(cv.age, theirCv->age);
        if (cv.kind == pedebug::CodeView::Kind::Rsds) {
            EXPECT_EQ(theirCv->kind, "RSDS");
            EXPECT_EQ(pedebug::GuidText(cv.guid), theirCv->guid);
            ++seen.rsds;
        } else {
            EXPECT_EQ(theirCv->kind, "NB10");
            EXPECT_EQ(cv.offset, theirCv->offset);
            EXPECT_EQ(cv.signature, theirCv->signature);
            ++seen.nb10;
        }
    }

    // ---- load configuration ----
    ASSERT_EQ(ours.loadConfig.has_value(), !theirs.loadConfig.empty());
    if (!ours.loadConfig) {
        return;
    }
    const pelayout::Format format = ours.is64 ? pelayout::Format::PE32Plus : pelayout::Format::PE32;
    int compared = 0;
    for (const TheirField& f : theirs.loadConfig) {
        const std::string name = OurName(f.name);
        const std::size_t i = peloadconfig::FieldIndex(name);
        if (i == peloadconfig::kLoadConfigFieldCount || (!ours.is64 && f.offset > 140)) {
            // pefile 2023.2.7 joins GuardRFVerifyStackPointerFunctionPointer
            // and HotPatchTableOffset of PE32 into one field (a comma left
            // out), so its PE32 fields from +144 on are 4 bytes early.
            continue;
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(peloadconfig::kLoadConfigFields[i].In(format).offset, f.offset);
        EXPECT_EQ(ours.loadConfig->fields[i], std::optional<std::uint64_t>(f.value));
        ++compared;
    }
    // Neither reads more fields than the other of those both know.
    int present = 0;
    for (std::size_t i = 0; i < peloadconfig::kLoadConfigFieldCount; ++i) {
        const pelayout::Place place = peloadconfig::kLoadConfigFields[i].In(format);
        if (ours.loadConfig->fields[i] && (ours.is64 ? place.offset < 256 : place.offset <= 140)) {
            ++present;
        }
    }
    EXPECT_EQ(present, compared);
    (ours.is64 ? seen.loadConfigFields64 : seen.loadConfigFields32) += compared;
}

std::vector<std::string> RealFiles() {
    return petest::RealFiles(VM_SAMPLES_DIR);
}

TEST(PartsCrossCheck, AgreesWithPefileOnTheRealFiles) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    std::error_code ignored;
    if (!fs::is_directory("/usr/lib/gcc/i686-w64-mingw32", ignored) ||
        !fs::is_directory("/usr/lib/gcc/x86_64-w64-mingw32", ignored)) {
        GTEST_SKIP() << "gcc-mingw-w64 is not installed: no real file with TLS callbacks";
    }
    const std::vector<std::string> files = RealFiles();
    const std::map<std::string, PefileFacts> theirs = RunScript(files);
    ASSERT_EQ(theirs.size(), files.size()) << "pefile read fewer files than given";
    Seen seen;
    for (const std::string& path : files) {
        ExpectAgree(path, theirs.at(path), seen);
    }
    // The MinGW-w64 runtimes of both architectures have TLS callbacks and
    // relocations: the comparison above has compared some.
    EXPECT_GT(seen.relocBlocks, 100);
    EXPECT_GT(seen.callbacks32, 0);
    EXPECT_GT(seen.callbacks64, 0);
}

// ---- Built images ----

TEST(PartsCrossCheck, AgreesWithPefileOnBuiltImages) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    // Load configurations of each format: up to GuardFlags, up to the end
    // of the code integrity fields, and the whole structure pefile knows.
    const TempDir dir("vellmark-parts-");
    std::vector<std::string> files;
    for (const auto& [plus, size] : std::vector<std::pair<bool, std::uint32_t>>{
             {false, 92}, {false, 104}, {false, 160}, {true, 148}, {true, 160}, {true, 256}}) {
        files.push_back(dir.Write((plus ? "plus-" : "pe32-") + std::to_string(size) + ".dll",
                                  testpe::ImageWithEveryPart(plus, size).data()));
    }
    const std::map<std::string, PefileFacts> theirs = RunScript(files);
    ASSERT_EQ(theirs.size(), files.size()) << "pefile read fewer files than given";
    Seen seen;
    for (const std::string& path : files) {
        ExpectAgree(path, theirs.at(path), seen);
        const OurFacts ours = ReadOurs(path);
        EXPECT_TRUE(ours.anomalies.empty()) << path << ": " << ours.anomalies.front();
    }
    EXPECT_EQ(seen.rsds, 6);
    EXPECT_EQ(seen.nb10, 6);
    EXPECT_EQ(seen.callbacks32 + seen.callbacks64, 18);
    EXPECT_EQ(seen.relocBlocks, 12);
    // Every field of pefile's structure up to Size: 25 up to GuardFlags,
    // 29 up to CodeIntegrityReserved, and all pefile knows (PE32: 39, up
    // to DynamicValueRelocTableSection, where its fields go wrong; PE32+:
    // 44, up to EnclaveConfigurationPointer).
    EXPECT_EQ(seen.loadConfigFields32, 25 + 29 + 39);
    EXPECT_EQ(seen.loadConfigFields64, 25 + 29 + 44);
}

} // namespace
