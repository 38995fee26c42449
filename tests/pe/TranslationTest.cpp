#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pe/SectionWalk.h"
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
    info.Sections.resize(sections.size());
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

// Sections 1 to n at 0x1000 * i (size 0x100), raw data at 0x200 * (i + 1)
// (size 0x80).
TFileStruct Ladder(int held, std::int32_t numberOfSections) {
    TFileStruct info;
    info.NumberOfSections = numberOfSections;
    info.Sections.resize(static_cast<std::size_t>(held));
    for (int i = 0; i < held; ++i) {
        SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        s.VirtualAddress = 0x1000 * (i + 1);
        s.VirtualSize = 0x100;
        s.PointerToRawData = 0x200 * (i + 2);
        s.SizeOfRawData = 0x80;
    }
    return info;
}

TEST(Translation, EverySectionHeldIsWalked) {
    // 24 sections: the 24th is the last one walked and is bounded by its
    // own size, and the ones past the twentieth translate like the others.
    const TFileStruct info = Ladder(24, 24);
    EXPECT_EQ(SectionsHeld(info), 24);
    ExpectRva(info, {{0x1000, 0x400},
                     {0x1FFF, 0x13FF},
                     {0x15000, 0x2C00},
                     {0x18000, 0x3200},
                     {0x18100, 0x3300},
                     {0x18101, -1},
                     {0x19000, -1}});
    ExpectOffset(info, {{0x400, 0x1000}, {0x2C40, 0x15040}, {0x3280, 0x18080}, {0x3281, -1}});
}

TEST(Translation, OnlyTheEntriesHeldAreWalked) {
    // 25 claimed, 20 held (a table cut by the end of the file): entry 19 is
    // the last one walked and is bounded by its own size.
    const TFileStruct info = Ladder(20, 25);
    EXPECT_EQ(SectionsHeld(info), 20);
    ExpectRva(info, {{0x1000, 0x400},
                     {0x1FFF, 0x13FF},
                     {0x14000, 0x2A00},
                     {0x14100, 0x2B00},
                     {0x14101, -1},
                     {0x15000, -1}});
    ExpectOffset(info, {{0x400, 0x1000}, {0x2A80, 0x14080}, {0x2A81, -1}});
}

TEST(SectionsHeld, IsNumberOfSectionsBoundedByTheEntries) {
    struct HeldCase {
        std::int32_t number;
        std::size_t entries;
        int held;
    };
    for (const HeldCase& c : {HeldCase{0, 0, 0}, HeldCase{1, 1, 1}, HeldCase{5, 5, 5},
                              HeldCase{20, 20, 20}, HeldCase{21, 21, 21}, HeldCase{25, 20, 20},
                              HeldCase{65535, 65535, 65535}, HeldCase{65535, 30, 30},
                              HeldCase{3, 30, 3}, HeldCase{-1, 4, 0}, HeldCase{kIntMin, 4, 0}}) {
        TFileStruct info;
        info.NumberOfSections = c.number;
        info.Sections.resize(c.entries);
        EXPECT_EQ(SectionsHeld(info), c.held) << c.number << " " << c.entries;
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

// The translations as the walk of the section table they stand for, step
// by step: from the last section to the first, each owning [its start, the
// next one's start], the last [its start, start + size], inclusive, signed,
// wrapping, first match wins.
std::int32_t WalkedTranslation(const TFileStruct& info, std::int32_t address, bool rva) {
    const int n = std::min<int>(info.NumberOfSections, static_cast<int>(info.Sections.size()));
    const auto wrap = [](std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    };
    for (int i = n; i >= 1; --i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i - 1)];
        const std::int32_t start = rva ? s.VirtualAddress : s.PointerToRawData;
        const std::int32_t target = rva ? s.PointerToRawData : s.VirtualAddress;
        std::int32_t upper;
        if (i == n) {
            upper = wrap(std::int64_t{start} + (rva ? s.VirtualSize : s.SizeOfRawData));
        } else {
            const SectionStruct& next = info.Sections[static_cast<std::size_t>(i)];
            upper = rva ? next.VirtualAddress : next.PointerToRawData;
        }
        if (start <= address && address <= upper) {
            return wrap(std::int64_t{address} - start + target);
        }
    }
    return -1;
}

// Long tables are looked up through a map of the address line rather than
// walked: the results must be the walk's, for sorted tables, unsorted ones,
// overlapping and empty ranges, at every bound and beside it.
TEST(Translation, LongTablesTranslateAsTheWalkDoes) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const int n : {17, 40, 300}) {
        for (int round = 0; round < 6; ++round) {
            TFileStruct info;
            info.NumberOfSections = n;
            info.Sections.resize(static_cast<std::size_t>(n));
            std::uint32_t va = 0x1000, raw = 0x400;
            for (SectionStruct& s : info.Sections) {
                switch (round % 3) {
                case 0: // sorted, as a linker writes them
                    va += 0x1000 * (1 + next() % 4);
                    raw += 0x200 * (next() % 3);
                    break;
                case 1: // unsorted, overlapping
                    va = 0x1000 * (next() % 64);
                    raw = 0x200 * (next() % 64);
                    break;
                default: // anything, top bits and wrapping included
                    va = next() << 8 | next() % 256;
                    raw = next() << 8 | next() % 256;
                    break;
                }
                s.VirtualAddress = I32(va);
                s.PointerToRawData = I32(raw);
                s.VirtualSize = I32(next() % 0x3000);
                s.SizeOfRawData = I32(next() % 0x3000);
            }
            std::vector<std::int32_t> probes = {0, -1, kIntMin, kIntMax};
            for (const SectionStruct& s : info.Sections) {
                for (const std::int32_t at : {s.VirtualAddress, s.PointerToRawData}) {
                    for (const std::int64_t d : {-1, 0, 1, 0x100, 0x1000}) {
                        probes.push_back(static_cast<std::int32_t>(
                            static_cast<std::uint32_t>(static_cast<std::int64_t>(at) + d)));
                    }
                }
                probes.push_back(I32(next()));
            }
            // One walk for all the probes, as a reader uses it: the map is
            // made after its first lookups, so both ways are checked.
            const SectionWalk rvas = SectionWalk::Rvas(info);
            const SectionWalk offsets = SectionWalk::Offsets(info);
            for (const std::int32_t p : probes) {
                ASSERT_EQ(rvas.Translate(p).value_or(-1), WalkedTranslation(info, p, true))
                    << n << " sections, round " << round << ", RVA " << std::hex << p;
                ASSERT_EQ(offsets.Translate(p).value_or(-1), WalkedTranslation(info, p, false))
                    << n << " sections, round " << round << ", offset " << std::hex << p;
                ASSERT_EQ(RvaToOffset(info, p), WalkedTranslation(info, p, true))
                    << n << " sections, round " << round << ", RVA " << std::hex << p;
                ASSERT_EQ(OffsetToRva(info, p), WalkedTranslation(info, p, false))
                    << n << " sections, round " << round << ", offset " << std::hex << p;
            }
        }
    }
}

} // namespace
