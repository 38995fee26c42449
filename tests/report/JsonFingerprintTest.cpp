// The keys the JSON line gives beyond the headers, sections and imports,
// from the readers of the parts and the pass over every byte: the rich
// header, the imphash and the text it hashes, the overlay, the entropies
// of the file and of each section, the whole file's hashes, the
// checkSumMismatch anomaly, and what leaving the pass out leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pe/RichBuilder.h"
#include "ReportFixtures.h"
#include "pe/CheckSum.h"
#include "pe/Digest.h"
#include "pe/Imphash.h"
#include "pe/Overlay.h"
#include "report/JsonBatch.h"
#include "report/JsonParts.h"
#include "support/JsonLinesCheck.h"
#include "support/JsonValue.h"
#include "support/PeImageBuilder.h"

namespace {

std::string ValueOf(const std::string& line, const std::string& key, std::size_t from = 0) {
    return testpe::JsonValue(line, key, from);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Hex(pedigest::Algorithm algorithm, const std::vector<std::uint8_t>& bytes) {
    return pedigest::HexDigest(algorithm, bytes).value_or("");
}

double EntropyOf(std::span<const std::uint8_t> bytes) {
    peoverlay::Histogram h{};
    peoverlay::CountBytes(h, bytes);
    return peoverlay::Entropy(h);
}

class JsonFingerprintTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const testpe::Bytes& image) {
        return dir_.Write(name, image.data());
    }
    static std::string LineOf(const std::string& path, CheckSumLine pass = CheckSumLine::With) {
        JsonReading reading;
        JsonLineOptions options;
        options.checkSum = pass;
        return MakeJsonLine(path, reading, options).text;
    }

    testpe::TempDir dir_{"vellmark-json-parts-"};
};

// The golden target: its imphash is pefile's rule over its five imports
// (two by ordinal, one of them named by pefile's table of WS2_32), its
// hashes and entropies those of its bytes, its stored CheckSum not the
// computed one; no rich header, no signature.
TEST_F(JsonFingerprintTest, TheGoldenTargetGivesItsFingerprints) {
    const testpe::Bytes image = reporttest::GoldenImage();
    const std::vector<std::uint8_t>& bytes = image.data();
    const std::string line = LineOf(Write("golden.exe", image));

    // pefile's table of WS2_32 names no ordinal 258: "ord258".
    ASSERT_FALSE(peimphash::OrdinalName("ws2_32.dll", 258).has_value());
    const std::string hashed = "kernel32.getprocaddress,kernel32.ord16,kernel32.exitprocess,"
                               "ws2_32.ord258,ws2_32.wsastartup";
    EXPECT_EQ(ValueOf(line, "imphashString"), Quoted(hashed));
    EXPECT_EQ(ValueOf(line, "imphash"),
              Quoted(Hex(pedigest::Algorithm::Md5, {hashed.begin(), hashed.end()})));
    EXPECT_EQ(ValueOf(line, "hashes"),
              "{\"md5\":" + Quoted(Hex(pedigest::Algorithm::Md5, bytes)) +
                  ",\"sha1\":" + Quoted(Hex(pedigest::Algorithm::Sha1, bytes)) +
                  ",\"sha256\":" + Quoted(Hex(pedigest::Algorithm::Sha256, bytes)) + "}");
    EXPECT_DOUBLE_EQ(std::stod(ValueOf(line, "entropy", line.find("\"overlay\":"))),
                     EntropyOf(bytes));
    // Each section's entropy is that of its raw data (.text at 0x400,
    // 0x1400 bytes; .data at 0x1800, 0x200 bytes).
    const std::size_t text = line.find("{\"Name\":\".text\"");
    const std::size_t data = line.find("{\"Name\":\".data\"");
    ASSERT_NE(text, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    const std::span<const std::uint8_t> all(bytes);
    EXPECT_DOUBLE_EQ(std::stod(ValueOf(line, "entropy", text)),
                     EntropyOf(all.subspan(0x400, 0x1400)));
    EXPECT_DOUBLE_EQ(std::stod(ValueOf(line, "entropy", data)),
                     EntropyOf(all.subspan(0x1800, 0x200)));

    EXPECT_EQ(ValueOf(line, "signature"), "null");
    EXPECT_EQ(ValueOf(line, "richHeader"), "null");
    // The file runs on past the last raw data (the builder's .idata, ending
    // at 0x1C00) to its 0x12A00 bytes.
    EXPECT_EQ(ValueOf(line, "overlay"), "{\"offset\":7168,\"size\":69120}");
    EXPECT_NE(ValueOf(line, "anomalies").find("\"checkSumMismatch\""), std::string::npos) << line;
    // The parts after the counts, in their order.
    const std::vector<std::string> order = {
        "\"cut\":",           "\"signature\":", "\"richHeader\":", "\"imphash\":",
        "\"imphashString\":", "\"overlay\":",   "\"hashes\":",     "\"anomalies\":"};
    std::size_t previous = 0;
    for (const std::string& key : order) {
        const std::size_t at = line.find(key, previous);
        EXPECT_NE(at, std::string::npos) << key << " missing or out of order in " << line;
        previous = at == std::string::npos ? previous : at;
    }
}

// A rich header laid out as Microsoft's linker lays it out: its key, its
// checksum, its entries and pefile's hash of its clear bytes.
TEST_F(JsonFingerprintTest, TheRichHeaderGivesItsEntriesAndHash) {
    const std::vector<perich::RichEntry> entries = petest::MsvcEntries();
    const testpe::Bytes image = petest::ImageWithRichHeader(entries);
    const std::uint32_t key = petest::RichChecksum(image, 0x80, entries);
    const std::string line = LineOf(Write("rich.exe", image));
    std::string expected = "{\"offset\":128,\"key\":" + std::to_string(key) +
                           ",\"checksum\":" + std::to_string(key) +
                           ",\"checksumValid\":true,\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        expected += (i > 0 ? ",{\"productId\":" : "{\"productId\":") +
                    std::to_string(entries[i].productId) +
                    ",\"build\":" + std::to_string(entries[i].build) +
                    ",\"count\":" + std::to_string(entries[i].count) + "}";
    }
    // pefile hashes the clear dwords from "DanS" up to "Rich".
    std::vector<std::uint8_t> clear;
    const auto put = [&clear](std::uint32_t v) {
        for (int b = 0; b < 4; ++b) {
            clear.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        }
    };
    put(0x536E6144);
    put(0);
    put(0);
    put(0);
    for (const perich::RichEntry& e : entries) {
        put((std::uint32_t{e.productId} << 16) | e.build);
        put(e.count);
    }
    expected += "],\"hash\":" + Quoted(Hex(pedigest::Algorithm::Md5, clear)) + "}";
    EXPECT_EQ(ValueOf(line, "richHeader"), expected);
    EXPECT_EQ(ValueOf(line, "anomalies").find("rich"), std::string::npos) << line;

    // A key that is not the checksum: checksumValid false, and its code.
    const std::string edited =
        LineOf(Write("edited.exe", petest::ImageWithRichHeader(entries, key ^ 1)));
    EXPECT_EQ(ValueOf(edited, "checksumValid"), "false");
    EXPECT_NE(ValueOf(edited, "anomalies").find("\"richChecksumMismatch\""), std::string::npos);
}

// The stored CheckSum against the computed one: 0 (not set) and the
// computed value are fine, any other value is named.
TEST_F(JsonFingerprintTest, ACheckSumOtherThanTheFilesIsNamed) {
    testpe::PeImageBuilder builder;
    builder.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    const testpe::Bytes plain = builder.Build();
    const std::uint32_t computed =
        pechecksum::PeCheckSum(plain.data(), builder.PeOffsetValue() + 88);
    struct Case {
        std::uint32_t stored;
        bool named;
    };
    for (const Case c : {Case{0, false}, Case{computed, false}, Case{computed + 1, true},
                         Case{0xFFFFFFFF, true}}) {
        SCOPED_TRACE(c.stored);
        builder.Field(testpe::pe_off::CheckSum, 4, c.stored);
        const std::string line = LineOf(Write("sum.exe", builder.Build()));
        EXPECT_EQ(ValueOf(line, "computedCheckSum"), std::to_string(computed));
        EXPECT_EQ(ValueOf(line, "anomalies").find("\"checkSumMismatch\"") != std::string::npos,
                  c.named)
            << line;
        // Without the pass nothing is known of it.
        EXPECT_EQ(LineOf(Write("sum.exe", builder.Build()), CheckSumLine::Without)
                      .find("checkSumMismatch"),
                  std::string::npos);
    }
}

// Without the pass over every byte, what needs it is left out, key and
// all; every other key is as it is with it.
TEST_F(JsonFingerprintTest, WithoutThePassItsKeysAreLeftOut) {
    const std::string path = Write("golden.exe", reporttest::GoldenImage());
    const std::string with = LineOf(path);
    const std::string without = LineOf(path, CheckSumLine::Without);
    for (const char* key : {"\"computedCheckSum\":", "\"entropy\":", "\"hashes\":"}) {
        EXPECT_NE(with.find(key), std::string::npos) << key;
        EXPECT_EQ(without.find(key), std::string::npos) << key << " in " << without;
    }
    // The rest of the line: the same bytes, once the keys of the pass and
    // the anomaly it found are taken out of the line with it.
    std::string stripped = reporttest::WithoutEntropies(with);
    const auto erase = [&stripped](const std::string& from, const std::string& to) {
        const std::size_t at = stripped.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        const std::size_t end = stripped.find(to, at + from.size());
        ASSERT_NE(end, std::string::npos) << to;
        stripped.erase(at, end + to.size() - at);
    };
    erase(",\"computedCheckSum\":", ",");
    stripped.insert(stripped.find("\"sections\":"), ",");
    erase(",\"hashes\":", "}");
    // The code with the comma that joins it to the list.
    const std::string code = "\"checkSumMismatch\"";
    const std::size_t at = stripped.find(code);
    ASSERT_NE(at, std::string::npos);
    if (stripped[at - 1] == ',') {
        stripped.erase(at - 1, code.size() + 1);
    } else {
        stripped.erase(at, code.size() + (stripped[at + code.size()] == ',' ? 1 : 0));
    }
    EXPECT_EQ(stripped, without);
}

// A hostile certificate table: 70,000 entries of 8 bytes (each a header
// alone) after the image. The reader lists 65,536 and names the rest; the
// line lists them all within its memory, and cut at a small limit it is
// still one JSON object within it, ended in the certificates.
TEST_F(JsonFingerprintTest, AHugeCertificateTableIsListedAndCutLikeAnyList) {
    testpe::PeImageBuilder builder;
    builder.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    testpe::Bytes image = builder.Build();
    const std::size_t start = image.data().size();
    constexpr std::size_t kEntries = 70000;
    image.data().resize(start + 8 * kEntries);
    for (std::size_t k = 0; k < kEntries; ++k) {
        image.Put32(start + 8 * k, 8);           // dwLength: the header alone
        image.Put32(start + 8 * k + 4, 0x10200); // revision 0x0200, type 1 (X.509)
    }
    const std::size_t entry = builder.PeOffsetValue() + testpe::pe_off::DataDirectory + 8 * 4;
    image.Put32(entry, static_cast<std::uint32_t>(start));
    image.Put32(entry + 4, static_cast<std::uint32_t>(8 * kEntries));
    const std::string path = Write("certs.exe", image);

    const std::string line = LineOf(path);
    const std::string first =
        "{\"offset\":" + std::to_string(start) + ",\"length\":8,\"revision\":512,\"type\":1}";
    const std::string certificates = ValueOf(line, "certificates");
    std::size_t listed = 0;
    for (std::size_t at = certificates.find("\"offset\":"); at != std::string::npos;
         at = certificates.find("\"offset\":", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, 65536u);
    EXPECT_EQ(certificates.rfind("[" + first, 0), 0u);
    EXPECT_NE(ValueOf(line, "anomalies").find("\"tooManyCertEntries\""), std::string::npos);

    JsonReading reading;
    JsonLineOptions small;
    small.limits = {20000, 4096};
    const JsonLine cut = MakeJsonLine(path, reading, small);
    EXPECT_TRUE(cut.failed);
    EXPECT_LE(cut.text.size(), 20000u);
    EXPECT_GT(cut.text.size() + 512, 20000u) << "cut long before the limit";
    EXPECT_EQ(cut.text.substr(cut.text.size() - 5), "}]}}\n") << "closed after a certificate";
    const std::string file = dir_.Write("cut.jsonl", {cut.text.begin(), cut.text.end()});
    if (const auto checked = testpe::CheckJsonLines(file)) {
        ASSERT_EQ(checked->size(), 1u);
        EXPECT_TRUE((*checked)[0].object) << (*checked)[0].reason;
        EXPECT_EQ((*checked)[0].status, "truncated");
    }
}

// Cut at every limit from the last section on, the line stays within its
// limit and one object: the counts, each structure and a signature with no
// certificate (its table lies past the end of the file) end within the
// room a cut line keeps for its end.
TEST_F(JsonFingerprintTest, ALineCutAmongThePartsStaysWithinItsLimit) {
    testpe::PeImageBuilder builder;
    builder.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"KERNEL32.dll", {testpe::ImportFunc::Named("ExitProcess", 0x119)}}});
    testpe::Bytes image = builder.Build();
    const std::size_t entry = builder.PeOffsetValue() + testpe::pe_off::DataDirectory + 8 * 4;
    image.Put32(entry, 0x7FFFFFF8); // the table starts past the end of the file
    image.Put32(entry + 4, 8);
    const std::string path = Write("outside.exe", image);
    const std::string whole = LineOf(path);
    ASSERT_NE(whole.find("\"signature\":{\"certificates\":[],\"chainChecked\":false}"),
              std::string::npos)
        << whole;
    const std::size_t sections = whole.find("],\"imports\":");
    ASSERT_NE(sections, std::string::npos);
    std::string lines;
    for (std::size_t limit = sections; limit < whole.size(); ++limit) {
        JsonReading reading;
        JsonLineOptions options;
        options.limits = {limit, 512};
        const JsonLine line = MakeJsonLine(path, reading, options);
        ASSERT_LE(line.text.size(), limit) << line.text;
        EXPECT_TRUE(line.failed);
        lines += line.text;
    }
    const std::string file = dir_.Write("cut.jsonl", {lines.begin(), lines.end()});
    if (const auto checked = testpe::CheckJsonLines(file)) {
        for (const testpe::CheckedJsonLine& c : *checked) {
            EXPECT_TRUE(c.object) << c.reason;
            EXPECT_EQ(c.status, "truncated");
        }
    }
}

} // namespace
