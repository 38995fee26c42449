// PE32+ images (optional header magic 0x20B) through the header reader, the
// import reader and the save plan: the fields that lie elsewhere than in
// PE32, 64-bit thunks, and a save that writes a 64-bit ImageBase and no
// BaseOfData.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::FileOffsetOf;
using petest::ImportResult;
using petest::LoadHeaders;
using petest::ReadImports;
using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;
namespace off = testpe::pe_off;
namespace off64 = testpe::pe32plus_off;

constexpr std::size_t kPe = 0x80;

// A PE32+ image whose ImageBase has both halves set (as a real DLL's
// 0x314160000) and whose data directory holds a value in each entry read,
// with different values in the place PE32 would read them from.
PeImageBuilder Plus() {
    PeImageBuilder b;
    b.Pe32Plus()
        .Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Field64(off64::ImageBase, 0x0000000314160000)
        .Field(off::AddressOfEntryPoint, 4, 0x1010)
        .Field(off::BaseOfCode, 4, 0x1000)
        .Field(off::SizeOfImage, 4, 0x3000)
        .Field(off::CheckSum, 4, 0xABCDEF01)
        .Field(off::Subsystem, 2, 3)
        .Field(off::TimeDateStamp, 4, 0x5F5E1000);
    for (const int entry : {0, 2, 9, 12}) {
        b.Directory(entry, 0x100 * static_cast<std::uint32_t>(entry + 1), 0x10 + entry);
    }
    // Where PE32 has entries 0, 9 and 12, 16 bytes earlier (PE32's entry 2
    // is PE32+'s entry 0).
    for (const int entry : {0, 9, 12}) {
        b.Field(off::DataDirectory + 8 * static_cast<std::size_t>(entry), 4, 0xBAD00000);
    }
    return b;
}

// ---- The header reader ----

TEST(Pe32PlusHeaders, FieldsComeFromThePe32PlusPlaces) {
    const Bytes image = Plus().Build();
    const TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_TRUE(IsPE32Plus(info));
    EXPECT_EQ(info.Magic, 0x20B);
    EXPECT_EQ(ImageBaseOf(info), 0x0000000314160000u);
    EXPECT_EQ(static_cast<std::uint32_t>(info.ImageBase), 0x14160000u);
    EXPECT_EQ(info.ImageBaseHigh, 3);
    EXPECT_EQ(info.BaseOfData, 0) << "PE32+ has no BaseOfData";
    EXPECT_EQ(info.AddressOfEntryPoint, 0x1010);
    EXPECT_EQ(info.BaseOfCode, 0x1000);
    EXPECT_EQ(info.SizeOfImage, 0x3000);
    EXPECT_EQ(static_cast<std::uint32_t>(info.CheckSum), 0xABCDEF01u);
    EXPECT_EQ(info.Subsystem, 3);
    EXPECT_EQ(info.TimeDateStamp, 0x5F5E1000);
    EXPECT_EQ(info.SizeOfOptionalHeader, 240);
    EXPECT_EQ(info.SectionTableOffset, static_cast<std::int32_t>(kPe + 24 + 240));
    EXPECT_EQ(info.NumberOfSections, 1);
    EXPECT_EQ(info.Sections[0].Name, ".text");
    // Data directory entries 0, 2, 9 and 12 at +136, +152, +208 and +232.
    EXPECT_EQ(info.ExportTableRVA, 0x100);
    EXPECT_EQ(info.ExportTableSize, 0x10);
    EXPECT_EQ(info.ResourceTableRVA, 0x300);
    EXPECT_EQ(info.ResourceTableSize, 0x12);
    EXPECT_EQ(info.TLSTableRVA, 0xA00);
    EXPECT_EQ(info.TLSTableSize, 0x19);
    EXPECT_EQ(info.IATRVA, 0xD00);
    EXPECT_EQ(info.IATSize, 0x1C);
    EXPECT_EQ(HeaderFieldValue(info, kEntryImageBase), 0x0000000314160000u);
    EXPECT_EQ(HeaderFieldValue(info, kEntryBaseOfData), 0u);
}

// Only 0x20B is PE32+; any other magic keeps the PE32 places.
TEST(Pe32PlusHeaders, OtherMagicsReadAsPe32) {
    for (const std::uint32_t magic : {0x10Bu, 0x107u, 0x20Au, 0x0u}) {
        SCOPED_TRACE(magic);
        Bytes image = PeImageBuilder().Build();
        image.Put16(kPe + off::Magic, static_cast<std::uint16_t>(magic));
        image.Put32(kPe + off::BaseOfData, 0x11112222);
        image.Put32(kPe + off::ImageBase, 0x33334444);
        image.Put32(kPe + off::DataDirectory + 8, 0x5000);
        const TempFile file(image);
        const TFileStruct info = LoadHeaders(file.path());
        EXPECT_FALSE(IsPE32Plus(info));
        EXPECT_EQ(info.BaseOfData, 0x11112222);
        EXPECT_EQ(info.ImageBase, 0x33334444);
        EXPECT_EQ(info.ImageBaseHigh, 0);
        EXPECT_EQ(ImageBaseOf(info), 0x33334444u);
        EXPECT_EQ(info.ImportTableRVA, 0x5000);
    }
}

// An ImageBase cut by the end of the file repeats its last byte there, as
// every field does.
TEST(Pe32PlusHeaders, ImageBaseCutByTheEndOfTheFile) {
    Bytes image = PeImageBuilder().Pe32Plus().Build();
    image.Put64(kPe + off64::ImageBase, 0x0000000140005678);
    image.Resize(kPe + off64::ImageBase + 3);
    const TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_TRUE(IsPE32Plus(info));
    EXPECT_EQ(ImageBaseOf(info), 0x0000000000005678u);
}

// ---- The import reader ----

PeImageBuilder PlusWithImports(std::vector<ImportDll> dlls) {
    PeImageBuilder b;
    b.Pe32Plus().Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    b.Imports(std::move(dlls));
    return b;
}

struct ThunkCase {
    const char* name;
    ImportFunc func;
    std::string expectedName; // empty for an import by ordinal
    std::uint32_t expectedOrdinal;
};

class Pe32PlusThunks : public ::testing::TestWithParam<ThunkCase> {};

TEST_P(Pe32PlusThunks, EachThunkReadsAsItsKind) {
    const ThunkCase& c = GetParam();
    const Bytes image =
        PlusWithImports({{"KERNEL32.dll",
                          {ImportFunc::Named("First", 1), c.func, ImportFunc::Named("Last", 2)}}})
            .Build();
    const TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    ASSERT_EQ(r.funcCount, 3);
    const DLLStruct& dll = (*r.table)[0];
    EXPECT_EQ(dll.Name, "KERNEL32.dll");
    EXPECT_EQ(dll.Funcs[0].Name, "First");
    EXPECT_EQ(dll.Funcs[1].Name, c.expectedName);
    if (c.expectedName.empty()) {
        EXPECT_EQ(static_cast<std::uint32_t>(dll.Funcs[1].Thunk) & 0xFFFF, c.expectedOrdinal);
    } else {
        EXPECT_EQ(dll.Funcs[1].Thunk, 0);
    }
    EXPECT_EQ(dll.Funcs[2].Name, "Last");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Pe32PlusThunks,
    ::testing::Values(
        ThunkCase{"ByName", ImportFunc::Named("GetProcAddress", 7), "GetProcAddress", 0},
        ThunkCase{"ByOrdinal", ImportFunc::Ordinal(0x8000000000000010), "", 0x10},
        // Bit 63 decides; the other high bits do not matter.
        ThunkCase{"OrdinalWithOtherHighBits", ImportFunc::Ordinal(0xFFFF0000ABCD0123), "", 0x0123},
        ThunkCase{"OrdinalZero", ImportFunc::Ordinal(0x8000000000000000), "", 0},
        // Bit 31 (the PE32 mark) is no ordinal in PE32+: the low 31 bits
        // are the RVA of the record, whatever bits 31 to 62 hold.
        ThunkCase{"NameWithBit31", ImportFunc::NamedWithHighBits("Sleep", 0x80000000), "Sleep", 0},
        ThunkCase{"NameWithHighBits",
                  ImportFunc::NamedWithHighBits("ExitProcess", 0x7FFFFFFF80000000), "ExitProcess",
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Many DLLs with many functions: the 64-bit lists are walked to their ends,
// past 30 DLLs and 1000 functions, as for PE32.
TEST(Pe32PlusImports, EveryDllAndFunctionAsForPe32) {
    std::vector<ImportDll> dlls;
    for (int d = 0; d < 31; ++d) {
        ImportDll dll{"dll" + std::to_string(d) + ".dll", {}};
        const int funcs = d == 0 ? 1001 : 2;
        for (int j = 0; j < funcs; ++j) {
            dll.funcs.push_back(ImportFunc::Named("f" + std::to_string(j)));
        }
        dlls.push_back(std::move(dll));
    }
    const TempFile file(PlusWithImports(std::move(dlls)).Build());
    const ImportResult r = ReadImports(file.path());
    EXPECT_EQ(r.dllCount, 31);
    EXPECT_EQ(r.funcCount, 1001 + 30 * 2);
    EXPECT_EQ((*r.table)[0].NumberOfFunctions, 1001);
    EXPECT_EQ((*r.table)[0].Funcs[1000].Name, "f1000");
    EXPECT_EQ((*r.table)[30].Name, "dll30.dll");
    EXPECT_EQ((*r.table)[30].Funcs[1].Name, "f1");
}

// A bound image: the address tables hold 64-bit addresses that are no RVAs
// of a section, and the lookup tables name the functions.
TEST(Pe32PlusImports, BoundAddressTableFallsBackToTheLookupTable) {
    PeImageBuilder b = PlusWithImports(
        {{"USER32.dll", {ImportFunc::Named("MessageBoxW"), ImportFunc::Ordinal(1ull << 63 | 5)}}});
    Bytes image = b.Build();
    // The stored address table: addresses in the DLL's image.
    const std::size_t iat = FileOffsetOf(image, b.IatRva(0));
    image.Put64(iat, 0x00007FF812345678);
    image.Put64(iat + 8, 0x00007FF812340000);
    const TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    ASSERT_EQ(r.funcCount, 2);
    EXPECT_EQ((*r.table)[0].Funcs[0].Name, "MessageBoxW");
    EXPECT_TRUE((*r.table)[0].Funcs[1].Name.empty());
    EXPECT_EQ((*r.table)[0].Funcs[1].Thunk & 0xFFFF, 5);
}

// A thunk list that the end of the file cuts: the entry cut in its middle
// is read as a field cut there (its last byte repeated), and the list ends
// where nothing more of the file is.
TEST(Pe32PlusImports, ThunkListCutByTheEndOfTheFile) {
    PeImageBuilder b = PlusWithImports({{"KERNEL32.dll", {ImportFunc::Named("Sleep", 3)}}});
    Bytes image = b.Build();
    // The .idata header is the second; its raw data ends the file.
    const std::size_t header = b.SectionTableOffset() + 40;
    const std::uint32_t va = image.Get32(header + 12);
    const std::uint32_t rawSize = image.Get32(header + 16);
    const std::uint32_t raw = image.Get32(header + 20);
    ASSERT_EQ(image.size(), std::size_t{raw} + rawSize);
    image.Put32(header + 8, rawSize); // the whole raw data is mapped
    // A list in the last 12 bytes: the named entry of the built list, then
    // 4 bytes of another whose last is 0x80, which fills the rest.
    const std::uint32_t listRva = va + rawSize - 12;
    const std::size_t built = FileOffsetOf(image, b.IatRva(0));
    image.Put64(raw + rawSize - 12, image.Get64(built));
    image.Put32(raw + rawSize - 4, 0x80000042);
    const std::size_t descriptor = FileOffsetOf(image, b.ImportDirectoryRva());
    image.Put32(descriptor + 0, listRva);
    image.Put32(descriptor + 16, listRva);
    const TempFile file(image);
    const ImportResult r = ReadImports(file.path());
    ASSERT_EQ(r.dllCount, 1);
    ASSERT_EQ(r.funcCount, 2);
    const DLLStruct& dll = (*r.table)[0];
    EXPECT_EQ(dll.Funcs[0].Name, "Sleep");
    // 42 00 00 80 80 80 80 80: bit 63 set, an import by ordinal 0x42.
    EXPECT_TRUE(dll.Funcs[1].Name.empty());
    EXPECT_EQ(static_cast<std::uint32_t>(dll.Funcs[1].Thunk), 0x80000042u);
}

// ---- The save plan ----

struct SavedPlus {
    Bytes image = Plus().Build();
    TempFile file{image};
    vm::ByteFile target;
    SaveInput input;

    SavedPlus() {
        const TFileStruct info = LoadHeaders(file.path());
        input = SaveInputFromLoad(info, static_cast<std::int64_t>(image.size()));
        EXPECT_TRUE(target.Open(file.path(), vm::OpenMode::ReadWrite));
    }
    SaveWrite Save() { return WriteSavePlan(target, file.path(), MakeSavePlan(input)); }
};

TEST(Pe32PlusSave, UnchangedValuesWriteBackTheSameBytes) {
    SavedPlus t;
    EXPECT_EQ(t.input.format, pelayout::Format::PE32Plus);
    EXPECT_EQ(t.input.header[kEntryImageBase - 1], 0x0000000314160000u);
    ASSERT_EQ(t.Save(), SaveWrite::Written);
    EXPECT_EQ(t.file.Read(), t.image.data());
}

TEST(Pe32PlusSave, ImageBaseIsEightBytesAtPlus48AndBaseOfDataIsNeverWritten) {
    SavedPlus t;
    t.input.header[kEntryImageBase - 1] = 0x00007FF6A1B2C3D4;
    // Whatever the window holds for BaseOfData, PE32+ has no such field:
    // the bytes PE32 would write it to are ImageBase's low half.
    t.input.header[kEntryBaseOfData - 1] = 0x99999999;
    const SavePlan plan = MakeSavePlan(t.input);
    ASSERT_FALSE(plan.Refused()) << plan.refusal;
    ASSERT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Written);
    Bytes expected = t.image;
    expected.Put64(kPe + off64::ImageBase, 0x00007FF6A1B2C3D4);
    EXPECT_EQ(t.file.Read(), expected.data());
    const TFileStruct again = LoadHeaders(t.file.path());
    EXPECT_EQ(ImageBaseOf(again), 0x00007FF6A1B2C3D4u);
}

// The refusals stay: an ImageBase the end of the file cuts is written up to
// the end only when the bytes past it are those a read gives back.
TEST(Pe32PlusSave, ImageBaseCutByTheEndOfTheFile) {
    Bytes image = PeImageBuilder().Pe32Plus().Build();
    image.Put64(kPe + off64::ImageBase, 0x0000000140005678);
    image.Resize(kPe + off64::ImageBase + 3); // 78 56 00 | cut
    const TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    SaveInput input = SaveInputFromLoad(info, static_cast<std::int64_t>(image.size()));
    for (const auto& [value, refused] :
         std::vector<std::pair<std::uint64_t, bool>>{// 78 56 12 12 12 12 12 12
                                                     {0x1212121212125678, false},
                                                     {0x0000000000005678, false},
                                                     {0x0000000000125678, true},
                                                     {0x0000000100005678, true}}) {
        SCOPED_TRACE(value);
        input.header[kEntryImageBase - 1] = value;
        const SavePlan plan = MakeSavePlan(input);
        EXPECT_EQ(plan.Refused(), refused);
        if (refused) {
            EXPECT_EQ(plan.refusal, kSaveDoesNotFit);
        }
    }
}

} // namespace
