// Reads a built image both with the program's readers and with Debian's
// python3-pefile, an independent parser, and compares what they find. This
// also keeps the test image builder honest about the PE layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "TestSupport.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::HavePefile;
using petest::kPython;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;

constexpr const char* kScript = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1])
fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
print("H", fh.NumberOfSections, fh.TimeDateStamp, fh.Characteristics,
      oh.AddressOfEntryPoint, oh.ImageBase, oh.Subsystem, oh.CheckSum, oh.SizeOfImage)
for s in pe.sections:
    print("S", s.Name.rstrip(b"\0").decode("latin-1"), s.VirtualAddress, s.Misc_VirtualSize,
          s.PointerToRawData, s.SizeOfRawData, s.Characteristics)
for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
    print("D", d.dll.decode("latin-1"))
    for i in d.imports:
        print("F", "#%d" % i.ordinal if i.import_by_ordinal else i.name.decode("latin-1"))
)PY";

std::string RunPefile(const std::string& path) {
    return petest::RunPefileScript(kScript, {path});
}

std::string U(std::int32_t v) {
    return std::to_string(static_cast<std::uint32_t>(v));
}

// The same lines, from the program's readers.
std::string RunReaders(const std::string& path) {
    TFileStruct info;
    LoadFileStruct(path, info);
    std::ostringstream out;
    out << "H " << info.NumberOfSections << ' ' << U(info.TimeDateStamp) << ' '
        << info.Characteristics << ' ' << U(info.AddressOfEntryPoint) << ' ' << U(info.ImageBase)
        << ' ' << info.Subsystem << ' ' << U(info.CheckSum) << ' ' << U(info.SizeOfImage) << '\n';
    for (int i = 0; i < SectionsHeld(info); ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        out << "S " << s.Name << ' ' << U(s.VirtualAddress) << ' ' << U(s.VirtualSize) << ' '
            << U(s.PointerToRawData) << ' ' << U(s.SizeOfRawData) << ' ' << U(s.Characteristics)
            << '\n';
    }
    const petest::ImportResult r = petest::ReadImports(path);
    for (std::int32_t k = 0; k < r.dllCount; ++k) {
        const DLLStruct& dll = (*r.table)[static_cast<std::size_t>(k)];
        out << "D " << dll.Name << '\n';
        for (std::int32_t j = 0; j < dll.NumberOfFunctions; ++j) {
            const FuncStruct& f = dll.Funcs[static_cast<std::size_t>(j)];
            out << "F "
                << (f.Name.empty() ? "#" + std::to_string(f.Thunk & 0xFFFF)
                                   : std::string(f.Name.view()))
                << '\n';
        }
    }
    return out.str();
}

TEST(PefileCrossCheck, ReadersAgreeWithPefileOnBuiltImages) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    PeImageBuilder plain;
    plain.Section({".text", 0x1000, 0x1234, 0x400, 0x1400, 0x60000020})
        .Section({".data", 0x3000, 0x200, 0x1800, 0x200, 0xC0000040})
        .Field(testpe::pe_off::TimeDateStamp, 4, 0x44112233)
        .Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1010)
        .Field(testpe::pe_off::CheckSum, 4, 0xABCDEF01)
        .Imports(
            {{"KERNEL32.dll",
              {ImportFunc::Named("GetProcAddress", 0x1F5), ImportFunc::Ordinal(0x80000010),
               ImportFunc::Named("ExitProcess", 7)}},
             {"USER32.dll", {ImportFunc::Named("MessageBoxA")}},
             {"WS2_32.dll", {ImportFunc::Ordinal(0x80000017), ImportFunc::Ordinal(0x80000004)}}});
    PeImageBuilder bound = plain;
    bound.Imports({{"KERNEL32.dll",
                    {ImportFunc::Named("LoadLibraryA", 0x1F5), ImportFunc::Named("Sleep", 3)}}},
                  0x7C801D7B);
    for (const PeImageBuilder* b : {&plain, &bound}) {
        TempFile file(b->Build());
        const std::string theirs = RunPefile(file.path());
        ASSERT_FALSE(theirs.empty()) << "pefile gave no output";
        EXPECT_EQ(RunReaders(file.path()), theirs);
    }
}

} // namespace
