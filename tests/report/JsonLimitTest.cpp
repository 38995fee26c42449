// Lines longer than a thread may hold: made again and handed on in pieces
// with the same bytes as a line made whole; lines that would pass their
// limit cut to one JSON object within it; and many such lines on threads,
// written in the order of their files.
#include <gtest/gtest.h>

#include <algorithm>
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
    // The line without the parts after the counts (the resources, the
    // overlay ...), less one byte: the cut falls in the last DLL however
    // long the parts are.
    const std::string counts = "\"functions\":false}";
    const std::size_t countsEnd = whole.find(counts);
    ASSERT_NE(countsEnd, std::string::npos);
    const std::size_t withoutParts = countsEnd + counts.size() + 2;
    for (const Case c : {Case{20000, 4096}, Case{20000, 1u << 20}, Case{300000, 8192},
                         Case{withoutParts - 1, 4096}}) {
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
    // One byte over its limit, the line is cut among the parts after the
    // counts: all of the whole line up to an item of a part (or a part),
    // then the brackets that close what is open, and the line's end.
    {
        const std::size_t limit = whole.size() - 1;
        JsonReading reading;
        const JsonLine line = MakeJsonLine(path, reading, Limited(limit, 4096));
        EXPECT_TRUE(line.failed);
        ASSERT_LE(line.text.size(), limit);
        EXPECT_GT(line.text.size() + 256, limit) << "cut long before the limit";
        const std::size_t lineBody = line.text.find(",\"format\":");
        ASSERT_NE(lineBody, std::string::npos);
        // The cut: where the line stops being the whole line's bytes, the
        // whole line goes on with its next item; after it the line has
        // only closing brackets.
        std::size_t kept = 0;
        while (lineBody + kept < line.text.size() && body + kept < whole.size() &&
               line.text[lineBody + kept] == whole[body + kept]) {
            ++kept;
        }
        while (kept > 0 && whole[body + kept] != ',') {
            --kept; // the closing brackets both lines share
        }
        EXPECT_GT(body + kept, whole.find(end.substr(0, end.size() - 2)))
            << "cut before the counts";
        EXPECT_EQ(line.text.find_first_not_of("]}", lineBody + kept), line.text.size() - 1)
            << line.text.substr(lineBody + kept);
        EXPECT_EQ(line.text.back(), '\n');
    }
    // Within its limit, a line is as it is.
    EXPECT_EQ(LineOf(path, Limited(whole.size(), 4096)), whole);
}

// Whatever limit cuts a line among the parts after the counts, the line
// stays within it and is one whole object: every bracket opened is closed,
// once, at its end. (A part appended whole, without being weighed against
// the limit, once made lines of a few bytes too many.)
bool ClosedOnce(const std::string& line) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0 || (depth == 0 && i + 2 != line.size())) {
                return false;
            }
        }
    }
    return depth == 0 && !inString && line.back() == '\n';
}

TEST_F(JsonLimitTest, EveryLimitAmongThePartsKeepsTheLineWithinItAndWhole) {
    // Some 1.1 MB, just over the least limit a line may be given.
    const std::string path = SharedName("parts.exe", "Part" + std::string(20, 'p'));
    const std::string whole = LineOf(path);
    const std::size_t parts = whole.find(",\"dataDirectories\":");
    ASSERT_NE(parts, std::string::npos);
    ASSERT_GT(parts, kMinMaxLineBytes + 200);
    // Some 400 limits spread over the parts (the imphash's text alone can
    // take as much as the names), and every one of the last 200 bytes.
    const std::size_t first = parts - 200;
    const std::size_t step = std::max<std::size_t>(1, (whole.size() - first) / 400);
    std::vector<std::size_t> limits;
    for (std::size_t limit = first; limit < whole.size(); limit += step) {
        limits.push_back(limit);
    }
    for (std::size_t limit = whole.size() - std::min<std::size_t>(200, whole.size());
         limit < whole.size(); ++limit) {
        limits.push_back(limit);
    }
    for (const std::size_t limit : limits) {
        SCOPED_TRACE(limit);
        JsonReading reading;
        const JsonLine line = MakeJsonLine(path, reading, Limited(limit, 4096));
        ASSERT_LE(line.text.size(), limit);
        ASSERT_TRUE(ClosedOnce(line.text)) << line.text.substr(line.text.size() - 300);
        ASSERT_NE(line.text.find("\"status\":\"truncated\""), std::string::npos);
    }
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
