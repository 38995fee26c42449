// The JSON line's "delayImports", "boundImports" and "clr" keys, as the
// report tool makes them from a file: their values exactly, names that are
// no text given with their bytes in hex, and a delay-load list longer than
// the line's limit cut after the last function that fits, the line still
// one JSON object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/JsonBatch.h"
#include "support/JsonLinesCheck.h"
#include "support/JsonValue.h"
#include "support/PeImageBuilder.h"

namespace {

using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::JsonValue;
using testpe::PeImageBuilder;

std::string LineOf(const Bytes& image) {
    testpe::TempFile file(image);
    JsonReading reading;
    return MakeJsonLine(file.path(), reading).text;
}

TEST(LinkageJson, NoneOfThemInAPlainImage) {
    const std::string line = LineOf(PeImageBuilder().Imports({{"a.dll", {}}}).Build());
    EXPECT_EQ(JsonValue(line, "delayImports"), "[]");
    EXPECT_EQ(JsonValue(line, "boundImports"), "[]");
    EXPECT_EQ(JsonValue(line, "clr"), "null");
}

TEST(LinkageJson, GivesTheDelayLoadedDllsLikeTheImports) {
    PeImageBuilder builder;
    builder.DelayImports({
        {"vmsample.dll", {ImportFunc::Named("vm_add"), ImportFunc::Ordinal(0x80000102)}},
        // GBK: 0xD6 0xD0 is a character, 0x81 alone is none.
        {"\xD6\xD0.dll", {ImportFunc::Named("f\x81")}},
    });
    const std::string line = LineOf(builder.Build());
    EXPECT_EQ(JsonValue(line, "delayImports"),
              "[{\"dll\":\"vmsample.dll\",\"functions\":[{\"name\":\"vm_add\"},{\"ordinal\":258}]},"
              "{\"dll\":\"中.dll\",\"functions\":[{\"name\":\"f\xEF\xBF\xBD\",\"nameHex\":\"6681\"}"
              "]}]");
}

TEST(LinkageJson, GivesTheBoundModulesWithTheirForwarders) {
    PeImageBuilder builder;
    builder.Directory(testpe::kDirBoundImport, 0x300, 0x40);
    Bytes image = builder.Build();
    image.PutBytes(0x300, testpe::BoundImportBytes(
                              {{"KERNEL32.dll", 7, {{"NTDLL.DLL", 9, {}}}}, {"\xFF\x81", 8, {}}}));
    EXPECT_EQ(
        JsonValue(LineOf(image), "boundImports"),
        "[{\"dll\":\"KERNEL32.dll\",\"TimeDateStamp\":7,\"forwarders\":[{\"dll\":"
        "\"NTDLL.DLL\",\"TimeDateStamp\":9}]},{\"dll\":\"\xEF\xA3\xB5\xEF\xBF\xBD\",\"dllHex\":"
        "\"ff81\",\"TimeDateStamp\":8,\"forwarders\":[]}]");
}

TEST(LinkageJson, GivesTheClrHeaderTheVersionAndTheStreams) {
    PeImageBuilder builder;
    testpe::ClrLayout layout;
    layout.streams = {{"#~", 0, 0}, {"#Strings", 0, 0}};
    const std::uint32_t rva = builder.NextSectionRva();
    builder.AppendSection(".text", testpe::ClrBytes(layout, rva))
        .Directory(testpe::kDirComDescriptor, rva, 72);
    // The root 32 bytes, the stream headers 12 and 20; each stream 16.
    EXPECT_EQ(JsonValue(LineOf(builder.Build()), "clr"),
              "{\"cb\":72,\"MajorRuntimeVersion\":2,\"MinorRuntimeVersion\":5,\"MetaDataRVA\":" +
                  std::to_string(rva + testpe::kClrMetadataAt) +
                  ",\"MetaDataSize\":96,\"Flags\":1,\"EntryPointToken\":100663297,"
                  "\"ResourcesRVA\":0,\"ResourcesSize\":0,\"StrongNameSignatureRVA\":0,"
                  "\"StrongNameSignatureSize\":0,\"CodeManagerTableRVA\":0,"
                  "\"CodeManagerTableSize\":0,\"VTableFixupsRVA\":0,\"VTableFixupsSize\":0,"
                  "\"ExportAddressTableJumpsRVA\":0,\"ExportAddressTableJumpsSize\":0,"
                  "\"ManagedNativeHeaderRVA\":0,\"ManagedNativeHeaderSize\":0,"
                  "\"metadataVersion\":\"v4.0.30319\",\"streams\":[{\"name\":\"#~\",\"offset\":64,"
                  "\"size\":16},{\"name\":\"#Strings\",\"offset\":80,\"size\":16}]}");
}

TEST(LinkageJson, ACutHeaderGivesNullForTheFieldsTheFileLacks) {
    PeImageBuilder builder;
    const std::uint32_t rva = builder.NextSectionRva();
    std::vector<std::uint8_t> raw(0x200 - 8, 0);
    raw.insert(raw.end(), {72, 0, 0, 0, 2, 0, 5, 0});
    builder.AppendSection(".text", raw).Directory(testpe::kDirComDescriptor, rva + 0x200 - 8, 72);
    const std::string clr = JsonValue(LineOf(builder.Build()), "clr");
    EXPECT_EQ(clr.rfind("{\"cb\":72,\"MajorRuntimeVersion\":2,\"MinorRuntimeVersion\":5,"
                        "\"MetaDataRVA\":null,\"MetaDataSize\":null",
                        0),
              0u)
        << clr;
    EXPECT_NE(clr.find("\"metadataVersion\":null,\"streams\":null}"), std::string::npos);
}

// 400 delay-loaded functions sharing one name of 4000 bytes: a list of
// 1.6 MB in a file of a few KB. Under a limit of 1 MiB the line is cut
// within the list, and stays one JSON object of status "truncated".
TEST(LinkageJson, ADelayListPastTheLimitIsCutAndTheLineStaysWhole) {
    PeImageBuilder builder;
    const std::uint32_t rva = builder.NextSectionRva();
    Bytes section;
    section.Put32(0, 1);                           // Attributes: RVAs
    section.Put32(4, rva + 0x40);                  // DllNameRVA
    section.Put32(16, rva + 0x1000);               // ImportNameTableRVA
    section.PutText(0x40, "big.dll");              // the descriptor after it is all zero
    section.PutText(0x52, std::string(4000, 'n')); // the hint/name record at 0x50
    for (std::uint32_t j = 0; j < 400; ++j) {
        section.Put32(0x1000 + 4 * j, rva + 0x50);
    }
    section.Resize(0x1000 + 4 * 401);
    builder.AppendSection(".didat", section.data()).Directory(testpe::kDirDelayImport, rva, 64);
    testpe::TempFile file(builder.Build());
    JsonReading reading;
    JsonLineOptions options;
    options.limits.maxLineBytes = kMinMaxLineBytes;
    const JsonLine line = MakeJsonLine(file.path(), reading, options);
    EXPECT_TRUE(line.failed);
    EXPECT_LE(line.text.size(), kMinMaxLineBytes);
    EXPECT_GT(line.text.size(), kMinMaxLineBytes - 8192);
    const std::string delay = JsonValue(line.text, "delayImports");
    EXPECT_EQ(delay.substr(delay.size() - 5), "\"}]}]") << "closed after a whole function";
    EXPECT_EQ(delay.find("{\"dll\":\"big.dll\",\"functions\":[{\"name\":\"nnn"), 1u);

    testpe::TempFile out(std::vector<std::uint8_t>(line.text.begin(), line.text.end()), "l.json");
    const auto checked = testpe::CheckJsonLines(out.path());
    if (!checked) {
        GTEST_SKIP() << "no " << testpe::kPython << " to read the line";
    }
    ASSERT_EQ(checked->size(), 1u);
    EXPECT_TRUE((*checked)[0].object) << (*checked)[0].reason;
    EXPECT_EQ((*checked)[0].status, "truncated");
}

} // namespace
