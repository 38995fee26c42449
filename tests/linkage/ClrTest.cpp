// The CLR header reader on built images: the header's fields, the
// metadata root's version string and stream headers, and hostile headers
// read within the bytes the file holds (and the metadata's size), the
// anomaly named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LoadedImage.h"
#include "pe/Clr.h"
#include "support/PeImageBuilder.h"

namespace {

using linktest::LoadedImage;
using testpe::Bytes;
using testpe::ClrLayout;
using testpe::PeImageBuilder;

bool Has(const peimage::Anomalies& anomalies, std::string_view code) {
    return std::find(anomalies.begin(), anomalies.end(), code) != anomalies.end();
}

constexpr std::uint32_t kRva = 0x1000;

// A section at kRva holding the CLR header and metadata (after patch), the
// file ending with it; entry 14 at kRva.
Bytes WithClr(const ClrLayout& layout, const std::function<void(Bytes&)>& patch = {},
              bool pe32Plus = false) {
    Bytes content(testpe::ClrBytes(layout, kRva));
    if (patch) {
        patch(content);
    }
    PeImageBuilder builder;
    if (pe32Plus) {
        builder.Pe32Plus();
    }
    EXPECT_EQ(builder.NextSectionRva(), kRva);
    builder.AppendSection(".text", content.data(), 0x60000020)
        .Directory(testpe::kDirComDescriptor, kRva, 72);
    return builder.Build();
}

class ClrFormatTest : public ::testing::TestWithParam<bool> {};

TEST_P(ClrFormatTest, ReadsTheHeaderTheVersionAndTheStreams) {
    ClrLayout layout;
    layout.entryPointToken = 0x06000042;
    layout.flags = 0x00020003;
    const LoadedImage loaded(WithClr(layout, {}, GetParam()));
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());

    EXPECT_TRUE(read.anomalies.empty()) << read.anomalies.front();
    ASSERT_TRUE(read.clr);
    const peclr::Clr& clr = *read.clr;
    EXPECT_EQ(clr.Field(peclr::kCb), 72u);
    EXPECT_EQ(clr.Field(peclr::kMajorRuntimeVersion), 2u);
    EXPECT_EQ(clr.Field(peclr::kMinorRuntimeVersion), 5u);
    EXPECT_EQ(clr.Field(peclr::kMetaDataRva), kRva + testpe::kClrMetadataAt);
    EXPECT_EQ(clr.Field(peclr::kFlags), 0x00020003u);
    EXPECT_EQ(clr.Field(peclr::kEntryPointToken), 0x06000042u);
    ASSERT_TRUE(clr.metadata);
    EXPECT_EQ(clr.metadata->version, "v4.0.30319");
    EXPECT_EQ(clr.metadata->majorVersion, 1);
    EXPECT_EQ(clr.metadata->streamCount, 5);
    ASSERT_EQ(clr.metadata->streams.size(), 5u);
    const std::vector<std::string> names = {"#~", "#Strings", "#US", "#GUID", "#Blob"};
    // The root takes 16 + 12 (the version) + 4 bytes, the stream headers 12,
    // 20, 12, 16 and 16; each stream takes 16 after them.
    std::uint32_t offset = 16 + 12 + 4 + 12 + 20 + 12 + 16 + 16;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(clr.metadata->streams[i].name, names[i]);
        EXPECT_EQ(clr.metadata->streams[i].offset, offset);
        EXPECT_EQ(clr.metadata->streams[i].size, 16u);
        offset += 16;
    }
    EXPECT_EQ(clr.Field(peclr::kMetaDataSize), offset);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClrFormatTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pe32Plus" : "Pe32"; });

TEST(Clr, NoneWithoutTheDirectory) {
    const LoadedImage loaded(PeImageBuilder().Build());
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());
    EXPECT_FALSE(read.clr);
    EXPECT_TRUE(read.anomalies.empty());
}

// ---- hostile headers ----

constexpr std::uint32_t kMd = testpe::kClrMetadataAt; // the root's offset in the section

TEST(ClrHostile, AHeaderOutsideTheFileIsNamed) {
    PeImageBuilder builder;
    builder.Directory(testpe::kDirComDescriptor, 0x00900000, 72);
    const LoadedImage loaded(builder.Build());
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());
    EXPECT_FALSE(read.clr);
    EXPECT_TRUE(Has(read.anomalies, peclr::kClrHeaderOutside));
}

// A header that the end of the file cuts after 40 bytes: the fields held
// are read, the rest are absent.
TEST(ClrHostile, AHeaderTheFileCutsKeepsTheFieldsItHolds) {
    PeImageBuilder builder;
    const std::uint32_t at = 0x200 - 40; // the section's raw data is 0x200 bytes
    Bytes content(testpe::ClrBytes(ClrLayout{}, kRva + at));
    std::vector<std::uint8_t> raw(at, 0);
    raw.insert(raw.end(), content.data().begin(), content.data().begin() + 40);
    builder.AppendSection(".text", raw).Directory(testpe::kDirComDescriptor, kRva + at, 72);
    const LoadedImage loaded(builder.Build());
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());
    ASSERT_TRUE(read.clr);
    EXPECT_TRUE(Has(read.anomalies, peclr::kClrHeaderCut));
    EXPECT_EQ(read.clr->Field(peclr::kMajorRuntimeVersion), 2u);
    EXPECT_EQ(read.clr->Field(peclr::kEntryPointToken), 0x06000001u);
    EXPECT_EQ(peclr::kHeaderFields[10].name, "StrongNameSignatureSize"); // ends at 40
    EXPECT_TRUE(read.clr->fields[10]);
    EXPECT_FALSE(read.clr->fields[11]); // CodeManagerTableRVA starts at 40
    // Its metadata lay after it, past the end of the file.
    EXPECT_FALSE(read.clr->metadata);
    EXPECT_TRUE(Has(read.anomalies, peclr::kClrMetadataOutside));
}

struct FaultCase {
    const char* name;
    std::function<void(Bytes&)> patch;
    std::string_view code;
    bool metadata; // the metadata root still read
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ClrFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ClrFaultTest, NamesTheFault) {
    const LoadedImage loaded(WithClr(ClrLayout{}, GetParam().patch));
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());
    ASSERT_TRUE(read.clr);
    EXPECT_TRUE(Has(read.anomalies, GetParam().code));
    EXPECT_EQ(read.clr->metadata.has_value(), GetParam().metadata);
    EXPECT_EQ(read.clr->Field(peclr::kMajorRuntimeVersion), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClrFaultTest,
    ::testing::Values(
        FaultCase{"MetadataOutsideTheFile", [](Bytes& b) { b.Put32(8, 0x00900000); },
                  peclr::kClrMetadataOutside, false},
        FaultCase{"NoSignature", [](Bytes& b) { b.PutText(kMd, "BSJA", false); },
                  peclr::kClrMetadataSignature, false},
        // The version's Length past the metadata's size, inside the file.
        FaultCase{"VersionLengthPastTheMetadata", [](Bytes& b) { b.Put32(kMd + 12, 0x1000); },
                  peclr::kClrVersionOutside, false},
        // A metadata size and a version Length reaching far past the end of
        // the file: the metadata is read as far as the file holds it.
        FaultCase{"VersionLengthPastTheFile",
                  [](Bytes& b) {
                      b.Put32(12, 0x7FFFFFFF);
                      b.Put32(kMd + 12, 0x7FFFFF00);
                  },
                  peclr::kClrVersionOutside, false},
        FaultCase{"MetadataSizePastTheFile", [](Bytes& b) { b.Put32(12, 0x7FFFFFFF); },
                  peclr::kClrMetadataCut, true},
        FaultCase{"StreamPastTheMetadata", [](Bytes& b) { b.Put32(kMd + 32 + 4, 0x10000); },
                  peclr::kClrStreamOutside, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream count of 65535: the headers are read as long as the metadata
// holds them. After the five real ones come their 80 bytes of zeros, each 12
// of them a header of no name (offset 0, size 0, the NUL and its padding):
// six of them, and the last 8 bytes hold no name.
TEST(ClrHostile, AStreamCountOf65535StopsAtTheEndOfTheMetadata) {
    const LoadedImage loaded(
        WithClr(ClrLayout{}, [](Bytes& b) { b.Put16(kMd + 16 + 12 + 2, 0xFFFF); }));
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());
    ASSERT_TRUE(read.clr && read.clr->metadata);
    const peclr::Metadata& md = *read.clr->metadata;
    EXPECT_EQ(md.streamCount, 0xFFFF);
    EXPECT_TRUE(Has(read.anomalies, peclr::kClrStreamsCut));
    ASSERT_EQ(md.streams.size(), 5u + 6u);
    EXPECT_EQ(md.streams[4].name, "#Blob");
    EXPECT_EQ(md.streams[10].name, "");
}

// A name without its NUL within 32 bytes ends the list.
TEST(ClrHostile, AStreamNameOfMoreThan32BytesEndsTheList) {
    ClrLayout layout;
    layout.streams = {{"#~", 0, 0}, {std::string(40, 'S'), 0, 0}};
    const LoadedImage loaded(WithClr(layout));
    const peclr::ClrRead read = peclr::ReadClr(loaded.Image());
    ASSERT_TRUE(read.clr && read.clr->metadata);
    EXPECT_TRUE(Has(read.anomalies, peclr::kClrStreamsCut));
    ASSERT_EQ(read.clr->metadata->streams.size(), 1u);
    EXPECT_EQ(read.clr->metadata->streams[0].name, "#~");
}

} // namespace
