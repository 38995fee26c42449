// The walk of the certificate table on built images: where each entry is,
// and what ends the walk, for hostile tables (lengths of 0 and below the
// header, entries past the table or the file, a table outside the file, off
// an 8-byte boundary, garbage DER, ten thousand tiny entries).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SigningKit.h"
#include "pe/Authenticode.h"
#include "support/PeImageBuilder.h"

namespace {

using sigtest::Bytes;

// A PE32 image of one section, 0x600 bytes long.
Bytes BaseImage() {
    testpe::PeImageBuilder builder;
    builder.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    return builder.Build().data();
}

// An entry's 8-byte header and then `body` bytes of fill (dwLength is
// given as is, so it may disagree with what follows).
Bytes Entry(std::uint32_t length, std::uint16_t type, std::size_t body, std::uint8_t fill = 0,
            std::uint16_t revision = 0x0200) {
    Bytes e(8 + body, fill);
    sigtest::Put32(e, 0, length);
    e[4] = static_cast<std::uint8_t>(revision);
    e[5] = static_cast<std::uint8_t>(revision >> 8);
    e[6] = static_cast<std::uint8_t>(type);
    e[7] = static_cast<std::uint8_t>(type >> 8);
    return e;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct WalkCase {
    const char* name;
    Bytes table;
    // Where the table goes: this many bytes past the end of the image
    // (filled with zeros), and bytes of trailing data after it.
    std::size_t gap = 0;
    std::size_t trailing = 0;
    // The directory entry's values, instead of the table's own place and
    // size (an offset relative to the end of the image).
    std::optional<std::int64_t> offsetFromImageEnd;
    std::optional<std::uint32_t> size;
    // Where the entries are found, relative to the table's start.
    std::vector<std::int64_t> entryOffsets;
    std::vector<std::string> anomalies;
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) {
    return os << c.name;
}

class TableWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TableWalk, FindsTheEntriesAndTheAnomalies) {
    const WalkCase& c = GetParam();
    Bytes image = BaseImage();
    const auto imageEnd = static_cast<std::int64_t>(image.size());
    const std::int64_t tableStart = imageEnd + static_cast<std::int64_t>(c.gap);
    image.resize(image.size() + c.gap, 0);
    image.insert(image.end(), c.table.begin(), c.table.end());
    image.resize(image.size() + c.trailing, 0xEE);
    const std::int64_t offset =
        c.offsetFromImageEnd ? imageEnd + *c.offsetFromImageEnd : tableStart;
    sigtest::SetTable(image, static_cast<std::uint32_t>(offset),
                      c.size.value_or(static_cast<std::uint32_t>(c.table.size())));

    const authenticode::Result r = sigtest::ReadImage(image);

    std::vector<std::int64_t> offsets;
    for (const authenticode::CertificateEntry& e : r.entries) {
        offsets.push_back(e.offset - offset);
        EXPECT_FALSE(e.signature.has_value());
    }
    EXPECT_EQ(offsets, c.entryOffsets);
    EXPECT_EQ(r.anomalies, c.anomalies);
}

const Bytes kTiny = Entry(8, authenticode::kCertTypeX509, 0);

INSTANTIATE_TEST_SUITE_P(
    Hostile, TableWalk,
    ::testing::Values(
        // Lengths that are not multiples of 8 are padded to the next entry.
        WalkCase{"StepsByLengthsRoundedUp",
                 Concat({Entry(9, 1, 8), Entry(20, 1, 16), Entry(8, 1, 0)}),
                 0,
                 0,
                 {},
                 {},
                 {0, 16, 40},
                 {}},
        WalkCase{"ZeroLengthEndsTheWalk",
                 Concat({kTiny, Entry(0, 1, 0), kTiny}),
                 0,
                 0,
                 {},
                 {},
                 {0},
                 {"certEntryZeroLength"}},
        WalkCase{"LengthBelowTheHeaderEndsTheWalk",
                 Concat({Entry(5, 1, 0), kTiny}),
                 0,
                 0,
                 {},
                 {},
                 {},
                 {"certEntryTooShort"}},
        // The entry's bytes are in the file, past the table's end.
        WalkCase{"EntryPastTheEndOfTheTable",
                 Entry(24, 1, 16),
                 0,
                 0,
                 {},
                 16u,
                 {},
                 {"dataAfterCertTable", "certEntryPastEnd"}},
        WalkCase{"EntryPastTheEndOfTheFile",
                 Entry(0x800, 1, 8),
                 0,
                 0,
                 {},
                 0x1000u,
                 {},
                 {"certTablePastEndOfFile", "certEntryPastEnd"}},
        WalkCase{"LengthOfFourGigabytes",
                 Entry(0xFFFFFFFF, 2, 8),
                 0,
                 0,
                 {},
                 0xFFFFFFFFu,
                 {},
                 {"certTablePastEndOfFile", "certEntryPastEnd"}},
        // Four bytes left in the table: no room for a header.
        WalkCase{"HeaderCutByTheTableEnd",
                 Concat({kTiny, Bytes(4, 0)}),
                 0,
                 0,
                 {},
                 {},
                 {0},
                 {"certEntryPastEnd"}},
        WalkCase{"TablePastTheEndOfTheFile",
                 kTiny,
                 0,
                 0,
                 std::int64_t{16},
                 8u,
                 {},
                 {"certTableOutsideFile"}},
        WalkCase{"TableAtTheEndOfTheFile",
                 kTiny,
                 0,
                 0,
                 std::int64_t{8},
                 8u,
                 {},
                 {"certTableOutsideFile"}},
        WalkCase{"TableAtTheLastOffsetThereIs",
                 kTiny,
                 0,
                 0,
                 std::int64_t{0xFFFFFFFF} - 0x600,
                 0xFFFFFFFFu,
                 {},
                 {"certTableOutsideFile"}},
        // Off an 8-byte boundary of the file, still walked from its start.
        WalkCase{"TableOffAnEightByteBoundary",
                 Concat({Entry(12, 1, 8), kTiny}),
                 4,
                 0,
                 {},
                 {},
                 {0, 16},
                 {"certEntryMisaligned"}},
        WalkCase{"UnknownRevisionAndType",
                 Entry(16, 7, 8, 0, 0x0300),
                 0,
                 0,
                 {},
                 {},
                 {0},
                 {"certEntryUnknownRevision", "certEntryUnknownType"}},
        WalkCase{"GarbageDer",
                 Concat({Entry(40, 2, 32, 0xA5), kTiny}),
                 0,
                 0,
                 {},
                 {},
                 {0, 40},
                 {"pkcs7ParseFailed"}},
        // A SEQUENCE that claims more bytes than the entry holds.
        WalkCase{"DerLongerThanTheEntry",
                 Concat({Bytes{16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x30,
                               0x00}}),
                 0,
                 0,
                 {},
                 {},
                 {0},
                 {"pkcs7ParseFailed"}},
        WalkCase{"SignedDataOfNoBytes", Entry(8, 2, 0), 0, 0, {}, {}, {0}, {"pkcs7ParseFailed"}},
        WalkCase{"DataAfterTheTable", kTiny, 0, 24, {}, {}, {0}, {"dataAfterCertTable"}},
        // A size of 0 is no table, wherever it points.
        WalkCase{"SizeZeroIsNoTable", kTiny, 0, 0, std::int64_t{0x10000}, 0u, {}, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(TableWalkBounds, TenThousandTinySignedDataEntriesAreWalkedToTheEnd) {
    // Each entry: 12 bytes (a header and four bytes of garbage DER), so 16
    // with its padding.
    constexpr int kEntries = 10000;
    Bytes table;
    for (int i = 0; i < kEntries; ++i) {
        const Bytes e = Entry(12, authenticode::kCertTypePkcsSignedData, 8, 0xFF);
        table.insert(table.end(), e.begin(), e.end());
    }
    Bytes image = BaseImage();
    const auto start = static_cast<std::uint32_t>(image.size());
    image.insert(image.end(), table.begin(), table.end());
    sigtest::SetTable(image, start, static_cast<std::uint32_t>(table.size()));

    const authenticode::Result r = sigtest::ReadImage(image);

    ASSERT_EQ(r.entries.size(), std::size_t{kEntries});
    for (int i = 0; i < kEntries; ++i) {
        ASSERT_EQ(r.entries[i].offset, start + 16 * i);
        ASSERT_EQ(r.entries[i].length, 12u);
        ASSERT_FALSE(r.entries[i].signature.has_value());
    }
    // Each code once, however often it is met.
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"pkcs7ParseFailed"});
}

TEST(TableWalkBounds, NoMoreEntriesThanTheTableHoldsHeaders) {
    // 80,000 bytes of 8-byte entries, then more of them in the file past
    // the table's end: exactly the table's 10,000.
    Bytes image = BaseImage();
    const auto start = static_cast<std::uint32_t>(image.size());
    for (int i = 0; i < 10100; ++i) {
        image.insert(image.end(), kTiny.begin(), kTiny.end());
    }
    sigtest::SetTable(image, start, 80000);

    const authenticode::Result r = sigtest::ReadImage(image);

    EXPECT_EQ(r.entries.size(), 10000u);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"dataAfterCertTable"});
}

TEST(TableWalkBounds, TheWalkEndsAfterSixtyFiveThousandFiveHundredAndThirtySixEntries) {
    Bytes image = BaseImage();
    const auto start = static_cast<std::uint32_t>(image.size());
    for (int i = 0; i < 70000; ++i) {
        image.insert(image.end(), kTiny.begin(), kTiny.end());
    }
    sigtest::SetTable(image, start, static_cast<std::uint32_t>(image.size() - start));

    const authenticode::Result r = sigtest::ReadImage(image);

    EXPECT_EQ(r.entries.size(), 65536u);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"tooManyCertEntries"});
}

TEST(TableWalkBounds, ASignedDataEntryOfMoreThanFourMebibytesIsListedNotParsed) {
    // Garbage that would not parse: an entry just over the limit is not
    // parsed at all, one at the limit is.
    for (const std::uint32_t body : {(4u << 20) + 8, 4u << 20}) {
        SCOPED_TRACE(body);
        Bytes image = BaseImage();
        const auto start = static_cast<std::uint32_t>(image.size());
        const Bytes e = Entry(8 + body, authenticode::kCertTypePkcsSignedData, body, 0xA5);
        image.insert(image.end(), e.begin(), e.end());
        sigtest::SetTable(image, start, static_cast<std::uint32_t>(e.size()));

        const authenticode::Result r = sigtest::ReadImage(image);

        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].length, 8 + body);
        EXPECT_EQ(r.anomalies, std::vector<std::string>{body > (4u << 20) ? "certEntryTooLarge"
                                                                          : "pkcs7ParseFailed"});
    }
}

} // namespace
