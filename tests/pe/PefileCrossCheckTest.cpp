// Reads a built image both with the program's readers and with Debian's
// python3-pefile, an independent parser, and compares what they find. This
// also keeps the test image builder honest about the PE layout, PE32 and
// PE32+; real PE32+ files (the samples and the x86-64 MinGW-w64 runtime
// DLLs of the system) are compared too.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PefileScript.h"
#include "TestSupport.h"
#include "pe/Utiles.h"
#include "support/BigTables.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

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
print("O", oh.Magic, oh.BaseOfCode, getattr(oh, "BaseOfData", 0), oh.SectionAlignment,
      oh.FileAlignment, oh.SizeOfHeaders, fh.SizeOfOptionalHeader)
for n in (0, 1, 2, 9, 12):
    d = oh.DATA_DIRECTORY[n]
    print("R", n, d.VirtualAddress, d.Size)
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

// The readers hold 32-bit header fields as signed numbers while Python prints them unsigned. A
// CheckSum of 0xABCDEF01 is held as -1412567295 and comes out here as 2882400001, as pefile gives
// it.
std::string U(std::int32_t v) {
    return std::to_string(static_cast<std::uint32_t>(v));
}

// The same lines, from the program's readers.
std::string RunReaders(const std::string& path) {
    TFileStruct info;
    LoadFileStruct(path, info);
    std::ostringstream out;
    // ImageBaseOf joins both halves of a PE32+ base; info.ImageBase alone holds the low 32 bits
    // and would differ from pefile for a base above 4 GiB.
    out << "H " << info.NumberOfSections << ' ' << U(info.TimeDateStamp) << ' '
        << info.Characteristics << ' ' << U(info.AddressOfEntryPoint) << ' ' << ImageBaseOf(info)
        << ' ' << info.Subsystem << ' ' << U(info.CheckSum) << ' ' << U(info.SizeOfImage) << '\n';
    out << "O " << info.Magic << ' ' << U(info.BaseOfCode) << ' ' << U(info.BaseOfData) << ' '
        << U(info.SectionAlignment) << ' ' << U(info.FileAlignment) << ' ' << U(info.SizeOfHeaders)
        << ' ' << info.SizeOfOptionalHeader << '\n';
    // The numbers are the indices of the PE data directory, listed in the order of the script's
    // loop, since a different order alone would make the texts differ.
    const std::pair<int, std::pair<std::int32_t, std::int32_t>> directories[] = {
        {0, {info.ExportTableRVA, info.ExportTableSize}},
        {1, {info.ImportTableRVA, info.ImportTableSize}},
        {2, {info.ResourceTableRVA, info.ResourceTableSize}},
        {9, {info.TLSTableRVA, info.TLSTableSize}},
        {12, {info.IATRVA, info.IATSize}}};
    for (const auto& [n, entry] : directories) {
        out << "R " << n << ' ' << U(entry.first) << ' ' << U(entry.second) << '\n';
    }
    // The bound is the count of sections held, not NumberOfSections, which the H line prints as
    // the header states it. The script cuts its list at 20 to match.
    for (int i = 0; i < SectionsHeld(info); ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        out << "S " << s.Name << ' ' << U(s.VirtualAddress) << ' ' << U(s.VirtualSize) << ' '
            << U(s.PointerToRawData) << ' ' << U(s.SizeOfRawData) << ' ' << U(s.Characteristics)
            << '\n';
    }
    // With no imports the loop prints nothing, which agrees with the script's empty default for a
    // missing DIRECTORY_ENTRY_IMPORT.
    const petest::ImportResult r = petest::ReadImports(path);
    for (std::int32_t k = 0; k < r.dllCount; ++k) {
        const DLLStruct& dll = (*r.table)[static_cast<std::size_t>(k)];
        out << "D " << dll.Name << '\n';
        for (std::int32_t j = 0; j < dll.NumberOfFunctions; ++j) {
            const FuncStruct& f = dll.Funcs[static_cast<std::size_t>(j)];
            // An empty name marks an import by ordinal. The mask drops the mark and the other high
            // bits, so a thunk of 0x80000010 prints as "#16".
            out << "F "
                << (f.Name.empty() ? "#" + std::to_string(f.Thunk & 0xFFFF)
                                   : std::string(f.Name.view()))
                << '\n';
        }
    }
    return out.str();
}

// The script's errors are dropped, so a Python failure before the first print shows up as empty
// text and is reported as such, not as a long difference. The ASSERT leaves this function alone: a
// caller's loop goes on to its next image.
void ExpectAgree(const std::string& path) {
    const std::string theirs = RunPefile(path);
    ASSERT_FALSE(theirs.empty()) << "pefile gave no output";
    EXPECT_EQ(RunReaders(path), theirs);
}

// The image, and a copy whose stored import address table is bound (holds
// addresses, not RVAs).
void ExpectAgreeWithBoundCopy(const PeImageBuilder& plain) {
    // Working on a copy keeps the sections and fields of the plain image. The address 0x7C801D7B
    // has bit 31 clear, so it can't be taken for an ordinal, and it lies far above the sections,
    // so the names have to come from the lookup table.
    PeImageBuilder bound = plain;
    bound.Imports({{"KERNEL32.dll",
                    {ImportFunc::Named("LoadLibraryA", 0x1F5), ImportFunc::Named("Sleep", 3)}}},
                  0x7C801D7B);
    // The cast gives both elements the type const PeImageBuilder*. Without it the braced list
    // would mix two pointer types and the loop would not compile.
    for (const PeImageBuilder* b : {&plain, static_cast<const PeImageBuilder*>(&bound)}) {
        TempFile file(b->Build());
        ExpectAgree(file.path());
    }
}

TEST(PefileCrossCheck, ReadersAgreeWithPefileOnBuiltImages) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    PeImageBuilder plain;
    // The virtual size 0x1234 differs from the raw size 0x1400, so a reader that swapped them
    // would show in the S line. The raw data of .text ends at 0x400 + 0x1400 = 0x1800, where .data
    // begins.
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
    ExpectAgreeWithBoundCopy(plain);
}

TEST(PefileCrossCheck, ReadersAgreeWithPefileOnBuiltPe32PlusImages) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    PeImageBuilder plain;
    // The base has bits set above the low 32, and the ordinals carry their mark in bit 63 instead
    // of bit 31. The three directories have different addresses and sizes, so a mixed-up entry
    // shows, and they lie within .data (0x3000 to 0x3200) without overlapping.
    plain.Pe32Plus()
        .Section({".text", 0x1000, 0x1234, 0x400, 0x1400, 0x60000020})
        .Section({".data", 0x3000, 0x200, 0x1800, 0x200, 0xC0000040})
        .Field64(testpe::pe32plus_off::ImageBase, 0x00007FF612340000)
        .Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1010)
        .Directory(testpe::kDirExport, 0x3100, 0x40)
        .Directory(testpe::kDirTls, 0x3040, 0x28)
        .Directory(testpe::kDirIat, 0x3080, 0x30)
        .Imports(
            {{"KERNEL32.dll",
              {ImportFunc::Named("GetProcAddress", 0x1F5), ImportFunc::Ordinal(0x8000000000000010),
               ImportFunc::Named("ExitProcess", 7)}},
             {"WS2_32.dll",
              {ImportFunc::Ordinal(0x8000000000000017), ImportFunc::Named("WSAStartup", 0x73)}}});
    ExpectAgreeWithBoundCopy(plain);
}

// More sections, DLLs or functions than fixed tables of 20, 30 and 1000
// would hold: every one of them, as pefile reads them.
TEST(PefileCrossCheck, ReadersAgreeWithPefileOnLargeTables) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    for (const testpe::BigTable& t : testpe::BigTables()) {
        SCOPED_TRACE(t.name);
        TempFile file(t.builder.Build());
        ExpectAgree(file.path());
    }
}

// Real linker output: the PE32+ samples, and the DLLs of the system's
// x86-64 MinGW-w64 runtime up to 1 MiB (pefile takes seconds over the
// larger ones, whose reports the sample tests compare with pefile).
TEST(PefileCrossCheck, ReadersAgreeWithPefileOnRealPe32PlusFiles) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    std::vector<std::string> files;
    // These samples are required: a missing one fails the PE32+ check below, whereas a system
    // without the MinGW-w64 directories merely adds no files.
    for (const char* name : {"hello64.exe", "vmsample64.dll", "ordinals64.exe"}) {
        files.push_back(std::string(VM_SAMPLES_DIR) + "/" + name);
    }
    for (const char* dir : {"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/x86_64-w64-mingw32/lib"}) {
        std::error_code ignored;
        // With an error_code, a directory that can't be opened gives an end iterator instead of an
        // exception, so the loop body is skipped.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
            // When file_size fails it returns the largest value of its type, which is over the
            // limit, so such a file is left out.
            if (entry.path().extension() == ".dll" && entry.file_size(ignored) <= (1u << 20)) {
                files.push_back(entry.path().string());
            }
        }
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        TFileStruct info;
        LoadFileStruct(path, info);
        // A file that reads as PE32 would compare the wrong layout, so it ends the whole test,
        // while a disagreement inside ExpectAgree lets the loop continue.
        ASSERT_TRUE(IsPE32Plus(info));
        ExpectAgree(path);
    }
}

} // namespace
