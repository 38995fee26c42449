// The tests' kit for reading and writing files at offsets
// (support/PeTestKit.h): many tests read the files they saved, and the
// image builder writes its fixtures, through it, so its rules are checked
// here as an oracle's are.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using testpe::TempFile;
using vm::ByteFile;
using vm::OpenMode;

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// A file holding the given bytes, opened in the given mode.
class OpenedFile {
public:
    // Members are set up in the order of their declaration, so file starts out closed and is
    // opened in the body, when temp_ already exists. ASSERT_TRUE cannot be used in a constructor;
    // after a failed open the failure is recorded and the test goes on.
    explicit OpenedFile(const std::vector<std::uint8_t>& bytes, OpenMode mode = OpenMode::ReadOnly)
        : temp_(bytes) {
        EXPECT_TRUE(file.Open(temp_.path(), mode));
    }
    // Reads through temp_ and not through the open ByteFile, so a write counts only once it can be
    // seen from outside that object.
    std::vector<std::uint8_t> OnDisk() const { return temp_.Read(); }
    ByteFile file;

private:
    TempFile temp_;
};

std::vector<std::uint8_t> Filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

TEST(ReadValue, ReadsLittleEndianFieldsOfEachWidth) {
    OpenedFile f({0x00, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80,
                  0x10, 0x00, 0x00});
    struct Case {
        std::int32_t offset;
        SizeCode size;
        std::int32_t expected;
    };
    // One- and two-byte fields are zero-extended: the FF bytes at offset 5 give 255 and 65535, and
    // only the full four bytes give -1. The field at offset 13 runs one byte past the end, where
    // the last byte read, 00, is repeated, so it still gives 0x10.
    for (const Case& c : {Case{1, 1, 0x78}, Case{1, 2, 0x5678}, Case{1, 3, 0x12345678},
                          Case{5, 1, 255}, Case{5, 2, 65535}, Case{5, 3, -1}, Case{9, 3, kIntMin},
                          Case{11, 2, 0x8000}, Case{13, 3, 0x10}, Case{0, 1, 0}}) {
        EXPECT_EQ(ReadValue(f.file, c.offset, c.size), c.expected)
            << "offset " << c.offset << " size " << int(c.size);
    }
    // The hex text shows the 32-bit pattern of -1, not a minus sign.
    EXPECT_EQ(HexText(ReadValue(f.file, 5, 3), 8), "FFFFFFFF");
}

TEST(ReadValue, EndOfFileRepeatsTheLastByteReadAndNegativeOffsetsReadNothing) {
    // The file ends in 34 12 (and, in the second file, in a byte with its top bit set).
    OpenedFile f({0x11, 0x22, 0x33, 0x34, 0x12});
    // The top bit matters: a byte widened as a signed value would turn 80 into FFFFFF80 and spoil
    // the bytes above it.
    OpenedFile g({0x01, 0x80});
    struct Case {
        const ByteFile* file;
        std::int32_t offset;
        SizeCode size;
        std::int32_t expected;
    };
    // Repeating needs at least one byte to repeat. At offset 4 the 12 is read and fills the field,
    // while offset 5 equals the file's length, so nothing is read and the result is 0.
    for (const Case& c : {
             Case{&f.file, 3, 3, 0x12121234},  // 34 12 [12 12]
             Case{&f.file, 4, 3, 0x12121212},  // 12 [12 12 12]
             Case{&f.file, 4, 2, 0x1212},      //
             Case{&f.file, 3, 2, 0x1234},      // wholly inside
             Case{&f.file, 5, 3, 0},           // wholly beyond the end
             Case{&f.file, 5, 1, 0},           //
             Case{&f.file, 1000, 3, 0},        //
             Case{&f.file, kIntMax, 3, 0},     // offset + i must not overflow
             Case{&f.file, kIntMax - 1, 3, 0}, //
             Case{&f.file, -1, 3, 0},          // negative: nothing, not even byte 0
             Case{&f.file, -2, 3, 0},          //
             Case{&f.file, -1, 1, 0},          //
             Case{&f.file, kIntMin, 3, 0},     //
             Case{&g.file, 1, 3, static_cast<std::int32_t>(0x80808080u)},
             Case{&g.file, 0, 3, static_cast<std::int32_t>(0x80808001u)},
         }) {
        EXPECT_EQ(ReadValue(*c.file, c.offset, c.size), c.expected)
            << "offset " << c.offset << " size " << int(c.size);
    }
}

// All calls share one open file, because an end-of-file or error flag left by one of them, as C
// streams keep it, would spoil the next.
TEST(ReadValue, AFailedReadLeavesNoErrorState) {
    OpenedFile f({0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(ReadValue(f.file, 100, 3), 0);
    EXPECT_EQ(ReadValue(f.file, -5, 3), 0);
    EXPECT_EQ(ReadValue(f.file, 0, 3), 0x12345678);
    EXPECT_FALSE(WriteValue(f.file, 1, 0, 1)); // read-only
    EXPECT_EQ(ReadValue(f.file, 0, 3), 0x12345678);
}

TEST(ReadValue, FieldsAcrossTheFileLayersBlockBoundaries) {
    std::vector<std::uint8_t> bytes(200 * 1024, 0);
    // The field takes bytes 65534 to 65537, two on each side of the 64 KiB mark. The two-byte read
    // one further on takes 56 and 34, one on each side.
    const std::size_t at = 64 * 1024 - 2;
    bytes[at] = 0x78;
    bytes[at + 1] = 0x56;
    bytes[at + 2] = 0x34;
    bytes[at + 3] = 0x12;
    OpenedFile f(bytes);
    EXPECT_EQ(ReadValue(f.file, static_cast<std::int32_t>(at), 3), 0x12345678);
    EXPECT_EQ(ReadValue(f.file, static_cast<std::int32_t>(at + 1), 2), 0x3456);
}

TEST(ReadZString, ReadsUpToTheZeroByteOrTheEndOfTheFile) {
    // "PE\0\0" then "ABC" with no zero byte before the end of the file.
    OpenedFile f({'P', 'E', 0, 0, 'A', 'B', 'C'});
    struct Case {
        std::int32_t offset;
        std::string expected;
    };
    // Offset 3 is the second zero byte, so the text is empty and the "ABC" behind it is not
    // reached. Offset 7 is the file's length. A negative offset gives an empty text and is not
    // moved up to 0, which would give "PE".
    for (const Case& c : {Case{0, "PE"}, Case{1, "E"}, Case{2, ""}, Case{3, ""}, Case{4, "ABC"},
                          Case{6, "C"}, Case{7, ""}, Case{100, ""}, Case{kIntMax, ""}, Case{-1, ""},
                          Case{-4, ""}, Case{kIntMin, ""}}) {
        EXPECT_EQ(ReadZString(f.file, c.offset), c.expected) << "offset " << c.offset;
    }
}

TEST(ReadZString, LengthLimitStopsTheText) {
    OpenedFile f({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 'x', 'y'});
    struct Case {
        std::int32_t offset;
        std::size_t max;
        std::string expected;
    };
    // The limit counts text bytes without the zero byte, so 8 is just enough for "ABCDEFGH". With
    // 9 the zero byte at offset 8 still ends the text before the "x". From offset 9 no zero byte
    // follows, and the end of the file stops the text.
    for (const Case& c : {Case{0, 3, "ABC"}, Case{0, 8, "ABCDEFGH"}, Case{0, 9, "ABCDEFGH"},
                          Case{0, 100, "ABCDEFGH"}, Case{0, 1, "A"}, Case{0, 0, ""},
                          Case{9, 8, "xy"}, Case{9, 1, "x"}, Case{11, 8, ""}, Case{-1, 8, ""}}) {
        EXPECT_EQ(ReadZString(f.file, c.offset, c.max), c.expected)
            << "offset " << c.offset << " max " << c.max;
    }
}

TEST(ReadZString, KeepsEveryNonZeroByteAndCrossesBlocks) {
    // A GBK text (bytes with the top bit set) and a text that runs over a
    // block boundary of the file layer, up to the end of the file.
    std::vector<std::uint8_t> bytes(130 * 1024, 'x');
    const std::vector<std::uint8_t> gbk{0xC4, 0xE3, 0xBA, 0xC3, 0x00};
    std::copy(gbk.begin(), gbk.end(), bytes.begin());
    OpenedFile f(bytes);
    // A stop test on signed characters, such as c <= 0, would end this text at its first byte.
    EXPECT_EQ(ReadZString(f.file, 0), "\xC4\xE3\xBA\xC3");
    // Offset 5 follows the zero byte of the GBK text. With no limit given, the text runs for
    // 133115 bytes, over both the 64 KiB and the 128 KiB mark.
    const std::string tail = ReadZString(f.file, 5);
    EXPECT_EQ(tail.size(), bytes.size() - 5);
    EXPECT_EQ(tail.find_first_not_of('x'), std::string::npos);
    // Takes three bytes from each side of the 64 KiB mark.
    EXPECT_EQ(ReadZString(f.file, 64 * 1024 - 3, 6), "xxxxxx");
}

TEST(WriteValue, WritesExactlyTheFieldLeastSignificantFirst) {
    struct Case {
        std::int32_t value;
        SizeCode size;
        std::vector<std::uint8_t> bytes;
    };
    for (const Case& c : {
             Case{0, 1, {0x00}},
             Case{0, 2, {0x00, 0x00}},
             Case{0, 3, {0x00, 0x00, 0x00, 0x00}},
             Case{4660, 3, {0x34, 0x12, 0x00, 0x00}},
             Case{0xAB, 1, {0xAB}},
             Case{0xBEEF, 2, {0xEF, 0xBE}},
             Case{-1, 3, {0xFF, 0xFF, 0xFF, 0xFF}},
             Case{kIntMin, 3, {0x00, 0x00, 0x00, 0x80}},
             Case{0x0A0B0C0D, 3, {0x0D, 0x0C, 0x0B, 0x0A}},
         }) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " size " << int(c.size));
        // Each case gets a fresh file of CC bytes, a value that none of the expected fields
        // contains, so a stray write shows.
        OpenedFile f(Filled(12, 0xCC), OpenMode::ReadWrite);
        EXPECT_TRUE(WriteValue(f.file, c.value, 4, c.size));
        std::vector<std::uint8_t> expected = Filled(12, 0xCC);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 4);
        // Comparing the whole content also shows that the file has not grown or shrunk.
        EXPECT_EQ(f.OnDisk(), expected);
    }
}

TEST(WriteValue, AValueTooWideForItsFieldWritesNothingOutsideIt) {
    struct Case {
        std::int32_t value;
        SizeCode size;
        std::size_t width;
    };
    for (const Case& c : {Case{0x1234, 1, 1}, Case{-1, 1, 1}, Case{0x12345, 2, 2}, Case{-1, 2, 2},
                          Case{kIntMin, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " size " << int(c.size));
        OpenedFile f(Filled(12, 0xCC), OpenMode::ReadWrite);
        // Neither the result nor what ends up inside the field is checked, only that the bytes
        // around it stay CC. For 0x1234 in one byte, byte 4 may hold anything, but byte 5 must not
        // become 12.
        WriteValue(f.file, c.value, 4, c.size);
        const std::vector<std::uint8_t> disk = f.OnDisk();
        ASSERT_EQ(disk.size(), 12u);
        for (std::size_t i = 0; i < disk.size(); ++i) {
            if (i < 4 || i >= 4 + c.width) {
                EXPECT_EQ(disk[i], 0xCC) << "byte " << i;
            }
        }
    }
}

TEST(WriteValue, RoundTripsEveryValueThatFitsItsWidth) {
    OpenedFile f(Filled(200 * 1024, 0), OpenMode::ReadWrite);
    struct Case {
        std::int32_t value;
        SizeCode size;
    };
    const std::int32_t boundary = 64 * 1024 - 1; // the field straddles a block boundary
    for (std::int32_t offset : {0, 17, boundary}) {
        // The values are those that a read gives back unchanged. Since narrow fields are
        // zero-extended, 255 and 65535 are listed for one and two bytes, and negative values for
        // four bytes only.
        for (const Case& c :
             {Case{0, 1}, Case{1, 1}, Case{0x7F, 1}, Case{0x80, 1}, Case{255, 1}, Case{0, 2},
              Case{0x1234, 2}, Case{0x8000, 2}, Case{65535, 2}, Case{0, 3}, Case{0x12345678, 3},
              Case{-1, 3}, Case{kIntMin, 3}, Case{kIntMax, 3}, Case{0x00400000, 3}}) {
            ASSERT_TRUE(WriteValue(f.file, c.value, offset, c.size));
            EXPECT_EQ(ReadValue(f.file, offset, c.size), c.value)
                << "value " << c.value << " size " << int(c.size) << " offset " << offset;
        }
    }
}

TEST(WriteBytes, WritesTheTextUnchangedAndNothingElse) {
    struct Case {
        std::string text;
    };
    // The text with a zero byte inside needs its length of 3 spelled out, since a plain literal
    // would end at "A".
    for (const Case& c : {Case{"HELLO"}, Case{".text"}, Case{"\xC4\xE3\xBA\xC3"},
                          Case{std::string("A\0B", 3)}, Case{"x"}}) {
        SCOPED_TRACE(c.text);
        OpenedFile f(Filled(16, 0xCC), OpenMode::ReadWrite);
        EXPECT_TRUE(WriteBytes(f.file, c.text, 3));
        std::vector<std::uint8_t> expected = Filled(16, 0xCC);
        std::copy(c.text.begin(), c.text.end(), expected.begin() + 3);
        EXPECT_EQ(f.OnDisk(), expected);
        // The limit is needed because CC bytes follow the text and no zero byte ends it. For "A",
        // zero, "B" the expected text is "A"; where find meets no zero byte it returns npos, and
        // substr keeps the whole text.
        EXPECT_EQ(ReadZString(f.file, 3, c.text.size()), c.text.substr(0, c.text.find('\0')));
    }
}

TEST(WriteBytes, EmptyTextWritesNothing) {
    OpenedFile f(Filled(8, 0xCC), OpenMode::ReadWrite);
    // The result for an empty text is left open; only the file's content counts.
    WriteBytes(f.file, "", 2);
    EXPECT_EQ(f.OnDisk(), Filled(8, 0xCC));
}

TEST(ReadOnlyFile, WritesWriteNothingAndReportFalse) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    OpenedFile f(bytes, OpenMode::ReadOnly);
    // Makes sure that the refusals below come from a file opened read-only.
    ASSERT_FALSE(f.file.IsWritable());
    EXPECT_FALSE(WriteValue(f.file, 0x11223344, 0, 3));
    EXPECT_FALSE(WriteValue(f.file, 0x55, 4, 1));
    EXPECT_FALSE(WriteBytes(f.file, "ABC", 2));
    EXPECT_EQ(f.OnDisk(), bytes);
    // The refused writes must not disturb the open file: reading still works and gives 01 02 03 04
    // as 0x04030201.
    EXPECT_EQ(ReadValue(f.file, 0, 3), 0x04030201);
}

TEST(ReadOnlyFile, ThroughTheOpenPolicyAsRoot) {
    // Root may write a 0444 file, so the read-only road of a target that
    // cannot be opened for writing is reached through the open policy.
    const std::vector<std::uint8_t> bytes{9, 8, 7, 6};
    TempFile temp(bytes);
    // The guard has to live through both opens, as it is what refuses ReadWrite here.
    petest::PolicyGuard guard(
        [](const std::string&, OpenMode mode) { return mode == OpenMode::ReadOnly; });
    ByteFile file;
    ASSERT_FALSE(file.Open(temp.path(), OpenMode::ReadWrite));
    // The same object is opened again after the refused attempt, so a failed Open must leave it
    // usable.
    ASSERT_TRUE(file.Open(temp.path(), OpenMode::ReadOnly));
    EXPECT_FALSE(WriteValue(file, 0, 0, 3));
    EXPECT_FALSE(WriteBytes(file, "xy", 0));
    EXPECT_EQ(temp.Read(), bytes);
    EXPECT_EQ(ReadValue(file, 0, 2), 0x0809);
}

TEST(ClosedFile, ReadsNothingAndWritesNothing) {
    // Never opened, so a read has to give its empty result, 0 or "", and a write has to report
    // false.
    ByteFile file;
    EXPECT_EQ(ReadValue(file, 0, 3), 0);
    EXPECT_EQ(ReadZString(file, 0), "");
    EXPECT_FALSE(WriteValue(file, 1, 0, 1));
    EXPECT_FALSE(WriteBytes(file, "a", 0));
}

} // namespace
