// The overlay after the sections' raw data, the section table it is worked
// out from, the entropy of bytes, and the one pass over a file that gives
// the entropy of the file and of its sections and its MD5, SHA-1 and
// SHA-256.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pe/Digest.h"
#include "pe/FilePass.h"
#include "pe/Overlay.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using peoverlay::FindOverlay;
using peoverlay::Overlay;
using peoverlay::SectionRaw;
using testpe::Bytes;
using testpe::PeImageBuilder;
using testpe::TempFile;

// ---- The overlay ----

struct OverlayCase {
    const char* name;
    std::vector<SectionRaw> sections;
    std::int64_t fileSize;
    std::optional<Overlay> expect;
    friend void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }
};

class OverlayRule : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayRule, StartsAtTheFurthestSectionEnd) {
    const OverlayCase& c = GetParam();
    EXPECT_EQ(FindOverlay(c.sections, c.fileSize), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayRule,
    ::testing::Values(
        OverlayCase{"NoSections", {}, 0x1000, std::nullopt},
        OverlayCase{"NoRawData", {{0, 0}, {0, 0}}, 0x1000, std::nullopt},
        OverlayCase{
            "FileEndsWithTheLastSection", {{0x400, 0x200}, {0x600, 0x200}}, 0x800, std::nullopt},
        OverlayCase{"BytesAfterTheLastSection",
                    {{0x400, 0x200}, {0x600, 0x200}},
                    0x950,
                    Overlay{0x800, 0x150}},
        // The table's order does not matter: the furthest end counts.
        OverlayCase{"LastSectionNotFurthest",
                    {{0x600, 0x400}, {0x400, 0x200}},
                    0xB00,
                    Overlay{0xA00, 0x100}},
        // Sections that share a raw offset: the larger size counts.
        OverlayCase{"SharedRawOffset",
                    {{0x400, 0x200}, {0x400, 0x600}, {0x400, 0x100}},
                    0xC00,
                    Overlay{0xA00, 0x200}},
        // A section that stores no bytes still ends at its pointer.
        OverlayCase{
            "EmptySectionFurther", {{0x400, 0x200}, {0x900, 0}}, 0xA00, Overlay{0x900, 0x100}},
        // A section past the end of the file: no overlay at all.
        OverlayCase{"SectionPastTheFile", {{0x400, 0x200}, {0x600, 0x10000}}, 0x1000, std::nullopt},
        // Pointer and size add up past 4 GiB without wrapping round.
        OverlayCase{"EndPast4GiB", {{0xFFFFFE00, 0x400}}, 0x1000, std::nullopt},
        OverlayCase{"FileLongerThan4GiB",
                    {{0xFFFFFE00, 0x400}},
                    std::int64_t{0x100000300},
                    Overlay{0x100000200, 0x100}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The section table read from a file ----

std::optional<peoverlay::SectionTable> TableOf(const Bytes& image) {
    TempFile file(image);
    TFileStruct info;
    LoadFileStruct(file.path(), info);
    return peoverlay::SectionTableOf(info);
}

// All NumberOfSections headers count, not only the 20 the header record
// holds: the 25th ends furthest.
TEST(SectionTable, ReadsEverySectionHeader) {
    PeImageBuilder b;
    for (int i = 0; i < 25; ++i) {
        b.Section({"s" + std::to_string(i), 0x1000u * (i + 1), 0x200, 0x800 + 0x200u * i, 0x200,
                   0x40000040});
    }
    Bytes image = b.Build();
    const std::size_t end = image.size();
    image.Resize(end + 0x123);
    const auto table = TableOf(image);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->sections.size(), 25u);
    EXPECT_EQ(table->sections[24].pointerToRawData, 0x800u + 0x200 * 24);
    EXPECT_TRUE(table->anomalies.empty());
    EXPECT_EQ(FindOverlay(table->sections, static_cast<std::int64_t>(image.size())),
              (Overlay{static_cast<std::int64_t>(end), 0x123}));
}

// NumberOfSections says more headers than the file holds: those read are
// kept, the rest reported.
TEST(SectionTable, StopsAtTheEndOfTheFile) {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    Bytes image = b.Build();
    const std::size_t table = b.SectionTableOffset();
    image.Put16(b.PeOffsetValue() + testpe::pe_off::NumberOfSections, 0xFFFF);
    image.Resize(table + 40 * 3 + 20); // three headers whole, the fourth cut
    const auto read = TableOf(image);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sections.size(), 3u);
    EXPECT_EQ(read->anomalies, std::vector<std::string>{"sectionTableCut"});
}

TEST(SectionTable, NotAPeFileGivesNothing) {
    EXPECT_FALSE(TableOf(testpe::NotPeBytes()));
    Bytes far;
    far.Resize(0x100);
    far.PutText(0, "MZ", false);
    far.Put32(0x3C, 0xFFFFFFF0); // e_lfanew past the file
    EXPECT_FALSE(TableOf(far));
}

// ---- Entropy ----

TEST(Entropy, OfKnownDistributions) {
    peoverlay::Histogram none{};
    EXPECT_EQ(peoverlay::Entropy(none), 0.0);
    peoverlay::Histogram one{};
    one[7] = 1000;
    EXPECT_EQ(peoverlay::Entropy(one), 0.0);
    peoverlay::Histogram two{};
    two[0] = two[255] = 5;
    EXPECT_DOUBLE_EQ(peoverlay::Entropy(two), 1.0);
    peoverlay::Histogram all{};
    all.fill(3);
    EXPECT_DOUBLE_EQ(peoverlay::Entropy(all), 8.0);
    peoverlay::Histogram skewed{}; // p = 3/4, 1/4
    skewed[1] = 3;
    skewed[2] = 1;
    EXPECT_NEAR(peoverlay::Entropy(skewed), 0.8112781244591328, 1e-15);
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed, int spread = 256) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, spread - 1);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(dist(gen));
    }
    return bytes;
}

peoverlay::Histogram NaiveCount(std::span<const std::uint8_t> bytes) {
    peoverlay::Histogram h{};
    for (const std::uint8_t b : bytes) {
        h[b] += 1;
    }
    return h;
}

// Around the length where counting goes over to four tables, and runs not
// a multiple of four; added to what the histogram already held.
TEST(Entropy, CountBytesAddsEveryByte) {
    for (const std::size_t n : {0u, 1u, 1023u, 1024u, 1027u, 65536u + 3}) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> bytes = RandomBytes(n, static_cast<unsigned>(n), 17);
        peoverlay::Histogram h{};
        h[5] = 100;
        peoverlay::CountBytes(h, bytes);
        peoverlay::Histogram expect = NaiveCount(bytes);
        expect[5] += 100;
        EXPECT_EQ(h, expect);
    }
}

// ---- The one pass ----

double EntropyOf(std::span<const std::uint8_t> bytes) {
    return peoverlay::Entropy(NaiveCount(bytes));
}

std::span<const std::uint8_t> RawBytes(const std::vector<std::uint8_t>& file, SectionRaw s) {
    const std::size_t start = std::min<std::size_t>(s.pointerToRawData, file.size());
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(s.End()), file.size());
    return std::span(file).subspan(start, end > start ? end - start : 0);
}

// A file whose regions differ in how their bytes spread, so that a
// section's entropy tells which bytes were counted for it.
std::vector<std::uint8_t> PatchyFile() {
    std::vector<std::uint8_t> file = RandomBytes(0x5000, 1, 256);
    const std::vector<std::uint8_t> low = RandomBytes(0x1800, 2, 4);
    std::copy(low.begin(), low.end(), file.begin() + 0x1000);
    std::fill(file.begin() + 0x3000, file.begin() + 0x3400, 0);
    return file;
}

// Sections that overlap, share an offset, hold nothing, reach past the end
// of the file or lie wholly past it, and a piece size that cuts through
// all of them.
const std::vector<SectionRaw> kOddSections = {
    {0x0400, 0x1000}, {0x1000, 0x1800}, {0x1000, 0x0200}, {0x2FF0, 0x0020}, {0x3000, 0x0400},
    {0x2000, 0x0000}, {0x4800, 0x4000}, {0x9000, 0x1000}, {0x0000, 0x5000}, {0x0001, 0x0001},
};

void ExpectSectionsAsCounted(const pefilepass::FilePassResult& r,
                             const std::vector<std::uint8_t>& file,
                             const std::vector<SectionRaw>& sections) {
    ASSERT_EQ(r.sections.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(i);
        const std::span<const std::uint8_t> raw = RawBytes(file, sections[i]);
        EXPECT_EQ(r.sections[i].bytes, static_cast<std::int64_t>(raw.size()));
        EXPECT_NEAR(r.sections[i].entropy, EntropyOf(raw), 1e-12);
    }
}

TEST(FilePass, SectionsGetTheEntropyOfTheirOwnBytes) {
    const std::vector<std::uint8_t> file = PatchyFile();
    for (const std::size_t pieceSize : {std::size_t{1} << 20, std::size_t{4099}, std::size_t{1}}) {
        SCOPED_TRACE(pieceSize);
        pefilepass::FilePass pass(kOddSections, static_cast<std::int64_t>(file.size()));
        for (std::size_t at = 0; at < file.size(); at += pieceSize) {
            pass.Feed(std::span(file).subspan(at, std::min(pieceSize, file.size() - at)));
        }
        const pefilepass::FilePassResult r = pass.Finish();
        ExpectSectionsAsCounted(r, file, kOddSections);
        EXPECT_NEAR(r.entropy, EntropyOf(file), 1e-12);
        EXPECT_TRUE(r.anomalies.empty());
    }
}

// The three digests of the same pass, and known values for a short text.
TEST(FilePass, DigestsAreThoseOfTheWholeFile) {
    const std::string text = "abc";
    pefilepass::FilePass pass({}, 3);
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 1));
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + 1, 2));
    const pefilepass::FilePassResult r = pass.Finish();
    EXPECT_EQ(r.md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(r.sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(r.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(r.size, 3);
}

// Bytes fed past the size the pass was made for do not belong to the file.
TEST(FilePass, BytesPastTheSizeAreNotCounted) {
    const std::vector<std::uint8_t> bytes = {'a', 'b', 'c', 'x', 'y'};
    const std::vector<SectionRaw> all = {{0, 5}};
    pefilepass::FilePass pass(all, 3);
    pass.Feed(bytes);
    const pefilepass::FilePassResult r = pass.Finish();
    EXPECT_EQ(r.md5, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(r.sections.size(), 1u);
    EXPECT_EQ(r.sections[0].bytes, 3);
    EXPECT_NEAR(r.entropy, std::log2(3.0), 1e-12);
}

TEST(FilePass, ReadsAWholeOpenFileInPieces) {
    const std::vector<std::uint8_t> file = RandomBytes((std::size_t{3} << 20) + 77, 9, 200);
    const std::vector<SectionRaw> sections = {{0x400, 0x100000}, {0x2F0000, 0x200000}};
    TempFile temp(file);
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(temp.path(), vm::OpenMode::ReadOnly));
    const pefilepass::FilePassResult r = pefilepass::RunFilePass(f, sections);
    ASSERT_EQ(r.failure, pefilepass::PassFailure::None);
    EXPECT_EQ(r.size, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(r.sha256, pedigest::HexDigest(pedigest::Algorithm::Sha256, file));
    EXPECT_EQ(r.md5, pedigest::HexDigest(pedigest::Algorithm::Md5, file));
    EXPECT_EQ(r.sha1, pedigest::HexDigest(pedigest::Algorithm::Sha1, file));
    EXPECT_NEAR(r.entropy, EntropyOf(file), 1e-12);
    ExpectSectionsAsCounted(r, file, sections);
}

TEST(FilePass, AnEmptyFileHasNoEntropyAndTheDigestsOfNothing) {
    TempFile temp(std::vector<std::uint8_t>{});
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(temp.path(), vm::OpenMode::ReadOnly));
    const std::vector<SectionRaw> sections = {{0, 0x200}};
    const pefilepass::FilePassResult r = pefilepass::RunFilePass(f, sections);
    ASSERT_EQ(r.failure, pefilepass::PassFailure::None);
    EXPECT_EQ(r.entropy, 0.0);
    ASSERT_EQ(r.sections.size(), 1u);
    EXPECT_EQ(r.sections[0].bytes, 0);
    EXPECT_EQ(r.md5, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FilePass, NothingOpenIsAFailure) {
    vm::ByteFile closed;
    EXPECT_EQ(pefilepass::RunFilePass(closed, {}).failure, pefilepass::PassFailure::NotOpen);
}

// A table of 65535 sections that all cover the whole file: the first
// kMaxEntropySections get their entropy, the rest are reported.
TEST(FilePass, AHugeSectionTableIsBounded) {
    const std::vector<std::uint8_t> file = PatchyFile();
    const std::vector<SectionRaw> sections(0xFFFF, SectionRaw{0, 0xFFFFFFFF});
    pefilepass::FilePass pass(sections, static_cast<std::int64_t>(file.size()));
    pass.Feed(file);
    const pefilepass::FilePassResult r = pass.Finish();
    ASSERT_EQ(r.sections.size(), pefilepass::kMaxEntropySections);
    EXPECT_EQ(r.sections.back().bytes, static_cast<std::int64_t>(file.size()));
    EXPECT_NEAR(r.sections.back().entropy, EntropyOf(file), 1e-12);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"sectionEntropyLimit"});
}

} // namespace
