#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "pe/Utiles.h"

namespace {

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

std::int32_t I32(std::uint32_t pattern) {
    return static_cast<std::int32_t>(pattern);
}

struct Sec {
    std::uint32_t va, vsize, raw, rawSize;
};

// A loaded record with the given section table (and NumberOfSections, which
// may claim more entries than the table was given).
TFileStruct Record(std::initializer_list<Sec> sections,
                   std::optional<std::int32_t> numberOfSections = std::nullopt) {
    TFileStruct info;
    info.Status = kStatusLoaded;
    int i = 0;
    for (const Sec& s : sections) {
        SectionStruct& e = info.Sections.at(static_cast<std::size_t>(i++));
        e.Name = "s" + std::to_string(i);
        e.VirtualAddress = I32(s.va);
        e.VirtualSize = I32(s.vsize);
        e.PointerToRawData = I32(s.raw);
        e.SizeOfRawData = I32(s.rawSize);
    }
    info.NumberOfSections = numberOfSections.value_or(i);
    return info;
}

struct Case {
    std::uint32_t in;
    std::int32_t out;
};

void ExpectRva(const TFileStruct& info, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(RvaToOffset(info, I32(c.in)), c.out) << "RVA " << std::hex << c.in;
    }
}
void ExpectOffset(const TFileStruct& info, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(OffsetToRva(info, I32(c.in)), c.out) << "offset " << std::hex << c.in;
    }
}

// .text at 1000 (raw 400), .data at 2000 (raw A00), and the last section
// .rsrc at 3000 with size 200 (raw C00).
const TFileStruct& ThreeSections() {
    static const TFileStruct info = Record({{0x1000, 0x800, 0x400, 0x600},
                                            {0x2000, 0x100, 0xA00, 0x200},
                                            {0x3000, 0x200, 0xC00, 0x200}});
    return info;
}

TEST(RvaToOffset, BoundsOfEachSection) {
    ExpectRva(ThreeSections(), {
                                   {0x1000, 0x400},  // first byte of .text
                                   {0x17FF, 0xBFF},  //
                                   {0x1900, 0xD00},  // gap after .text belongs to .text
                                   {0x1FFF, 0x13FF}, //
                                   {0x2000, 0xA00},  // next section's start wins
                                   {0x2100, 0xB00},  // gap after .data
                                   {0x3000, 0xC00},  //
                                   {0x3200, 0xE00},  // last bound is inclusive
                                   {0x3201, -1},     // one past it
                                   {0x10000, -1},    //
                                   {0x0FFF, -1},     // below the first section
                                   {0, -1},          //
                                   {0xFFFFFFFF, -1}, // negative values
                                   {0x80000000, -1}, //
                               });
}

TEST(OffsetToRva, BoundsOfEachSection) {
    const TFileStruct info = Record({{0x1000, 0x800, 0x400, 0x100}, {0x2000, 0x100, 0x600, 0x200}});
    ExpectOffset(info, {
                           {0x400, 0x1000},  //
                           {0x4FF, 0x10FF},  //
                           {0x500, 0x1100},  // raw gap belongs to the earlier section
                           {0x5FF, 0x11FF},  //
                           {0x600, 0x2000},  // next section's start wins
                           {0x800, 0x2200},  // last raw bound is inclusive
                           {0x801, -1},      //
                           {0x3FF, -1},      // headers lie in no section
                           {0, -1},          //
                           {0xFFFFFFFF, -1}, //
                           {0x80000000, -1}, //
                       });
}

TEST(Translation, NoSectionsGivesMinusOneForEveryInput) {
    // NumberOfSections 0 (or less) leaves whatever Sections hold unused.
    TFileStruct zero = Record({{0, 0x10000, 0, 0x10000}}, 0);
    TFileStruct negative = Record({{0, 0x10000, 0, 0x10000}}, -3);
    for (const TFileStruct* info : {&zero, &negative}) {
        for (std::int32_t v : {0, 1, 0x1000, -1, kIntMin, kIntMax}) {
            EXPECT_EQ(RvaToOffset(*info, v), -1) << v;
            EXPECT_EQ(OffsetToRva(*info, v), -1) << v;
        }
    }
}

TEST(Translation, WalksTheTableInStoredOrder) {
    // Unsorted: the first entry's range ends at the second's (lower) start,
    // so it is empty, and only the last entry translates.
    const TFileStruct info = Record({{0x3000, 0x100, 0x800, 0x100}, {0x1000, 0x100, 0x400, 0x100}});
    ExpectRva(info, {{0x1050, 0x450}, {0x3050, -1}, {0x3000, -1}});
    ExpectOffset(info, {{0x450, 0x1050}, {0x850, -1}});
}

TEST(Translation, OnlyTheEntriesHeldAreWalked) {
    // 25 claimed, 20 held: entry 19 is the last one walked and is bounded
    // by its own size.
    TFileStruct info;
    info.NumberOfSections = 25;
    for (int i = 0; i < kMaxSections; ++i) {
        SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        s.VirtualAddress = 0x1000 * (i + 1);
        s.VirtualSize = 0x100;
        s.PointerToRawData = 0x200 * (i + 2);
        s.SizeOfRawData = 0x80;
    }
    EXPECT_EQ(SectionsHeld(info), 20);
    ExpectRva(info, {{0x1000, 0x400},
                     {0x1FFF, 0x13FF},
                     {0x14000, 0x2A00},
                     {0x14100, 0x2B00},
                     {0x14101, -1},
                     {0x15000, -1}});
    ExpectOffset(info, {{0x400, 0x1000}, {0x2A80, 0x14080}, {0x2A81, -1}});
}

TEST(SectionsHeld, IsNumberOfSectionsBoundedByTheRoom) {
    struct HeldCase {
        std::int32_t number;
        int held;
    };
    for (const HeldCase& c :
         {HeldCase{0, 0}, HeldCase{1, 1}, HeldCase{5, 5}, HeldCase{20, 20}, HeldCase{21, 20},
          HeldCase{25, 20}, HeldCase{65535, 20}, HeldCase{-1, 0}, HeldCase{kIntMin, 0}}) {
        TFileStruct info;
        info.NumberOfSections = c.number;
        EXPECT_EQ(SectionsHeld(info), c.held) << c.number;
    }
}

TEST(Translation, ArithmeticWrapsAsThirtyTwoBitPatterns) {
    // The last section's upper bound VirtualAddress + VirtualSize wraps to a
    // negative number, so (signed comparison) nothing above its start fits.
    const TFileStruct wrapsBound = Record({{0x7FFFF000, 0x2000, 0x400, 0x200}});
    ExpectRva(wrapsBound, {{0x7FFFF000, -1}, {0x7FFFF800, -1}, {0x80000800, -1}});
    // The raw bound wraps the same way.
    const TFileStruct wrapsRaw = Record({{0x1000, 0x100, 0x7FFFFF00, 0x200}});
    ExpectOffset(wrapsRaw, {{0x7FFFFF00, -1}, {0x7FFFFFFF, -1}});
    // The result RVA - VirtualAddress + PointerToRawData wraps too.
    const TFileStruct wrapsResult = Record({{0x1000, 0x1000, 0x7FFFFF00, 0x100}});
    ExpectRva(wrapsResult, {{0x10FF, kIntMax}, {0x1100, kIntMin}, {0x1200, I32(0x80000100)}});
    const TFileStruct wrapsRva = Record({{0x7FFFFF00, 0x1000, 0x1000, 0x1000}});
    ExpectOffset(wrapsRva, {{0x1100, kIntMin}, {0x1000, 0x7FFFFF00}});
    // Up to the largest positive bound.
    const TFileStruct top = Record({{0x7FFFFF00, 0xFF, 0x400, 0x10}});
    ExpectRva(top, {{0x7FFFFFFF, 0x4FF}, {0x7FFFFEFF, -1}});
}

TEST(Translation, NegativeSectionAddressesCompareAsSigned) {
    // A section at a negative (top-bit) address holds negative inputs; the
    // section after it starts above 0, so its range runs from negative up.
    const TFileStruct info =
        Record({{0xFFFFF000, 0x100, 0x400, 0x100}, {0x1000, 0x100, 0x600, 0x100}});
    ExpectRva(info, {{0xFFFFF000, 0x400},
                     {0xFFFFF010, 0x410},
                     {0xFFFFFFFF, 0x13FF},
                     {0, 0x1400},
                     {0x0FFF, 0x23FF},
                     {0x1000, 0x600},
                     {0xFFFFEFFF, -1},
                     {0x80000000, -1}});
}

} // namespace
