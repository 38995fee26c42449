// The exports of a JSON line: the directory's head, each function one
// object a name in ordinal order, names that are no UTF-8 with their hex,
// none as null, and a list too long for the line cut to a line that is
// still one JSON object.
#include <gtest/gtest.h>

#include <string>

#include "pe/Exports.h"
#include "report/Json.h"
#include "report/JsonBatch.h"
#include "support/ExportsBuilder.h"
#include "support/JsonLinesCheck.h"
#include "support/PeImageBuilder.h"

namespace {

class JsonExportsTest : public ::testing::Test {
protected:
    std::string LineOf(const testpe::Bytes& image, const JsonLineOptions& options = {}) {
        const std::string path = dir_.Write("target.dll", image.data());
        JsonReading reading;
        return MakeJsonLine(path, reading, options).text;
    }

    testpe::TempDir dir_{"vellmark-json-exports-"};
};

TEST_F(JsonExportsTest, GivesTheHeadAndEachFunctionOnceAName) {
    testpe::ExportTable t;
    t.dllName = "mixed.dll";
    t.timeDateStamp = 0x61000000;
    t.base = 5;
    t.slots = {{0x2000, ""}, {0, ""}, {0x2010, ""}, {0, "NTDLL.RtlAllocateHeap"}};
    t.names = {{"Alias", 3}, {"Alpha", 3}, {"Beta", 0}};
    const testpe::ExportsImage built = testpe::BuildExports(t);
    const std::string forwarder =
        std::to_string(built.bytes.Get32(testpe::kExportOffset + 40 + 12));
    const std::string line = LineOf(built.bytes);
    const std::string fwd = ",\"forwarder\":\"NTDLL.RtlAllocateHeap\"}";
    EXPECT_NE(line.find(",\"exports\":{\"Name\":\"mixed.dll\",\"TimeDateStamp\":1627389952,"
                        "\"Base\":5,\"NumberOfFunctions\":4,\"NumberOfNames\":3,\"functions\":["
                        "{\"ordinal\":5,\"rva\":8192,\"name\":\"Beta\",\"forwarder\":null},"
                        "{\"ordinal\":7,\"rva\":8208,\"name\":null,\"forwarder\":null},"
                        "{\"ordinal\":8,\"rva\":" +
                        forwarder + ",\"name\":\"Alias\"" + fwd + ",{\"ordinal\":8,\"rva\":" +
                        forwarder + ",\"name\":\"Alpha\"" + fwd + "]},\""),
              std::string::npos)
        << line;
}

TEST_F(JsonExportsTest, NoExportDirectoryIsNull) {
    testpe::PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    EXPECT_NE(LineOf(b.Build()).find(",\"exports\":null,"), std::string::npos);
}

// Names that are no UTF-8: U+FFFD in the text, the bytes in hex beside;
// a DLL name outside the file is null.
TEST_F(JsonExportsTest, NamesThatAreNoTextKeepTheirBytesInHex) {
    testpe::ExportTable t;
    t.dllName = "\xC0lib.dll";
    t.slots = {{0x2000, ""}, {0, "X.\xFF"}};
    t.names = {{"ok", 0}, {"na\xFFme", 1}};
    testpe::ExportsImage built = testpe::BuildExports(t);
    std::string line = LineOf(built.bytes);
    EXPECT_NE(line.find("{\"Name\":\"\xEF\xBF\xBDlib.dll\",\"NameHex\":\"c06c69622e646c6c\","),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"name\":\"ok\",\"forwarder\":null}"), std::string::npos) << line;
    EXPECT_NE(line.find("\"name\":\"na\xEF\xBF\xBDme\",\"nameHex\":\"6e61ff6d65\","
                        "\"forwarder\":\"X.\xEF\xBF\xBD\",\"forwarderHex\":\"582eff\"}"),
              std::string::npos)
        << line;

    built.bytes.Put32(testpe::kExportOffset + 12, 0x7FFF0000);
    line = LineOf(built.bytes);
    EXPECT_NE(line.find(",\"exports\":{\"Name\":null,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"exportDllNameOutside\""), std::string::npos) << line;
}

// 65 535 forwarders of 4 KiB each would make a line of some 270 MB: cut
// at the line's limit inside the functions, the line is still one JSON
// object, within the limit, marked truncated.
TEST_F(JsonExportsTest, AListPastTheLineLimitIsCutToWholeJson) {
    const testpe::ForwardersImage built =
        testpe::ForwardersWithoutZero(65535, static_cast<std::uint32_t>(peexport::kTextMost));
    JsonLineOptions options;
    options.checkSum = CheckSumLine::Without;
    options.limits.maxLineBytes = kMinMaxLineBytes;
    const std::string line = LineOf(built.bytes, options);
    ASSERT_LE(line.size(), kMinMaxLineBytes);
    EXPECT_NE(line.find(",\"exports\":{\"Name\":null,"), std::string::npos);
    EXPECT_NE(line.find("{\"ordinal\":100,"), std::string::npos) << "some functions are kept";
    EXPECT_EQ(line.find("{\"ordinal\":65535,"), std::string::npos);

    const std::string path = dir_.Write("line.json", {line.begin(), line.end()});
    const auto checked = testpe::CheckJsonLines(path);
    if (!checked) {
        GTEST_SKIP() << "no " << testpe::kPython << " to read the line";
    }
    ASSERT_EQ(checked->size(), 1u);
    EXPECT_TRUE(checked->front().object) << checked->front().reason;
    EXPECT_EQ(checked->front().status, "truncated");
}

} // namespace
