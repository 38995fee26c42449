// The delay-load import reader on built images: version-1 and old
// (virtual address) descriptors in PE32 and PE32+, functions by name and
// by ordinal, and hostile directories, each read within the bytes the file
// holds with its anomaly named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LoadedImage.h"
#include "pe/DelayImports.h"
#include "support/PeImageBuilder.h"

namespace {

using linktest::LoadedImage;
using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;

bool Has(const peimage::Anomalies& anomalies, std::string_view code) {
    return std::find(anomalies.begin(), anomalies.end(), code) != anomalies.end();
}

const std::vector<ImportDll> kDlls = {
    {"vmsample.dll",
     {ImportFunc::Named("vm_add", 1), ImportFunc::Ordinal(0x80000005),
      ImportFunc::Named("vm_version", 7)}},
    {"USER32.dll", {ImportFunc::Named("MessageBoxA", 0x285)}},
};

struct FormCase {
    const char* name;
    bool pe32Plus;
    bool oldForm;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class DelayFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(DelayFormTest, ListsEachDllWithItsFunctionsByNameAndOrdinal) {
    PeImageBuilder builder;
    if (GetParam().pe32Plus) {
        builder.Pe32Plus();
    }
    std::vector<ImportDll> dlls = kDlls;
    if (GetParam().pe32Plus) {
        dlls[0].funcs[1] = ImportFunc::Ordinal(0x8000000000000005);
    }
    builder.DelayImports(dlls, GetParam().oldForm);
    const LoadedImage loaded(builder.Build());
    ASSERT_TRUE(loaded.Loaded());
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());

    EXPECT_TRUE(read.anomalies.empty()) << read.anomalies.front();
    ASSERT_EQ(read.dlls.size(), 2u);
    const pedelay::Dll& first = read.dlls[0];
    EXPECT_EQ(first.name, "vmsample.dll");
    EXPECT_EQ(first.descriptor.Attributes, GetParam().oldForm ? 0u : 1u);
    EXPECT_EQ(first.descriptor.HoldsRvas(), !GetParam().oldForm);
    ASSERT_EQ(first.functions.size(), 3u);
    EXPECT_EQ(first.functions[0].name, "vm_add");
    EXPECT_EQ(first.functions[0].hint, 1);
    EXPECT_FALSE(first.functions[0].byOrdinal);
    EXPECT_TRUE(first.functions[1].byOrdinal);
    EXPECT_EQ(first.functions[1].ordinal, 5);
    EXPECT_TRUE(first.functions[1].name.empty());
    EXPECT_EQ(first.functions[2].name, "vm_version");
    EXPECT_EQ(first.functions[2].hint, 7);
    EXPECT_EQ(read.dlls[1].name, "USER32.dll");
    ASSERT_EQ(read.dlls[1].functions.size(), 1u);
    EXPECT_EQ(read.dlls[1].functions[0].name, "MessageBoxA");
    EXPECT_EQ(read.dlls[1].functions[0].hint, 0x285);
}

INSTANTIATE_TEST_SUITE_P(Forms, DelayFormTest,
                         ::testing::Values(FormCase{"Pe32", false, false},
                                           FormCase{"Pe32Plus", true, false},
                                           FormCase{"Pe32OldFormVirtualAddresses", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DelayImports, NoneWithoutTheDirectory) {
    const LoadedImage loaded(PeImageBuilder().Imports(kDlls).Build());
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());
    EXPECT_TRUE(read.dlls.empty());
    EXPECT_TRUE(read.anomalies.empty());
}

// The PE format's ordinal flag: bit 31 (PE32) and bit 63 (PE32+), whatever
// the bits between it and the ordinal; the import reader's PE32 rule (a top
// byte of exactly 0x80) would take 0x90000010 for the RVA of a name.
TEST(DelayImports, TheOrdinalFlagIsTheTopBit) {
    EXPECT_TRUE(pedelay::IsOrdinalThunk(0x80000010, false));
    EXPECT_TRUE(pedelay::IsOrdinalThunk(0x90000010, false));
    EXPECT_FALSE(pedelay::IsOrdinalThunk(0x7FFFFFFF, false));
    EXPECT_TRUE(pedelay::IsOrdinalThunk(0x8000000000000010, true));
    // A PE32+ thunk's bit 31 is part of no ordinal flag.
    EXPECT_FALSE(pedelay::IsOrdinalThunk(0x80000010, true));

    PeImageBuilder builder;
    builder.DelayImports({{"a.dll", {ImportFunc::Ordinal(0x90000010)}}});
    const LoadedImage loaded(builder.Build());
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());
    ASSERT_EQ(read.dlls.size(), 1u);
    ASSERT_EQ(read.dlls[0].functions.size(), 1u);
    EXPECT_TRUE(read.dlls[0].functions[0].byOrdinal);
    EXPECT_EQ(read.dlls[0].functions[0].ordinal, 0x10);
}

// ---- hostile directories ----

constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kSectionRaw = 0x400;
constexpr std::uint32_t kSectionBytes = 0x1000;

// One section of kSectionBytes at kSectionRva holding the bytes, the file
// ending with its raw data, and entry 13 at rva.
Bytes OneSection(const Bytes& content, std::uint32_t rva, bool pe32Plus = false) {
    PeImageBuilder builder;
    if (pe32Plus) {
        builder.Pe32Plus();
    }
    std::vector<std::uint8_t> bytes = content.data();
    bytes.resize(kSectionBytes, 0);
    builder.AppendSection(".didat", bytes).Directory(testpe::kDirDelayImport, rva, 32);
    Bytes image = builder.Build();
    EXPECT_EQ(image.size(), kSectionRaw + kSectionBytes);
    return image;
}

// A name and a one-entry name table at the start of the section.
constexpr std::uint32_t kNameAt = 0x00;   // "x.dll"
constexpr std::uint32_t kRecordAt = 0x10; // hint 0, "f"
constexpr std::uint32_t kTableAt = 0x20;  // one thunk naming the record, then 0
constexpr std::uint32_t kDescriptorsAt = 0x40;

Bytes Basics() {
    Bytes b;
    b.PutText(kNameAt, "x.dll");
    b.PutText(kRecordAt + 2, "f");
    b.Put32(kTableAt, kSectionRva + kRecordAt);
    return b;
}

void PutDescriptor(Bytes& b, std::size_t at, std::uint32_t table = kSectionRva + kTableAt) {
    b.Put32(at + 0, 1);
    b.Put32(at + 4, kSectionRva + kNameAt);
    b.Put32(at + 16, table);
}

// Descriptors fill the section to the end of the file, the last one cut 16
// bytes short: the ones the file holds whole are read, no further.
TEST(DelayImportsHostile, DescriptorsWithoutATerminatorStopAtTheEndOfTheFile) {
    Bytes content = Basics();
    const std::uint32_t start = kDescriptorsAt + 16;
    for (std::uint32_t at = start; at + 16 <= kSectionBytes; at += 32) {
        PutDescriptor(content, at);
    }
    const LoadedImage loaded(OneSection(content, kSectionRva + start));
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());
    EXPECT_EQ(read.dlls.size(), (kSectionBytes - start) / 32);
    EXPECT_TRUE(Has(read.anomalies, pedelay::kDelayImportUnterminated));
    ASSERT_FALSE(read.dlls.empty());
    EXPECT_EQ(read.dlls.back().name, "x.dll");
    EXPECT_EQ(read.dlls.back().functions.size(), 1u);
}

struct ThunkCase {
    const char* name;
    bool pe32Plus;
};

void PrintTo(const ThunkCase& c, std::ostream* os) {
    *os << c.name;
}

class DelayThunksHostile : public ::testing::TestWithParam<ThunkCase> {};

// A name table of ordinals to the end of the file: as many functions as
// whole thunks the file holds from the table on.
TEST_P(DelayThunksHostile, AThunkListWithoutATerminatorStopsAtTheEndOfTheFile) {
    const bool wide = GetParam().pe32Plus;
    const std::uint32_t width = wide ? 8 : 4;
    Bytes content = Basics();
    PutDescriptor(content, 0x80, kSectionRva + 0x100);
    constexpr std::uint32_t kThunksAt = 0x100 + 4; // a PE32+ list ends 4 bytes into a thunk
    content.Put32(0x80 + 16, kSectionRva + kThunksAt);
    for (std::uint32_t at = kThunksAt; at + width <= kSectionBytes; at += width) {
        if (wide) {
            content.Put64(at, 0x8000000000000000u | (at & 0xFFFF));
        } else {
            content.Put32(at, 0x80000000u | (at & 0xFFFF));
        }
    }
    const LoadedImage loaded(OneSection(content, kSectionRva + 0x80, wide));
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());
    ASSERT_EQ(read.dlls.size(), 1u);
    const std::vector<pedelay::Function>& functions = read.dlls[0].functions;
    EXPECT_EQ(functions.size(), (kSectionBytes - kThunksAt) / width);
    EXPECT_TRUE(Has(read.anomalies, pedelay::kDelayThunksUnterminated));
    ASSERT_FALSE(functions.empty());
    EXPECT_TRUE(functions.back().byOrdinal);
    EXPECT_EQ(functions.back().ordinal, kThunksAt + (functions.size() - 1) * width);
}

INSTANTIATE_TEST_SUITE_P(Formats, DelayThunksHostile,
                         ::testing::Values(ThunkCase{"Pe32", false}, ThunkCase{"Pe32Plus", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Many descriptors naming one long list: one function for every 4 bytes
// of the file at most, all lists together.
TEST(DelayImportsHostile, ListsSharingTheirBytesStopAtTheFilesBudget) {
    Bytes content;
    content.PutText(kNameAt, "x.dll");
    // 60 descriptors from 0x40, then a list of 511 ordinals and its zero in
    // the last 2048 bytes: 60 * 511 functions named, 0x1400 / 4 allowed.
    constexpr std::uint32_t kListAt = kSectionBytes - 2048;
    for (std::uint32_t k = 0; k < 60; ++k) {
        PutDescriptor(content, kDescriptorsAt + 32 * k, kSectionRva + kListAt);
    }
    for (std::uint32_t at = kListAt; at + 4 < kSectionBytes; at += 4) {
        content.Put32(at, 0x80000001);
    }
    const LoadedImage loaded(OneSection(content, kSectionRva + kDescriptorsAt));
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());
    std::size_t functions = 0;
    for (const pedelay::Dll& dll : read.dlls) {
        functions += dll.functions.size();
    }
    EXPECT_EQ(functions, (kSectionRaw + kSectionBytes) / 4);
    EXPECT_EQ(read.dlls.size(), 3u); // 511 + 511 + 258
    EXPECT_TRUE(Has(read.anomalies, pedelay::kDelayImportsCut));
}

// Each fault in an otherwise sound directory: the code named, and what the
// fault does not touch still read.
struct FaultCase {
    const char* name;
    std::function<void(Bytes&, PeImageBuilder&)> fault;
    std::string_view code;
    std::size_t dlls;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DelayFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DelayFaultTest, NamesTheFault) {
    Bytes content = Basics();
    PutDescriptor(content, kDescriptorsAt);
    PeImageBuilder builder;
    GetParam().fault(content, builder);
    std::vector<std::uint8_t> bytes = content.data();
    bytes.resize(kSectionBytes, 0);
    builder.AppendSection(".didat", bytes);
    const LoadedImage loaded(builder.Build());
    const pedelay::DelayImports read = pedelay::ReadDelayImports(loaded.Image());
    EXPECT_TRUE(Has(read.anomalies, GetParam().code));
    EXPECT_EQ(read.dlls.size(), GetParam().dlls);
}

void Entry13(PeImageBuilder& builder, std::uint32_t rva) {
    builder.Directory(testpe::kDirDelayImport, rva, 64);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DelayFaultTest,
    ::testing::Values(FaultCase{"DirectoryOutsideTheFile",
                                [](Bytes&, PeImageBuilder& b) { Entry13(b, 0x00800000); },
                                pedelay::kDelayImportOutside, 0},
                      FaultCase{"DllNameOutside",
                                [](Bytes& c, PeImageBuilder& b) {
                                    c.Put32(kDescriptorsAt + 4, 0x7FFF0000);
                                    Entry13(b, kSectionRva + kDescriptorsAt);
                                },
                                pedelay::kDelayDllNameOutside, 1},
                      FaultCase{"NameTableOutside",
                                [](Bytes& c, PeImageBuilder& b) {
                                    c.Put32(kDescriptorsAt + 16, 0x7FFF0000);
                                    Entry13(b, kSectionRva + kDescriptorsAt);
                                },
                                pedelay::kDelayNameTableOutside, 1},
                      FaultCase{"HintNameRecordOutside",
                                [](Bytes& c, PeImageBuilder& b) {
                                    c.Put32(kTableAt, 0x7FFF0000);
                                    Entry13(b, kSectionRva + kDescriptorsAt);
                                },
                                pedelay::kDelayHintNameOutside, 1},
                      FaultCase{"OldFormAddressBelowTheImageBase",
                                [](Bytes& c, PeImageBuilder& b) {
                                    c.Put32(kDescriptorsAt,
                                            0); // virtual addresses, the name's below 0x400000
                                    c.Put32(kDescriptorsAt + 16, 0x400000 + kSectionRva + kTableAt);
                                    Entry13(b, kSectionRva + kDescriptorsAt);
                                },
                                pedelay::kDelayImportVaOutside, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
