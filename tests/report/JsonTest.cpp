// The JSON lines of loaded targets: strings (escapes, GBK names, bytes that
// decode to nothing), the object of a target, the caps, and many files on
// threads written in their order.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ReportFixtures.h"
#include "pe/CheckSum.h"
#include "pe/PeLayout.h"
#include "pe/WholeFile.h"
#include "report/Json.h"
#include "report/JsonBatch.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

// text holds the raw bytes given to AppendJsonString and json the whole literal it must append,
// both quotes included. exact is the expected return value: true when every byte decoded to a
// character, false when at least one had to be replaced by U+FFFD.
struct StringCase {
    const char* name;
    std::string text;
    TextEncoding encoding;
    std::string json;
    bool exact;
};

// GoogleTest finds this function through the argument's namespace and prints the name when a case
// fails. The suite below passes no name generator, so its tests are only numbered and this name
// tells the cases apart.
void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, EscapesAndDecodes) {
    // The leading x proves that the function appends: a call that cleared or overwrote out would
    // lose it.
    std::string out = "x";
    EXPECT_EQ(AppendJsonString(out, GetParam().text, GetParam().encoding), GetParam().exact);
    EXPECT_EQ(out, "x" + GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonStringTest,
    ::testing::Values(
        StringCase{"Plain", "KERNEL32.dll", TextEncoding::Gbk, "\"KERNEL32.dll\"", true},
        StringCase{"Empty", "", TextEncoding::Utf8, "\"\"", true},
        StringCase{"QuoteAndBackslash", "a\"b\\c", TextEncoding::Utf8, "\"a\\\"b\\\\c\"", true},
        StringCase{"LineEndsAndTab", "a\r\n\tb", TextEncoding::Gbk, "\"a\\r\\n\\tb\"", true},
        StringCase{"C0AndDel", "\x01\x1B[2J\x7F", TextEncoding::Gbk, "\"\\u0001\\u001b[2J\\u007f\"",
                   true},
        StringCase{"C1InUtf8", "a\xC2\x9B\xC2\x9D", TextEncoding::Utf8, "\"a\\u009b\\u009d\"",
                   true},
        StringCase{"GbkChinese", "\xD6\xD0\xCE\xC4.dll", TextEncoding::Gbk, "\"中文.dll\"", true},
        StringCase{"GbkEuro", "\x80", TextEncoding::Gbk, "\"€\"", true},
        StringCase{"Utf8Chinese", "中文.exe", TextEncoding::Utf8, "\"中文.exe\"", true},
        // Bytes that are no character: U+FFFD each, and the text not exact.
        StringCase{"GbkLoneLead", "ab\x81", TextEncoding::Gbk, "\"ab\xEF\xBF\xBD\"", false},
        // (0xFF is a character of the code page: U+F8F5.)
        StringCase{"GbkBadTrail", "\x81\x7F", TextEncoding::Gbk, "\"\xEF\xBF\xBD\\u007f\"", false},
        StringCase{"Utf8Bad", "\xD6\xD0", TextEncoding::Utf8, "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   false}));

class JsonReportTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const testpe::Bytes& image) {
        return dir_.Write(name, image.data());
    }

    // The JSON line of the file at path, as the tool makes it.
    static std::string LineOf(const std::string& path) {
        // A new JsonReading for each call, so nothing left from an earlier file can enter the
        // line. FailuresGiveTheirObject passes one object through several calls instead.
        JsonReading reading;
        return MakeJsonLine(path, reading).text;
    }

    // GoogleTest builds a new fixture object for each test, so each test has its own directory
    // object and file names need to be distinct only within one test.
    testpe::TempDir dir_{"vellmark-json-"};
};

TEST_F(JsonReportTest, TheGoldenTargetGivesItsValues) {
    const std::string path = Write("golden.exe", reporttest::GoldenImage());
    const std::string line = reporttest::WithoutEntropies(LineOf(path));
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended by LF";
    EXPECT_EQ(line.rfind("{\"schemaVersion\":2,\"file\":\"" + path +
                             "\",\"status\":\"loaded\",\"format\":\"PE32\","
                             "\"header\":{\"FileSize\":76288,\"AddressOfEntryPoint\":4848,"
                             "\"ImageBase\":4194304,\"BaseOfCode\":4096,\"BaseOfData\":12288,"
                             "\"SectionAlignment\":4096,\"FileAlignment\":512,\"Subsystem\":3,"
                             "\"NumberOfSections\":3,\"TimeDateStamp\":1705358336,"
                             "\"SizeOfHeaders\":1024,\"Characteristics\":271,\"CheckSum\":126989,",
                         0),
              0u)
        << line;
    for (const char* part : {
             "\"ExportTableRVA\":20480,\"ExportTableSize\":74,\"ImportTableRVA\":16384,"
             "\"ImportTableSize\":60,\"ResourceTableRVA\":24576,\"ResourceTableSize\":424,"
             "\"TLSTableRVA\":12304,\"TLSTableSize\":24,\"IATRVA\":16460,\"IATSize\":40",
             "\"sections\":[{\"Name\":\".text\",\"VirtualAddress\":4096,\"VirtualSize\":4660,"
             "\"PointerToRawData\":1024,\"SizeOfRawData\":5120,\"Characteristics\":1610612768,"
             "\"longName\":null},"
             "{\"Name\":\".data\",\"VirtualAddress\":12288,\"VirtualSize\":136,"
             "\"PointerToRawData\":6144,\"SizeOfRawData\":512,\"Characteristics\":3221225536,"
             "\"longName\":null},"
             "{\"Name\":\".idata\",",
             "\"imports\":[{\"dll\":\"KERNEL32.dll\",\"functions\":[{\"name\":\"GetProcAddress\"},"
             "{\"ordinal\":16},{\"name\":\"ExitProcess\"}]},{\"dll\":\"WS2_32.dll\","
             "\"functions\":[{\"ordinal\":258},{\"name\":\"WSAStartup\"}]}],"
             "\"dllCount\":2,\"functionCount\":5,"
             "\"cut\":{\"sections\":false,\"dlls\":false,\"functions\":false},",
         }) {
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    }
}

// The headers beyond the record: the other fields of the two headers
// after the keys the header always had, the decoded values, the DOS
// header, a long section name that is no UTF-8 with its bytes beside, and
// the data directory's entries with their sections.
TEST_F(JsonReportTest, TheHeadersBeyondTheRecord) {
    testpe::PeImageBuilder b;
    b.Pe32Plus()
        .Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Section({"/4", 0x2000, 0x10, 0x600, 0x200, 0x42000040})
        .Field(testpe::pe_off::TimeDateStamp, 4, 1705358336)
        .Field(94, 2, 0x0160)
        .Field(12, 4, 0x800) // the symbols: none, the string table right there
        .Field64(96, 0x123456789A)
        .Directory(testpe::kDirExport, 0x1010, 0x28)
        .Directory(4, 0x800, 0x8);
    testpe::Bytes image = b.Build();
    image.Put32(0x800, 4 + 8);
    image.PutText(0x804, "\xFF.debug");
    image.Resize(0x810);
    const std::string line = LineOf(Write("heads.exe", image));
    for (const char* part : {
             ",\"Machine\":34404,\"PointerToSymbolTable\":2048,"
             "\"NumberOfSymbols\":0,\"Magic\":523,",
             ",\"DllCharacteristics\":352,\"SizeOfStackReserve\":78187493530,",
             ",\"LoaderFlags\":0,\"NumberOfRvaAndSizes\":16},\"decoded\":{\"Machine\":\"AMD64\","
             "\"Subsystem\":\"WINDOWS_GUI\",\"Characteristics\":[\"EXECUTABLE_IMAGE\","
             "\"32BIT_MACHINE\"],\"DllCharacteristics\":[\"HIGH_ENTROPY_VA\","
             "\"DYNAMIC_BASE\",\"NX_COMPAT\"],\"TimeDateStamp\":\"2024-01-15T22:38:56Z\"},"
             "\"dosHeader\":{\"e_magic\":23117,",
             ",\"e_ovno\":0,\"e_res\":[0,0,0,0],\"e_oemid\":0,\"e_oeminfo\":0,"
             "\"e_res2\":[0,0,0,0,0,0,0,0,0,0],\"e_lfanew\":128},",
             "\"Characteristics\":1610612768,\"longName\":null,",
             "\"Characteristics\":1107296320,\"longName\":\"\xEF\xBF\xBD.debug\","
             "\"longNameHex\":\"ff2e6465627567\",",
             ",\"dataDirectories\":[{\"name\":\"EXPORT\",\"VirtualAddress\":4112,\"Size\":40,"
             "\"section\":\".text\"},{\"name\":\"IMPORT\",\"VirtualAddress\":0,\"Size\":0,"
             "\"section\":null},",
             "{\"name\":\"SECURITY\",\"VirtualAddress\":2048,\"Size\":8,\"section\":null},",
             "{\"name\":\"RESERVED\",\"VirtualAddress\":0,\"Size\":0,\"section\":null}],",
         }) {
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    }
    EXPECT_LT(line.find("\"SizeOfImage\":"), line.find("\"Machine\":")) << "new keys follow";
    // What the headers and the directory hold is sound: no anomaly of
    // theirs (the SECURITY entry's 8 bytes are no certificate table,
    // which its own reader says).
    for (const char* code : {"\"directory", "\"section", "\"numberOfRvaAndSizes"}) {
        EXPECT_EQ(line.find(code, line.find("\"anomalies\":")), std::string::npos) << line;
    }
}

// A header the file ends in: the fields it does not hold whole are null.
TEST_F(JsonReportTest, FieldsTheFileDoesNotHoldAreNull) {
    testpe::PeImageBuilder b;
    testpe::Bytes image = b.Build();
    image.Resize(b.PeOffsetValue() + 98);
    const std::string line = LineOf(Write("cut.exe", image));
    EXPECT_NE(line.find("\"DllCharacteristics\":0,\"SizeOfStackReserve\":null,"
                        "\"SizeOfStackCommit\":null,"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"NumberOfRvaAndSizes\":null},"), std::string::npos) << line;
    EXPECT_NE(line.find("\"DllCharacteristics\":[],"), std::string::npos) << line;
    EXPECT_NE(line.find("\"dataDirectories\":[]"), std::string::npos) << line;
}

// PE32+: all 64 bits of ImageBase, no BaseOfData, the ordinals of 64-bit
// thunks.
TEST_F(JsonReportTest, ThePe32PlusGoldenTargetGivesItsValues) {
    const std::string line = LineOf(Write("golden64.exe", reporttest::GoldenImage(true)));
    // 5368709120 is 0x140000000, which does not fit in 32 bits, so a shortened ImageBase would
    // fail here. BaseOfCode is followed at once by SectionAlignment, the place where a PE32 line
    // has BaseOfData.
    for (const char* part :
         {"\"status\":\"loaded\",\"format\":\"PE32+\",",
          "\"AddressOfEntryPoint\":4848,\"ImageBase\":5368709120,\"BaseOfCode\":4096,"
          "\"SectionAlignment\":4096,",
          "{\"dll\":\"KERNEL32.dll\",\"functions\":[{\"name\":\"GetProcAddress\"},"
          "{\"ordinal\":16},{\"name\":\"ExitProcess\"}]},{\"dll\":\"WS2_32.dll\","
          "\"functions\":[{\"ordinal\":258},{\"name\":\"WSAStartup\"}]}]"}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    }
    EXPECT_EQ(line.find("BaseOfData"), std::string::npos) << line;
}

TEST_F(JsonReportTest, NamesThatAreNoGbkCarryTheirBytes) {
    testpe::PeImageBuilder b;
    // The literal is split because a hex escape takes every hex digit after it: joined, \x7Fab
    // would be one escape and not the bytes 7F 61 62.
    b.Section({"\x81\x7F"
               "ab",
               0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"\xD6\xD0.dll", {testpe::ImportFunc::Named("F\x81")}}});
    const std::string line = LineOf(Write("names.exe", b.Build()));
    // A name that does not decode fully is followed by a hex member with all of its bytes, also
    // the readable ones: "F\x81" gives 4681.
    for (const char* part : {"{\"Name\":\"\xEF\xBF\xBD\\u007fab\",\"NameHex\":\"817f6162\",",
                             "{\"dll\":\"中.dll\",\"functions\":[{\"name\":\"F\xEF\xBF\xBD\","
                             "\"nameHex\":\"4681\"}]}"}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    }
    // The DLL name bytes D6 D0 decode to a character, so that name is exact and gets no hex
    // member.
    EXPECT_EQ(line.find("dllHex"), std::string::npos);
}

// Every section, DLL and function of the file is listed; "cut" tells only
// what the end of the file or its size left out; the magic gives "format".
TEST_F(JsonReportTest, ListsEverythingAndWhatWasLeftOut) {
    testpe::PeImageBuilder many;
    many.Field(testpe::pe_off::SizeOfHeaders, 4, 0x800);
    for (int i = 0; i < 24; ++i) {
        const auto at = static_cast<std::uint32_t>(0x1000 * (i + 1));
        many.Section({"s" + std::to_string(i), at, 0x200,
                      0x800 + 0x200 * static_cast<std::uint32_t>(i), 0x200, 0x60000020});
    }
    std::string line = LineOf(Write("many.exe", many.Build()));
    EXPECT_NE(line.find("\"cut\":{\"sections\":false,\"dlls\":false,\"functions\":false}"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"Name\":\"s19\""), std::string::npos);
    EXPECT_NE(line.find("{\"Name\":\"s23\",\"VirtualAddress\":98304,"), std::string::npos) << line;

    std::vector<testpe::ImportDll> dlls;
    for (int k = 0; k < 40; ++k) {
        testpe::ImportDll dll{"d" + std::to_string(k) + ".dll", {}};
        const int funcs = k == 3 ? 1500 : 1;
        for (int j = 0; j < funcs; ++j) {
            dll.funcs.push_back(testpe::ImportFunc::Named("f" + std::to_string(j)));
        }
        dlls.push_back(std::move(dll));
    }
    testpe::PeImageBuilder full;
    full.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020}).Imports(dlls);
    line = LineOf(Write("full.exe", full.Build()));
    EXPECT_NE(line.find("\"cut\":{\"sections\":false,\"dlls\":false,\"functions\":false}"),
              std::string::npos);
    EXPECT_NE(line.find("\"dllCount\":40,\"functionCount\":" + std::to_string(39 + 1500)),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("{\"name\":\"f1498\"},{\"name\":\"f1499\"}]},{\"dll\":\"d4.dll\""),
              std::string::npos);
    EXPECT_NE(line.find("{\"dll\":\"d39.dll\",\"functions\":[{\"name\":\"f0\"}]}]"),
              std::string::npos);

    // 40 sections claimed in a file that ends after the headers: the 20
    // held, and the rest told as cut.
    testpe::PeImageBuilder cut;
    cut.Field(testpe::pe_off::NumberOfSections, 2, 40);
    line = LineOf(Write("cut.exe", cut.Build()));
    EXPECT_NE(line.find("\"cut\":{\"sections\":true,\"dlls\":false,\"functions\":false}"),
              std::string::npos)
        << line;

    testpe::PeImageBuilder plus;
    plus.Field(testpe::pe_off::Magic, 2, 0x20B);
    line = LineOf(Write("plus.exe", plus.Build()));
    EXPECT_NE(line.find("\"format\":\"PE32+\""), std::string::npos) << line;
}

// computedCheckSum: the stored CheckSum field counts as 0, every other
// byte counts (in a file read in several pieces, with an odd last byte),
// and the value is the one the whole file in memory gives.
// The checksum of the open file as the optional header's CheckSum field
// would hold it, by the pass over every byte the line's structures make
// (pe/WholeFile.h); empty when the file cannot be read whole.
std::optional<std::uint32_t> ComputedCheckSum(const vm::ByteFile& file, const TFileStruct& info,
                                              std::vector<std::uint8_t>& piece) {
    // The pass a line's structures make, with nothing else asked of it.
    pewholefile::PassPlan plan;
    plan.fileSize = file.Size();
    plan.checkSumOffset = std::int64_t{info.PEHeaderOffset} + pelayout::pe::CheckSum;
    const pewholefile::WholeFile whole =
        pewholefile::PassOver(pewholefile::StreamOf(file, plan.fileSize, piece), plan);
    if (!whole.complete) {
        return std::nullopt;
    }
    return whole.computedCheckSum;
}

// computedCheckSum: the stored CheckSum field counts as 0, every other
// byte counts (in a file read in several pieces, with an odd last byte),
// and the value is the one the whole file in memory gives.
TEST_F(JsonReportTest, ComputedCheckSumIsTheFilesSum) {
    testpe::Bytes image = reporttest::GoldenImage();
    image.Resize((3u << 20) + 1); // beyond three pieces of 1 MiB
    // The size is odd and this is its last byte, at index 0x300000. It is not zero, so a sum that
    // left out the unpaired byte would differ.
    image.Put8((3u << 20), 0xA5);
    image.Put8((2u << 20) + 7, 0x3C);
    // Offset 0x3C of the DOS header holds the file offset of the PE header, from which the
    // CheckSum field is counted.
    const std::uint32_t peOffset = image.Get32(0x3C);
    const std::string path = Write("sum.exe", image);
    TFileStruct info;
    LoadFileStruct(path, info);
    ASSERT_EQ(info.Status, kStatusLoaded);
    std::vector<std::uint8_t> piece;
    // info comes from sum.exe and also serves the two variants below, whose headers have the same
    // layout. The buffer piece is passed to each call again, so the calls also show that its old
    // content does no harm.
    const auto sumOf = [&](const std::string& file) {
        vm::ByteFile opened;
        opened.Open(file, vm::OpenMode::ReadOnly);
        return ComputedCheckSum(opened, info, piece);
    };
    const std::optional<std::uint32_t> sum = sumOf(path);
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(*sum, pechecksum::PeCheckSum(image.data(), peOffset + testpe::pe_off::CheckSum));
    EXPECT_NE(LineOf(path).find("\"computedCheckSum\":" + std::to_string(*sum) + ","),
              std::string::npos);

    testpe::Bytes stored = image;
    // Storing the sum in the field itself must leave the result as it was, since the field counts
    // as 0.
    stored.Put32(peOffset + testpe::pe_off::CheckSum, *sum);
    EXPECT_EQ(sumOf(Write("stored.exe", stored)), sum);
    testpe::Bytes changed = image;
    // This byte lies in the second MiB, so a reader that skipped that piece would give the old
    // sum.
    changed.Put8((1u << 20) + 3, 0x01);
    EXPECT_NE(sumOf(Write("changed.exe", changed)), sum);
    EXPECT_FALSE(sumOf(dir_.Path("missing.exe")).has_value());
}

TEST_F(JsonReportTest, FailuresGiveTheirObject) {
    const std::string nePath = Write("old16.exe", testpe::NotPeBytes());
    const std::string missing = dir_.Path("missing.exe");
    JsonReading table;

    JsonLine line = MakeJsonLine(missing, table);
    EXPECT_TRUE(line.failed);
    EXPECT_EQ(line.text, "{\"schemaVersion\":2,\"file\":\"" + missing +
                             "\",\"status\":\"cannotOpen\",\"error\":\"Cannot open the specified "
                             "file !!\",\"reason\":\"No such file or directory\"}\n");
    line = MakeJsonLine(nePath, table);
    EXPECT_TRUE(line.failed);
    EXPECT_EQ(line.text, "{\"schemaVersion\":2,\"file\":\"" + nePath +
                             "\",\"status\":\"notPE\",\"error\":\"The specified file isn'nt a "
                             "valid PE format !!\"}\n");
    line = MakeJsonLine(dir_.path(), table);
    EXPECT_NE(line.text.find("\"reason\":\"Is a directory\""), std::string::npos);
}

// Lines written as the files were given, whatever the number of threads;
// the same bytes as one line after the other.
TEST_F(JsonReportTest, ManyFilesOnThreadsKeepTheirOrder) {
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) {
        if (i % 7 == 3) {
            files.push_back(dir_.Path("missing" + std::to_string(i)));
            continue;
        }
        testpe::PeImageBuilder b;
        b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1000 + static_cast<std::uint32_t>(i))
            .Imports({{"k" + std::to_string(i) + ".dll", {testpe::ImportFunc::Named("F")}}});
        files.push_back(Write("t" + std::to_string(i) + ".exe", b.Build()));
    }
    std::string expected;
    for (const std::string& file : files) {
        expected += LineOf(file);
    }
    for (const unsigned jobs : {1u, 2u, 5u, 64u}) {
        SCOPED_TRACE(jobs);
        std::string out;
        int pieces = 0;
        const JsonBatchResult r = WriteJsonLines(files, jobs, [&](std::string_view bytes) {
            out.append(bytes);
            ++pieces;
            return true;
        });
        EXPECT_TRUE(r.anyFailed);
        EXPECT_FALSE(r.writeFailed);
        EXPECT_EQ(out, expected);
        // Lines gathered into pieces of 64 KiB or more, not one a line.
        EXPECT_LE(pieces, static_cast<int>(out.size() / (64 * 1024)) + 1) << out.size();
    }
}

TEST_F(JsonReportTest, ARefusedPieceEndsTheBatch) {
    testpe::PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"k.dll", {testpe::ImportFunc::Named(std::string(3000, 'F'))}}});
    const std::string file = Write("big.exe", b.Build());
    const std::vector<std::string> files(200, file); // some 600 KB of lines
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        int calls = 0;
        const JsonBatchResult r = WriteJsonLines(files, jobs, [&](std::string_view) {
            ++calls;
            // errno is set just before the refusal because writeError must carry the error of the
            // failed write to the caller.
            errno = ENOSPC;
            return false;
        });
        EXPECT_TRUE(r.writeFailed);
        EXPECT_EQ(r.writeError, ENOSPC);
        // anyFailed speaks of the input files only. All of them load, so a refused write must not
        // set it.
        EXPECT_FALSE(r.anyFailed);
        EXPECT_EQ(calls, 1);
    }
}

} // namespace
