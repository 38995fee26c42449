// The bound import reader on built images whose directory lies in the
// headers, as a binder puts it: modules with their forwarder refs, and
// hostile directories read within the bytes the file holds, the anomaly
// named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoadedImage.h"
#include "pe/BoundImports.h"
#include "support/PeImageBuilder.h"

namespace {

using linktest::LoadedImage;
using testpe::BoundModule;
using testpe::Bytes;
using testpe::PeImageBuilder;

bool Has(const peimage::Anomalies& anomalies, std::string_view code) {
    return std::find(anomalies.begin(), anomalies.end(), code) != anomalies.end();
}

// The headers end at SizeOfHeaders, 0x400; the section table of one
// section ends at 0x1A0. The directory goes at `at`.
Bytes WithBoundImports(const std::vector<std::uint8_t>& directory, std::uint32_t at = 0x300) {
    PeImageBuilder builder;
    builder.AppendSection(".text", std::vector<std::uint8_t>(0x200, 0xCC), 0x60000020)
        .Directory(testpe::kDirBoundImport, at, static_cast<std::uint32_t>(directory.size()));
    Bytes image = builder.Build();
    image.PutBytes(at, directory);
    return image;
}

TEST(BoundImports, ListsEachModuleWithItsForwarderRefs) {
    const std::vector<BoundModule> modules = {
        {"KERNEL32.dll", 0x4CE7B8BC, {{"NTDLL.DLL", 0x4CE7B96E, {}}, {"KERNELBASE.dll", 1, {}}}},
        {"USER32.dll", 0x4CE7BA2A, {}},
    };
    const LoadedImage loaded(WithBoundImports(testpe::BoundImportBytes(modules)));
    const pebound::BoundImports read = pebound::ReadBoundImports(loaded.Image());

    EXPECT_TRUE(read.anomalies.empty()) << read.anomalies.front();
    ASSERT_EQ(read.modules.size(), 2u);
    EXPECT_EQ(read.modules[0].module.name, "KERNEL32.dll");
    EXPECT_EQ(read.modules[0].module.fields.TimeDateStamp, 0x4CE7B8BCu);
    EXPECT_EQ(read.modules[0].module.fields.Third, 2u);
    ASSERT_EQ(read.modules[0].forwarders.size(), 2u);
    EXPECT_EQ(read.modules[0].forwarders[0].name, "NTDLL.DLL");
    EXPECT_EQ(read.modules[0].forwarders[0].fields.TimeDateStamp, 0x4CE7B96Eu);
    EXPECT_EQ(read.modules[0].forwarders[1].name, "KERNELBASE.dll");
    EXPECT_EQ(read.modules[1].module.name, "USER32.dll");
    EXPECT_EQ(read.modules[1].module.fields.TimeDateStamp, 0x4CE7BA2Au);
    EXPECT_TRUE(read.modules[1].forwarders.empty());
}

TEST(BoundImports, NoneWithoutTheDirectory) {
    const LoadedImage loaded(PeImageBuilder().Build());
    const pebound::BoundImports read = pebound::ReadBoundImports(loaded.Image());
    EXPECT_TRUE(read.modules.empty());
    EXPECT_TRUE(read.anomalies.empty());
}

// A name offset past the headers, where the file holds nothing at that RVA:
// the module is listed without a name, the others whole.
TEST(BoundImportsHostile, ANameOffsetOutsideIsNamed) {
    std::vector<std::uint8_t> directory =
        testpe::BoundImportBytes({{"A.dll", 1, {}}, {"B.dll", 2, {}}});
    Bytes patched(directory);
    patched.Put16(4, 0x0200); // 0x300 + 0x200: past SizeOfHeaders, before the first section
    const LoadedImage loaded(WithBoundImports(patched.data()));
    const pebound::BoundImports read = pebound::ReadBoundImports(loaded.Image());
    EXPECT_TRUE(Has(read.anomalies, pebound::kBoundNameOutside));
    ASSERT_EQ(read.modules.size(), 2u);
    EXPECT_TRUE(read.modules[0].module.name.empty());
    EXPECT_EQ(read.modules[0].module.fields.TimeDateStamp, 1u);
    EXPECT_EQ(read.modules[1].module.name, "B.dll");
}

// Descriptors to the end of the headers, no terminator: as many as the
// headers hold from the directory on.
TEST(BoundImportsHostile, DescriptorsWithoutATerminatorStopAtTheEndOfTheHeaders) {
    Bytes directory;
    for (std::uint32_t at = 0; at < 0x100; at += 8) {
        directory.Put32(at, 0x12345678);
        directory.Put16(at + 4, 0x00F0); // a name 0xF0 bytes in: "x"
    }
    directory.PutText(0xF0, "x", true);
    directory.Resize(0x100);
    const LoadedImage loaded(WithBoundImports(directory.data()));
    const pebound::BoundImports read = pebound::ReadBoundImports(loaded.Image());
    EXPECT_TRUE(Has(read.anomalies, pebound::kBoundImportUnterminated));
    EXPECT_EQ(read.modules.size(), 0x100u / 8);
}

// A count of 65535 forwarder refs: the refs the headers hold, no more.
TEST(BoundImportsHostile, AForwarderCountPastTheBytesStopsThere) {
    Bytes directory(testpe::BoundImportBytes({{"A.dll", 1, {}}}));
    directory.Put16(6, 0xFFFF);
    const LoadedImage loaded(WithBoundImports(directory.data()));
    const pebound::BoundImports read = pebound::ReadBoundImports(loaded.Image());
    EXPECT_TRUE(Has(read.anomalies, pebound::kBoundForwarderRefsCut));
    ASSERT_EQ(read.modules.size(), 1u);
    EXPECT_EQ(read.modules[0].forwarders.size(), (0x400u - 0x300u) / 8 - 1);
}

TEST(BoundImportsHostile, ADirectoryOutsideTheFileIsNamed) {
    PeImageBuilder builder;
    builder.Directory(testpe::kDirBoundImport, 0x00900000, 16);
    const LoadedImage loaded(builder.Build());
    const pebound::BoundImports read = pebound::ReadBoundImports(loaded.Image());
    EXPECT_TRUE(read.modules.empty());
    EXPECT_TRUE(Has(read.anomalies, pebound::kBoundImportOutside));
}

} // namespace
