// The resource tree, the version information and the manifest compared
// with Debian's python3-pefile on the real PE files of the machine: every
// Wine DLL and program (both architectures), the MinGW-w64 runtime DLLs
// and the samples. For each file, pefile's DIRECTORY_ENTRY_RESOURCE (every
// leaf at the third level: type, name, language, RVA, size), its first
// VS_FIXEDFILEINFO and FileInfo (string tables, Var entries) and the
// bytes of the first RT_MANIFEST leaf (get_data) against the program's,
// line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Manifest.h"
#include "pe/Resources.h"
#include "pe/Utf16.h"
#include "pe/Utiles.h"
#include "pe/VersionInfo.h"
#include "platform/ByteFile.h"

namespace {

namespace fs = std::filesystem;

// One line a fact:
//   F path
//   L type name language rva size   a leaf; a key "i<id>" or "s<UTF-8 hex>"
//   M hex                           the first manifest leaf's bytes
//   X ms ls ms ls mask flags os type subtype   VS_FIXEDFILEINFO
//   T key-hex                       a StringTable
//   S key-hex value-hex             its entries (a dict: a repeated key's
//                                   last value at its first place)
//   R key-hex 0xllll/0xcccc count   a Var: its last pair, and
//                                   ValueLength // 4
constexpr const char* kScript = R"PY(
import sys, pefile
RES = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]
def key(e):
    if e.name is not None:
        return "s" + e.name.string.hex()
    return "i%d" % e.id
for path in sys.argv[1:]:
    try:
        pe = pefile.PE(path, fast_load=True)
    except Exception:
        continue
    pe.parse_data_directories(directories=[RES])
    print("F", path)
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    manifest = None
    if root is not None:
        for t in root.entries:
            for n in getattr(getattr(t, "directory", None), "entries", []):
                for l in getattr(getattr(n, "directory", None), "entries", []):
                    if not hasattr(l, "data"):
                        continue
                    d = l.data.struct
                    print("L", key(t), key(n), key(l), d.OffsetToData, d.Size)
                    if manifest is None and t.name is None and t.id == 24:
                        manifest = pe.get_data(d.OffsetToData, d.Size)
    if manifest is not None:
        print("M", manifest.hex())
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if fixed:
        f = fixed[0]
        print("X", f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS,
              f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType, f.FileSubtype)
    infos = getattr(pe, "FileInfo", None)
    if infos:
        for fi in infos[0]:
            for t in getattr(fi, "StringTable", []):
                print("T", t.LangID.hex())
                for k, v in t.entries.items():
                    print("S", k.hex(), v.hex())
            for var in getattr(fi, "Var", []):
                for k, v in getattr(var, "entry", {}).items():
                    print("R", k.hex(), v.replace(" ", "/"), var.ValueLength // 4)
)PY";

std::string Hex(std::string_view text) {
    return peutf16::Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string KeyText(const peresource::Resources& r, const peresource::Key& key) {
    if (key.kind == peresource::Key::Kind::Id) {
        return "i" + std::to_string(key.value);
    }
    return "s" + Hex(r.NameOf(key).text);
}

std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

// The program's facts of the file in the script's lines.
std::string OurLines(const std::string& path) {
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        return "cannot open\n";
    }
    TFileStruct info;
    ReadFileStruct(file, path, info);
    std::ostringstream out;
    out << "F " << path << '\n';
    if (info.Status != kStatusLoaded) {
        return out.str();
    }
    peview::ByteStore store;
    const peview::FileView view(file, store);
    const peimage::Image image(view, info);
    peimage::Anomalies anomalies;
    const auto resources = peresource::ReadResources(image, anomalies);
    if (!resources) {
        return out.str();
    }
    for (const peresource::Leaf& leaf : resources->leaves) {
        if (std::any_of(leaf.path.begin(), leaf.path.end(), [](const peresource::Key& k) {
                return k.kind != peresource::Key::Kind::Id && k.kind != peresource::Key::Kind::Name;
            })) {
            continue; // pefile lists no leaf above the third level
        }
        out << "L " << KeyText(*resources, leaf.path[0]) << ' ' << KeyText(*resources, leaf.path[1])
            << ' ' << KeyText(*resources, leaf.path[2]) << ' ' << leaf.rva << ' ' << leaf.size
            << '\n';
    }
    if (const auto manifest = pemanifest::ReadManifest(image, *resources, anomalies)) {
        // pefile's bytes keep the byte order mark the program drops.
        const peresource::Leaf& leaf = *resources->FirstOfType(peresource::kTypeManifest);
        const auto bytes = peresource::DataOf(image, leaf, pemanifest::kMostBytes);
        const bool bom =
            bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
        out << "M " << (bom ? "efbbbf" : "") << Hex(manifest->text) << '\n';
    }
    const auto version = peversion::ReadVersionInfo(image, *resources, anomalies);
    if (version && version->fixed) {
        const peversion::Fixed& f = *version->fixed;
        out << "X";
        for (const peversion::FixedField field :
             {peversion::kFileVersionMS, peversion::kFileVersionLS, peversion::kProductVersionMS,
              peversion::kProductVersionLS, peversion::kFileFlagsMask, peversion::kFileFlags,
              peversion::kFileOS, peversion::kFileType, peversion::kFileSubtype}) {
            out << ' ' << f[field];
        }
        out << '\n';
    }
    if (version) {
        for (const peversion::Table& t : version->tables) {
            out << "T " << Hex(t.key) << '\n';
            std::vector<std::pair<std::string, std::string>> entries;
            for (const peversion::String& s : t.strings) {
                auto same = std::find_if(entries.begin(), entries.end(),
                                         [&s](const auto& e) { return e.first == s.key; });
                if (same == entries.end()) {
                    entries.emplace_back(s.key, s.value);
                } else {
                    same->second = s.value;
                }
            }
            for (const auto& [key, value] : entries) {
                out << "S " << Hex(key) << ' ' << Hex(value) << '\n';
            }
        }
        if (!version->translations.empty()) {
            const auto& last = version->translations.back();
            out << "R " << Hex("Translation") << ' ' << Hex4(last.first) << '/' << Hex4(last.second)
                << ' ' << version->translations.size() << '\n';
        }
    }
    return out.str();
}

// The real files: every file of Wine's folders (DLLs, programs, drivers,
// control panels ...), the MinGW-w64 runtime DLLs and the samples.
std::vector<std::string> RealFiles() {
    return petest::RealFiles(VM_SAMPLES_DIR, {.everyFile = true});
}

// pefile's lines, by file.
std::map<std::string, std::string> TheirLines(const std::vector<std::string>& files) {
    std::map<std::string, std::string> by = petest::FactsByFile<std::string>(
        petest::RunPefileScript(kScript, files),
        [](std::string& lines, const petest::ScriptLine& line) { lines += line.text + '\n'; });
    for (auto& [path, lines] : by) {
        lines = "F " + path + '\n' + lines;
    }
    return by;
}

TEST(ResourceCrossCheck, AgreesWithPefileOnTheRealFiles) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    const std::vector<std::string> files = RealFiles();
    const std::map<std::string, std::string> theirs = TheirLines(files);
    std::size_t leaves = 0, versions = 0, manifests = 0, named = 0, compared = 0;
    for (const std::string& path : files) {
        const auto found = theirs.find(path);
        if (found == theirs.end()) {
            continue; // pefile reads it as no PE file
        }
        SCOPED_TRACE(path);
        const std::string ours = OurLines(path);
        EXPECT_EQ(ours, found->second);
        ++compared;
        std::istringstream lines(found->second);
        std::string line;
        while (std::getline(lines, line)) {
            leaves += line.rfind("L ", 0) == 0;
            named += line.rfind("L s", 0) == 0;
            versions += line.rfind("X ", 0) == 0;
            manifests += line.rfind("M ", 0) == 0;
        }
    }
    // What the comparison is worth: Wine's files carry all of these. A
    // machine without Wine compares the samples and the runtimes only.
    std::error_code ignored;
    if (!fs::is_directory("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", ignored)) {
        GTEST_SKIP() << "Wine's DLLs are not installed (libwine): compared " << compared
                     << " files";
    }
    EXPECT_GE(compared, 600u);
    EXPECT_GE(leaves, 2000u);
    EXPECT_GE(named, 200u);
    EXPECT_GE(versions, 200u);
    EXPECT_GE(manifests, 30u);
}

} // namespace
