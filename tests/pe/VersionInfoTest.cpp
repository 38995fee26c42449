// The version information (VS_VERSIONINFO) and the manifest of the first
// of their resources: the fixed file information, every string table and
// the translations, every child at its 32-bit boundary; lengths that lie
// clipped to what holds, never read past the resource's bytes (each parse
// below reads a vector of exactly those bytes), each fault named.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/Manifest.h"
#include "pe/Resources.h"
#include "pe/VersionInfo.h"
#include "support/CheckedImage.h"
#include "support/ResourceBuilder.h"

namespace {

using petest::CheckedImage;
using petest::Has;
using peversion::VersionInfo;
using testpe::Bytes;
using testpe::ResourceKey;
using testpe::ResourceNode;
using testpe::VersionBlock;

// A multiple of 4, so a 32-bit boundary counted from the start of the resource is one in the image
// as well. The alignment test adds 2 to it to pull the two apart.
constexpr std::uint32_t kRva = 0x1000;

// Version 1.2.3.4, product 5.6.7.8, flags 0x2B under mask 0x3F.
VersionBlock SampleVersion() {
    // Each version takes two words, the high half of each first: 0x00010002 and 0x00030004 read as
    // 1.2.3.4. The signature is not in this list, yet it opens the built value, 40 bytes into the
    // root, where one of the lies below overwrites it.
    const std::vector<std::uint32_t> fixed = {
        0x10000, 0x00010002, 0x00030004, 0x00050006, 0x00070008, 0x3F, 0x2B, 0x40004, 2, 0, 0, 0};
    // The repeated "Comments" shows that a second string of the same key is kept and not merged,
    // and the last value needs more than one byte per character in UTF-8. The tests below count on
    // these five strings and on "Wine" being the first.
    VersionBlock english{u"040904B0",
                         {},
                         true,
                         {VersionBlock::String(u"CompanyName", u"Wine"),
                          VersionBlock::String(u"FileVersion", u"1.2"),
                          VersionBlock::String(u"Comments", u"first"),
                          VersionBlock::String(u"Comments", u"second"),
                          VersionBlock::String(u"ProductName", u"\u30EF\u30A4\u30F3")}};
    // The key's hex digits are in lower case here and must still give code page 0x04E4. Its only
    // string has an empty value, which still counts as a string.
    VersionBlock japanese{u"041104e4", {}, true, {VersionBlock::String(u"A", u"")}};
    // Each translation is a language followed by a code page, 16 bits each, so the two pairs take
    // 8 bytes and name the same languages and code pages as the keys of the two tables.
    testpe::Bytes pairs;
    pairs.Put16(0, 0x0409);
    pairs.Put16(2, 0x04B0);
    pairs.Put16(4, 0x0411);
    pairs.Put16(6, 0x04E4);
    return {u"VS_VERSION_INFO",
            testpe::FixedFileInfo(fixed),
            false,
            {{u"StringFileInfo", {}, true, {english, japanese}},
             {u"VarFileInfo", {}, true, {{u"Translation", pairs.data(), false, {}}}}}};
}

VersionInfo Parse(const std::vector<std::uint8_t>& bytes, peimage::Anomalies& anomalies) {
    return peversion::ParseVersionInfo(bytes, kRva, anomalies);
}

// Where the block of the key starts (its header's offset).
std::size_t BlockOf(const Bytes& bytes, const std::u16string& key, int nth = 0) {
    // The terminator is part of the search, so a key that merely begins with the wanted one does
    // not match.
    const std::vector<std::uint8_t> needle = testpe::Utf16Bytes(key + u'\0');
    auto at = bytes.data().begin();
    for (int i = 0;; ++i) {
        at = std::search(at, bytes.data().end(), needle.begin(), needle.end());
        EXPECT_NE(at, bytes.data().end());
        if (at == bytes.data().end() || i == nth) {
            break;
        }
        // Step off the match just found, or the next search would return it again and nth would
        // never advance past the first.
        ++at;
    }
    // The key follows a header of three 16-bit fields (length, value length, type), so the block
    // starts 6 bytes before it. For the root, whose key is at 6, this gives 0.
    return static_cast<std::size_t>(at - bytes.data().begin()) - 6;
}

// Keys in the order they were read, duplicates included, so that one comparison checks both order
// and count.
std::vector<std::string> Keys(const peversion::Table& table) {
    std::vector<std::string> keys;
    for (const peversion::String& s : table.strings) {
        keys.push_back(s.key);
    }
    return keys;
}

TEST(VersionInfoTest, TheFixedInfoEveryTableAndTheTranslations) {
    const Bytes bytes = SampleVersion().Build();
    peimage::Anomalies anomalies;
    const VersionInfo v = Parse(bytes.data(), anomalies);
    // The sample is well formed, so an anomaly in the tests that patch or cut it comes from the
    // patch or the cut.
    EXPECT_EQ(anomalies, peimage::Anomalies{});
    ASSERT_TRUE(v.fixed);
    EXPECT_EQ(v.fixed->FileVersion(), "1.2.3.4");
    EXPECT_EQ(v.fixed->ProductVersion(), "5.6.7.8");
    EXPECT_EQ((*v.fixed)[peversion::kFileFlagsMask], 0x3Fu);
    EXPECT_EQ((*v.fixed)[peversion::kFileFlags], 0x2Bu);
    EXPECT_EQ((*v.fixed)[peversion::kFileOS], 0x40004u);
    EXPECT_EQ((*v.fixed)[peversion::kFileType], 2u);
    ASSERT_EQ(v.tables.size(), 2u);
    EXPECT_EQ(v.tables[0].key, "040904B0");
    EXPECT_EQ(v.tables[0].language, 0x0409);
    EXPECT_EQ(v.tables[0].codePage, 0x04B0);
    EXPECT_EQ(Keys(v.tables[0]), (std::vector<std::string>{"CompanyName", "FileVersion", "Comments",
                                                           "Comments", "ProductName"}));
    EXPECT_EQ(v.tables[0].strings[0].value, "Wine");
    EXPECT_EQ(v.tables[0].strings[1].value, "1.2");
    EXPECT_EQ(v.tables[0].strings[3].value, "second");
    EXPECT_EQ(v.tables[0].strings[4].value, "\u30EF\u30A4\u30F3");
    EXPECT_EQ(v.tables[1].language, 0x0411);
    EXPECT_EQ(v.tables[1].codePage, 0x04E4);
    ASSERT_EQ(v.tables[1].strings.size(), 1u);
    EXPECT_EQ(v.tables[1].strings[0].value, "");
    EXPECT_EQ(v.translations, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                                  {0x0409, 0x04B0}, {0x0411, 0x04E4}}));
}

// The blocks align to the image's 32-bit boundaries, not the resource's:
// a resource at an RVA of 2 mod 4 has its key's value 2 bytes sooner.
TEST(VersionInfoTest, ChildrenAlignToTheImagesBoundaries) {
    const VersionBlock one{u"VS_VERSION_INFO",
                           {},
                           false,
                           {{u"StringFileInfo",
                             {},
                             true,
                             {{u"040904B0", {}, true, {VersionBlock::String(u"K", u"v")}}}}}};
    // Laid out for an RVA of 2 mod 4: after the root's key (6 + 32 bytes,
    // at 38 = image 40) the child follows at once.
    Bytes bytes = one.Build();
    // The root's header and key end at 38, and Build pads to 40. Dropping these 2 bytes puts the
    // child at 38, which at RVA 0x1002 is image address 0x1028, the same address it has at offset
    // 40 of a resource at 0x1000. The padding inside the child therefore stays right as it is.
    const std::vector<std::uint8_t> child(bytes.data().begin() + 40, bytes.data().end());
    Bytes shifted;
    shifted.PutBytes(0, bytes.Slice(0, 38));
    shifted.PutBytes(38, child);
    // The root's length still counts the 2 bytes taken out. Left alone, it would reach past the
    // end and be named as an anomaly. The children's lengths cover only themselves and need no
    // change.
    shifted.Put16(0, static_cast<std::uint16_t>(shifted.size()));
    peimage::Anomalies anomalies;
    const VersionInfo v = peversion::ParseVersionInfo(shifted.data(), kRva + 2, anomalies);
    EXPECT_EQ(anomalies, peimage::Anomalies{});
    ASSERT_EQ(v.tables.size(), 1u);
    ASSERT_EQ(v.tables[0].strings.size(), 1u);
    EXPECT_EQ(v.tables[0].strings[0].value, "v");
}

// One damaged field and what the parser must make of it. The patch is a plain function pointer, so
// the lambdas in the table cannot capture and work only on the bytes they are given.
struct Lie {
    const char* name;
    void (*patch)(Bytes&);
    std::string_view anomaly;
    // What is still read: strings of the first table, translations, fixed.
    std::size_t strings;
    std::size_t translations;
    bool fixed;
};

// Overwrites a 16-bit field of the block with the given key: field 0 is its length and 2 its value
// length. The block is found by its key, so the key itself must still be intact when this is
// called.
void Put(Bytes& b, const std::u16string& key, std::size_t field, std::uint16_t value, int nth = 0) {
    b.Put16(BlockOf(b, key, nth) + field, value);
}

TEST(VersionInfoTest, LengthsThatLieAreClippedAndNamed) {
    // The counts follow from where reading goes on. A string of length 0 or 5 gives no way to the
    // next, so only CompanyName is left, while VarFileInfo is still reached through its parent's
    // length. A string past its table is clipped to the table's end and swallows those after it,
    // leaving 2. A root of length 0 is read to the end of the resource, but one of 4 cannot hold
    // its own header and gives nothing.
    const Lie lies[] = {
        {"the root past the resource",
         [](Bytes& b) { b.Put16(0, static_cast<std::uint16_t>(b.size() + 100)); },
         peversion::kVersionLengthPastEnd, 5, 2, true},
        {"the root of length 0", [](Bytes& b) { b.Put16(0, 0); }, peversion::kVersionLengthZero, 5,
         2, true},
        {"the root shorter than its header", [](Bytes& b) { b.Put16(0, 4); },
         peversion::kVersionLengthShort, 0, 0, false},
        {"a string of length 0", [](Bytes& b) { Put(b, u"FileVersion", 0, 0); },
         peversion::kVersionLengthZero, 1, 2, true},
        {"a string shorter than its header", [](Bytes& b) { Put(b, u"FileVersion", 0, 5); },
         peversion::kVersionLengthShort, 1, 2, true},
        {"a string past its table", [](Bytes& b) { Put(b, u"FileVersion", 0, 0xFFF0); },
         peversion::kVersionLengthPastEnd, 2, 2, true},
        {"a table past its StringFileInfo", [](Bytes& b) { Put(b, u"040904B0", 0, 0xFFF0); },
         peversion::kVersionLengthPastEnd, 6, 2, true}, // the next table's string in it
        {"a string's value past its block", [](Bytes& b) { Put(b, u"CompanyName", 2, 0x7FFF); },
         peversion::kVersionValuePastEnd, 5, 2, true},
        {"translations past their block", [](Bytes& b) { Put(b, u"Translation", 2, 0x7FFF); },
         peversion::kVersionValuePastEnd, 5, 2, true},
        // The children start after the 20 bytes: in the fixed info, no
        // block of a known name.
        {"a fixed info too short", [](Bytes& b) { b.Put16(2, 20); }, peversion::kVersionFixedCut, 0,
         0, false},
        {"a fixed info's signature",
         [](Bytes& b) { b.Put32(BlockOf(b, u"VS_VERSION_INFO") + 40, 0xFEEF04BE); },
         peversion::kVersionFixedSignature, 5, 2, false},
        {"a table's key", [](Bytes& b) { b.Put16(BlockOf(b, u"040904B0") + 6, 'x'); },
         peversion::kVersionTableKey, 5, 2, true},
        {"a block of another name", [](Bytes& b) { b.Put16(BlockOf(b, u"VarFileInfo") + 6, 'W'); },
         peversion::kVersionUnknownBlock, 5, 0, true},
        {"the root's key", [](Bytes& b) { b.Put16(6, 'W'); }, peversion::kVersionBadKey, 5, 2,
         true},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        // Built anew for each case, since the patch changes the bytes in place and the lies must
        // not add up.
        Bytes bytes = SampleVersion().Build();
        lie.patch(bytes);
        peimage::Anomalies anomalies;
        const VersionInfo v = Parse(bytes.data(), anomalies);
        // Only the expected anomaly is looked for, as one wrong length may cause others to be
        // named too.
        EXPECT_TRUE(Has(anomalies, lie.anomaly)) << ::testing::PrintToString(anomalies);
        EXPECT_EQ(v.tables.empty() ? 0 : v.tables[0].strings.size(), lie.strings);
        EXPECT_EQ(v.translations.size(), lie.translations);
        EXPECT_EQ(v.fixed.has_value(), lie.fixed);
        // No lie may disturb the first string where it is still read. Even with its value length
        // set to 0x7FFF, the value is clipped to its block and stays "Wine".
        if (!v.tables.empty() && !v.tables[0].strings.empty()) {
            EXPECT_EQ(v.tables[0].strings[0].value, "Wine");
        }
    }
}

// Every prefix of the resource, as a resource cut by its size or by the
// end of the file: read within its bytes, the cut named.
TEST(VersionInfoTest, EveryPrefixIsReadWithinItsBytes) {
    const Bytes bytes = SampleVersion().Build();
    // The full size is left out, because the whole resource has no cut to name.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> prefix(bytes.data().begin(),
                                               bytes.data().begin() + static_cast<long>(n));
        peimage::Anomalies anomalies;
        const VersionInfo v = Parse(prefix, anomalies);
        // Below 6 bytes not even the root's header fits. From 6 on its length can be read, and it
        // states the full size, which is more than any prefix holds.
        ASSERT_TRUE(Has(anomalies,
                        n < 6 ? peversion::kVersionLengthShort : peversion::kVersionLengthPastEnd));
        // The root's key takes 32 bytes with its terminator, from 6 up to 38, so a prefix of 6 to
        // 37 bytes ends inside it.
        if (n >= 6 && n < 6 + 32) {
            EXPECT_TRUE(Has(anomalies, peversion::kVersionKeyCut));
        }
        std::size_t strings = 0;
        for (const peversion::Table& t : v.tables) {
            strings += t.strings.size();
        }
        // The sample holds 5 + 1 strings and 2 translations. A cut may lose some but must not make
        // up more.
        EXPECT_LE(strings, 6u);
        EXPECT_LE(v.translations.size(), 2u);
    }
}

Bytes ImageOf(const std::vector<ResourceNode>& tree) {
    return testpe::ImageWithResources(testpe::ResourceSectionBuilder::Build(tree, kRva));
}

// What the three readers give for one image. They share one list of anomalies, so an empty list
// speaks for all of them, and without resources the version and the manifest stay unset.
struct Read {
    std::optional<peresource::Resources> resources;
    std::optional<VersionInfo> version;
    std::optional<pemanifest::Manifest> manifest;
    peimage::Anomalies anomalies;
};

// The loaded image is gone once this returns, so whatever a test looks at in the result must not
// point into it.
Read ReadAll(const Bytes& image) {
    const CheckedImage loaded(image);
    Read r;
    r.resources = peresource::ReadResources(loaded.Image(), r.anomalies);
    if (r.resources) {
        r.version = peversion::ReadVersionInfo(loaded.Image(), *r.resources, r.anomalies);
        r.manifest = pemanifest::ReadManifest(loaded.Image(), *r.resources, r.anomalies);
    }
    return r;
}

// A literal passed here ends at its first zero byte, which is why the UTF-16 case below spells out
// its bytes in a vector.
std::vector<std::uint8_t> TextBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(VersionInfoTest, TheFirstVersionResourceOfTheImageIsRead) {
    VersionBlock other = SampleVersion();
    other.value = testpe::FixedFileInfo({0x10000, 0x00090009});
    const Bytes image = ImageOf(
        {testpe::OneResource(24, 0, TextBytes("<assembly/>")),
         ResourceNode::Table(
             ResourceKey::Id(16),
             {ResourceNode::Table(
                 ResourceKey::Id(1),
                 {ResourceNode::Leaf(ResourceKey::Id(0x409), SampleVersion().Build().data()),
                  ResourceNode::Leaf(ResourceKey::Id(0x411), other.Build().data())})})});
    const Read r = ReadAll(image);
    ASSERT_TRUE(r.version);
    ASSERT_TRUE(r.version->fixed);
    EXPECT_EQ(r.version->fixed->FileVersion(), "1.2.3.4");
    EXPECT_EQ(r.anomalies, peimage::Anomalies{});
    ASSERT_TRUE(r.manifest);
    EXPECT_EQ(r.manifest->text, "<assembly/>");
    EXPECT_FALSE(r.manifest->executionLevel);

    // A tree with neither type 16 nor type 24 is still read as resources, while the version and
    // the manifest are reported as absent and not as empty.
    const Read none = ReadAll(ImageOf({testpe::OneResource(3, 0, {1})}));
    ASSERT_TRUE(none.resources);
    EXPECT_FALSE(none.version);
    EXPECT_FALSE(none.manifest);
}

TEST(VersionInfoTest, AVersionResourceCutByTheFileIsReadAsFarAsItIsHeld) {
    Bytes image = ImageOf({testpe::OneResource(16, 0, SampleVersion().Build().data())});
    // Cut the file 40 bytes into the version resource.
    const Read whole = ReadAll(image);
    ASSERT_TRUE(whole.resources);
    // The uncut image is read first only to learn where the data of its single leaf lies in the
    // file.
    const std::int64_t at = *whole.resources->leaves[0].offset;
    image.Resize(static_cast<std::size_t>(at) + 40);
    const Read r = ReadAll(image);
    ASSERT_TRUE(r.version);
    EXPECT_TRUE(Has(r.anomalies, peresource::kResourceDataOutside));
    EXPECT_TRUE(Has(r.anomalies, peversion::kVersionDataCut));
    EXPECT_TRUE(Has(r.anomalies, peversion::kVersionLengthPastEnd));
    // The 40 bytes left hold the root's header, its key and the padding. The fixed info would
    // start right at 40, so none of it is there.
    EXPECT_FALSE(r.version->fixed);
}

// ---- The manifest ----

TEST(ManifestTest, TheExecutionLevelTheManifestAsksFor) {
    // The level is found with either kind of quote, in any attribute order, behind a namespace
    // prefix and with blanks around "=". Longer names such as requestedExecutionLevels or xlevel
    // must not match, nor the same words outside a tag, nor a value whose quote is never closed.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)", "asInvoker"},
        {R"(<requestedExecutionLevel uiAccess='false' level='requireAdministrator'></requestedExecutionLevel>)",
         "requireAdministrator"},
        {"<ms_asmv3:requestedExecutionLevel\r\n  level = \"highestAvailable\" />",
         "highestAvailable"},
        {R"(<requestedExecutionLevel uiAccess="false"/>)", std::nullopt},
        {R"(<requestedExecutionLevels level="asInvoker"/>)", std::nullopt},
        {R"(<requestedExecutionLevel xlevel="asInvoker"/>)", std::nullopt},
        {R"(<x>requestedExecutionLevel level="asInvoker"</x>)", std::nullopt},
        {R"(<requestedExecutionLevel level="asInvoker)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, level] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(pemanifest::ExecutionLevel(text), level);
    }
}

TEST(ManifestTest, TheTextWithoutItsByteOrderMark) {
    // The mark is dropped only at the very start; the same three bytes at the end stay in the
    // text. Bytes that open with FF FE are read as little-endian UTF-16 and come out as UTF-8, so
    // E9 00 becomes the two bytes of U+00E9.
    EXPECT_EQ(pemanifest::ManifestText(TextBytes("\xEF\xBB\xBF<a/>")), "<a/>");
    EXPECT_EQ(pemanifest::ManifestText(TextBytes("<a/>\xEF\xBB\xBF")), "<a/>\xEF\xBB\xBF");
    EXPECT_EQ(
        pemanifest::ManifestText(std::vector<std::uint8_t>{0xFF, 0xFE, '<', 0, 0xE9, 0, '>', 0}),
        "<\u00e9>");
    EXPECT_EQ(pemanifest::ManifestText({}), "");
}

TEST(ManifestTest, AManifestPastTheCapIsCutThere) {
    std::string text = "<assembly><requestedExecutionLevel level=\"asInvoker\"/>";
    // Blanks fill the text to 100 bytes past the cap. The element lies at the front, so the level
    // is still found in what the cut leaves, even though the assembly element is never closed.
    text.resize(pemanifest::kMostBytes + 100, ' ');
    const Read r = ReadAll(ImageOf({testpe::OneResource(24, 0, TextBytes(text))}));
    ASSERT_TRUE(r.manifest);
    EXPECT_TRUE(Has(r.anomalies, pemanifest::kManifestCut));
    EXPECT_EQ(r.manifest->text.size(), pemanifest::kMostBytes);
    EXPECT_EQ(r.manifest->executionLevel, "asInvoker");
}

} // namespace
