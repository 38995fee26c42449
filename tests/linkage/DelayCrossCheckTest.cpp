// The delay-load imports compared with Debian's python3-pefile
// (DIRECTORY_ENTRY_DELAY_IMPORT) on the delay-loading samples, which LLVM's
// lld linked (samples/README.md), and on built images of both formats and
// both descriptor forms; the bound imports (DIRECTORY_ENTRY_BOUND_IMPORT)
// on a built image. (None of Wine's DLLs of Debian 12 has a delay or bound
// import directory: its linker writes neither.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LoadedImage.h"
#include "pe/BoundImports.h"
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

// Prints what the delay import reader finds in one file in the line format kScript prints, so the
// two listings can be compared as plain text. A change to the lines here needs the same change in
// the script.
std::string OursOf(const std::string& path) {
    const std::unique_ptr<LoadedImage> loaded = LoadedImage::FromFile(path);
    std::ostringstream out;
    out << "F " << path << '\n';
    // A file that does not load still gives its F line, so the failure shows up as a difference in
    // the texts and as a missing D line.
    if (!loaded->Loaded()) {
        return out.str();
    }
    // The range binds to a member of the returned object, which keeps that whole object alive for
    // the loop. The anomalies are not printed, so only the DLLs and functions are compared.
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

// Thunk values in PE32 form: bit 31 marks an ordinal and the low 16 bits hold it, so 0x80000010
// prints as "O 16" and 0x800000FF as "O 255". Both tests build their images from this list.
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
    // PE32+ thunks carry the ordinal flag in bit 63. Left as 0x80000010, the entry would count as
    // the RVA of a name in a 64-bit table, so the copy gets wide values for the same ordinals, 16
    // and 255.
    std::vector<ImportDll> wide = kDlls;
    wide[0].funcs[1] = ImportFunc::Ordinal(0x8000000000000010);
    wide[1].funcs[1] = ImportFunc::Ordinal(0x80000000000000FF);
    paths.push_back(dir.Write("pe32.exe", PeImageBuilder().DelayImports(kDlls).Build().data()));
    // The second argument asks for the old descriptor form, whose fields hold virtual addresses
    // instead of RVAs.
    paths.push_back(
        dir.Write("old.exe", PeImageBuilder().DelayImports(kDlls, true).Build().data()));
    paths.push_back(
        dir.Write("pe32plus.exe", PeImageBuilder().Pe32Plus().DelayImports(wide).Build().data()));

    // One script run covers all paths and prints them in argument order, so the loop below must
    // append its listings in the same order.
    const std::string theirs = petest::RunPefileScript(kScript, paths);
    std::string ours;
    for (const std::string& path : paths) {
        ours += OursOf(path);
    }
    EXPECT_EQ(ours, theirs);
    // Each file lists what it delay-loads: the check compared something.
    for (const std::string& path : paths) {
        // The newline before D ties the match to the start of a line after the F line. Without
        // this check, two readers that both found nothing would agree and pass.
        EXPECT_NE(OursOf(path).find("\nD "), std::string::npos) << path;
    }
}

// "B name stamp" a module, then "R name stamp" each forwarder ref.
constexpr const char* kBoundScript = R"PY(
import sys, pefile
BOUND = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT"]
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[BOUND])
    for entry in getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", []):
        print("B", entry.name.decode("latin-1"), entry.struct.TimeDateStamp)
        for ref in entry.entries:
            print("R", ref.name.decode("latin-1"), ref.struct.TimeDateStamp)
)PY";

TEST(BoundCrossCheck, AgreesWithPefileOnABuiltImage) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    PeImageBuilder builder;
    // The range 0x300 to 0x380 lies in the headers, which end at 0x400. This call only sets the
    // directory entry; the bytes are put there once the image is built.
    builder.Imports(kDlls).Directory(testpe::kDirBoundImport, 0x300, 0x80);
    testpe::Bytes image = builder.Build();
    // The module with two forwarder refs stands in the middle: USER32.dll is listed as a module
    // only if the reader steps over exactly those two refs.
    image.PutBytes(0x300, testpe::BoundImportBytes({{"vmsample.dll", 0x65A5B400, {}},
                                                    {"KERNEL32.dll",
                                                     0x4CE7B8BC,
                                                     {{"NTDLL.DLL", 0x4CE7B96E, {}},
                                                      {"KERNELBASE.dll", 0x4CE7B8B0, {}}}},
                                                    {"USER32.dll", 0x4CE7BA2A, {}}}));
    testpe::TempFile file(image);

    const std::unique_ptr<LoadedImage> loaded = LoadedImage::FromFile(file.path());
    std::ostringstream ours;
    for (const pebound::BoundImport& bound : pebound::ReadBoundImports(loaded->Image()).modules) {
        // The stamp is written in decimal, as Python prints an integer.
        ours << "B " << bound.module.name << ' ' << bound.module.fields.TimeDateStamp << '\n';
        for (const pebound::Module& ref : bound.forwarders) {
            ours << "R " << ref.name << ' ' << ref.fields.TimeDateStamp << '\n';
        }
    }
    const std::string theirs = petest::RunPefileScript(kBoundScript, {file.path()});
    EXPECT_EQ(ours.str(), theirs);
    // The texts are already known to be equal or reported, so finding the last forwarder ref in
    // one shows that the comparison reached the refs and was not between empty listings.
    EXPECT_NE(theirs.find("R KERNELBASE.dll"), std::string::npos) << theirs;
}

} // namespace
