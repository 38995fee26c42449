// The delay-load imports compared with Debian's python3-pefile
// (DIRECTORY_ENTRY_DELAY_IMPORT) on the delay-loading samples, which LLVM's
// lld linked (samples/README.md), and on built images of both formats and
// both descriptor forms. (None of Wine's DLLs of Debian 12 has a delay
// import directory: its linker writes none.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LoadedImage.h"
#include "pe/DelayImports.h"
#include "pe/PefileScript.h"
#include "support/PeImageBuilder.h"

namespace {

using linktest::LoadedImage;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;

// One line a DLL ("D name"), then one a function: "N name hint" or
// "O ordinal"; each file after "F path".
constexpr const char* kScript = R"PY(
import sys, pefile
DELAY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[DELAY])
    print("F", path)
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        print("D", entry.dll.decode("latin-1"))
        for imp in entry.imports:
            if imp.import_by_ordinal:
                print("O", imp.ordinal)
            else:
                print("N", imp.name.decode("latin-1"), imp.hint)
)PY";

std::string OursOf(const std::string& path) {
    const std::unique_ptr<LoadedImage> loaded = LoadedImage::FromFile(path);
    std::ostringstream out;
    out << "F " << path << '\n';
    if (!loaded->Loaded()) {
        return out.str();
    }
    for (const pedelay::Dll& dll : pedelay::ReadDelayImports(loaded->Image()).dlls) {
        out << "D " << dll.name << '\n';
        for (const pedelay::Function& f : dll.functions) {
            if (f.byOrdinal) {
                out << "O " << f.ordinal << '\n';
            } else {
                out << "N " << f.name.view() << ' ' << f.hint << '\n';
            }
        }
    }
    return out.str();
}

const std::vector<ImportDll> kDlls = {
    {"vmsample.dll",
     {ImportFunc::Named("vm_add", 3), ImportFunc::Ordinal(0x80000010),
      ImportFunc::Named("vm_version", 0x102)}},
    {"KERNEL32.dll", {ImportFunc::Named("Sleep", 0x5A1), ImportFunc::Ordinal(0x800000FF)}},
};

TEST(DelayCrossCheck, AgreesWithPefileOnTheSamplesAndBuiltImages) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    testpe::TempDir dir;
    std::vector<std::string> paths = {std::string(VM_SAMPLES_DIR) + "/delayload.exe",
                                      std::string(VM_SAMPLES_DIR) + "/delayload64.exe"};
    std::vector<ImportDll> wide = kDlls;
    wide[0].funcs[1] = ImportFunc::Ordinal(0x8000000000000010);
    wide[1].funcs[1] = ImportFunc::Ordinal(0x80000000000000FF);
    paths.push_back(dir.Write("pe32.exe", PeImageBuilder().DelayImports(kDlls).Build().data()));
    paths.push_back(
        dir.Write("old.exe", PeImageBuilder().DelayImports(kDlls, true).Build().data()));
    paths.push_back(
        dir.Write("pe32plus.exe", PeImageBuilder().Pe32Plus().DelayImports(wide).Build().data()));

    const std::string theirs = petest::RunPefileScript(kScript, paths);
    std::string ours;
    for (const std::string& path : paths) {
        ours += OursOf(path);
    }
    EXPECT_EQ(ours, theirs);
    // Each file lists what it delay-loads: the check compared something.
    for (const std::string& path : paths) {
        EXPECT_NE(OursOf(path).find("\nD "), std::string::npos) << path;
    }
}

} // namespace
