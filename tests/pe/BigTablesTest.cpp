// Files with more sections, DLLs or functions than fixed tables of 20, 30
// and 1000 could hold: the readers take every one of them, the address
// translation walks every section, and a save of such a load writes every
// row back, an unchanged one byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestSupport.h"
#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/BigTables.h"
#include "support/PeImageBuilder.h"
#include "support/SameBytes.h"

namespace {

using testpe::BigTable;
using testpe::Bytes;
using testpe::TempFile;

class BigTablesTest : public ::testing::TestWithParam<BigTable> {};

TEST_P(BigTablesTest, EverySectionAndImportIsRead) {
    const BigTable& t = GetParam();
    const Bytes image = t.builder.Build();
    const std::vector<testpe::SectionBytes> sections = testpe::SectionsOf(image);
    TempFile file(image);

    const TFileStruct info = petest::LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    ASSERT_EQ(info.NumberOfSections, static_cast<std::int32_t>(sections.size()));
    ASSERT_EQ(SectionsHeld(info), info.NumberOfSections);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionStruct& s = info.Sections[i];
        EXPECT_EQ(s.Name, sections[i].name) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(s.VirtualAddress), sections[i].virtualAddress) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(s.PointerToRawData), sections[i].pointerToRawData)
            << i;
        EXPECT_EQ(static_cast<std::uint32_t>(s.SizeOfRawData), sections[i].sizeOfRawData) << i;
    }
    // The import directory translates through the section that holds it,
    // wherever it stands in the table.
    EXPECT_EQ(
        RvaToOffset(info, info.ImportTableRVA),
        static_cast<std::int32_t>(petest::FileOffsetOf(image, t.builder.ImportDirectoryRva())));

    const petest::ImportResult r = petest::ReadImports(file.path());
    ASSERT_EQ(r.dllCount, static_cast<std::int32_t>(t.imports.size()));
    std::int32_t functions = 0;
    for (std::size_t k = 0; k < t.imports.size(); ++k) {
        const DLLStruct& dll = (*r.table)[k];
        const testpe::ImportDll& want = t.imports[k];
        ASSERT_EQ(dll.Name, want.name);
        ASSERT_EQ(dll.NumberOfFunctions, static_cast<std::int32_t>(want.funcs.size())) << want.name;
        for (std::size_t j = 0; j < want.funcs.size(); ++j) {
            ASSERT_EQ(dll.Funcs[j].Name, want.funcs[j].name) << want.name << " " << j;
            ASSERT_EQ(static_cast<std::uint32_t>(dll.Funcs[j].Thunk),
                      static_cast<std::uint32_t>(want.funcs[j].ordinalThunk.value_or(0)))
                << want.name << " " << j;
        }
        functions += dll.NumberOfFunctions;
    }
    EXPECT_EQ(r.funcCount, functions);
    EXPECT_FALSE(r.table->DllsCut());
    EXPECT_FALSE(r.table->FunctionsCut());
}

INSTANTIATE_TEST_SUITE_P(Files, BigTablesTest, ::testing::ValuesIn(testpe::BigTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// Of a table of 24 sections, every row goes back.
TEST(BigTables, ASaveWritesEveryRowBack) {
    const Bytes image = testpe::TwentyFourSections().builder.Build();
    TempFile file(image);
    const TFileStruct info = petest::LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    vm::ByteFile target;
    ASSERT_TRUE(target.Open(file.path(), vm::OpenMode::ReadWrite));

    // Unchanged: every byte as it was, the last row's too.
    SaveInput input = SaveInputFromLoad(info, target.Identity().size);
    ASSERT_EQ(input.rows.size(), static_cast<std::size_t>(info.NumberOfSections));
    const SavePlan same = MakeSavePlan(input);
    ASSERT_FALSE(same.Refused()) << same.refusal;
    ASSERT_EQ(WriteSavePlan(target, file.path(), same), SaveWrite::Written);
    testpe::ExpectSameBytes(file.Read(), image.data());

    // The last row edited: exactly its bytes change.
    const std::size_t last = input.rows.size() - 1;
    input.rows[last].cells[kCellVirtualSize] = 0x0BADF00D;
    input.rows[last].name = ".last";
    const SavePlan edited = MakeSavePlan(input);
    ASSERT_FALSE(edited.Refused()) << edited.refusal;
    ASSERT_EQ(WriteSavePlan(target, file.path(), edited), SaveWrite::Written);
    Bytes expected = image;
    const std::size_t header = static_cast<std::size_t>(info.SectionTableOffset) + 40 * last;
    expected.PutBytes(header, {'.', 'l', 'a', 's', 't', 0, 0, 0});
    expected.Put32(header + 8, 0x0BADF00D);
    testpe::ExpectSameBytes(file.Read(), expected.data());
}

} // namespace
