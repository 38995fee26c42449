// The text report: the whole report of a built image against a golden file
// written independently of the program, and the layout rules one by one on
// records filled by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ReportFixtures.h"
#include "report/Report.h"

namespace {

using namespace std::string_literals;

// Fixed line numbers of the report (from 0).
constexpr std::size_t kBasicPartLine = 3;
constexpr std::size_t kFirstFieldLine = 4;
constexpr std::size_t kFieldCount = 25;
constexpr std::size_t kColumnHeaderLine = 32;
constexpr std::size_t kFirstRowLine = 34;

// The rule is as wide as the column header, 93 bytes. The rows are 4 bytes longer because of the
// blanks after their last bar.
const std::string kRule(93, '-');
const std::string kStars(25, '*');

// Every field the report shows with a value of its own, so that a field
// printed in the wrong place shows.
TFileStruct DistinctInfo() {
    TFileStruct info;
    info.Status = kStatusLoaded;
    info.FileName = "sample.exe";
    info.FileSize = 0x00012A00;
    info.AddressOfEntryPoint = 0x000014B0;
    info.ImageBase = 0x10000000;
    // From here the last hex digit counts up through the fields, 1 for BaseOfCode to F for
    // IATSize, with fields of other values between them, so a failure shows which value landed in
    // the wrong line.
    info.BaseOfCode = 0x00001001;
    info.BaseOfData = 0x00003002;
    info.SectionAlignment = 0x00001003;
    info.FileAlignment = 0x00000204;
    info.Subsystem = 0x0002;
    // No sections by default: a test that wants rows sets the count and the entries itself.
    info.NumberOfSections = 0;
    // The value is beyond the positive range of int32_t. The cast keeps the bit pattern, which the
    // report has to print as FEDCBA98 and not as a negative number.
    info.TimeDateStamp = static_cast<std::int32_t>(0xFEDCBA98);
    info.SizeOfHeaders = 0x00000405;
    info.Characteristics = 0x2102;
    info.CheckSum = 0x0001ABCD;
    info.SizeOfOptionalHeader = 0x00E0;
    info.ExportTableRVA = 0x00005006;
    info.ExportTableSize = 0x00000107;
    info.ImportTableRVA = 0x00004008;
    info.ImportTableSize = 0x00000109;
    info.ResourceTableRVA = 0x0000600A;
    info.ResourceTableSize = 0x0000010B;
    info.TLSTableRVA = 0x0000300C;
    info.TLSTableSize = 0x0000010D;
    info.IATRVA = 0x0000400E;
    info.IATSize = static_cast<std::int32_t>(0x8000010F);
    return info;
}

// The parameters stand in the order of the report's columns, so a call reads like the row it
// gives.
SectionStruct Section(std::string name, std::int32_t va, std::int32_t vs, std::int32_t raw,
                      std::int32_t rawSize, std::int32_t flags) {
    SectionStruct s;
    s.Name = std::move(name);
    s.VirtualAddress = va;
    s.VirtualSize = vs;
    s.PointerToRawData = raw;
    s.SizeOfRawData = rawSize;
    s.Characteristics = flags;
    return s;
}

// Positions (from 1) of the "|" in a line.
std::vector<std::size_t> BarPositions(const std::string& line) {
    // This looks at bytes, not characters. The second byte of a GBK character can also be 0x7C,
    // the code of the bar, so the lines given here must not hold such a character.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '|') {
            at.push_back(i + 1);
        }
    }
    return at;
}

// A row is one bar and then six cells of 16 bytes with a bar as their 12th byte. That puts the
// bars at 1, 1 + 12 = 13, and every 16 bytes after that up to 93.
const std::vector<std::size_t> kBars = {1, 13, 29, 45, 61, 77, 93};

class ReportTest : public ::testing::Test {
protected:
    std::vector<std::string> Lines() const { return reporttest::LinesOf(info, *table, dllCount); }

    // The lines after "[ 输入表]" up to the empty line before the closing.
    std::vector<std::string> ImportLines() const {
        const std::vector<std::string> lines = Lines();
        const std::size_t first = kFirstRowLine + static_cast<std::size_t>(SectionsHeld(info)) + 3;
        EXPECT_EQ(lines.at(first - 1), "[ \xCA\xE4\xC8\xEB\xB1\xED]"); // "[ 输入表]"
        // The function returns a value, so the ASSERT macros, which return from a void function,
        // cannot be used here. The 3 lines are those cut from the end below: the empty line and
        // two credit lines.
        EXPECT_GE(lines.size(), first + 3);
        return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end() - 3};
    }

    // A function entry to be: its name goes into the table with AddDll.
    struct Func {
        std::string name;
        std::int32_t thunk = 0;
    };

    void AddDll(const std::string& name, const std::vector<Func>& funcs) {
        DLLStruct& dll = table->AddDll(table->KeepName(name), funcs.size());
        ++dllCount;
        for (std::size_t j = 0; j < funcs.size(); ++j) {
            // The name is kept before the entry is named: KeepName may move
            // the names, never the entries.
            const std::string_view kept = table->KeepName(funcs[j].name);
            dll.Funcs[j] = {kept, funcs[j].thunk};
        }
    }

    // A section table of n entries, NumberOfSections n.
    void Sections(std::size_t n) {
        info.NumberOfSections = static_cast<std::int32_t>(n);
        info.Sections.resize(n);
    }

    static Func Named(std::string name) { return {std::move(name), 0}; }
    // An ordinal import has an empty name and a thunk with bit 31 set, as in PE32. The cast keeps
    // that bit although the field is signed.
    static Func ByOrdinal(std::uint32_t thunk) { return {"", static_cast<std::int32_t>(thunk)}; }

    TFileStruct info = DistinctInfo();
    std::unique_ptr<TDLLTable> table = std::make_unique<TDLLTable>();
    std::int32_t dllCount = 0;
};

// ---- The whole report ----

// The whole report of a built image, byte for byte; of the PE32+ image the
// 16-digit ImageBase, no "→起始数据RVA :" line, the data directory and the
// imports of PE32+, every other line as for PE32.
class ReportGolden : public ::testing::TestWithParam<bool> {};

TEST_P(ReportGolden, BuiltImageGivesTheGoldenBytes) {
    const bool pe32Plus = GetParam();
    // The fixture must lay out as the golden file assumes.
    const testpe::PeImageBuilder builder = reporttest::GoldenBuilder(pe32Plus);
    ASSERT_EQ(builder.ImportDirectoryRva(), 0x4000u);
    ASSERT_EQ(builder.IatRva(0), pe32Plus ? 0x405Cu : 0x404Cu);

    const testpe::TempFile file(reporttest::GoldenImage(pe32Plus), reporttest::kGoldenFileName);
    const auto target = reporttest::LoadTarget(file.path());
    ASSERT_EQ(target->info.Status, kStatusLoaded);
    ASSERT_EQ(target->dllCount, 2);

    const std::string golden = reporttest::GoldenReport(pe32Plus);
    ASSERT_FALSE(golden.empty()) << "golden file missing";
    const std::string report = BuildReport(target->info, *target->table, target->dllCount);
    EXPECT_EQ(report, golden);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReportGolden, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PE32Plus" : "PE32"; });

TEST_F(ReportTest, EveryLineEndsInCrLfTheLastOneToo) {
    Sections(1);
    info.Sections[0] = Section(".text", 0x1000, 0x10, 0x400, 0x200, 0x60000020);
    AddDll("a.dll", {Named("f")});

    const std::string report = BuildReport(info, *table, dllCount);
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'),
              static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\r'),
              static_cast<std::ptrdiff_t>(lines.size()));
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
}

TEST_F(ReportTest, TitleAndClosingLines) {
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 5u);
    // "{生成的结果 BY:VLK  (Vellmark v1.0.1)}" after 24 blanks.
    EXPECT_EQ(lines[0], std::string(24, ' ') +
                            "{\xC9\xFA\xB3\xC9\xB5\xC4\xBD\xE1\xB9\xFB BY:VLK  (Vellmark v1.0.1)}");
    EXPECT_EQ(lines[1], std::string(24, ' ') + std::string(45, '-'));
    EXPECT_EQ(lines[2], "");

    // An empty line and the two credit lines close the report.
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], "");
    EXPECT_FALSE(lines[n - 2].empty());
    EXPECT_NE(lines[n - 1].find("Vellmark developers"), std::string::npos);
}

// ---- Header summary ----

TEST_F(ReportTest, GbkBytesOfTheArrowAndTheCheckMark) {
    const std::vector<std::string> lines = Lines();
    // "[→基本√信息]": → is A1 FA, √ is A1 CC.
    EXPECT_EQ(lines[kBasicPartLine], "[\xA1\xFA\xBB\xF9\xB1\xBE\xA1\xCC\xD0\xC5\xCF\xA2]");
    // Every field label begins with the arrow, the two bytes A1 FA.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        EXPECT_EQ(lines[kFirstFieldLine + i].substr(0, 2), "\xA1\xFA") << "field line " << i + 1;
    }
    // "→文件名 :" in full.
    EXPECT_EQ(lines[kFirstFieldLine].substr(0, 10), "\xA1\xFA\xCE\xC4\xBC\xFE\xC3\xFB :");
}

TEST_F(ReportTest, FieldLinesAre26ByteLabelsThenTheValue) {
    // One expected field line. The label is checked from its end backwards, so the table needs
    // only the blanks that fill it and whether a blank stands before the colon.
    struct FieldLine {
        std::size_t blanks; // after the label text
        bool blankBeforeColon;
        std::string value;
    };
    const std::array<FieldLine, kFieldCount> expected = {{
        {16, true, "sample.exe"},     // 文件名
        {14, true, "00012A00 bytes"}, // 文件大小
        {14, true, "000014B0"},       // 入口地址
        {14, true, "10000000"},       // 映像基地
        {11, true, "00001001"},       // 起始代码RVA
        {11, true, "00003002"},       // 起始数据RVA
        {14, true, "00001003"},       // 区段对齐
        {14, true, "00000204"},       // 文件对齐
        {17, false, "0002"},          // 子系统
        {15, false, "0000"},          // 区段数目
        {10, true, "FEDCBA98"},       // 时间日期标志
        {10, true, "00000405"},       // 文件头部大小
        {18, true, "2102"},           // 特征
        {16, true, "0001ABCD"},       // 效验和
        {4, true, "00E0"},            // 可选的文件头部大小
        {16, true, "00005006"},       // 输出表
        {12, true, "00000107"},       // 输出表大小
        {16, true, "00004008"},       // 输入表
        {12, true, "00000109"},       // 输入表大小
        {14, true, "0000600A"},       // 文件资源
        {10, true, "0000010B"},       // 文件资源大小
        {16, true, "0000300C"},       // Tls 表
        {14, false, "0000010D"},      // Tls表大小
        {17, true, "0000400E"},       // TAT表
        {13, true, "8000010F"},       // TAT表大小
    }};
    const std::vector<std::string> lines = Lines();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        SCOPED_TRACE("field line " + std::to_string(i + 1));
        const std::string& line = lines[kFirstFieldLine + i];
        const FieldLine& want = expected[i];
        // The line must be longer than the label before it is indexed and cut, or the checks below
        // would read beyond its end.
        ASSERT_GT(line.size(), kReportLabelWidth);
        const std::size_t textEnd = kReportLabelWidth - want.blanks;
        EXPECT_EQ(line[textEnd - 1], ':');
        EXPECT_EQ(line[textEnd - 2] == ' ', want.blankBeforeColon);
        EXPECT_EQ(line.substr(textEnd, want.blanks), std::string(want.blanks, ' '));
        EXPECT_EQ(line.substr(kReportLabelWidth), want.value);
    }
    // "→可选的文件头部大小 :" with its 4 blanks, in full.
    EXPECT_EQ(lines[kFirstFieldLine + 14],
              "\xA1\xFA\xBF\xC9\xD1\xA1\xB5\xC4\xCE\xC4\xBC\xFE\xCD\xB7\xB2\xBF\xB4\xF3\xD0\xA1 :"
              "    00E0");
}

TEST_F(ReportTest, FileSizeLine) {
    // The size is shown in hex although the word bytes follows it.
    info.FileSize = 76288; // 0x12A00
    // "→文件大小 :" and 14 blanks.
    EXPECT_EQ(Lines()[kFirstFieldLine + 1], "\xA1\xFA\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1 :" +
                                                std::string(14, ' ') + "00012A00 bytes");
}

TEST_F(ReportTest, NumbersAreTheUnsignedPatternFilledToTheirDigits) {
    // -1 has to appear as its 32-bit pattern FFFFFFFF. Subsystem and Characteristics are 16-bit
    // fields and fill only 4 digits, the others here 8.
    info.AddressOfEntryPoint = -1;
    info.ImageBase = 0xA;
    info.Subsystem = 0xFFFF;
    info.Characteristics = 0x1;
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines[kFirstFieldLine + 2].substr(kReportLabelWidth), "FFFFFFFF");
    EXPECT_EQ(lines[kFirstFieldLine + 3].substr(kReportLabelWidth), "0000000A");
    EXPECT_EQ(lines[kFirstFieldLine + 8].substr(kReportLabelWidth), "FFFF");
    EXPECT_EQ(lines[kFirstFieldLine + 12].substr(kReportLabelWidth), "0001");
}

// ---- Section table ----

TEST_F(ReportTest, ANameCellIsFilledTo16BytesWithTheBarAtByte12) {
    struct Case {
        std::string name;
        std::string cell;
    };
    const std::vector<Case> cases = {
        {"", "|           |    "},
        {".text", "|.text      |    "},
        {"ABCDEFGH", "|ABCDEFGH   |    "},
    };
    Sections(static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        info.Sections[i] = Section(cases[i].name, 0x1000, 0x10, 0x400, 0x200, 0x20);
    }
    const std::vector<std::string> lines = Lines();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[kFirstRowLine + i].substr(0, 17), cases[i].cell) << cases[i].name;
    }
}

TEST_F(ReportTest, ColumnHeaderAndRowsShareTheBarPositions) {
    Sections(3);
    info.Sections[0] = Section(".text", 0x1000, 0x5A4, 0x400, 0x600, 0x60000020);
    info.Sections[1] = Section("ABCDEFGH", 0x2000, 0x100, 0xA00, 0x200, 0xC0000040);
    info.Sections[2] = Section("", -1, 0, 0, 0, 0);
    const std::vector<std::string> lines = Lines();

    EXPECT_EQ(lines[kColumnHeaderLine - 2], "[\xC7\xF8\xB6\xCE\xC1\xD0\xB1\xED]"); // [区段列表]
    EXPECT_EQ(lines[kColumnHeaderLine - 1], kRule);
    EXPECT_EQ(lines[kColumnHeaderLine + 1], kRule);
    const std::string& header = lines[kColumnHeaderLine];
    EXPECT_EQ(header.size(), 93u);
    EXPECT_EQ(BarPositions(header), kBars);
    // "|名称" begins it.
    EXPECT_EQ(header.substr(0, 5), "|\xC3\xFB\xB3\xC6");

    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& row = lines[kFirstRowLine + i];
        EXPECT_EQ(row.size(), 97u) << row;
        EXPECT_EQ(BarPositions(row), kBars) << row;
        EXPECT_EQ(row.substr(93), "    ") << row;
    }
    EXPECT_EQ(lines[kFirstRowLine + 3], kRule);
    EXPECT_EQ(lines[kFirstRowLine + 4], "");
}

TEST_F(ReportTest, SectionRowCellsInListOrder) {
    Sections(1);
    // Each value distinct, so a swapped column shows.
    info.Sections[0] = Section(".text", 0x1000, 0x5A4, 0x400, 0x600, 0x60000020);
    EXPECT_EQ(Lines()[kFirstRowLine],
              "|.text      |    00001000   |    000005A4   |    00000400   |    "
              "00000600   |    60000020   |    ");
}

TEST_F(ReportTest, SectionRowsFollowTheTableOrder) {
    Sections(20);
    info.Sections[0].Name = "first";
    info.Sections[19].Name = "last";
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines[kFirstRowLine].substr(0, 13), "|first      |");
    EXPECT_EQ(lines[kFirstRowLine + 19].substr(0, 13), "|last       |");
}

TEST_F(ReportTest, RowsOnlyForTheSectionsHeld) {
    const auto rowsBetweenRules = [this] {
        const std::vector<std::string> lines = Lines();
        std::size_t end = kFirstRowLine;
        while (end < lines.size() && lines[end] != kRule) {
            ++end;
        }
        return end - kFirstRowLine;
    };
    Sections(20);
    for (std::size_t i = 0; i < info.Sections.size(); ++i) {
        info.Sections[i].Name = "s" + std::to_string(i + 1);
    }
    info.NumberOfSections = 0;
    EXPECT_EQ(rowsBetweenRules(), 0u);
    info.NumberOfSections = 2;
    EXPECT_EQ(rowsBetweenRules(), 2u);
    // More sections than the record holds (a table cut by the end of the
    // file): a row for each entry, the count as read.
    info.NumberOfSections = 25;
    EXPECT_EQ(rowsBetweenRules(), 20u);
    EXPECT_EQ(Lines()[kFirstFieldLine + 9].substr(kReportLabelWidth), "0019");
}

TEST_F(ReportTest, ARowForEverySectionOfALongTable) {
    Sections(24);
    for (std::size_t i = 0; i < info.Sections.size(); ++i) {
        info.Sections[i] = Section("s" + std::to_string(i + 1), 0x1000 * static_cast<int>(i + 1),
                                   0x10, 0x400, 0x200, 0x20);
    }
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines[kFirstRowLine + 20].substr(0, 17), "|s21        |    ");
    EXPECT_EQ(lines[kFirstRowLine + 23].substr(0, 29), "|s24        |    00018000   |");
    EXPECT_EQ(lines[kFirstRowLine + 24], kRule);
    EXPECT_EQ(lines[kFirstFieldLine + 9].substr(kReportLabelWidth), "0018");
}

// ---- Import table ----

TEST_F(ReportTest, DllBlocksAndFunctionLines) {
    AddDll("KERNEL32.dll", {Named("GetProcAddress"), Named("ExitProcess")});
    AddDll("USER32.dll", {Named("MessageBoxA")});
    // The numbers start at 1 again for each DLL.
    const std::vector<std::string> expected = {
        kStars, "       KERNEL32.dll", kStars, "1- GetProcAddress", "2- ExitProcess",
        kStars, "       USER32.dll",   kStars, "1- MessageBoxA",
    };
    EXPECT_EQ(ImportLines(), expected);
}

TEST_F(ReportTest, OrdinalLinesShowTheLowWordIn8Digits) {
    // Named and ordinal imports share one numbering, so the first ordinal is number 3. Its line
    // has index 5, after the three header lines and two names.
    AddDll("ord.dll", {Named("a"), Named("b"), ByOrdinal(0x80000010), ByOrdinal(0x80000102),
                       ByOrdinal(0x8001FFFF)});
    const std::vector<std::string> lines = ImportLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], "3- Ordinal : 00000010h");
    EXPECT_EQ(lines[6], "4- Ordinal : 00000102h");
    // Only the low 16 bits are the ordinal.
    EXPECT_EQ(lines[7], "5- Ordinal : 0000FFFFh");
}

TEST_F(ReportTest, FunctionNumbersAreDecimalWithoutFilling) {
    constexpr int kFuncs = 1500;
    std::vector<Func> funcs(kFuncs, Named("f"));
    AddDll("many.dll", funcs);
    const std::vector<std::string> lines = ImportLines();
    ASSERT_EQ(lines.size(), 3u + kFuncs);
    EXPECT_EQ(lines[3], "1- f");
    EXPECT_EQ(lines[3 + 9], "10- f");
    EXPECT_EQ(lines[3 + 99], "100- f");
    EXPECT_EQ(lines[3 + 999], "1000- f");
    EXPECT_EQ(lines.back(), "1500- f");
    for (int j = 0; j < kFuncs; ++j) {
        ASSERT_EQ(lines[3 + static_cast<std::size_t>(j)], std::to_string(j + 1) + "- f");
    }
}

TEST_F(ReportTest, DllWithoutFunctionsHasItsThreeHeaderLinesOnly) {
    AddDll("empty.dll", {});
    AddDll("next.dll", {Named("f")});
    // The star line that closes the first DLL's header is followed directly by the one that opens
    // the next.
    const std::vector<std::string> expected = {
        kStars, "       empty.dll", kStars, kStars, "       next.dll", kStars, "1- f",
    };
    EXPECT_EQ(ImportLines(), expected);
}

TEST_F(ReportTest, NoImportsGoesStraightToTheClosingLines) {
    table->AddDll("not counted.dll", 1); // beyond dllCount 0: not shown
    const std::vector<std::string> lines = Lines();
    const std::size_t importPart = kFirstRowLine + 2;
    ASSERT_EQ(lines.size(), importPart + 4);
    EXPECT_EQ(lines[importPart], "[ \xCA\xE4\xC8\xEB\xB1\xED]");
    EXPECT_EQ(lines[importPart + 1], "");
    EXPECT_EQ(ImportLines(), std::vector<std::string>{});
}

TEST_F(ReportTest, CountsBeyondTheTableAreBoundedByIt) {
    for (int d = 0; d < 30; ++d) {
        table->AddDll(table->KeepName("d" + std::to_string(d + 1)), d == 0 ? 1000 : 0);
    }
    (*table)[0].NumberOfFunctions = 1000 + 5;
    dllCount = 30 + 10;
    const std::vector<std::string> lines = ImportLines();
    EXPECT_EQ(lines.size(), 3u * 30 + 1000);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "       d30");

    dllCount = -1;
    EXPECT_TRUE(ImportLines().empty());
}

// ---- Names from the file ----

TEST_F(ReportTest, NamesAreCopiedAsTheBytesHeld) {
    // 测试.exe in GBK, a section 代码, and bytes that are no valid GBK text
    // at all: none of them may be decoded or re-encoded.
    const std::string fileName = "\xB2\xE2\xCA\xD4.exe";
    const std::string sectionName = "\xB4\xFA\xC2\xEB";
    const std::string dllName = "\x80\xFF\xA1"
                                "x.dll";
    const std::string funcName = "\xB2\xE2\xCA\xD4"
                                 "Func\xFE";
    info.FileName = fileName;
    Sections(1);
    info.Sections[0] = Section(sectionName, 0x1000, 0x10, 0x400, 0x200, 0x20);
    AddDll(dllName, {Named(funcName)});

    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines[kFirstFieldLine].substr(kReportLabelWidth), fileName);
    EXPECT_EQ(lines[kFirstRowLine].substr(0, 17), "|" + sectionName + "       |    ");
    EXPECT_EQ(lines[kFirstRowLine].size(), 97u);
    const std::vector<std::string> imports = ImportLines();
    ASSERT_EQ(imports.size(), 4u);
    EXPECT_EQ(imports[1], "       " + dllName);
    EXPECT_EQ(imports[3], "1- " + funcName);
}

// ---- The report in pieces ----

TEST_F(ReportTest, PiecesJoinToTheWholeReport) {
    // Enough functions for many pieces, with names of many lengths so that
    // lines of all sizes meet the pieces' edges.
    for (int d = 0; d < 30; ++d) {
        std::vector<Func> funcs;
        for (int j = 0; j < 1000; ++j) {
            funcs.push_back(j % 50 == 7
                                ? ByOrdinal(0x80000000u + static_cast<std::uint32_t>(j))
                                : Named("SomeImportedFunction_" + std::to_string(d) +
                                        std::string(static_cast<std::size_t>(j % 37), 'z')));
        }
        AddDll("lib" + std::to_string(d) + ".dll", funcs);
    }
    std::string joined;
    std::size_t pieces = 0;
    ASSERT_TRUE(StreamReport(info, *table, dllCount, [&](std::string_view bytes) {
        joined.append(bytes);
        ++pieces;
        return true;
    }));
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(joined, BuildReport(info, *table, dllCount));
}

TEST_F(ReportTest, AFailedPieceEndsTheStream) {
    for (int d = 0; d < 30; ++d) {
        AddDll("lib.dll", std::vector<Func>(1000, Named("SomeImportedFunction")));
    }
    int calls = 0;
    EXPECT_FALSE(StreamReport(info, *table, dllCount, [&](std::string_view) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

} // namespace
