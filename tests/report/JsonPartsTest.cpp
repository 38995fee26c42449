// The relocations, the TLS directory, the debug directory and the load
// configuration in the JSON line: their keys and values, null or empty
// where a file has none, a PDB path that is no UTF-8 with its bytes, and a
// line cut within the callbacks or the debug entries still one object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/JsonBatch.h"
#include "support/JsonLinesCheck.h"
#include "support/PartsImage.h"
#include "support/PeImageBuilder.h"

namespace {

class JsonPartsTest : public ::testing::Test {
protected:
    std::string LineOf(const std::string& name, const testpe::Bytes& image,
                       JsonLineOptions options = {}) {
        const std::string path = dir_.Write(name, image.data());
        JsonReading reading;
        return MakeJsonLine(path, reading, options).text;
    }

    testpe::TempDir dir_{"vellmark-jsonparts-"};
};

// Each part as its emitter writes it, after the counts and before the
// overlay.
TEST_F(JsonPartsTest, EveryPartWithItsKeys) {
    const std::string line = LineOf("every.dll", testpe::ImageWithEveryPart(false, 92));
    const std::string relocations =
        R"(,"relocations":{"blocks":2,"entries":5,"types":{"0":1,"3":1,"10":3}})";
    const std::string tls =
        R"(,"tls":{"StartAddressOfRawData":4204544,"EndAddressOfRawData":4204560,)"
        R"("AddressOfIndex":4204576,"AddressOfCallBacks":4202624,"SizeOfZeroFill":16,)"
        R"("Characteristics":1048576,"callbacks":[4198400,4198656,4200448]})";
    const std::string debug =
        R"(,"debug":[{"Characteristics":0,"TimeDateStamp":1610612736,"MajorVersion":0,)"
        R"("MinorVersion":0,"Type":2,"SizeOfData":53,"AddressOfRawData":8704,)"
        R"("PointerToRawData":2560,"codeView":{"signature":"RSDS",)"
        R"("guid":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","age":33,)"
        R"("pdb":"D:\\src\\vellmark\\out\\part.pdb"}},)"
        R"({"Characteristics":0,"TimeDateStamp":1610612736,"MajorVersion":0,"MinorVersion":0,)"
        R"("Type":2,"SizeOfData":27,"AddressOfRawData":8960,"PointerToRawData":2816,)"
        R"("codeView":{"signature":"NB10","guid":null,"offset":0,"pdbSignature":975903757,)"
        R"("age":5,"pdb":"legacy.pdb"}},)"
        R"({"Characteristics":0,"TimeDateStamp":1610612736,"MajorVersion":1,"MinorVersion":2,)"
        R"("Type":16,"SizeOfData":0,"AddressOfRawData":0,"PointerToRawData":0,"codeView":null}])";
    const std::string loadConfig =
        R"(,"loadConfig":{"Size":92,"TimeDateStamp":134678021,"MajorVersion":2569,)"
        R"("MinorVersion":3083,"GlobalFlagsClear":269422093,"GlobalFlagsSet":336794129,)"
        R"("CriticalSectionDefaultTimeout":404166165,"DeCommitFreeBlockThreshold":471538201,)"
        R"("DeCommitTotalFreeThreshold":538910237,"LockPrefixTable":606282273,)"
        R"("MaximumAllocationSize":673654309,"VirtualMemoryThreshold":741026345,)"
        R"("ProcessHeapFlags":808398381,"ProcessAffinityMask":875770417,"CSDVersion":13877,)"
        R"("DependentLoadFlags":14391,"EditList":1010514489,"SecurityCookie":1077886525,)"
        R"("SEHandlerTable":1145258561,"SEHandlerCount":1212630597,)"
        R"("GuardCFCheckFunctionPointer":1280002633,"GuardCFDispatchFunctionPointer":1347374669,)"
        R"("GuardCFFunctionTable":1414746705,"GuardCFFunctionCount":1482118741,)"
        R"("GuardFlags":1549490777})";
    EXPECT_NE(line.find(relocations + tls + debug + loadConfig + R"(,")"), std::string::npos)
        << line;
    EXPECT_NE(line.find(R"(,"anomalies":[]})"), std::string::npos) << line;
}

TEST_F(JsonPartsTest, NoneOfThemGivesNullsAndAnEmptyList) {
    testpe::PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    const std::string line = LineOf("none.exe", b.Build());
    EXPECT_NE(line.find(R"(,"relocations":null,"tls":null,"debug":[],"loadConfig":null,)"),
              std::string::npos)
        << line;
}

// The path's bytes as written: U+FFFD for each byte that is no UTF-8, and
// the bytes in hex beside.
TEST_F(JsonPartsTest, APdbPathThatIsNoUtf8CarriesItsBytes) {
    const std::string line =
        LineOf("bytes.dll", testpe::ImageWithEveryPart(true, 148, "C:\\\xC4\xE3.pdb"));
    EXPECT_NE(line.find(R"("pdb":"C:\\)"
                        "\xEF\xBF\xBD\xEF\xBF\xBD"
                        R"(.pdb","pdbHex":"433a5cc4e32e706462"})"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("pdb":"legacy.pdb"})"), std::string::npos);
}

// A line over its limit cut among the callbacks, or among the debug
// entries: one JSON object within the limit, status "truncated", the list
// closed after the last item kept.
TEST_F(JsonPartsTest, ALineCutWithinALongListIsOneObject) {
    struct Case {
        const char* name;
        testpe::Bytes image;
        std::string list; // the key of the list the cut falls in
    };
    const Case cases[] = {
        {"callbacks", testpe::TlsCallbacksWithoutZero(0x10000), "\"callbacks\":["},
        {"debug", testpe::DebugDirectoryOfFourGiB(0x40000), "\"debug\":["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Write(std::string(c.name) + ".exe", c.image.data());
        JsonReading whole;
        const std::string text = MakeJsonLine(path, whole, {}).text;
        const std::size_t listAt = text.find(c.list);
        ASSERT_NE(listAt, std::string::npos);
        ASSERT_GT(text.size(), listAt + 20000) << "the list is long";

        const std::size_t limit = listAt + 10000;
        JsonLineOptions options;
        options.limits = {limit, 4096};
        JsonReading reading;
        const JsonLine line = MakeJsonLine(path, reading, options);
        EXPECT_TRUE(line.failed);
        EXPECT_LE(line.text.size(), limit);
        // Within an item (a debug entry takes some 200 bytes) and the room
        // kept for closing the line.
        EXPECT_GT(line.text.size() + 512, limit) << "cut long before the limit";
        EXPECT_NE(line.text.find(c.list), std::string::npos);
        const std::string file =
            dir_.Write(std::string(c.name) + ".jsonl", {line.text.begin(), line.text.end()});
        const auto checked = testpe::CheckJsonLines(file);
        if (!checked) {
            continue; // no Python here to read the line as JSON; the bytes are checked above
        }
        ASSERT_EQ(checked->size(), 1u);
        EXPECT_TRUE((*checked)[0].object) << (*checked)[0].reason;
        EXPECT_EQ((*checked)[0].status, "truncated");
    }
}

} // namespace
