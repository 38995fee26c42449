/*
 * Checks the helpers that test, upper-case, pad, format and parse digit text, as declared in
 * pe/Utiles.h. Each test but the last walks a table of inputs with their expected results and
 * streams the input into the failure message, so a failing row names itself and the rows after it
 * still run. The last test feeds the formatter's output to the parser. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "pe/Utiles.h"

namespace {

// Empty text passes in both modes, so a caller that needs a number must also rule out "".
TEST(IsHexText, AcceptsOnlyTheDigitsOfItsMode) {
    struct Case {
        std::string text;
        bool hexMode;
        bool expected;
    };
    // The row with a zero byte passes its length, 3, because a plain literal would end at the zero
    // and test only "1". Its literal is split because \0 followed by 2 would read as one octal
    // escape.
    for (const Case& c : {
             Case{"", true, true},
             Case{"00aFbC", true, true},
             Case{"0123456789abcdefABCDEF", true, true},
             Case{"12G4", true, false},
             Case{"12 34", true, false},
             Case{"$1234", true, false},
             Case{"-1", true, false},
             Case{"+1", true, false},
             Case{"0x1F", true, false},
             Case{"1F\n", true, false},
             Case{std::string("1\0"
                              "2",
                              3),
                  true, false},
             Case{"\xB0\xA1", true, false}, // a GBK character is no digit
             Case{"", false, true},
             Case{"0123456789", false, true},
             Case{"12A", false, false},
             Case{"a", false, false},
         }) {
        EXPECT_EQ(IsHexText(c.text, c.hexMode), c.expected)
            << '"' << c.text << "\" hex=" << c.hexMode;
    }
}

TEST(UpperText, RaisesOnlyAsciiLetters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The characters `{@[ sit directly beside a, z, A and Z in ASCII, so they catch a range that
    // is off by one. E1 and FA are a and z with the top bit set and must stay as they are.
    for (const Case& c : {Case{"abcxyz", "ABCXYZ"}, Case{"aB1-z", "AB1-Z"}, Case{"", ""},
                          Case{"00afbc", "00AFBC"}, Case{"`{@[", "`{@["},
                          Case{"\xB0\xA1"
                               "a\xE1\xFA",
                               "\xB0\xA1"
                               "A\xE1\xFA"}}) {
        EXPECT_EQ(UpperText(c.text), c.expected) << c.text;
    }
}

TEST(PadHex, FillsOnTheLeftAndNeverCuts) {
    struct Case {
        std::string text;
        bool wide;
        std::string expected;
    };
    // Wide pads to 8 digits, otherwise to 4. Letter case is kept: "abc" gives "0abc".
    for (const Case& c :
         {Case{"1A", true, "0000001A"}, Case{"1A", false, "001A"}, Case{"", true, "00000000"},
          Case{"", false, "0000"}, Case{"123456789", true, "123456789"},
          Case{"12345678", false, "12345678"}, Case{"1234", false, "1234"},
          Case{"abc", false, "0abc"}, Case{"FFFFFFFF", true, "FFFFFFFF"}}) {
        EXPECT_EQ(PadHex(c.text, c.wide), c.expected) << c.text << " wide=" << c.wide;
    }
}

TEST(HexText, FormatsTheUnsignedPatternWithAtLeastTheDigitsAsked) {
    struct Case {
        std::int32_t value;
        int digits;
        std::string expected;
    };
    // The digit count is a minimum: 4096 is 0x1000 and keeps four digits though two were asked.
    for (const Case& c : {Case{255, 2, "FF"}, Case{4096, 2, "1000"}, Case{-1, 2, "FFFFFFFF"},
                          Case{-1, 8, "FFFFFFFF"}, Case{0, 8, "00000000"}, Case{0, 2, "00"},
                          Case{0x1A, 4, "001A"}, Case{0xABCDEF, 8, "00ABCDEF"},
                          Case{std::numeric_limits<std::int32_t>::min(), 8, "80000000"},
                          Case{std::numeric_limits<std::int32_t>::max(), 4, "7FFFFFFF"}}) {
        EXPECT_EQ(HexText(c.value, c.digits), c.expected) << c.value << " / " << c.digits;
    }
}

TEST(ParseHexText, ReadsUpToFFFFFFFFAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
        std::uint32_t value;
    };
    // The limit is on the value, not the length: twelve characters pass as 0xFF, while "100000000"
    // is one above the 32-bit maximum.
    for (const Case& c : {
             Case{"0", true, 0},
             Case{"FFFFFFFF", true, 0xFFFFFFFFu},
             Case{"ffffffff", true, 0xFFFFFFFFu},
             Case{"80000000", true, 0x80000000u},
             Case{"00aFbC", true, 0xAFBC},
             Case{"0000000000FF", true, 0xFF}, // leading zeros are not significant digits
             Case{"100000000", false, 0},
             Case{"FFFFFFFFF", false, 0},
             Case{"", false, 0},
             Case{"$12", false, 0},
             Case{"12G4", false, 0},
             Case{" 12", false, 0},
             Case{"12 ", false, 0},
             Case{"-1", false, 0},
             Case{"0x12", false, 0},
         }) {
        // A non-zero start exposes a parse that reports success without storing, even for "0".
        std::uint32_t value = 0x5A5A5A5A;
        const bool ok = ParseHexText(c.text, value);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        if (c.ok && ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ParseHexText, RoundTripsWithHexText) {
    for (std::int32_t v : {0, 1, 0x7FFFFFFF, -1, -2, std::numeric_limits<std::int32_t>::min(),
                           0x00400000, 0x12345678}) {
        std::uint32_t parsed = 0;
        // Stops at a failed parse, since the comparison below needs its result. For -2 the text is
        // "FFFFFFFE", which casts back to -2.
        ASSERT_TRUE(ParseHexText(HexText(v, 8), parsed)) << v;
        EXPECT_EQ(static_cast<std::int32_t>(parsed), v);
    }
}

} // namespace
