// The room of the section table: where it ends, and whether a table of a
// given length fits it and the file, in 64-bit arithmetic.
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "pe/SavePlan.h"

namespace {

// Sets just the two raw-data cells, pointer first and size second, since these are what the cases
// below vary.
SaveRow RawData(std::uint32_t pointer, std::uint32_t size) {
    SaveRow row;
    row.cells[kCellPointerToRawData] = pointer;
    row.cells[kCellSizeOfRawData] = size;
    return row;
}

struct FitCase {
    const char* name;
    // Offset and count are 64-bit so that a case can hold -1 or an end past 4 GiB. With 40-byte
    // headers, one header at 0xFFFFFFE0 ends at 0x100000008; a sum cut to 32 bits would give 8 and
    // wrongly fit. From 0xFFFFFFD7 the end is exactly 0xFFFFFFFF, which still fits.
    std::int64_t tableOffset;
    std::int64_t rowCount;
    std::uint32_t sizeOfHeaders;
    std::vector<SaveRow> rows;
    std::int64_t fileSize;
    bool fits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FitCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class SectionTableFitsTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(SectionTableFitsTest, TableEndsWithinTheRoomAndTheFile) {
    const FitCase& c = GetParam();
    EXPECT_EQ(SectionTableFits(c.tableOffset, c.rowCount, c.sizeOfHeaders, c.rows, c.fileSize),
              c.fits);
}

// Four headers from 0x178 end at 0x218.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionTableFitsTest,
    ::testing::Values(
        FitCase{"EndsAtSizeOfHeaders", 0x178, 4, 0x218, {}, 0x1000, true},
        FitCase{"OneBytePastSizeOfHeaders", 0x178, 4, 0x217, {}, 0x1000, false},
        FitCase{"EndsAtRawData", 0x178, 4, 0x400, {RawData(0x218, 1)}, 0x1000, true},
        FitCase{"OneBytePastRawData",
                0x178,
                4,
                0x400,
                {RawData(0x800, 1), RawData(0x217, 1)},
                0x1000,
                false},
        FitCase{"EmptyRawDataIgnored", 0x178, 4, 0x400, {RawData(0x100, 0)}, 0x1000, true},
        FitCase{"ZeroPointerIgnored", 0x178, 4, 0x400, {RawData(0, 0x200)}, 0x1000, true},
        FitCase{"EndsAtEndOfFile", 0x178, 4, 0x400, {}, 0x218, true},
        FitCase{"PastEndOfFile", 0x178, 4, 0x400, {}, 0x217, false},
        FitCase{"NegativeOffset", -1, 1, 0x400, {}, 0x1000, false},
        // A table near 4 GiB: the end is past every 32-bit value, not wrapped.
        FitCase{"PastFourGiB", 0xFFFFFFE0, 1, 0xFFFFFFFF, {}, 0x200000000, false},
        FitCase{"JustBelowFourGiB", 0xFFFFFFD7, 1, 0xFFFFFFFF, {}, 0x200000000, true}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(SectionTableRoomEndTest, SmallestOfSizeOfHeadersAndRawData) {
    EXPECT_EQ(SectionTableRoomEnd(0x400, {}), 0x400);
    // The lower pointer stands in the second row, so a search that stopped at the first row would
    // give 0x600.
    EXPECT_EQ(SectionTableRoomEnd(0x400, {RawData(0x600, 1), RawData(0x300, 8)}), 0x300);
    // The ll suffix keeps the expected value a positive 64-bit number, so a result that had turned
    // into -1 would not match.
    EXPECT_EQ(SectionTableRoomEnd(0xFFFFFFFF, {}), 0xFFFFFFFFll);
}

} // namespace
