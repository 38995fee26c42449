// The JSON of the resources, the version information and the manifest:
// each leaf an entry in the tree's order, names that are not valid UTF-16
// with their bytes beside, a repeated string key kept without a key given
// twice, and a line cut in the entries still one JSON object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pe/Parts.h"
#include "report/JsonParts.h"
#include "support/CheckedImage.h"
#include "support/ResourceBuilder.h"

namespace {

using jsonparts::Added;
using testpe::Bytes;
using testpe::ResourceKey;
using testpe::ResourceNode;
using testpe::VersionBlock;

constexpr std::uint32_t kRva = 0x1000;

// Keeps every item before the resources' and then the resources' items
// until the n-th, which it answers with `then`.
class Out final : public jsonparts::ItemOut {
public:
    explicit Out(std::string& s, std::size_t n = SIZE_MAX, Added then = Added::Cut)
        : ItemOut(s), n_(n), then_(then) {}

private:
    Added AdmitItem(std::size_t mark) override {
        if (s.find(",\"resources\":") == std::string::npos) {
            return Added::Kept;
        }
        if (++admitted_ < n_) {
            return Added::Kept;
        }
        if (then_ == Added::Cut) {
            s.resize(mark);
        }
        return then_;
    }

    std::size_t n_;
    Added then_;
    std::size_t admitted_ = 0;
};

Bytes SampleImage() {
    const Bytes version =
        VersionBlock{
            u"VS_VERSION_INFO",
            testpe::FixedFileInfo({0x10000, 0x00010002, 0x00030004, 0x00050006, 0x00070008, 0x3F,
                                   0x2B, 0x40004, 2, 0}),
            false,
            {{u"StringFileInfo",
              {},
              true,
              {{u"040904B0",
                {},
                true,
                {VersionBlock::String(u"Comments", u"first"),
                 VersionBlock::String(u"ProductName", u"\u00e9"),
                 VersionBlock::String(u"Comments", u"second")}},
               {u"zz", {}, true, {VersionBlock::String(u"K", u"v")}}}},
             {u"VarFileInfo", {}, true, {{u"Translation", {0x09, 0x04, 0xB0, 0x04}, false, {}}}}}}
            .Build();
    const std::string manifest =
        "\xEF\xBB\xBF<assembly><requestedExecutionLevel level=\"requireAdministrator\"/>"
        "</assembly>";
    const std::u16string odd = {u'N', char16_t(0xDC01)};
    return testpe::ImageWithResources(testpe::ResourceSectionBuilder::Build(
        {ResourceNode::Table(ResourceKey::Named(odd),
                             {ResourceNode::Table(ResourceKey::Named(u"\u6587"),
                                                  {ResourceNode::Leaf(ResourceKey::Id(0), {1})})}),
         testpe::OneResource(16, 1033, version.data()),
         testpe::OneResource(24, 1033, {manifest.begin(), manifest.end()})},
        kRva));
}

std::string PartsJson(const Bytes& image, std::size_t n = SIZE_MAX, Added then = Added::Cut,
                      Added* added = nullptr) {
    const petest::CheckedImage loaded(image);
    const auto imports = std::make_unique<TDLLTable>();
    const peparts::Parts parts = peparts::ReadParts(loaded.Image(), *imports);
    std::string s;
    Out out(s, n, then);
    const Added a = jsonparts::EmitParts(out, parts);
    if (added != nullptr) {
        *added = a;
    }
    return s;
}

TEST(ResourcesJsonTest, TheEntriesTheVersionInformationAndTheManifest) {
    const std::string json = PartsJson(SampleImage());
    // The tables (a root of 3, and 2 a type) take 0xB8 bytes, the names 10
    // (and 2 to align), the data entries 48: the data from 0xF8 on, each
    // 8-aligned; the section at RVA 0x1000 and file offset 0x400. Text
    // goes out as UTF-8, the unpaired surrogate as U+FFFD.
    const std::string resources =
        R"(,"resources":{"entries":[)"
        "{\"type\":\"N\xEF\xBF\xBD\",\"typeHex\":\"4e0001dc\",\"name\":\"\xE6\x96\x87\","
        R"("language":0,"rva":4344,"size":1,"offset":1272},)"
        R"({"type":16,"name":1,"language":1033,"rva":4352,"size":360,"offset":1280},)"
        R"({"type":24,"name":1,"language":1033,"rva":4712,"size":79,"offset":1640}]})";
    EXPECT_NE(json.find(resources), std::string::npos) << json;
    const std::string version =
        R"(,"versionInfo":{"fixed":{"FileVersion":"1.2.3.4","ProductVersion":"5.6.7.8",)"
        R"("FileFlagsMask":63,"FileFlags":43,"FileOS":262148,"FileType":2,"FileSubtype":0},)"
        "\"strings\":{\"Comments\":\"first\",\"ProductName\":\"\xC3\xA9\"},"
        R"("tables":[{"key":"040904B0","language":1033,"codePage":1200,)"
        "\"strings\":{\"Comments\":\"first\",\"ProductName\":\"\xC3\xA9\"},"
        R"("repeated":[["Comments","second"]]},)"
        R"({"key":"zz","language":null,"codePage":null,"strings":{"K":"v"},"repeated":[]}],)"
        R"("translations":[[1033,1200]]})";
    EXPECT_NE(json.find(version), std::string::npos) << json;
    const std::string manifest =
        R"(,"manifest":"<assembly><requestedExecutionLevel level=\"requireAdministrator\"/>)"
        R"(</assembly>","manifestExecutionLevel":"requireAdministrator")";
    EXPECT_NE(json.find(manifest), std::string::npos) << json;
    EXPECT_NE(json.find(R"("anomalies":["resourceNameNotUtf16","versionTableKey"])"),
              std::string::npos)
        << json;
}

TEST(ResourcesJsonTest, AnImageWithoutResourcesHasNulls) {
    const std::string json = PartsJson(testpe::PeImageBuilder().Build());
    EXPECT_NE(json.find(R"(,"resources":null,"versionInfo":null,"manifest":null,)"
                        R"("manifestExecutionLevel":null)"),
              std::string::npos)
        << json;
}

// Cut at the second entry: the first entry kept, the list and its object
// closed, nothing after them; at the version information: the entries
// whole, no versionInfo key.
TEST(ResourcesJsonTest, ALineCutInThePartsStaysOneObject) {
    Added added = Added::Kept;
    std::string json = PartsJson(SampleImage(), 2, Added::Cut, &added);
    EXPECT_EQ(added, Added::Cut);
    ASSERT_GE(json.size(), 3u);
    EXPECT_EQ(json.substr(json.size() - 3), "}]}") << json;
    EXPECT_EQ(json.find("\"type\":16"), std::string::npos);
    EXPECT_NE(json.find("\"typeHex\""), std::string::npos);

    json = PartsJson(SampleImage(), 4, Added::Cut, &added);
    EXPECT_EQ(added, Added::Cut);
    EXPECT_EQ(json.substr(json.size() - 3), "}]}") << json;
    EXPECT_NE(json.find("\"type\":24"), std::string::npos);
    EXPECT_EQ(json.find("versionInfo"), std::string::npos);

    PartsJson(SampleImage(), 1, Added::Quit, &added);
    EXPECT_EQ(added, Added::Quit);
}

} // namespace
