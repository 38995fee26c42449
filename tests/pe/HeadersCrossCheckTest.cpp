// Every header field, the DOS header, the decoded codes and flags, the long
// section names and the data directory entries with their sections,
// compared with Debian's python3-pefile on the real PE files of the
// machine: the samples, the MinGW-w64 runtime DLLs (PE32 and PE32+, whose
// .debug_* sections are named "/N") and Wine's DLLs and programs. pefile
// keeps a long section name as its raw "/N"; the script reads the name
// from the COFF string table in pefile's own bytes and header values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/FileView.h"
#include "pe/HeaderFields.h"
#include "pe/Image.h"
#include "pe/Parts.h"
#include "pe/SectionTable.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"

namespace {

namespace fs = std::filesystem;
using petest::HavePefile;
using petest::kPython;

// One line a value, each after the file's "F path":
//   H name value        every field of FILE_HEADER and OPTIONAL_HEADER
//                       (pefile's Reserved1 is Win32VersionValue)
//   D name value...     every field of DOS_HEADER, e_res and e_res2 as
//                       their little-endian words
//   M name|-            MACHINE_TYPE without IMAGE_FILE_MACHINE_
//   U name|-            SUBSYSTEM_TYPE without IMAGE_SUBSYSTEM_
//   C name...           the image_characteristics set, lowest bit first
//                       (IMAGE_FILE_ dropped), a bit pefile has no name
//                       for as 0x%04X
//   L name...           the same for dll_characteristics
//                       (IMAGE_DLLCHARACTERISTICS_ or IMAGE_LIBRARY_)
//   T time              TimeDateStamp through Python's datetime, UTC
//   S index hex|-       per section, a name "/N": the string table's text
//                       at N (in hex), "-" where it cannot be read
//   N count             the data directory entries pefile read
//   R index va size hex|-   per entry: its section by get_section_by_rva
//                       (the raw name in hex; "-" for none, for SECURITY
//                       and for an address of 0)
constexpr const char* kScript = R"PY(
import datetime, re, struct, sys, pefile

def stripped(name, *prefixes):
    for p in prefixes:
        if name.startswith(p):
            return name[len(p):]
    return name

def flags(value, table, *prefixes):
    names = dict((bit, name) for name, bit in table)
    out = []
    for bit in (1 << k for k in range(16)):
        if value & bit:
            out.append(stripped(names[bit], *prefixes) if bit in names else "0x%04X" % bit)
    return out

for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    data = pe.__data__
    print("F", path)
    for struct_ in (pe.FILE_HEADER, pe.OPTIONAL_HEADER):
        for keys in struct_.__keys__:
            name = keys[0]
            print("H", "Win32VersionValue" if name == "Reserved1" else name, getattr(struct_, name))
    for keys in pe.DOS_HEADER.__keys__:
        value = getattr(pe.DOS_HEADER, keys[0])
        if isinstance(value, bytes):
            value = " ".join(str(w) for w in struct.unpack("<%dH" % (len(value) // 2), value))
        print("D", keys[0], value)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    m = pefile.MACHINE_TYPE.get(fh.Machine)
    print("M", stripped(m, "IMAGE_FILE_MACHINE_") if m else "-")
    s = pefile.SUBSYSTEM_TYPE.get(oh.Subsystem)
    print("U", stripped(s, "IMAGE_SUBSYSTEM_") if s else "-")
    print("C", *flags(fh.Characteristics, pefile.image_characteristics, "IMAGE_FILE_"))
    print("L", *flags(oh.DllCharacteristics, pefile.dll_characteristics,
                      "IMAGE_DLLCHARACTERISTICS_", "IMAGE_LIBRARY_"))
    stamp = datetime.datetime.fromtimestamp(fh.TimeDateStamp, datetime.timezone.utc)
    print("T", stamp.strftime("%Y-%m-%dT%H:%M:%SZ"))
    table = fh.PointerToSymbolTable + fh.NumberOfSymbols * 18
    for i, sec in enumerate(pe.sections):
        raw = sec.Name.split(b"\0", 1)[0]
        if not re.fullmatch(rb"/[0-9]{1,7}", raw):
            continue
        n, text = int(raw[1:]), None
        if fh.PointerToSymbolTable and table + 4 <= len(data):
            size = min(struct.unpack_from("<I", data, table)[0], len(data) - table)
            if 4 <= n < size:
                end = data.find(b"\0", table + n, table + size)
                if end >= 0 and end - (table + n) <= 1024:
                    text = data[table + n:end]
        print("S", i, text.hex() if text is not None else "-")
    count = min(oh.NumberOfRvaAndSizes, 16)
    print("N", min(count, len(oh.DATA_DIRECTORY)))
    for i, entry in enumerate(oh.DATA_DIRECTORY[:count]):
        sec = None
        if i != 4 and entry.VirtualAddress:
            sec = pe.get_section_by_rva(entry.VirtualAddress)
        name = sec.Name.split(b"\0", 1)[0].hex() if sec else "-"
        print("R", i, entry.VirtualAddress, entry.Size, name if name else "-")
)PY";

struct Theirs {
    std::vector<std::pair<std::string, std::uint64_t>> fields;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> dos;
    std::string machine, subsystem, timeDateStamp;
    std::vector<std::string> characteristics, dllCharacteristics;
    std::map<std::size_t, std::string> longNames; // index: hex, or "-"
    std::size_t directoryCount = 0;
    struct Dir {
        int index = 0;
        std::uint32_t rva = 0, size = 0;
        std::string section; // hex, or "-"
    };
    std::vector<Dir> directories;
};

std::vector<std::string> Words(std::istringstream& line) {
    std::vector<std::string> out;
    for (std::string w; line >> w;) {
        out.push_back(w);
    }
    return out;
}

std::map<std::string, Theirs> RunScript(const std::vector<std::string>& paths) {
    return petest::FactsByFile<Theirs>(
        petest::RunPefileScript(kScript, paths), [](Theirs& t, const petest::ScriptLine& read) {
            std::istringstream line(read.rest);
            const std::vector<std::string> w = Words(line);
            if (read.tag == "H" && w.size() == 2) {
                t.fields.emplace_back(w[0], std::stoull(w[1]));
            } else if (read.tag == "D" && w.size() >= 2) {
                std::vector<std::uint64_t> values;
                for (std::size_t k = 1; k < w.size(); ++k) {
                    values.push_back(std::stoull(w[k]));
                }
                t.dos.emplace_back(w[0], values);
            } else if (read.tag == "M" && w.size() == 1) {
                t.machine = w[0];
            } else if (read.tag == "U" && w.size() == 1) {
                t.subsystem = w[0];
            } else if (read.tag == "C") {
                t.characteristics = w;
            } else if (read.tag == "L") {
                t.dllCharacteristics = w;
            } else if (read.tag == "T" && w.size() == 1) {
                t.timeDateStamp = w[0];
            } else if (read.tag == "S" && w.size() == 2) {
                t.longNames[std::stoul(w[0])] = w[1];
            } else if (read.tag == "N" && w.size() == 1) {
                t.directoryCount = std::stoul(w[0]);
            } else if (read.tag == "R" && w.size() == 4) {
                t.directories.push_back({std::stoi(w[0]),
                                         static_cast<std::uint32_t>(std::stoul(w[1])),
                                         static_cast<std::uint32_t>(std::stoul(w[2])), w[3]});
            }
        });
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out.empty() ? "-" : out;
}

// The program's readings of one file, as a load makes them.
struct Ours {
    vm::ByteFile file;
    peview::ByteStore store;
    std::unique_ptr<peview::FileView> view;
    TFileStruct info;
    TDLLTable imports;
    std::optional<peimage::Image> image;
    peparts::Parts parts;
};

void ExpectAgree(const std::string& path, const Theirs& theirs) {
    SCOPED_TRACE(path);
    Ours ours;
    ASSERT_TRUE(ours.file.Open(path, vm::OpenMode::ReadOnly));
    ours.view = std::make_unique<peview::FileView>(ours.file, ours.store);
    ReadFileStruct(*ours.view, path, ours.info);
    ASSERT_EQ(ours.info.Status, kStatusLoaded);
    ours.image.emplace(*ours.view, ours.info);
    ours.parts = peparts::ReadParts(*ours.image, ours.imports);
    const peheader::Headers& h = ours.parts.headers;
    const pelayout::Format format = ours.image->Format();

    // Every field pefile reads has its row, at the same value; every row
    // but the program's own data directory names is one pefile reads.
    std::set<std::string_view> seen;
    for (const auto& [name, value] : theirs.fields) {
        const std::size_t row = pelayout::RowIndex(name);
        ASSERT_LT(row, pelayout::kHeaderRowCount) << "no row for pefile's " << name;
        seen.insert(pelayout::kHeaderRows[row].field.name);
        EXPECT_EQ(h.fields[row], value) << name;
        if (pelayout::kHeaderRows[row].member != nullptr) {
            EXPECT_EQ(RecordValue(ours.info, pelayout::kHeaderRows[row], format), value) << name;
        }
    }
    for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
        if (row.directory < 0 && row.field.In(format).Present()) {
            EXPECT_TRUE(seen.count(row.field.name)) << row.field.name << " is none of pefile's";
        }
    }

    ASSERT_EQ(theirs.dos.size(), pedos::kDosHeaderRowCount);
    std::size_t at = 0;
    for (std::size_t r = 0; r < pedos::kDosHeaderRowCount; ++r) {
        const pedos::DosRow& row = pedos::kDosHeaderRows[r];
        EXPECT_EQ(theirs.dos[r].first, row.field.name);
        ASSERT_EQ(theirs.dos[r].second.size(), static_cast<std::size_t>(row.count))
            << row.field.name;
        for (int k = 0; k < row.count; ++k) {
            EXPECT_EQ(h.dos[at++], theirs.dos[r].second[static_cast<std::size_t>(k)])
                << row.field.name << " " << k;
        }
    }

    const peheader::Decoded& d = h.decoded;
    EXPECT_EQ(d.machine.value_or("-"), theirs.machine);
    EXPECT_EQ(d.subsystem.value_or("-"), theirs.subsystem);
    EXPECT_EQ(d.characteristics.value_or(std::vector<std::string>{"?"}), theirs.characteristics);
    EXPECT_EQ(d.dllCharacteristics.value_or(std::vector<std::string>{"?"}),
              theirs.dllCharacteristics);
    EXPECT_EQ(d.timeDateStamp.value_or("?"), theirs.timeDateStamp);

    ASSERT_EQ(h.longNames.size(), ours.info.Sections.size());
    for (std::size_t i = 0; i < h.longNames.size(); ++i) {
        const auto it = theirs.longNames.find(i);
        if (it == theirs.longNames.end()) {
            EXPECT_FALSE(h.longNames[i]) << "section " << i;
        } else {
            EXPECT_EQ(h.longNames[i] ? Hex(*h.longNames[i]) : "-", it->second) << "section " << i;
        }
    }

    // Files a linker made have none of the faults the headers' readers
    // name.
    for (const std::string_view code :
         {pesection::kLongNameUnresolved, pesection::kLongNamesCut, pesection::kSectionsOverlap,
          pedirectory::kDirectoryOutsideFile, pedirectory::kDirectoryOutsideSection,
          pedirectory::kTooManyDirectories}) {
        EXPECT_EQ(std::count(ours.parts.anomalies.begin(), ours.parts.anomalies.end(), code), 0)
            << code;
    }

    const auto& dirs = ours.parts.dataDirectories;
    ASSERT_EQ(dirs.size(), theirs.directoryCount);
    ASSERT_EQ(theirs.directories.size(), theirs.directoryCount);
    for (std::size_t n = 0; n < dirs.size(); ++n) {
        SCOPED_TRACE(std::string(peimage::DirectoryName(static_cast<int>(n))));
        EXPECT_EQ(dirs[n].index, theirs.directories[n].index);
        EXPECT_EQ(dirs[n].rva, theirs.directories[n].rva);
        EXPECT_EQ(dirs[n].size, theirs.directories[n].size);
        EXPECT_EQ(dirs[n].section ? Hex(dirs[n].sectionName) : "-", theirs.directories[n].section);
    }
}

// The samples, every MinGW-w64 runtime DLL of both architectures, and
// Wine's DLLs and programs of both.
std::vector<std::string> RealFiles() {
    return petest::RealFiles(VM_SAMPLES_DIR);
}

constexpr int kShards = 4;

class HeadersCrossCheck : public ::testing::TestWithParam<int> {};

TEST_P(HeadersCrossCheck, AgreesWithPefile) {
    petest::CheckShare(RealFiles(), GetParam(), kShards, RunScript, ExpectAgree);
}

INSTANTIATE_TEST_SUITE_P(Shards, HeadersCrossCheck, ::testing::Range(0, kShards));

// The cross-check is only worth its corpus: MinGW-w64's DLLs with their
// long names, both formats.
TEST(HeadersCrossCheck, TheCorpusHasLongNamesInBothFormats) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    std::vector<std::string> mingw;
    for (const std::string& f : RealFiles()) {
        if (f.find("w64-mingw32") != std::string::npos) {
            mingw.push_back(f);
        }
    }
    if (mingw.empty()) {
        GTEST_SKIP() << "gcc-mingw-w64 is not installed";
    }
    int withLongNames[2] = {0, 0};
    for (const auto& [path, t] : RunScript(mingw)) {
        const bool resolved = std::any_of(t.longNames.begin(), t.longNames.end(),
                                          [](const auto& n) { return n.second != "-"; });
        const bool plus = t.machine == "AMD64";
        withLongNames[plus ? 1 : 0] += resolved ? 1 : 0;
    }
    EXPECT_GE(withLongNames[0], 4) << "PE32";
    EXPECT_GE(withLongNames[1], 4) << "PE32+";
}

} // namespace
