// The resource tree: every leaf with its type, name and language in the
// tree's order, names made UTF-8, each leaf's file offset; and the hostile
// trees (a table holding itself, deep chains, counts and names past the
// file, tables that overlap) read in bounded work, each fault named.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/Resources.h"
#include "support/CheckedImage.h"
#include "support/ResourceBuilder.h"

namespace {

using peresource::Key;
using peresource::Leaf;
using peresource::Resources;
using petest::CheckedImage;
using petest::Has;
using testpe::Bytes;
using testpe::ImageWithResources;
using testpe::ResourceKey;
using testpe::ResourceNode;
using testpe::ResourceSectionBuilder;

constexpr std::uint32_t kRva = 0x1000;
constexpr std::uint32_t kRaw = 0x400;
constexpr std::uint32_t kTable = 0x80000000u; // OffsetToData of a table

struct Read {
    std::optional<Resources> resources;
    peimage::Anomalies anomalies;
};

Read ReadOf(const Bytes& image) {
    const CheckedImage loaded(image);
    Read r;
    r.resources = peresource::ReadResources(loaded.Image(), r.anomalies);
    return r;
}

// The key as text: "#id", the name, "?" unread, "-" none.
std::string Show(const Resources& r, const Key& key) {
    switch (key.kind) {
    case Key::Kind::Id:
        return "#" + std::to_string(key.value);
    case Key::Kind::Name:
        return r.NameOf(key).text;
    case Key::Kind::Unread:
        return "?";
    case Key::Kind::None:
        return "-";
    }
    return {};
}

std::string PathOf(const Resources& r, const Leaf& leaf) {
    return Show(r, leaf.path[0]) + "/" + Show(r, leaf.path[1]) + "/" + Show(r, leaf.path[2]);
}

std::vector<ResourceNode> SampleTree() {
    return {
        ResourceNode::Table(
            ResourceKey::Id(3),
            {ResourceNode::Table(ResourceKey::Id(1),
                                 {ResourceNode::Leaf(ResourceKey::Id(1033), {1, 2, 3}, 1252)}),
             ResourceNode::Table(ResourceKey::Id(2),
                                 {ResourceNode::Leaf(ResourceKey::Id(0), {4, 5, 6, 7, 8}),
                                  ResourceNode::Leaf(ResourceKey::Id(1041), {9})})}),
        ResourceNode::Table(
            ResourceKey::Named(u"WINE_REGISTRY"),
            {ResourceNode::Table(ResourceKey::Named(u"CLASSES_R_RES"),
                                 {ResourceNode::Leaf(ResourceKey::Id(0), {10, 11})})}),
        // Two bytes of UTF-8, three (a CJK character) and four (a pair of
        // surrogates) in one name.
        ResourceNode::Table(ResourceKey::Named(u"\u00e9\u6587\U0001F600"),
                            {ResourceNode::Table(ResourceKey::Id(7),
                                                 {ResourceNode::Leaf(ResourceKey::Id(9), {})})}),
    };
}

TEST(ResourcesTest, EveryLeafInTheTreeOrderWithItsPathRvaSizeAndOffset) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        const Bytes rsrc = ResourceSectionBuilder::Build(SampleTree(), kRva);
        const Read r = ReadOf(ImageWithResources(rsrc, wide));
        ASSERT_TRUE(r.resources);
        EXPECT_EQ(r.anomalies, peimage::Anomalies{});
        const Resources& res = *r.resources;
        // The builder puts the named types first, as linkers do.
        EXPECT_EQ(res.root[peresource::kNumberOfNamedEntries], 2u);
        EXPECT_EQ(res.root[peresource::kNumberOfIdEntries], 1u);
        const std::vector<std::string> paths = {"WINE_REGISTRY/CLASSES_R_RES/#0",
                                                "\u00e9\u6587\U0001F600/#7/#9", "#3/#1/#1033",
                                                "#3/#2/#0", "#3/#2/#1041"};
        const std::vector<std::uint32_t> sizes = {2, 0, 3, 5, 1};
        const std::vector<std::uint8_t> firsts = {10, 0, 1, 4, 9};
        ASSERT_EQ(res.leaves.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(i);
            const Leaf& leaf = res.leaves[i];
            EXPECT_EQ(PathOf(res, leaf), paths[i]);
            EXPECT_EQ(leaf.size, sizes[i]);
            ASSERT_TRUE(leaf.offset);
            EXPECT_EQ(*leaf.offset, kRaw + (leaf.rva - kRva));
            if (leaf.size > 0) {
                EXPECT_EQ(rsrc.Get8(leaf.rva - kRva), firsts[i]);
            }
        }
        EXPECT_EQ(res.leaves[2].codePage, 1252u);
        EXPECT_EQ(res.tables, 8u);
        EXPECT_EQ(res.entries, 12u);
        EXPECT_EQ(res.FirstOfType(3), &res.leaves[2]);
        EXPECT_EQ(res.FirstOfType(16), nullptr);
    }
}

TEST(ResourcesTest, AnUnpairedSurrogateInANameIsReplacedAndItsBytesKept) {
    // A high surrogate followed by a letter, and a low one alone at the end.
    const std::u16string name = {u'A', char16_t(0xD800), u'B', char16_t(0xDC00)};
    const Bytes rsrc = ResourceSectionBuilder::Build(
        {ResourceNode::Table(ResourceKey::Named(name),
                             {ResourceNode::Table(ResourceKey::Id(1),
                                                  {ResourceNode::Leaf(ResourceKey::Id(0), {1})})})},
        kRva);
    const Read r = ReadOf(ImageWithResources(rsrc));
    ASSERT_TRUE(r.resources);
    ASSERT_EQ(r.resources->leaves.size(), 1u);
    const peresource::Name& n = r.resources->NameOf(r.resources->leaves[0].path[0]);
    EXPECT_EQ(n.text, "A\uFFFDB\uFFFD");
    EXPECT_FALSE(n.exact);
    EXPECT_EQ(n.utf16, std::string("A\0\0\xD8"
                                   "B\0\0\xDC",
                                   8));
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceNameNotUtf16));
}

TEST(ResourcesTest, ALeafWhoseDataTheFileDoesNotHoldHasNoOffset) {
    Bytes rsrc = ResourceSectionBuilder::Build({testpe::OneResource(10, 0, {1, 2, 3, 4}),
                                                testpe::OneResource(11, 0, {5, 6, 7, 8}),
                                                testpe::OneResource(12, 0, {9})},
                                               kRva);
    // The data entries follow the tables: the root of 3 entries, and for
    // each type a table of one name and one of one language.
    const std::size_t entries = 16 + 3 * 8 + 3 * 2 * 24;
    rsrc.Put32(entries + 0, 0x80000);      // no section holds it
    rsrc.Put32(entries + 16 + 4, 0x10000); // runs past the section's raw data
    const Read r = ReadOf(ImageWithResources(rsrc));
    ASSERT_TRUE(r.resources);
    ASSERT_EQ(r.resources->leaves.size(), 3u);
    EXPECT_EQ(r.resources->leaves[0].rva, 0x80000u);
    EXPECT_FALSE(r.resources->leaves[0].offset);
    EXPECT_EQ(r.resources->leaves[1].size, 0x10000u);
    EXPECT_FALSE(r.resources->leaves[1].offset);
    EXPECT_TRUE(r.resources->leaves[2].offset);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceDataOutside));
}

TEST(ResourcesTest, ADirectoryOutsideTheFileIsNoneAndNamed) {
    const Bytes rsrc = ResourceSectionBuilder::Build({testpe::OneResource(16, 0, {1})}, kRva);
    Bytes image = ImageWithResources(rsrc);
    const std::uint32_t dir = 0x80 + 24 + 96 + 8 * testpe::kDirResource;
    image.Put32(dir, 0x70000);
    const Read r = ReadOf(image);
    EXPECT_FALSE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceOutside));
    image.Put32(dir, 0);
    EXPECT_FALSE(ReadOf(image).resources);
    EXPECT_EQ(ReadOf(image).anomalies, peimage::Anomalies{});
}

// Structures past the bytes the file holds from the directory's RVA are
// skipped, a name's count past them cut; those past the directory's Size
// but held are read. Each named.
TEST(ResourcesTest, StructuresPastTheBytesHeldAreSkippedAndNamed) {
    const auto sample = [] {
        return ResourceSectionBuilder::Build(
            {ResourceNode::Table(
                 ResourceKey::Named(u"NAME"),
                 {ResourceNode::Table(ResourceKey::Id(1),
                                      {ResourceNode::Leaf(ResourceKey::Id(0), {1})})}),
             testpe::OneResource(2, 0, {2})},
            kRva);
    };
    // The root (2 entries, 32 bytes), the named type's name and language
    // tables (24 bytes each), type 2's two; the name at 128, the data
    // entries at 140.
    struct Case {
        const char* name;
        std::uint32_t at;
        std::uint32_t value;
        std::string_view anomaly;
    };
    const Case cases[] = {
        {"a table past the bytes", 16 + 4, kTable | 0x7000, peresource::kResourceTableOutside},
        {"a data entry past the bytes", 56 + 16 + 4, 0x7000, peresource::kResourceDataEntryOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes rsrc = sample();
        rsrc.Put32(c.at, c.value);
        const Read r = ReadOf(ImageWithResources(rsrc));
        ASSERT_TRUE(r.resources);
        EXPECT_EQ(r.anomalies, peimage::Anomalies{std::string(c.anomaly)});
        ASSERT_EQ(r.resources->leaves.size(), 1u);
        EXPECT_EQ(PathOf(*r.resources, r.resources->leaves[0]), "#2/#1/#0");
    }
    // A name's count past the end of the section's raw data (0x200 bytes):
    // the units up to there.
    Bytes rsrc = sample();
    rsrc.Put16(128, 0x7000);
    const Read cut = ReadOf(ImageWithResources(rsrc));
    ASSERT_TRUE(cut.resources);
    // (The section's bytes run past the directory's Size, which is the
    // tree's bytes.)
    EXPECT_EQ(cut.anomalies, (peimage::Anomalies{std::string(peresource::kResourceNameCut),
                                                 std::string(peresource::kResourcePastSize)}));
    ASSERT_EQ(cut.resources->leaves.size(), 2u);
    EXPECT_EQ(cut.resources->NameOf(cut.resources->leaves[0].path[0]).text.substr(0, 4), "NAME");
    // A Size of 16: all read, past it.
    const Read small = ReadOf(ImageWithResources(sample(), false, 16));
    ASSERT_TRUE(small.resources);
    EXPECT_EQ(small.anomalies, peimage::Anomalies{std::string(peresource::kResourcePastSize)});
    EXPECT_EQ(small.resources->leaves.size(), 2u);
}

// ---- Hostile trees ----

// A section of raw tables: each call adds a table with the entries given
// as (Name, OffsetToData) and returns its offset.
class RawTables {
public:
    std::uint32_t Table(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                        std::uint16_t named = 0, std::optional<std::uint16_t> ids = {}) {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.Resize(at + 16 + 8 * entries.size());
        bytes.Put16(at + 12, named);
        bytes.Put16(at + 14, ids.value_or(static_cast<std::uint16_t>(entries.size() - named)));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bytes.Put32(at + 16 + 8 * i, entries[i].first);
            bytes.Put32(at + 16 + 8 * i + 4, entries[i].second);
        }
        return at;
    }
    // A data entry for 4 bytes at the start of the section.
    std::uint32_t DataEntry() {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.Resize(at + 16);
        bytes.Put32(at, kRva);
        bytes.Put32(at + 4, 4);
        return at;
    }
    Bytes bytes;
};

TEST(ResourcesHostileTest, ATableThatHoldsItselfIsReadOnce) {
    RawTables raw;
    // Root: type 1 -> the root itself; type 2 -> a name table whose entry
    // points back at the root; type 3 -> a proper name and language.
    const std::uint32_t root = raw.Table({{1, kTable | 0}, {2, kTable | 0}, {3, kTable | 0}});
    const std::uint32_t back = raw.Table({{1, kTable | root}});
    const std::uint32_t language = raw.Table({{0x409, 0}});
    const std::uint32_t name = raw.Table({{1, kTable | language}});
    raw.bytes.Put32(root + 16 + 8 + 4, kTable | back);
    raw.bytes.Put32(root + 16 + 16 + 4, kTable | name);
    raw.bytes.Put32(language + 16 + 4, raw.DataEntry());
    const Read r = ReadOf(ImageWithResources(raw.bytes));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceTableTwice));
    ASSERT_EQ(r.resources->leaves.size(), 1u);
    EXPECT_EQ(PathOf(*r.resources, r.resources->leaves[0]), "#3/#1/#1033");
    EXPECT_EQ(r.resources->tables, 4u);
}

TEST(ResourcesHostileTest, AChainOf200TablesIsReadThreeLevelsDeep) {
    RawTables raw;
    std::vector<std::uint32_t> tables;
    for (int i = 0; i < 200; ++i) {
        tables.push_back(raw.Table({{static_cast<std::uint32_t>(i), 0}}));
    }
    for (int i = 0; i + 1 < 200; ++i) {
        raw.bytes.Put32(tables[i] + 16 + 4, kTable | tables[i + 1]);
    }
    raw.bytes.Put32(tables[199] + 16 + 4, raw.DataEntry());
    const Read r = ReadOf(ImageWithResources(raw.bytes));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceTooDeep));
    EXPECT_EQ(r.resources->tables, 3u);
    EXPECT_EQ(r.resources->entries, 3u);
    EXPECT_TRUE(r.resources->leaves.empty());
}

TEST(ResourcesHostileTest, SixtyFiveThousandNamesOutsideTheFileAreNullAndNamed) {
    RawTables raw;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(
        0xFFFF, {kTable | 0x7FFFFF00u, 0}); // a name offset past any file
    const std::uint32_t root = raw.Table(entries, 0xFFFF, 0);
    const std::uint32_t data = raw.DataEntry();
    for (std::uint32_t i = 0; i < 0xFFFF; ++i) {
        raw.bytes.Put32(root + 16 + 8 * i + 4, data);
    }
    const Read r = ReadOf(ImageWithResources(raw.bytes));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceNameOutside));
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceShallowLeaf));
    ASSERT_EQ(r.resources->leaves.size(), 0xFFFFu);
    EXPECT_TRUE(r.resources->names.empty());
    for (const Leaf& leaf : r.resources->leaves) {
        ASSERT_EQ(leaf.path[0].kind, Key::Kind::Unread);
        ASSERT_EQ(leaf.path[1].kind, Key::Kind::None);
    }
}

TEST(ResourcesHostileTest, CountsPastTheBytesAreClippedToTheEntriesHeld) {
    RawTables raw;
    const std::uint32_t root = raw.Table({{1, 0}, {2, 0}}, 0xFFFF, 0xFFFF);
    const std::uint32_t data = raw.DataEntry();
    raw.bytes.Put32(root + 16 + 4, data);
    raw.bytes.Put32(root + 24 + 4, data);
    // The section's raw data is the 64 bytes rounded up to 0x200: the
    // bytes after the root hold (0x200 - 16) / 8 entries.
    const Read r = ReadOf(ImageWithResources(raw.bytes));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceEntriesCut));
    EXPECT_EQ(r.resources->entries, (0x200u - 16) / 8);
}

TEST(ResourcesHostileTest, AThousandEntriesSharingOneTableReadItOnce) {
    RawTables raw;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> types(1000, {5, 0});
    const std::uint32_t root = raw.Table(types);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        names.emplace_back(i, 0);
    }
    const std::uint32_t shared = raw.Table(names);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        raw.bytes.Put32(root + 16 + 8 * i + 4, kTable | shared);
    }
    const std::uint32_t data = raw.DataEntry();
    for (std::uint32_t i = 0; i < 1000; ++i) {
        raw.bytes.Put32(shared + 16 + 8 * i + 4, data);
    }
    const Read r = ReadOf(ImageWithResources(raw.bytes));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceTableTwice));
    EXPECT_EQ(r.resources->tables, 2u);
    EXPECT_EQ(r.resources->entries, 2000u);
    EXPECT_EQ(r.resources->leaves.size(), 1000u);
}

// Tables at every 8 bytes of the section, each counting the entries to its
// end and each entry pointing at a table of its own: without a bound on
// the entries in all, the name level alone would read some n * n / 2.
TEST(ResourcesHostileTest, OverlappingTablesAreReadWithinTheEntriesTheBytesHold) {
    constexpr std::uint32_t kSlots = 8192; // 64 KiB
    Bytes rsrc;
    rsrc.Resize(8 * kSlots);
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        // As an entry: id i, a table at the next slot. As the second half
        // of a table's header: counts of (i + 1) & 0xFFFF and 0x8000.
        rsrc.Put32(8 * i, i);
        rsrc.Put32(8 * i + 4, kTable | (8 * (i + 1) % (8 * kSlots)));
    }
    const Read r = ReadOf(ImageWithResources(rsrc));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceWorkBounded));
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceEntriesCut));
    EXPECT_EQ(r.resources->entries, kSlots);
}

// 17 tables of 65,535 entries, each entry a leaf: more leaves than are
// kept, in a directory of some 9 MB.
TEST(ResourcesHostileTest, LeavesPastTheMostKeptAreLeftOut) {
    RawTables raw;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> types(17, {1, 0});
    const std::uint32_t root = raw.Table(types);
    const std::uint32_t data = raw.DataEntry();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> names(0xFFFF, {1, data});
    for (std::uint32_t i = 0; i < 17; ++i) {
        raw.bytes.Put32(root + 16 + 8 * i + 4, kTable | raw.Table(names));
    }
    const Read r = ReadOf(ImageWithResources(raw.bytes));
    ASSERT_TRUE(r.resources);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceWorkBounded));
    EXPECT_EQ(r.resources->leaves.size(), peresource::kMostLeaves);
}

} // namespace
