// The text report and the JSON line of files with more sections, DLLs or
// functions than fixed tables of 20, 30 and 1000 could hold: every one of
// them is listed, in file order. The expected text is made here from what
// the built file holds, not by the program's formatting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ReportFixtures.h"
#include "report/Json.h"
#include "report/JsonBatch.h"
#include "report/Report.h"
#include "support/BigTables.h"
#include "support/PeImageBuilder.h"

namespace {

using testpe::BigTable;

std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// One cell of the section table: the text, blanks up to byte 11, "|" and
// four blanks.
std::string Cell(const std::string& text) {
    return text + std::string(11 - text.size(), ' ') + "|    ";
}

std::string Row(const testpe::SectionBytes& s) {
    return "|" + Cell(s.name) + Cell(Hex8(s.virtualAddress)) + Cell(Hex8(s.virtualSize)) +
           Cell(Hex8(s.pointerToRawData)) + Cell(Hex8(s.sizeOfRawData)) +
           Cell(Hex8(s.characteristics));
}

std::vector<std::string> ImportLines(const std::vector<testpe::ImportDll>& dlls) {
    const std::string stars(25, '*');
    std::vector<std::string> lines;
    for (const testpe::ImportDll& dll : dlls) {
        lines.insert(lines.end(), {stars, "       " + dll.name, stars});
        for (std::size_t j = 0; j < dll.funcs.size(); ++j) {
            const testpe::ImportFunc& f = dll.funcs[j];
            lines.push_back(
                std::to_string(j + 1) + "- " +
                (f.ordinalThunk ? "Ordinal : " + Hex8(*f.ordinalThunk & 0xFFFF) + "h" : f.name));
        }
    }
    return lines;
}

std::string JsonImports(const std::vector<testpe::ImportDll>& dlls) {
    std::string out = "\"imports\":[";
    for (std::size_t k = 0; k < dlls.size(); ++k) {
        out += (k > 0 ? ",{\"dll\":\"" : "{\"dll\":\"") + dlls[k].name + "\",\"functions\":[";
        for (std::size_t j = 0; j < dlls[k].funcs.size(); ++j) {
            const testpe::ImportFunc& f = dlls[k].funcs[j];
            out += j > 0 ? "," : "";
            out += f.ordinalThunk ? "{\"ordinal\":" + std::to_string(*f.ordinalThunk & 0xFFFF) + "}"
                                  : "{\"name\":\"" + f.name + "\"}";
        }
        out += "]}";
    }
    return out + "],\"dllCount\":" + std::to_string(dlls.size()) + ",";
}

std::string JsonSections(const std::vector<testpe::SectionBytes>& sections) {
    std::string out = "\"sections\":[";
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const testpe::SectionBytes& s = sections[i];
        out += (i > 0 ? ",{\"Name\":\"" : "{\"Name\":\"") + s.name +
               "\",\"VirtualAddress\":" + std::to_string(s.virtualAddress) +
               ",\"VirtualSize\":" + std::to_string(s.virtualSize) +
               ",\"PointerToRawData\":" + std::to_string(s.pointerToRawData) +
               ",\"SizeOfRawData\":" + std::to_string(s.sizeOfRawData) +
               ",\"Characteristics\":" + std::to_string(s.characteristics) + ",\"longName\":null}";
    }
    return out + "],";
}

class BigTablesReportTest : public ::testing::TestWithParam<BigTable> {};

TEST_P(BigTablesReportTest, TheTextReportListsEverySectionAndImport) {
    const BigTable& t = GetParam();
    const testpe::Bytes image = t.builder.Build();
    const testpe::TempFile file(image);
    const auto target = reporttest::LoadTarget(file.path());
    ASSERT_EQ(target->info.Status, kStatusLoaded);
    const std::vector<std::string> lines =
        reporttest::LinesOf(target->info, *target->table, target->dllCount);

    // The rows between the rules under the column header (line 33 from 0).
    constexpr std::size_t kFirstRow = 34;
    const std::vector<testpe::SectionBytes> sections = testpe::SectionsOf(image);
    ASSERT_GT(lines.size(), kFirstRow + sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(lines[kFirstRow + i], Row(sections[i])) << "section " << i + 1;
    }
    EXPECT_EQ(lines[kFirstRow + sections.size()], std::string(93, '-'));

    // The import part: from the line after "[ 输入表]" up to the empty line
    // before the two closing lines.
    const std::size_t imports = kFirstRow + sections.size() + 3;
    ASSERT_EQ(lines[imports - 1], "[ \xCA\xE4\xC8\xEB\xB1\xED]");
    const std::vector<std::string> shown(lines.begin() + static_cast<std::ptrdiff_t>(imports),
                                         lines.end() - 3);
    EXPECT_EQ(shown, ImportLines(t.imports));
}

TEST_P(BigTablesReportTest, TheJsonLineListsEverySectionAndImport) {
    const BigTable& t = GetParam();
    const testpe::Bytes image = t.builder.Build();
    const testpe::TempFile file(image);
    JsonReading reading;
    const std::string line = reporttest::WithoutEntropies(MakeJsonLine(file.path(), reading).text);
    EXPECT_NE(line.find(JsonSections(testpe::SectionsOf(image))), std::string::npos) << line;
    EXPECT_NE(line.find(JsonImports(t.imports)), std::string::npos) << line;
    EXPECT_NE(line.find("\"cut\":{\"sections\":false,\"dlls\":false,\"functions\":false}"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, BigTablesReportTest, ::testing::ValuesIn(testpe::BigTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// 65535 sections make megabytes of JSON before the first import: a line
// limit below that cuts the sections as it cuts the functions, to one
// object within the limit, and the line made whole lists them all.
TEST(BigTablesReport, ALongSectionTableIsCutByTheLineLimitLikeTheImports) {
    testpe::PeImageBuilder builder;
    testpe::Bytes image = builder.Build();
    const std::size_t table = builder.SectionTableOffset();
    const std::uint32_t pe = image.Get32(0x3C);
    image.Put16(pe + testpe::pe_off::NumberOfSections, 0xFFFF);
    image.Resize(table + 40 * 65535);
    for (std::size_t i = 0; i < 65535; ++i) {
        image.PutText(table + 40 * i, ".s" + std::to_string(i), false);
    }
    testpe::TempDir dir("vellmark-bigjson-");
    const std::string path = dir.Write("sections.exe", image.data());

    JsonReading reading;
    const std::string whole = MakeJsonLine(path, reading).text;
    EXPECT_NE(whole.find("{\"Name\":\".s65534\",\"VirtualAddress\":0,"), std::string::npos);
    EXPECT_NE(whole.find("\"status\":\"loaded\""), std::string::npos);

    JsonLineOptions limited;
    limited.limits = {kMinMaxLineBytes, 4096};
    const JsonLine cut = MakeJsonLine(path, reading, limited);
    ASSERT_LT(kMinMaxLineBytes, whole.size());
    EXPECT_TRUE(cut.failed);
    EXPECT_LE(cut.text.size(), kMinMaxLineBytes);
    EXPECT_GT(cut.text.size() + 256, kMinMaxLineBytes) << "cut long before the limit";
    EXPECT_NE(cut.text.find("\"status\":\"truncated\""), std::string::npos);
    // Cut after a whole section, as the whole line has it, then closed.
    const std::string close = "],\"imports\":[],\"dllCount\":0,";
    const std::size_t end = cut.text.find(close);
    ASSERT_NE(end, std::string::npos);
    const std::size_t start = cut.text.find("\"sections\":[");
    ASSERT_NE(start, std::string::npos);
    const std::string sections = cut.text.substr(start, end - start);
    EXPECT_EQ(sections.back(), '}');
    EXPECT_NE(whole.find(sections + ",{\"Name\":"), std::string::npos);
    EXPECT_EQ(cut.text.substr(cut.text.size() - 2), "}\n");
}

} // namespace
