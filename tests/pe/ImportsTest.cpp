#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/MessageBox.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using petest::FileOffsetOf;
using petest::ImportResult;
using petest::MessageRecorder;
using petest::PolicyGuard;
using petest::ReadImports;
using petest::RvaWriter;
using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;

// Thunk values are compared as signed 32-bit numbers, so an ordinal entry such as 0x80000010 needs
// its bit pattern carried over into a negative value.
std::int32_t I32(std::uint32_t pattern) {
    return static_cast<std::int32_t>(pattern);
}

// Pads the number to four digits: 7 becomes "0007", while 12345 stays as it is. The min keeps the
// unsigned subtraction from wrapping for numbers with more than four digits.
std::string Numbered(const std::string& prefix, std::size_t n, const std::string& suffix = "") {
    std::string digits = std::to_string(n);
    digits.insert(0, 4 - std::min<std::size_t>(4, digits.size()), '0');
    return prefix + digits + suffix;
}

// A DLL importing `count` functions by name.
ImportDll NamedDll(const std::string& name, std::size_t count) {
    ImportDll dll{name, {}};
    for (std::size_t j = 0; j < count; ++j) {
        // The index also serves as the hint, so the two bytes in front of each name differ from
        // function to function.
        dll.funcs.push_back(ImportFunc::Named(Numbered("f", j), static_cast<std::uint16_t>(j)));
    }
    return dll;
}

// The code section comes first, which puts the builder's .idata section second. Tests that patch
// the .idata header rely on this when they add 40 bytes, the size of one section header, to the
// section table offset.
PeImageBuilder WithCode() {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    return b;
}

// File offset of the k-th import descriptor of an image made by the builder.
std::size_t DescriptorAt(const PeImageBuilder& b, const Bytes& image, std::size_t k) {
    // An import descriptor is 20 bytes: lookup table RVA at +0, time stamp at +4, forwarder chain
    // at +8, name RVA at +12 and address table RVA at +16. The tests patch fields by these
    // offsets.
    return FileOffsetOf(image, b.ImportDirectoryRva()) + 20 * k;
}

// Sets up a table as if an earlier load had filled it.
void FillAsBefore(TDLLTable& table, std::int32_t& dllCount, std::int32_t& funcCount) {
    ClearDLLTable(table, true, 0);
    table.AddDll("before.dll", 1).Funcs[0].Name = "Before";
    dllCount = 1;
    funcCount = 1;
}

// Counters and contents are checked together, since a load that fails must leave both as they
// were.
void ExpectAsBefore(const TDLLTable& table, std::int32_t dllCount, std::int32_t funcCount) {
    EXPECT_EQ(dllCount, 1);
    EXPECT_EQ(funcCount, 1);
    EXPECT_EQ(table[0].Name, "before.dll");
    EXPECT_EQ(table[0].NumberOfFunctions, 1);
    EXPECT_EQ(table[0].Funcs[0].Name, "Before");
}

TEST(LoadImports, ListsDllsAndFunctionsInFileOrder) {
    PeImageBuilder b = WithCode();
    b.Imports({
        {"KERNEL32.dll",
         {ImportFunc::Named("GetProcAddress", 0x4241), ImportFunc::Ordinal(0x80000010),
          ImportFunc::Named("LoadLibraryA", 0x0102)}},
        {"USER32.dll",
         {ImportFunc::Named("MessageBoxA"), ImportFunc::Named("wsprintfA"),
          ImportFunc::Named("GetDC"), ImportFunc::Ordinal(0x80000001),
          ImportFunc::Named("\xC4\xE3\xBA\xC3")}},
    });
    TempFile file(b.Build());
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 2);
    EXPECT_EQ(r.funcCount, 8);
    const DLLStruct& k32 = (*r.table)[0];
    const DLLStruct& u32 = (*r.table)[1];
    EXPECT_EQ(k32.Name, "KERNEL32.dll");
    EXPECT_EQ(u32.Name, "USER32.dll");
    ASSERT_EQ(k32.NumberOfFunctions, 3);
    ASSERT_EQ(u32.NumberOfFunctions, 5);
    for (const DLLStruct* dll : {&k32, &u32}) {
        EXPECT_EQ(dll->Reserved1, 0);
        EXPECT_EQ(dll->Reserved2, 0);
    }
    // The hint in front of each name (0x4241 reads "AB") is skipped.
    EXPECT_EQ(k32.Funcs[0].Name, "GetProcAddress");
    EXPECT_EQ(k32.Funcs[0].Thunk, 0);
    EXPECT_EQ(k32.Funcs[1].Name, "");
    EXPECT_EQ(k32.Funcs[1].Thunk, I32(0x80000010));
    EXPECT_EQ(k32.Funcs[2].Name, "LoadLibraryA");
    EXPECT_EQ(u32.Funcs[0].Name, "MessageBoxA");
    EXPECT_EQ(u32.Funcs[2].Name, "GetDC");
    EXPECT_EQ(u32.Funcs[3].Name, "");
    EXPECT_EQ(u32.Funcs[3].Thunk, I32(0x80000001));
    EXPECT_EQ(u32.Funcs[4].Name, "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(r.table->size(), 2u) << "nothing past DLLCount";
}

// The reader looks at the whole top byte, not just the top bit: 0x80FFFFFF counts as an ordinal,
// while 0x81000010 and 0xFF000010 are treated as name RVAs.
TEST(LoadImports, OnlyTopByte80MarksAnOrdinal) {
    // A section at a top-bit address holds a hint/name record at 0x81000010,
    // so an entry 0x81000010 is a name RVA that translates.
    PeImageBuilder b;
    b.Section({".hi", 0x81000000, 0x1000, 0x400, 0x200, 0})
        .Section({".imp", 0x1000, 0x1000, 0x600, 0x200, 0})
        .Directory(testpe::kDirImport, 0x1000, 40);
    Bytes image = b.Build();
    RvaWriter imp(image, 0x1000, 0x600);
    RvaWriter hi(image, 0x81000000, 0x400);
    // The arguments are the descriptor's own RVA, its lookup table, its name and its address
    // table. With the lookup table at 0 the entries can come only from the address table at
    // 0x1080.
    imp.Descriptor(0x1000, 0, 0x1100, 0x1080);
    const std::vector<std::uint32_t> thunks{0x80000010, 0x81000010, 0x80FFFFFF,
                                            0x8000FFFF, 0xFF000010, 0};
    // The six values are written four bytes apart. The last one, 0, ends the list, which is why
    // five functions are expected.
    for (std::size_t j = 0; j < thunks.size(); ++j) {
        imp.Put32(static_cast<std::uint32_t>(0x1080 + 4 * j), thunks[j]);
    }
    imp.PutText(0x1100, "mixed.dll");
    hi.HintName(0x81000010, 0x0102, "HighName");
    TempFile file(image);

    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    const DLLStruct& dll = (*r.table)[0];
    EXPECT_EQ(dll.Name, "mixed.dll");
    ASSERT_EQ(dll.NumberOfFunctions, 5);
    EXPECT_EQ(r.funcCount, 5);
    struct Expected {
        std::string name;
        std::uint32_t thunk;
    };
    const std::vector<Expected> expected{{"", 0x80000010},
                                         {"HighName", 0},
                                         {"", 0x80FFFFFF},
                                         {"", 0x8000FFFF},
                                         {"", 0}}; // FF000010: a name RVA past the end of the file
    for (std::size_t j = 0; j < expected.size(); ++j) {
        EXPECT_EQ(dll.Funcs[j].Name, expected[j].name) << j;
        EXPECT_EQ(dll.Funcs[j].Thunk, I32(expected[j].thunk)) << j;
    }
}

TEST(LoadImports, EmptyThunkListStillListsTheDll) {
    PeImageBuilder b = WithCode();
    // The DLL without functions sits in the middle, so stopping at its empty list would lose
    // c.dll. The total stays 2 + 0 + 3 = 5.
    b.Imports({NamedDll("a.dll", 2), {"empty.dll", {}}, NamedDll("c.dll", 3)});
    TempFile file(b.Build());
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 3);
    EXPECT_EQ(r.funcCount, 5);
    EXPECT_EQ((*r.table)[1].Name, "empty.dll");
    EXPECT_EQ((*r.table)[1].NumberOfFunctions, 0);
    EXPECT_EQ((*r.table)[2].NumberOfFunctions, 3);
    EXPECT_EQ((*r.table)[2].Funcs[2].Name, "f0002");
}

// A descriptor whose name RVA is 0 ends the directory whatever its other fields hold, and DLLs
// after it are not listed. Ending at the third descriptor leaves two DLLs with 2 + 3 = 5
// functions.
TEST(LoadImports, OnlyTheNameFieldEndsTheDirectory) {
    struct Case {
        const char* what;
        std::size_t descriptor; // whose Name RVA is set to 0
        std::int32_t dllCount;
        std::int32_t funcCount;
    };
    for (const Case& c : {Case{"first Name 0", 0, 0, 0}, Case{"second Name 0", 1, 1, 2},
                          Case{"third Name 0", 2, 2, 5}}) {
        SCOPED_TRACE(c.what);
        PeImageBuilder b = WithCode();
        b.Imports({NamedDll("a.dll", 2), NamedDll("b.dll", 3), NamedDll("c.dll", 4)});
        Bytes image = b.Build();
        const std::size_t d = DescriptorAt(b, image, c.descriptor);
        image.Put32(d + 12, 0);
        // The other fields of the ending descriptor stay (or become) non-zero.
        image.Put32(d + 4, 0xFFFFFFFF);
        image.Put32(d + 8, 0x12345678);
        TempFile file(image);
        const ImportResult r = ReadImports(file.path());
        EXPECT_EQ(r.dllCount, c.dllCount);
        EXPECT_EQ(r.funcCount, c.funcCount);
    }
    // The builder's terminating descriptor with garbage in all but its Name.
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 2)});
    Bytes image = b.Build();
    // With one DLL, index 1 is the terminator. Its lookup and address table fields are made to
    // look usable, so a reader that tested those instead of the name would list a second DLL.
    const std::size_t end = DescriptorAt(b, image, 1);
    image.Put32(end + 0, 0x1000);
    image.Put32(end + 16, b.IatRva(0));
    TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    EXPECT_EQ(r.dllCount, 1);
    EXPECT_EQ(r.funcCount, 2);
}

TEST(LoadImports, ReadsTheStoredAddressTableNotTheLookupTable) {
    // Without a lookup table (as some linkers write) the names still come
    // from the import address table.
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 3)});
    Bytes image = b.Build();
    // Zeroes the lookup table RVA at the start of the descriptor, leaving the address table as the
    // only source of names.
    image.Put32(DescriptorAt(b, image, 0) + 0, 0);
    TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    ASSERT_EQ((*r.table)[0].NumberOfFunctions, 3);
    EXPECT_EQ((*r.table)[0].Funcs[2].Name, "f0002");
}

TEST(LoadImports, EveryDllIsRead) {
    for (std::size_t dlls : {std::size_t{30}, std::size_t{31}, std::size_t{40}, std::size_t{300}}) {
        SCOPED_TRACE(dlls);
        std::vector<ImportDll> list;
        std::int32_t expectedFuncs = 0;
        for (std::size_t i = 0; i < dlls; ++i) {
            const std::size_t funcs = i % 3 + 1;
            list.push_back(NamedDll(Numbered("dll", i, ".dll"), funcs));
            expectedFuncs += static_cast<std::int32_t>(funcs);
        }
        PeImageBuilder b = WithCode();
        b.Imports(list);
        TempFile file(b.Build());
        const ImportResult r = ReadImports(file.path());
        ASSERT_EQ(r.dllCount, static_cast<std::int32_t>(dlls));
        ASSERT_EQ(r.table->size(), dlls);
        EXPECT_EQ(r.funcCount, expectedFuncs);
        EXPECT_FALSE(r.table->DllsCut());
        EXPECT_FALSE(r.table->FunctionsCut());
        for (std::size_t i = 0; i < dlls; ++i) {
            const DLLStruct& dll = (*r.table)[i];
            ASSERT_EQ(dll.Name, Numbered("dll", i, ".dll"));
            ASSERT_EQ(dll.NumberOfFunctions, static_cast<std::int32_t>(i % 3 + 1));
            ASSERT_EQ(dll.Funcs.back().Name, Numbered("f", i % 3));
        }
    }
}

TEST(LoadImports, EveryFunctionOfEachDllIsRead) {
    for (std::size_t funcs :
         {std::size_t{1000}, std::size_t{1001}, std::size_t{1500}, std::size_t{20000}}) {
        SCOPED_TRACE(funcs);
        PeImageBuilder b = WithCode();
        b.Imports({NamedDll("big.dll", funcs), NamedDll("after.dll", 3)});
        TempFile file(b.Build());
        const ImportResult r = ReadImports(file.path());
        ASSERT_EQ(r.dllCount, 2);
        const DLLStruct& big = (*r.table)[0];
        ASSERT_EQ(big.NumberOfFunctions, static_cast<std::int32_t>(funcs));
        ASSERT_EQ(big.Funcs.size(), funcs);
        EXPECT_EQ(big.Funcs[0].Name, "f0000");
        EXPECT_EQ(big.Funcs[999].Name, "f0999");
        EXPECT_EQ(big.Funcs[funcs - 1].Name, Numbered("f", funcs - 1));
        EXPECT_EQ((*r.table)[1].Name, "after.dll");
        EXPECT_EQ((*r.table)[1].NumberOfFunctions, 3);
        EXPECT_EQ((*r.table)[1].Funcs[2].Name, "f0002");
        EXPECT_EQ(r.funcCount, static_cast<std::int32_t>(funcs + 3));
        EXPECT_FALSE(r.table->FunctionsCut());
    }
}

// Descriptors that share one long thunk list would make a table many times
// the size of the file: all lists together take at most one entry for each
// 4 bytes of the file (or the 30 DLLs of 1000 functions of a small one).
TEST(LoadImports, ListsSharingTheirBytesStopAtTheFilesSize) {
    std::vector<ImportDll> dlls = {NamedDll("long.dll", 10000)};
    for (std::size_t k = 1; k <= 30; ++k) {
        dlls.push_back(NamedDll(Numbered("again", k, ".dll"), 1));
    }
    PeImageBuilder b = WithCode();
    b.Imports(dlls);
    Bytes image = b.Build();
    for (std::size_t k = 1; k <= 30; ++k) {
        image.Put32(DescriptorAt(b, image, k) + 16, b.IatRva(0));
    }
    TempFile file(image);
    const std::int64_t budget =
        std::max<std::int64_t>(30 + 30 * 1000, static_cast<std::int64_t>(image.size()) / 4);
    ASSERT_LT(budget, 31 * 10000) << "the lists must ask for more than the file allows";

    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 31);
    EXPECT_EQ(r.funcCount, budget - 31);
    EXPECT_TRUE(r.table->FunctionsCut());
    EXPECT_FALSE(r.table->DllsCut());
    std::int64_t left = budget - 31;
    for (std::size_t k = 0; k < 31; ++k) {
        const DLLStruct& dll = (*r.table)[k];
        const std::int64_t expected = std::min<std::int64_t>(left, 10000);
        ASSERT_EQ(dll.NumberOfFunctions, expected) << k;
        left -= expected;
        if (expected > 0) {
            EXPECT_EQ(dll.Funcs[static_cast<std::size_t>(expected) - 1].Name,
                      Numbered("f", static_cast<std::size_t>(expected) - 1));
        }
    }
}

TEST(LoadImports, NamesAreCappedAndEndAtTheEndOfTheFile) {
    // A 10 MB run of 'A' with no zero byte up to the end of the file; the
    // DLL names and the hint/name records of the imports point into it.
    constexpr std::uint32_t kBigRva = 0x10000;
    // The length matters because the run offers no terminator: only the name cap or the end of the
    // file can stop a read.
    constexpr std::uint32_t kBigSize = 10 * 1024 * 1024;
    PeImageBuilder b;
    b.Section({".imp", 0x1000, 0x1000, 0x400, 0x200, 0})
        .Section({".big", kBigRva, kBigSize, 0x600, kBigSize, 0})
        .Directory(testpe::kDirImport, 0x1000, 60);
    Bytes image = b.Build();
    // The section's data must end exactly with the file, as the short names below are placed by
    // counting back from that end.
    ASSERT_EQ(image.size(), 0x600u + kBigSize);
    std::fill(image.data().begin() + 0x600, image.data().end(), 'A');
    RvaWriter imp(image, 0x1000, 0x400);
    // The first DLL name starts at the beginning of the run and its function record 100 bytes in,
    // so both have far more characters ahead of them than the cap allows.
    imp.Descriptor(0x1000, 0, kBigRva, 0x1080);
    // This name starts three bytes before the end of the file, so it comes out as "AAA" without a
    // terminator.
    imp.Descriptor(0x1014, 0, kBigRva + kBigSize - 3, 0x10A0);
    imp.Put32(0x1080, kBigRva + 100);
    imp.Put32(0x10A0, kBigRva + kBigSize - 5); // hint "AA", then "AAA" and the end
    TempFile file(image);

    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 2);
    EXPECT_EQ(r.funcCount, 2);
    const std::string capped(kMaxImportNameLength, 'A');
    EXPECT_EQ((*r.table)[0].Name, capped);
    ASSERT_EQ((*r.table)[0].NumberOfFunctions, 1);
    EXPECT_EQ((*r.table)[0].Funcs[0].Name, capped);
    EXPECT_EQ((*r.table)[1].Name, "AAA");
    ASSERT_EQ((*r.table)[1].NumberOfFunctions, 1);
    EXPECT_EQ((*r.table)[1].Funcs[0].Name, "AAA");
}

// The reader takes the import section's bytes in one piece and reads what
// lies outside them (or runs past their end) through the file: either way
// every name must come out as the file holds it.
std::size_t FindText(const Bytes& image, const std::string& text) {
    // A result of 0 means the text was not found. Callers look for names in the import section,
    // which lies behind the headers, so a real match has a larger offset.
    const auto at = std::search(image.data().begin(), image.data().end(), text.begin(), text.end());
    return at == image.data().end() ? 0 : static_cast<std::size_t>(at - image.data().begin());
}

// A DLL of `count` functions with names of `length` characters.
ImportDll LongNamedDll(const std::string& name, std::size_t count, std::size_t length) {
    ImportDll dll{name, {}};
    for (std::size_t j = 0; j < count; ++j) {
        std::string func = Numbered(name + "_", j);
        // Resizing brings the name to exactly `length` characters. The number stands near the
        // front, so names stay distinct as long as `length` leaves room for it.
        func.resize(length, 'x');
        dll.funcs.push_back(ImportFunc::Named(func));
    }
    return dll;
}

// Compares counts before contents, so that a short table is not indexed past its filled part. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void ExpectNamesOf(const ImportResult& r, const std::vector<ImportDll>& dlls) {
    ASSERT_EQ(r.dllCount, static_cast<std::int32_t>(dlls.size()));
    for (std::size_t k = 0; k < dlls.size(); ++k) {
        const DLLStruct& dll = (*r.table)[k];
        EXPECT_EQ(dll.Name, dlls[k].name);
        ASSERT_EQ(dll.NumberOfFunctions, static_cast<std::int32_t>(dlls[k].funcs.size()));
        for (std::size_t j = 0; j < dlls[k].funcs.size(); ++j) {
            ASSERT_EQ(dll.Funcs[j].Name, dlls[k].funcs[j].name) << k << " " << j;
        }
    }
}

TEST(LoadImports, ANameRunningPastTheImportSectionIsReadWhole) {
    // The section's size ends it three bytes into the last name; the name's
    // bytes go on in the file after it.
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 3), {"b.dll", {ImportFunc::Named("LastOneRunsOn")}}});
    Bytes image = b.Build();
    const std::size_t name = FindText(image, "LastOneRunsOn");
    ASSERT_NE(name, 0u);
    const std::size_t header = b.SectionTableOffset() + 40; // .idata
    // In a section header the raw data offset is at +20 and the virtual size at +8. Subtracting
    // the raw offset from the name's file offset turns it into a position within the section.
    const std::uint32_t raw = image.Get32(header + 20);
    image.Put32(header + 8, static_cast<std::uint32_t>(name - raw + 2)); // VirtualSize
    TempFile file(image);

    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 2);
    ASSERT_EQ((*r.table)[1].NumberOfFunctions, 1);
    EXPECT_EQ((*r.table)[1].Funcs[0].Name, "LastOneRunsOn");
    EXPECT_EQ((*r.table)[0].Funcs[2].Name, "f0002");
}

TEST(LoadImports, NamesOutsideALargeImportSectionKeepTheOthersRight) {
    // Over 1 MiB of names in the import section, and then one name that lies
    // in the code section: read through the file, it makes the names buffer
    // grow (and move) while the names before it point into that buffer.
    PeImageBuilder b = WithCode();
    // Two DLLs with 800 names of 700 characters make 1,120,000 bytes, just over 1 MiB (1,048,576),
    // before hints and terminators are added.
    std::vector<ImportDll> dlls = {LongNamedDll("first.dll", 800, 700),
                                   LongNamedDll("second.dll", 800, 700)};
    b.Imports(dlls);
    Bytes image = b.Build();
    RvaWriter code(image, 0x1000, 0x400);
    // A hint/name record starts with a two-byte hint, so the text goes to 0x1012 while the table
    // entries point at 0x1010.
    code.Put16(0x1010, 7);
    code.PutText(0x1012, "InTheCodeSection");
    // Entry 600 of the second DLL, in both its tables, names that record.
    const std::size_t iat = FileOffsetOf(image, b.IatRva(1)) + 4 * 600;
    // The lookup table's RVA is the first field of the second descriptor. Thunk entries are four
    // bytes wide, so entry 600 starts 2400 bytes into the table.
    const std::size_t ilt = FileOffsetOf(image, image.Get32(DescriptorAt(b, image, 1))) + 4 * 600;
    image.Put32(iat, 0x1010);
    image.Put32(ilt, 0x1010);
    // The expected list must follow the patched image, as it still holds the name the builder was
    // given.
    dlls[1].funcs[600].name = "InTheCodeSection";
    TempFile file(image);

    // Into a table used before and not cleared, and into a clear one.
    PeImageBuilder small = WithCode();
    small.Imports({NamedDll("small.dll", 5)});
    TempFile smallFile(small.Build(), "small.exe");
    ImportResult r = ReadImports(smallFile.path());
    // The second load goes into the table that already holds small.dll, without clearing it.
    // Nothing of the earlier names or counts may show in the result.
    LoadImports(file.path(), *r.table, r.dllCount, r.funcCount);
    ExpectNamesOf(r, dlls);
    ExpectNamesOf(ReadImports(file.path()), dlls);
}

TEST(LoadImports, NamesOutsideTheImportSectionAreReadOnceWhateverNamesThem) {
    // 4000 entries whose hint/name records lie in another section: every
    // one at its own offset in one run of letters (each name a suffix of
    // the one before), across the 4 KiB steps the reader holds the file in,
    // and the last ones in the run's final bytes, which end the file with
    // no zero. Each must read as the file holds it, and the names buffer
    // must stay near the file's size, not grow with the entries.
    constexpr std::uint32_t kRunRva = 0x10000;
    constexpr std::uint32_t kRunSize = 0x3000;
    constexpr std::uint32_t kEntries = 4000;
    PeImageBuilder b;
    b.Section({".imp", 0x1000, 0x8000, 0x400, 0x8000, 0})
        .Section({".run", kRunRva, kRunSize, 0x8400, kRunSize, 0})
        .Directory(testpe::kDirImport, 0x1000, 40);
    Bytes image = b.Build();
    ASSERT_EQ(image.size(), 0x8400u + kRunSize);
    for (std::uint32_t i = 0; i < kRunSize; ++i) {
        image.Put8(0x8400 + i, static_cast<std::uint8_t>('a' + i % 26));
    }
    RvaWriter imp(image, 0x1000, 0x400);
    imp.Descriptor(0x1000, 0, 0x1100, 0x1040);
    imp.PutText(0x1100, "run.dll");
    for (std::uint32_t j = 0; j < kEntries; ++j) {
        // Three entries a record, spread over the whole run and its end.
        imp.Put32(0x1040 + 4 * j, kRunRva + (j / 3) * kRunSize / (kEntries / 3 + 1) + j % 3);
    }
    TempFile file(image);

    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    ASSERT_EQ((*r.table)[0].NumberOfFunctions, static_cast<std::int32_t>(kEntries));
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), vm::OpenMode::ReadOnly));
    for (std::uint32_t j = 0; j < kEntries; ++j) {
        const std::int32_t record =
            0x8400 + static_cast<std::int32_t>((j / 3) * kRunSize / (kEntries / 3 + 1) + j % 3);
        ASSERT_EQ((*r.table)[0].Funcs[j].Name, ReadZString(f, record + 2, kMaxImportNameLength))
            << j;
    }
    EXPECT_LE(r.table->FileBytes().BytesInUse(), 2 * image.size());
}

TEST(LoadImports, AnImportSectionOverTwoMegabytesReadsEveryName) {
    // More than the reader takes in one piece: the rest is read through the file.
    PeImageBuilder b = WithCode();
    std::vector<ImportDll> dlls;
    // Five DLLs with 1000 names of 500 characters make 2,500,000 bytes, above the 2 MiB
    // (2,097,152) this test needs. The size assertion below guards that if the numbers are
    // changed.
    for (int k = 0; k < 5; ++k) {
        dlls.push_back(LongNamedDll("dll" + std::to_string(k), 1000, 500));
    }
    b.Imports(dlls);
    const Bytes image = b.Build();
    ASSERT_GT(image.size(), std::size_t{2} << 20);
    TempFile file(image);
    ExpectNamesOf(ReadImports(file.path()), dlls);
}

TEST(LoadImports, AHugeImportSectionPastTheEndOfTheFileReadsNothing) {
    // The section claims 8 MiB, the file holds 2.5 MiB of it, and the
    // directory lies 3 MiB into it, past the end of the file: there is
    // nothing there to read.
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 2)});
    Bytes image = b.Build();
    const std::size_t header = b.SectionTableOffset() + 40; // .idata
    const std::uint32_t va = image.Get32(header + 12);
    const std::uint32_t raw = image.Get32(header + 20);
    image.Put32(header + 8, 8u << 20); // VirtualSize
    // 5 << 19 is 2,621,440 bytes, or 2.5 MiB, counted from the start of the section's data. The
    // directory is then placed at 3 << 20, inside the claimed 8 MiB but beyond what the file
    // holds.
    image.Resize(raw + (5u << 19));
    // Data directory entries are 8 bytes each and begin with the RVA, so only the address is
    // replaced and the size stays.
    image.Put32(b.PeOffsetValue() + testpe::pe_off::DataDirectory + 8 * testpe::kDirImport,
                va + (3u << 20));
    TempFile file(image);
    MessageRecorder messages;
    const ImportResult r = ReadImports(file.path());
    // A directory that cannot be reached counts as having no imports; it is not reported as an
    // error.
    EXPECT_EQ(r.dllCount, 0);
    EXPECT_EQ(r.funcCount, 0);
    EXPECT_TRUE(messages.messages.empty());
}

TEST(LoadImports, ImportTableInNoSectionGivesNoImports) {
    struct Case {
        const char* what;
        std::uint32_t importRva;
    };
    for (const Case& c : {Case{"no import directory", 0}, Case{"past every section", 0x50000},
                          Case{"in the headers", 0x100}, Case{"negative", 0xFFFFFF00}}) {
        SCOPED_TRACE(c.what);
        PeImageBuilder b = WithCode();
        b.Directory(testpe::kDirImport, c.importRva, 40);
        // A file offset of -1 plus the name field's 12 gives 11, and plus the address table
        // field's 16 gives 15. The bytes planted below would make such a false descriptor look
        // real.
        Bytes image = b.Build();
        // Non-zero bytes where a directory computed from -1 would find its
        // first Name RVA (file offset 11) and FirstThunk (15).
        image.PutBytes(8, {0x41, 0x41, 0x41, 0x41, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00});
        TempFile file(image);
        MessageRecorder messages;
        ImportResult r;
        // The counters start at 1, so the zeros expected below show that the load resets them and
        // did not merely leave them alone.
        FillAsBefore(*r.table, r.dllCount, r.funcCount);
        LoadImports(file.path(), *r.table, r.dllCount, r.funcCount);
        EXPECT_EQ(r.dllCount, 0);
        EXPECT_EQ(r.funcCount, 0);
        EXPECT_TRUE(messages.messages.empty());
    }
}

TEST(LoadImports, BoundAddressTableFallsBackToTheLookupTable) {
    // The stored address tables hold a bound address (in no section); the
    // names come from the lookup tables.
    PeImageBuilder b = WithCode();
    // The last argument fills the stored address tables with a bound address. Names and the
    // ordinal must then come from the lookup tables at the same index, and the total remains 3 + 2
    // = 5.
    b.Imports({{"KERNEL32.dll",
                {ImportFunc::Named("GetProcAddress", 0x4241), ImportFunc::Named("LoadLibraryA"),
                 ImportFunc::Ordinal(0x80000010)}},
               NamedDll("b.dll", 2)},
              0x7C801D7B);
    TempFile file(b.Build());
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 2);
    EXPECT_EQ(r.funcCount, 5);
    const DLLStruct& k32 = (*r.table)[0];
    ASSERT_EQ(k32.NumberOfFunctions, 3);
    EXPECT_EQ(k32.Funcs[0].Name, "GetProcAddress");
    EXPECT_EQ(k32.Funcs[0].Thunk, 0);
    EXPECT_EQ(k32.Funcs[1].Name, "LoadLibraryA");
    EXPECT_EQ(k32.Funcs[2].Name, "");
    EXPECT_EQ(k32.Funcs[2].Thunk, I32(0x80000010));
    EXPECT_EQ((*r.table)[1].Funcs[1].Name, "f0001");
}

TEST(LoadImports, BoundEntriesWithoutALookupTableAreEmpty) {
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 3)}, 0x7C801D7B);
    Bytes image = b.Build();
    // Without the lookup table there is nothing to fall back on. The address table still tells how
    // many entries there are, so three functions are counted, with empty names and Thunk 0.
    image.Put32(DescriptorAt(b, image, 0) + 0, 0);
    TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    const DLLStruct& dll = (*r.table)[0];
    ASSERT_EQ(dll.NumberOfFunctions, 3);
    EXPECT_EQ(r.funcCount, 3);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(dll.Funcs[j].Name, "") << j;
        EXPECT_EQ(dll.Funcs[j].Thunk, 0) << j;
    }
}

TEST(LoadImports, OneBoundEntryFallsBackAlone) {
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 3)});
    Bytes image = b.Build();
    const std::size_t iat = FileOffsetOf(image, b.IatRva(0));
    // Only this entry is replaced from the lookup table. Entry 2 still translates, so it must give
    // "f0000" as redirected; "f0002" would mean that the whole list had been taken from the lookup
    // table.
    image.Put32(iat + 4, 0x00F00000); // entry 1 lies in no section
    // Entry 2 points at entry 0's record: the address table is what is read.
    image.Put32(iat + 8, image.Get32(iat));
    TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    const DLLStruct& dll = (*r.table)[0];
    ASSERT_EQ(dll.NumberOfFunctions, 3);
    EXPECT_EQ(dll.Funcs[0].Name, "f0000");
    EXPECT_EQ(dll.Funcs[1].Name, "f0001");
    EXPECT_EQ(dll.Funcs[2].Name, "f0000");
}

TEST(LoadImports, AddressTableInNoSection) {
    struct Case {
        const char* what;
        // An empty optional keeps the builder's lookup table, whereas 0 is a real replacement
        // meaning that there is none.
        std::optional<std::uint32_t> lookup; // replaces the lookup table RVA
        std::int32_t functions;
    };
    for (const Case& c :
         {Case{"lookup table used", std::nullopt, 2}, Case{"no lookup table", 0u, 0},
          Case{"lookup table in no section too", 0x00F10000u, 0}}) {
        SCOPED_TRACE(c.what);
        PeImageBuilder b = WithCode();
        b.Imports({NamedDll("a.dll", 2), NamedDll("b.dll", 1)});
        Bytes image = b.Build();
        const std::size_t d = DescriptorAt(b, image, 0);
        // Makes the first DLL's whole address table unreachable, not just one entry. With no
        // usable lookup table the DLL keeps its name and its place but has no functions, and b.dll
        // is still read.
        image.Put32(d + 16, 0x00F00000);
        if (c.lookup) {
            image.Put32(d + 0, *c.lookup);
        }
        TempFile file(image);
        const ImportResult r = ReadImports(file.path());
        ASSERT_EQ(r.dllCount, 2);
        EXPECT_EQ((*r.table)[0].Name, "a.dll");
        ASSERT_EQ((*r.table)[0].NumberOfFunctions, c.functions);
        if (c.functions > 0) {
            EXPECT_EQ((*r.table)[0].Funcs[0].Name, "f0000");
            EXPECT_EQ((*r.table)[0].Funcs[1].Name, "f0001");
        }
        EXPECT_EQ((*r.table)[1].NumberOfFunctions, 1);
        // The 1 is b.dll's only function, which must be counted whatever happens to the first DLL.
        EXPECT_EQ(r.funcCount, c.functions + 1);
    }
}

TEST(LoadImports, DllNameInNoSectionIsEmpty) {
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 2)});
    Bytes image = b.Build();
    // The name RVA is non-zero but lies in no section. Only a zero ends the directory, so the DLL
    // stays listed with an empty name and both its functions.
    image.Put32(DescriptorAt(b, image, 0) + 12, 0x00F00000);
    TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    EXPECT_EQ((*r.table)[0].Name, "");
    EXPECT_EQ((*r.table)[0].NumberOfFunctions, 2);
}

TEST(LoadImports, ReportsFilesItCannotReadAndLeavesTheTable) {
    TempFile good(WithCode().Build());
    // The file is 256 bytes of 0x4D, so it starts with "MM" where a PE file has "MZ".
    TempFile notPe(std::vector<std::uint8_t>(0x100, 0x4D));
    struct Case {
        std::string path;
        std::string text;
    };
    for (const Case& c : {Case{good.dir() + "/missing.exe", "Cannot open source file !!"},
                          Case{notPe.path(), "Source file is not a valid PE format!!"}}) {
        SCOPED_TRACE(c.text);
        // The recorder is created anew for each case, so the count of one message below belongs to
        // this load alone.
        MessageRecorder messages;
        ImportResult r;
        FillAsBefore(*r.table, r.dllCount, r.funcCount);
        LoadImports(c.path, *r.table, r.dllCount, r.funcCount);
        ExpectAsBefore(*r.table, r.dllCount, r.funcCount);
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].text, c.text);
        EXPECT_EQ(messages.messages[0].caption, "Error !!");
        EXPECT_EQ(messages.messages[0].icon, vm::MsgIcon::Error);
        EXPECT_EQ(messages.messages[0].buttons, vm::MsgButtons::Ok);
    }
}

TEST(LoadImports, ASuccessfulReadShowsNoMessageAndOpensReadOnly) {
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 2)});
    const Bytes image = b.Build();
    TempFile file(image);
    std::vector<vm::OpenMode> modes;
    // The callback sees each attempt to open a file, and returning true lets it go ahead. It only
    // notes the mode.
    PolicyGuard guard([&modes](const std::string&, vm::OpenMode mode) {
        modes.push_back(mode);
        return true;
    });
    MessageRecorder messages;
    const ImportResult r = ReadImports(file.path());
    EXPECT_EQ(r.dllCount, 1);
    EXPECT_TRUE(messages.messages.empty());
    // Without this check the loop below would pass even if the callback had never been called.
    ASSERT_FALSE(modes.empty());
    for (vm::OpenMode mode : modes) {
        EXPECT_EQ(mode, vm::OpenMode::ReadOnly);
    }
    // Compares the file with the bytes it was built from, to show that reading left it unchanged.
    EXPECT_EQ(file.Read(), image.data());
}

TEST(LoadImports, OneOpenReadsTheHeadersAndTheImportsOrNothingIsRead) {
    // The headers and the imports come from one open, so that a file renamed
    // over the path between two opens cannot mix two files in one table.
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 2)});
    TempFile file(b.Build());
    for (const bool openSucceeds : {true, false}) {
        SCOPED_TRACE(openSucceeds);
        int opens = 0;
        PolicyGuard guard([&](const std::string&, vm::OpenMode) {
            // Refused attempts are counted too, so a total of 1 also shows that a failed open is
            // not tried again.
            ++opens;
            return openSucceeds;
        });
        MessageRecorder messages;
        ImportResult r;
        FillAsBefore(*r.table, r.dllCount, r.funcCount);
        LoadImports(file.path(), *r.table, r.dllCount, r.funcCount);
        EXPECT_EQ(opens, 1);
        if (openSucceeds) {
            EXPECT_EQ(r.dllCount, 1);
            EXPECT_EQ(r.funcCount, 2);
            EXPECT_EQ((*r.table)[0].Name, "a.dll");
            EXPECT_TRUE(messages.messages.empty());
        } else {
            // A refused open must leave the earlier table and counters in place and show exactly
            // one message.
            ExpectAsBefore(*r.table, r.dllCount, r.funcCount);
            ASSERT_EQ(messages.messages.size(), 1u);
            EXPECT_EQ(messages.messages[0].text, "Cannot open source file !!");
        }
    }
}

TEST(ReadImports, FileCutShortBetweenTheHeadersAndTheImports) {
    // Another program truncates the file after its headers were read: the
    // read may see the old bytes (cached) or the cut, but the counters always
    // agree with the table, and the change shows in the identity, so that the
    // window's load starts again.
    PeImageBuilder b = WithCode();
    b.Imports({NamedDll("a.dll", 40), NamedDll("b.dll", 40), NamedDll("c.dll", 3)});
    const Bytes image = b.Build();
    const std::size_t idata = FileOffsetOf(image, b.ImportDirectoryRva());
    for (std::size_t cut :
         {std::size_t{0x400}, idata + 30, idata + 90, idata + 300, image.size() - 40}) {
        SCOPED_TRACE(cut);
        TempFile file(image);
        vm::ByteFile held;
        ASSERT_TRUE(held.Open(file.path(), vm::OpenMode::ReadOnly));
        TFileStruct header;
        ReadFileStruct(held, file.path(), header);
        ASSERT_EQ(header.Status, kStatusLoaded);
        std::filesystem::resize_file(file.path(), cut);
        ImportResult r;
        ClearDLLTable(*r.table, true, 0);
        ::ReadImports(held, header, *r.table, r.dllCount, r.funcCount);
        ASSERT_GE(r.dllCount, 0);
        ASSERT_EQ(static_cast<std::size_t>(r.dllCount), r.table->size());
        std::int32_t sum = 0;
        for (std::int32_t k = 0; k < r.dllCount; ++k) {
            const DLLStruct& dll = (*r.table)[static_cast<std::size_t>(k)];
            ASSERT_GE(dll.NumberOfFunctions, 0);
            ASSERT_EQ(static_cast<std::size_t>(dll.NumberOfFunctions), dll.Funcs.size());
            sum += dll.NumberOfFunctions;
        }
        EXPECT_EQ(r.funcCount, sum);
        EXPECT_EQ(held.Check(file.path()), vm::FileCheck::Changed)
            << "what the load compares at the end of its read";
    }
}

TEST(ClearDLLTable, ClearsAllOrTheNumberedEntry) {
    auto table = std::make_unique<TDLLTable>();
    auto fill = [&table] {
        ClearDLLTable(*table, true, 0);
        for (int k = 0; k < 40; ++k) {
            DLLStruct& dll = table->AddDll("x.dll", 1000);
            dll.Reserved1 = 1;
            dll.Reserved2 = 2;
            dll.NumberOfFunctions = 3;
            dll.Funcs[0] = {"f", 0};
            dll.Funcs[999] = {"", I32(0x80000005)};
        }
    };
    fill();
    ClearDLLTable(*table, true, 0);
    EXPECT_TRUE(table->empty());

    for (std::int32_t number : {1, 17, 30, 40}) {
        fill();
        ClearDLLTable(*table, false, number);
        ASSERT_EQ(table->size(), 40u) << "the entry keeps its place";
        for (std::int32_t k = 1; k <= 40; ++k) {
            EXPECT_EQ(petest::IsClear((*table)[static_cast<std::size_t>(k - 1)]), k == number)
                << "number " << number << ", entry " << k;
        }
    }

    // Numbers outside 1 to 40 name no entry.
    for (std::int32_t number : {0, 41, -1, 1000}) {
        fill();
        ClearDLLTable(*table, false, number);
        for (const DLLStruct& dll : *table) {
            EXPECT_FALSE(petest::IsClear(dll)) << "number " << number;
        }
    }
}

} // namespace
