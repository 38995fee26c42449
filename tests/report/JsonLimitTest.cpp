// Lines longer than a thread may hold: made again and handed on in pieces
// with the same bytes as a line made whole; lines that would pass their
// limit cut to one JSON object within it; and many such lines on threads,
// written in the order of their files.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ReportFixtures.h"
#include "report/Json.h"
#include "report/JsonBatch.h"
#include "support/JsonLinesCheck.h"
#include "support/PeImageBuilder.h"

namespace {

class JsonLimitTest : public ::testing::Test {
protected:
    // 30 DLLs sharing 1000 entries that name one name: a line of some
    // 30 000 function objects of the name's length and more.
    std::string SharedName(const std::string& file, const std::string& name) {
        return dir_.Write(file, testpe::SharedNameImportsBytes({30, 1000, name, false}).data());
    }

    std::string Small(const std::string& file, std::uint32_t entry) {
        testpe::PeImageBuilder b;
        b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Field(testpe::pe_off::AddressOfEntryPoint, 4, entry)
            .Imports({{"k.dll", {testpe::ImportFunc::Named("F")}}});
        return dir_.Write(file, b.Build().data());
    }

    static JsonLineOptions Limited(std::size_t maxLineBytes, std::size_t budget) {
        JsonLineOptions options;
        options.limits = {maxLineBytes, budget};
        return options;
    }

    // The line of path as MakeJsonLine makes it.
    static std::string LineOf(const std::string& path, const JsonLineOptions& options = {}) {
        JsonReading reading;
        return MakeJsonLine(path, reading, options).text;
    }

    testpe::TempDir dir_{"vellmark-jsonlimit-"};
};

// Past the budget, a line is made again and handed on in pieces of some
// 64 KiB: the bytes are those of the line made whole.
TEST_F(JsonLimitTest, ALineOverTheBudgetIsHandedInPiecesWithItsBytes) {
    const std::string path = SharedName("names.exe", "Name\x1B" + std::string(40, 'n'));
    const std::string whole = LineOf(path);
    ASSERT_GT(whole.size(), 1000000u);
    ASSERT_NE(whole.find("\"status\":\"loaded\""), std::string::npos);

    JsonReading reading;
    std::string handed;
    std::vector<std::size_t> pieces;
    const JsonLineMade made = ProduceJsonLine(path, reading, Limited(kDefaultMaxLineBytes, 4096),
                                              [&](std::string_view bytes) {
                                                  handed.append(bytes);
                                                  pieces.push_back(bytes.size());
                                                  return true;
                                              });
    EXPECT_TRUE(made.handed);
    EXPECT_FALSE(made.failed);
    EXPECT_FALSE(made.handFailed);
    EXPECT_TRUE(handed == whole) << "the handed line differs from the whole one";
    EXPECT_GT(pieces.size(), 10u);
    for (const std::size_t piece : pieces) {
        EXPECT_LE(piece, 2u * 64 * 1024);
    }
    EXPECT_LT(reading.line.capacity(), 1u << 20) << "the buffer holds a piece, not the line";
}

// A line that would pass its limit is cut after the last function that
// fits: one JSON object within the limit, status "truncated" with its
// reason, the DLLs and functions before the cut as the whole line has them,
// and the end of every line. Limits below the budget and above it.
TEST_F(JsonLimitTest, ALineOverItsLimitIsCutToOneObjectWithinIt) {
    const std::string path = SharedName("names.exe", "Cut\x01\x7F" + std::string(60, 'c'));
    const std::string whole = LineOf(path);
    const std::size_t body = whole.find(",\"format\":");
    ASSERT_NE(body, std::string::npos);
    // Nothing of the file was left out by the readers: only the limit cut.
    const std::string end = "],\"dllCount\":30,\"functionCount\":30000,"
                            "\"cut\":{\"sections\":false,\"dlls\":false,\"functions\":false}}\n";

    struct Case {
        std::size_t limit;
        std::size_t budget;
    };
    for (const Case c : {Case{20000, 4096}, Case{20000, 1u << 20}, Case{300000, 8192},
                         Case{whole.size() - 1, 4096}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.budget));
        JsonReading reading;
        const JsonLine line = MakeJsonLine(path, reading, Limited(c.limit, c.budget));
        EXPECT_TRUE(line.failed);
        EXPECT_LE(line.text.size(), c.limit);
        EXPECT_GT(line.text.size() + 256, c.limit) << "cut long before the limit";
        EXPECT_EQ(line.text.rfind("{\"schemaVersion\":2,\"file\":\"" + path +
                                      "\",\"status\":\"truncated\",\"reason\":\"line limit of " +
                                      std::to_string(c.limit) + " bytes reached\",\"format\":",
                                  0),
                  0u);
        ASSERT_GE(line.text.size(), end.size());
        const std::size_t counts = line.text.find(end.substr(0, end.size() - 2));
        ASSERT_NE(counts, std::string::npos);
        if (counts + end.size() != line.text.size()) {
            // Every import fit: the cut fell among the parts after the
            // counts (the imphash's text is as long as the names), and the
            // line is the whole one's up to the part cut, then its end.
            const std::size_t lineBody = line.text.find(",\"format\":");
            const std::size_t kept = line.text.size() - 2 - lineBody;
            EXPECT_EQ(line.text.compare(lineBody, kept, whole, body, kept), 0);
            EXPECT_EQ(whole.compare(body + kept, 2, ",\""), 0) << "cut before a part's key";
            EXPECT_EQ(line.text.substr(line.text.size() - 2), "}\n");
            continue;
        }
        EXPECT_EQ(line.text.substr(line.text.size() - end.size()), end);
        // Between the head and the end: the whole line's bytes up to the
        // function after the last one kept, and the brackets of its DLL.
        const std::size_t lineBody = line.text.find(",\"format\":");
        const std::size_t kept = line.text.size() - end.size() - 2 - lineBody;
        EXPECT_EQ(line.text.substr(lineBody + kept, 2), "]}");
        EXPECT_EQ(line.text.compare(lineBody, kept, whole, body, kept), 0);
        // The cut fell before a function, or before a DLL.
        EXPECT_TRUE(whole.compare(body + kept, 2, ",{") == 0 ||
                    whole.compare(body + kept, 4, "]},{") == 0)
            << whole.substr(body + kept, 16);

        const std::string file = dir_.Write("line.jsonl", {line.text.begin(), line.text.end()});
        const auto checked = testpe::CheckJsonLines(file);
        if (!checked) {
            continue; // the bytes are checked above; Python only reads them as JSON
        }
        ASSERT_EQ(checked->size(), 1u);
        EXPECT_TRUE((*checked)[0].object) << (*checked)[0].reason;
        EXPECT_EQ((*checked)[0].status, "truncated");
    }
    // Within its limit, a line is as it is.
    EXPECT_EQ(LineOf(path, Limited(whole.size(), 4096)), whole);
}

// Lines over the budget, lines cut and small lines among them, on threads:
// written in the order of their files, each as it is made alone.
TEST_F(JsonLimitTest, LinesOverTheBudgetOnThreadsKeepTheirOrder) {
    const JsonLineOptions options = Limited(300000, 16384);
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0: // some 1.2 MB whole, cut to 300 000 bytes
            files.push_back(SharedName("cut" + n + ".exe", "Cut" + n + std::string(30, 'x')));
            break;
        case 1:
            files.push_back(dir_.Path("missing" + n + ".exe"));
            break;
        case 2: // some 120 KB: over the budget, within the limit
            files.push_back(dir_.Write(
                "over" + n + ".exe",
                testpe::SharedNameImportsBytes({3, 1000, "Over" + n + std::string(20, 'o'), false})
                    .data()));
            break;
        default:
            files.push_back(Small("small" + n + ".exe", 0x1000 + static_cast<std::uint32_t>(i)));
        }
    }
    std::string expected;
    for (const std::string& file : files) {
        expected += LineOf(file, options);
    }
    for (const unsigned jobs : {1u, 2u, 5u, 16u}) {
        SCOPED_TRACE(jobs);
        std::string out;
        const JsonBatchResult r = WriteJsonLines(
            files, jobs,
            [&](std::string_view bytes) {
                out.append(bytes);
                return true;
            },
            options);
        EXPECT_TRUE(r.anyFailed);
        EXPECT_FALSE(r.writeFailed);
        EXPECT_TRUE(out == expected) << "the lines differ from the lines made one by one";
    }
}

// A write refused while threads wait with lines lent to the writer ends
// the batch: no thread is left waiting, nothing is written after it.
TEST_F(JsonLimitTest, ARefusedPieceEndsTheBatchOfLentLines) {
    const std::string file = SharedName("cut.exe", std::string(30, 'x'));
    const std::vector<std::string> files(24, file);
    for (const unsigned jobs : {1u, 3u, 8u}) {
        SCOPED_TRACE(jobs);
        int calls = 0;
        const JsonBatchResult r = WriteJsonLines(
            files, jobs,
            [&](std::string_view) {
                if (++calls < 3) {
                    return true;
                }
                errno = ENOSPC;
                return false;
            },
            Limited(1u << 20, 16384));
        EXPECT_TRUE(r.writeFailed);
        EXPECT_EQ(r.writeError, ENOSPC);
        EXPECT_EQ(calls, 3);
    }
}

} // namespace
