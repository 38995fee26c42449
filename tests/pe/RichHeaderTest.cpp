// The rich header reader: the entries and the checksum of headers laid out
// as Microsoft's linker lays them out, checksums worked out by hand, the
// stubs where there is none or a broken one, and the read of the DOS stub
// from a file, bounded whatever e_lfanew says.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "RichBuilder.h"
#include "pe/RichHeader.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"

namespace {

using perich::ParseRichHeader;
using perich::RichEntry;
using testpe::Bytes;
using testpe::TempFile;

// The stub a parser is given: the image's bytes up to e_lfanew.
std::vector<std::uint8_t> StubOf(const Bytes& image) {
    return image.Slice(0, image.Get32(0x3C));
}

bool Has(const std::vector<std::string>& anomalies, std::string_view code) {
    return std::find(anomalies.begin(), anomalies.end(), code) != anomalies.end();
}

TEST(RichHeader, ReadsTheEntriesOfAnMsvcLikeHeader) {
    const Bytes image = petest::ImageWithRichHeader(petest::MsvcEntries());
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->dansOffset, 0x80);
    EXPECT_EQ(header->richOffset, 0x80 + 16 + 8 * 7);
    EXPECT_EQ(header->key, image.Get32(0x80 + 16 + 8 * 7 + 4));
    EXPECT_EQ(header->entries, petest::MsvcEntries());
    EXPECT_TRUE(header->checksumValid);
    EXPECT_EQ(header->checksum, header->key);
    EXPECT_TRUE(header->anomalies.empty());
    EXPECT_EQ(header->hash.size(), 32u);
}

// The product id is the comp id's high half, the build its low half.
TEST(RichHeader, SplitsTheCompIdIntoProductAndBuild) {
    const Bytes image = petest::ImageWithRichHeader({{0xABCD, 0x1234, 0xFFFFFFFF}});
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->entries.size(), 1u);
    EXPECT_EQ(header->entries[0].productId, 0xABCD);
    EXPECT_EQ(header->entries[0].build, 0x1234);
    EXPECT_EQ(header->entries[0].count, 0xFFFFFFFFu);
}

// Checksums worked out by hand from a stub of zeros with "MZ" and one more
// byte, and one entry with comp id 0x00010002:
//   0x80 (the offset of DanS) + 'M' + rotl('Z', 1) + rotl(extra byte, its
//   offset mod 32) + rotl(0x00010002, count mod 32).
// e_lfanew (0x100 at 0x3C) would add rotl(1, 29) if it were counted.
struct HandWorked {
    const char* name;
    std::size_t extraAt;
    std::uint8_t extra;
    std::uint32_t count;
    std::uint32_t checksum;
    friend void PrintTo(const HandWorked& c, std::ostream* os) { *os << c.name; }
};

class RichChecksumByHand : public ::testing::TestWithParam<HandWorked> {};

TEST_P(RichChecksumByHand, MatchesTheValueWorkedOut) {
    const HandWorked& c = GetParam();
    Bytes image;
    image.Resize(0x100);
    image.PutText(0, "MZ", false);
    image.Put32(0x3C, 0x100);
    image.Put8(c.extraAt, c.extra);
    const std::vector<RichEntry> entries = {{1, 2, c.count}};
    petest::PutRichHeader(image, entries, c.checksum);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->checksum, c.checksum);
    EXPECT_TRUE(header->checksumValid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RichChecksumByHand,
    ::testing::Values(
        // 0x80 + 0x4D + 0xB4 + rotl(0x01, 40 mod 32 = 8) + rotl(0x00010002, 3)
        HandWorked{"ByteOffsetTakenMod32", 40, 0x01, 3, 0x80 + 0x4D + 0xB4 + 0x100 + 0x00080010},
        // A count of 35 rotates as 3 does.
        HandWorked{"CountTakenMod32", 40, 0x01, 35, 0x80 + 0x4D + 0xB4 + 0x100 + 0x00080010},
        // rotl(0x80, 31): the top bit comes round to bit 6 (a shift would
        // lose it).
        HandWorked{"RotatedNotShifted", 31, 0x80, 3, 0x80 + 0x4D + 0xB4 + 0x40 + 0x00080010}),
    [](const auto& info) { return std::string(info.param.name); });

// Which bytes the checksum covers: every byte before DanS but e_lfanew's,
// and the entries; nothing after "Rich".
struct Change {
    const char* name;
    std::size_t at;
    bool stillValid;
    friend void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }
};

class RichChecksumCoverage : public ::testing::TestWithParam<Change> {};

TEST_P(RichChecksumCoverage, FollowsTheBytesItCovers) {
    const Change& c = GetParam();
    Bytes image = petest::ImageWithRichHeader(petest::MsvcEntries());
    std::vector<std::uint8_t> stub = StubOf(image);
    stub[c.at] ^= 0x10;
    const auto header = ParseRichHeader(stub);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->checksumValid, c.stillValid);
    EXPECT_EQ(Has(header->anomalies, perich::kRichChecksumMismatch), !c.stillValid);
}

INSTANTIATE_TEST_SUITE_P(Cases, RichChecksumCoverage,
                         ::testing::Values(Change{"DosHeaderByte", 0x02, false},
                                           Change{"StubText", 0x60, false},
                                           Change{"PeOffsetLowByte", 0x3C, true},
                                           Change{"PeOffsetHighByte", 0x3F, true},
                                           Change{"EntryCount", 0x80 + 16 + 4, false},
                                           Change{"EntryCompId", 0x80 + 16 + 8 * 6 + 1, false},
                                           Change{"AfterTheKey", 0x80 + 16 + 8 * 7 + 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RichHeader, ABadKeyIsReportedWithTheEntriesStillRead) {
    const Bytes image = petest::ImageWithRichHeader(petest::MsvcEntries(), 0x12345678);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->key, 0x12345678u);
    EXPECT_FALSE(header->checksumValid);
    EXPECT_EQ(header->checksum, petest::RichChecksum(image, 0x80, petest::MsvcEntries()));
    EXPECT_EQ(header->entries, petest::MsvcEntries());
    EXPECT_EQ(header->anomalies, std::vector<std::string>{"richChecksumMismatch"});
}

// Stubs with no rich header to read.
struct NoHeader {
    const char* name;
    void (*make)(std::vector<std::uint8_t>& stub);
    friend void PrintTo(const NoHeader& c, std::ostream* os) { *os << c.name; }
};

class RichHeaderAbsent : public ::testing::TestWithParam<NoHeader> {};

TEST_P(RichHeaderAbsent, GivesNothing) {
    Bytes image = petest::ImageWithRichHeader(petest::MsvcEntries());
    std::vector<std::uint8_t> stub = StubOf(image);
    GetParam().make(stub);
    EXPECT_FALSE(ParseRichHeader(stub));
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RichHeaderAbsent,
    ::testing::Values(NoHeader{"NoRich", [](auto& s) { std::fill(s.begin() + 0x80, s.end(), 0); }},
                      // "Rich" and a key, but no dword before it is DanS under that key.
                      NoHeader{"RichWithoutDans", [](auto& s) { Put32(s, 0x80, 0x11111111); }},
                      // The only DanS under the key lies inside the 64-byte DOS header:
                      // walking back stops at its end.
                      NoHeader{"DansInsideTheDosHeader",
                               [](auto& s) {
                                   const std::uint32_t key = s[0xD4] | (s[0xD5] << 8) |
                                                             (s[0xD6] << 16) |
                                                             (std::uint32_t{s[0xD7]} << 24);
                                   Put32(s, 0x80, 0);
                                   Put32(s, 0x20, 0x536E6144 ^ key);
                               }},
                      // "Rich" off the dword grid.
                      NoHeader{"RichMisaligned",
                               [](auto& s) {
                                   std::fill(s.begin() + 0x80, s.end(), 0);
                                   Put32(s, 0x81, 0x68636952);
                               }},
                      // "Rich" as the stub's last dword: its key would be past the end.
                      NoHeader{"KeyPastTheStub",
                               [](auto& s) {
                                   std::fill(s.begin() + 0x80, s.end(), 0);
                                   Put32(s, s.size() - 4, 0x68636952);
                               }},
                      // A stub that ends inside the DOS header.
                      NoHeader{"StubOfTheDosHeaderOnly", [](auto& s) { s.resize(0x40); }},
                      NoHeader{"EmptyStub", [](auto& s) { s.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RichHeader, RichInsideTheDosHeaderIsNotOne) {
    Bytes image;
    image.Resize(0x48);
    image.PutText(0, "MZ", false);
    image.Put32(0x20, 0x536E6144 ^ 7); // DanS under key 7
    image.PutText(0x38, "Rich", false);
    image.Put32(0x3C, 7);
    EXPECT_FALSE(ParseRichHeader(image.data()));
}

// Headers read, with what is odd about them.
TEST(RichHeader, DansElsewhereThan0x80IsReadAndReported) {
    Bytes image;
    image.Resize(0x100);
    image.PutText(0, "MZ", false);
    image.Put32(0x3C, 0x100);
    petest::PutRichHeader(image, {{1, 2, 3}}, std::nullopt, 0x90);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->dansOffset, 0x90);
    EXPECT_TRUE(header->checksumValid);
    EXPECT_EQ(header->anomalies, std::vector<std::string>{"richNotAt0x80"});
}

TEST(RichHeader, PaddingThatIsNotZeroIsReported) {
    Bytes image = petest::ImageWithRichHeader(petest::MsvcEntries());
    image.Put32(0x88, image.Get32(0x88) ^ 1);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_TRUE(Has(header->anomalies, perich::kRichPaddingNotZero));
    EXPECT_EQ(header->entries, petest::MsvcEntries());
}

TEST(RichHeader, DansRightBeforeRichHasNoRoomForPaddingOrEntries) {
    Bytes image;
    image.Resize(0x100);
    image.PutText(0, "MZ", false);
    image.Put32(0x3C, 0x100);
    image.Put32(0x80, 0x536E6144 ^ 5);
    image.PutText(0x84, "Rich", false);
    image.Put32(0x88, 5);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->entries.empty());
    EXPECT_TRUE(Has(header->anomalies, perich::kRichPaddingNotZero));
}

TEST(RichHeader, ALoneDwordBeforeRichIsNotAnEntry) {
    // Two entries' room and a dword more: "Rich" moved up by 4, over a
    // dword that is the XOR'ed zero.
    Bytes image = petest::ImageWithRichHeader({{1, 2, 3}, {4, 5, 6}});
    const std::uint32_t key = image.Get32(0x84);
    const std::size_t rich = 0x80 + 16 + 16;
    image.Put32(rich, key);
    image.PutText(rich + 4, "Rich", false);
    image.Put32(rich + 8, key);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->richOffset, static_cast<std::int64_t>(rich + 4));
    EXPECT_EQ(header->entries, (std::vector<RichEntry>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_TRUE(Has(header->anomalies, perich::kRichEntryCut));
}

TEST(RichHeader, TheHeaderNearestThePeSignatureIsTaken) {
    Bytes image;
    image.Resize(0x180);
    image.PutText(0, "MZ", false);
    image.Put32(0x3C, 0x180);
    petest::PutRichHeader(image, {{1, 1, 1}}, 0x1111);
    petest::PutRichHeader(image, {{2, 2, 2}, {3, 3, 3}}, 0x2222, 0x100);
    const auto header = ParseRichHeader(StubOf(image));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->dansOffset, 0x100);
    EXPECT_EQ(header->key, 0x2222u);
    EXPECT_EQ(header->entries, (std::vector<RichEntry>{{2, 2, 2}, {3, 3, 3}}));
}

// A stub as large as ReadDosStub reads, all of it entries: every one is
// read, and no more than the stub holds.
TEST(RichHeader, EntriesAreBoundedByTheStub) {
    Bytes image;
    image.Resize(perich::kMaxDosStub);
    image.PutText(0, "MZ", false);
    const std::size_t rich = perich::kMaxDosStub - 8;
    const std::size_t count = (rich - 0x90) / 8;
    std::vector<RichEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i >> 16),
                      static_cast<std::uint32_t>(i * 7)};
    }
    petest::PutRichHeader(image, entries);
    const auto header = ParseRichHeader(image.data());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->entries.size(), count);
    EXPECT_EQ(header->entries.back(), entries.back());
    EXPECT_TRUE(header->checksumValid);
}

// ---- The DOS stub read from a file ----

struct StubCase {
    const char* name;
    std::size_t fileSize;
    std::optional<std::uint32_t> peOffset; // none: the file ends before 0x3C
    std::size_t expectBytes;
    std::vector<std::string> anomalies;
    friend void PrintTo(const StubCase& c, std::ostream* os) { *os << c.name; }
};

class DosStubRead : public ::testing::TestWithParam<StubCase> {};

TEST_P(DosStubRead, ReadsUpToThePeOffsetAndNoFurther) {
    const StubCase& c = GetParam();
    Bytes bytes;
    bytes.Resize(c.fileSize);
    for (std::size_t i = 0; i < c.fileSize; ++i) {
        bytes.Put8(i, static_cast<std::uint8_t>(i * 13));
    }
    if (c.peOffset) {
        bytes.Put32(0x3C, *c.peOffset);
    }
    TempFile file(bytes);
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), vm::OpenMode::ReadOnly));
    const auto stub = perich::ReadDosStub(f);
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->bytes, bytes.Slice(0, c.expectBytes));
    EXPECT_EQ(stub->anomalies, c.anomalies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosStubRead,
    ::testing::Values(
        StubCase{"Usual", 0x1000, 0x100, 0x100, {}},
        StubCase{"PeOffsetAtTheEnd", 0x1000, 0x1000, 0x1000, {}},
        StubCase{"PeOffsetPastTheFile", 0x1000, 0xFFFFFFF0, 0x1000, {"peOffsetPastEndOfFile"}},
        StubCase{"PeOffsetFarIn",
                 perich::kMaxDosStub + 0x1000,
                 perich::kMaxDosStub + 0x800,
                 perich::kMaxDosStub,
                 {"dosStubCut"}},
        StubCase{"FileEndsInTheDosHeader", 0x3E, std::nullopt, 0x3E, {"dosHeaderCut"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DosStubRead, NothingOpenGivesNothing) {
    vm::ByteFile closed;
    EXPECT_FALSE(perich::ReadDosStub(closed));
}

} // namespace
