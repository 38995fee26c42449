// The debug directory reader on built images: every entry's fields, the
// CodeView records RSDS and NB10 decoded from PointerToRawData within
// SizeOfData, and directories and records that claim more than the file
// holds, each with its anomaly.
#include <gtest/gtest.h>

#include <vector>

#include "LoadedImage.h"
#include "pe/Debug.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::HasAnomaly;
using petest::LoadedImage;
using testpe::Bytes;
using testpe::DebugEntry;
using testpe::PeImageBuilder;

// Each image built here places its debug directory and its records in .rdata, addressed in two
// ways: the directory and the builder's Data calls take RVAs, while an entry's PointerToRawData is
// a file offset. These two constants tie the pair together and must agree with the section
// Builder() declares.
constexpr std::uint32_t kRdata = 0x2000; // RVA of .rdata, file offset 0x600
constexpr std::uint32_t kRdataRaw = 0x600;

// Holds for RVAs inside .rdata only, as it shifts by that one section's placement: 0x2100 - 0x2000
// + 0x600 = 0x700.
std::uint32_t FileOf(std::uint32_t rva) {
    return rva - kRdata + kRdataRaw;
}

// In the order the record stores them. The first three GUID fields are little-endian, so 78 56 34
// 12 reads as 12345678, BC 9A as 9ABC and F0 DE as DEF0; the last eight bytes keep their order.
const std::vector<std::uint8_t> kGuid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// With the default size .rdata covers file offsets 0x600 to 0xA00 and ends the file, which the
// cases about cut data count on. A larger rdataRaw grows the section's virtual and raw size alike.
PeImageBuilder Builder(std::uint32_t rdataRaw = 0x400) {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x200, 0x60000020})
        .Section({".rdata", kRdata, rdataRaw, kRdataRaw, rdataRaw, 0x40000040});
    return b;
}

// Packs the entries back to back, 28 bytes each, so a directory over them needs a Size of 28 times
// their number.
std::vector<std::uint8_t> Entries(const std::vector<testpe::DebugEntryFields>& entries) {
    std::vector<std::uint8_t> all;
    for (const auto& e : entries) {
        const auto bytes = DebugEntry(e);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

// An unset debug means that the image has no debug directory; a directory that yields nothing
// gives a set one with no entries.
struct Read {
    std::optional<pedebug::DebugDirectory> debug;
    peimage::Anomalies anomalies;
};

// A failed load is only recorded and the read still runs, since gtest's ASSERT macros need a
// function returning void. The loaded image is gone once this returns, so the tests look at the
// result without it.
Read ReadOf(const Bytes& image) {
    const LoadedImage loaded(image);
    EXPECT_TRUE(loaded.Loaded());
    Read r;
    r.debug = pedebug::ReadDebug(loaded.Image(), r.anomalies);
    return r;
}

TEST(DebugTest, EntriesAndTheirCodeViewRecords) {
    const auto rsds = testpe::RsdsRecord(kGuid, 3, "C:\\build\\vm.pdb");
    const auto nb10 = testpe::Nb10Record(0, 0x5F3E2A10, 7, "old.pdb");
    // The type 2 entries point at an RSDS and an NB10 record; the type 16 entry between them has
    // no data and must come back without a CodeView record.
    const std::vector<testpe::DebugEntryFields> fields = {
        {0, 0x65A1B2C3, 0, 0, 2, static_cast<std::uint32_t>(rsds.size()), 0x2100, FileOf(0x2100)},
        {0x11, 0x65A1B2C3, 1, 2, 16, 0, 0, 0},
        {0, 0, 0, 0, 2, static_cast<std::uint32_t>(nb10.size()), 0x2200, FileOf(0x2200)},
    };
    const auto bytes = Entries(fields);
    const Read r = ReadOf(Builder()
                              .Directory(testpe::kDirDebug, kRdata, 3 * 28)
                              .Data(kRdata, bytes)
                              .Data(0x2100, rsds)
                              .Data(0x2200, nb10)
                              .Build());
    ASSERT_TRUE(r.debug);
    // The streamed front() is evaluated only when the check fails, and then the list has an
    // element to show.
    EXPECT_TRUE(r.anomalies.empty()) << r.anomalies.front();
    ASSERT_EQ(r.debug->entries.size(), 3u);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(i);
        const pedebug::Entry& e = r.debug->entries[i];
        const testpe::DebugEntryFields& f = fields[i];
        EXPECT_EQ(e.Field(pedebug::kCharacteristics), f.characteristics);
        EXPECT_EQ(e.Field(pedebug::kTimeDateStamp), f.timeDateStamp);
        EXPECT_EQ(e.Field(pedebug::kMajorVersion), f.majorVersion);
        EXPECT_EQ(e.Field(pedebug::kMinorVersion), f.minorVersion);
        EXPECT_EQ(e.Field(pedebug::kType), f.type);
        EXPECT_EQ(e.Field(pedebug::kSizeOfData), f.sizeOfData);
        EXPECT_EQ(e.Field(pedebug::kAddressOfRawData), f.addressOfRawData);
        EXPECT_EQ(e.Field(pedebug::kPointerToRawData), f.pointerToRawData);
    }
    const auto& cv = r.debug->entries[0].codeView;
    ASSERT_TRUE(cv);
    EXPECT_EQ(cv->kind, pedebug::CodeView::Kind::Rsds);
    EXPECT_EQ(pedebug::GuidText(cv->guid), "12345678-9ABC-DEF0-0123-456789ABCDEF");
    EXPECT_EQ(cv->age, 3u);
    EXPECT_EQ(cv->pdb, "C:\\build\\vm.pdb");
    EXPECT_FALSE(r.debug->entries[1].codeView);
    const auto& old = r.debug->entries[2].codeView;
    ASSERT_TRUE(old);
    EXPECT_EQ(old->kind, pedebug::CodeView::Kind::Nb10);
    EXPECT_EQ(old->signature, 0x5F3E2A10u);
    EXPECT_EQ(old->age, 7u);
    EXPECT_EQ(old->offset, 0u);
    EXPECT_EQ(old->pdb, "old.pdb");
}

// A directory with an address but a Size of 0 counts as present and empty, and is no anomaly.
TEST(DebugTest, NoDirectoryNoEntries) {
    const Read absent = ReadOf(Builder().Build());
    EXPECT_FALSE(absent.debug);
    const Read empty = ReadOf(Builder().Directory(testpe::kDirDebug, kRdata, 0).Build());
    ASSERT_TRUE(empty.debug);
    EXPECT_TRUE(empty.debug->entries.empty());
    EXPECT_TRUE(empty.anomalies.empty());
}

// A Size of 4 GiB: as many entries as the section's raw data holds, and
// no more than kMostEntries of a long run of them.
TEST(DebugTest, ADirectoryClaimingFourGiB) {
    // The directory starts 89 bytes before the end of the raw data: 3 * 28 = 84 bytes make three
    // entries and 5 are left over. The claimed Size is no multiple of 28 either, as 0xFFFFFFFF
    // leaves a remainder of 3.
    const Read small = ReadOf(
        Builder().Directory(testpe::kDirDebug, kRdata + 0x400 - 3 * 28 - 5, 0xFFFFFFFF).Build());
    ASSERT_TRUE(small.debug);
    EXPECT_EQ(small.debug->entries.size(), 3u);
    EXPECT_TRUE(HasAnomaly(small.anomalies, pedebug::kDebugDirectoryCut));
    EXPECT_TRUE(HasAnomaly(small.anomalies, pedebug::kDebugDirectorySizeOdd));
    EXPECT_FALSE(HasAnomaly(small.anomalies, pedebug::kDebugEntriesCapped));

    // 4 MiB of raw data: some 150 000 entries of zeros.
    const std::uint32_t big = 4u << 20;
    // 4 MiB hold 149796 whole entries, so kMostEntries has to stay below that for the cap to be
    // reached. The cap does not hide the cut: both anomalies are expected.
    const Read capped =
        ReadOf(Builder(big).Directory(testpe::kDirDebug, kRdata, 0xFFFFFFFF).Build());
    ASSERT_TRUE(capped.debug);
    EXPECT_EQ(capped.debug->entries.size(), pedebug::kMostEntries);
    EXPECT_TRUE(HasAnomaly(capped.anomalies, pedebug::kDebugEntriesCapped));
    EXPECT_TRUE(HasAnomaly(capped.anomalies, pedebug::kDebugDirectoryCut));

    // In no section at all.
    const Read nowhere =
        ReadOf(Builder().Directory(testpe::kDirDebug, 0x80000, 0xFFFFFFFF).Build());
    ASSERT_TRUE(nowhere.debug);
    EXPECT_TRUE(nowhere.debug->entries.empty());
    EXPECT_TRUE(HasAnomaly(nowhere.anomalies, pedebug::kDebugDirectoryCut));
}

// Records cut by SizeOfData or by the end of the file: what lies within
// both is decoded, a path without its zero is named.
TEST(DebugTest, CodeViewRecordsWithinSizeOfDataAndTheFile) {
    // 4 bytes of signature, 16 of GUID, 4 of age, then "a.pdb" with its zero: 24 + 6 = 30. A
    // SizeOfData of 27 thus leaves three characters of path, 24 leaves none, and 23 cuts into the
    // age.
    const auto rsds = testpe::RsdsRecord(kGuid, 1, "a.pdb"); // 30 bytes
    struct Case {
        const char* name;
        std::uint32_t sizeOfData;
        std::uint32_t pointer;
        bool decoded;
        std::string pdb;
        std::string_view anomaly; // empty: none
    };
    const Case cases[] = {
        {"whole", 30, FileOf(0x2100), true, "a.pdb", {}},
        {"path cut by SizeOfData", 27, FileOf(0x2100), true, "a.p",
         pedebug::kCodeViewPathUnterminated},
        {"no room for a path", 24, FileOf(0x2100), true, "", pedebug::kCodeViewPathUnterminated},
        {"no room for the age", 23, FileOf(0x2100), false, "", pedebug::kCodeViewCut},
        // The record's first bytes are the last of the file.
        {"past the end of the file", 30, 0xA00 - 12, false, "", pedebug::kCodeViewCut},
        {"outside the file", 30, 0x100000, false, "", pedebug::kCodeViewCut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AddressOfRawData is 0 in every case, so the record can be found only through
        // PointerToRawData.
        Bytes image = Builder()
                          .Directory(testpe::kDirDebug, kRdata, 28)
                          .Data(kRdata, DebugEntry({0, 0, 0, 0, 2, c.sizeOfData, 0, c.pointer}))
                          .Data(0x2100, rsds)
                          .Build();
        ASSERT_EQ(image.size(), 0xA00u);
        // Gives the case that points here a valid signature, so that the missing bytes alone make
        // it fail: 12 are left of the 24 needed before the path. The record at file offset 0x700
        // is untouched.
        image.PutBytes(0xA00 - 12, {'R', 'S', 'D', 'S', 1, 2, 3, 4, 5, 6, 7, 8});
        const Read r = ReadOf(image);
        ASSERT_TRUE(r.debug);
        ASSERT_EQ(r.debug->entries.size(), 1u);
        const auto& cv = r.debug->entries[0].codeView;
        // The pdb of a row that is not decoded goes unchecked, as there is no record to compare it
        // with.
        ASSERT_EQ(cv.has_value(), c.decoded);
        if (cv) {
            EXPECT_EQ(cv->pdb, c.pdb);
            EXPECT_EQ(pedebug::GuidText(cv->guid), "12345678-9ABC-DEF0-0123-456789ABCDEF");
        }
        if (c.anomaly.empty()) {
            EXPECT_TRUE(r.anomalies.empty()) << r.anomalies.front();
        } else {
            EXPECT_TRUE(HasAnomaly(r.anomalies, c.anomaly));
        }
    }
}

// The GUID's text: Data1, Data2 and Data3 read least significant byte
// first, Data4 as stored.
TEST(DebugTest, GuidTextByteOrder) {
    // Sixteen different values, so a byte that lands in the wrong place changes the text: A4 A5
    // must come out as A5A4, but A8 A9 as A8A9.
    std::array<std::uint8_t, 16> guid{};
    for (std::size_t i = 0; i < guid.size(); ++i) {
        guid[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(pedebug::GuidText(guid), "A3A2A1A0-A5A4-A7A6-A8A9-AAABACADAEAF");
}

} // namespace
