// The program's GBK codec on whole texts, as the window converts names and
// typed text: the edges of the code page's table and what becomes of bytes
// and characters it lacks. (The Qt build compares every character and every
// one- and two-byte sequence with Qt's converter: tests/ui/GbkTextTest.cpp.)
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "report/Gbk.h"

namespace {

struct DecodeCase {
    const char* name;
    std::string gbk;
    std::u16string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeGbkTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeGbkTest, GivesTheText) {
    EXPECT_EQ(DecodeGbk(GetParam().gbk), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeGbkTest,
    ::testing::Values(DecodeCase{"Empty", "", u""},
                      DecodeCase{"Ascii", "KERNEL32.dll", u"KERNEL32.dll"},
                      DecodeCase{"Controls", std::string("\x00\x1B\x7F", 3),
                                 std::u16string(u"\0\x1B\x7F", 3)},
                      DecodeCase{"Chinese", "\xD6\xD0\xCE\xC4.dll", u"中文.dll"},
                      // The two bytes beyond ASCII that are characters on their own.
                      DecodeCase{"Euro", "\x80", u"€"}, DecodeCase{"ByteFF", "\xFF", u"\uF8F5"},
                      // The corners of the two-byte table: lead bytes 81-FE, trail bytes
                      // 40-7E and 80-FE.
                      DecodeCase{"FirstCode", "\x81\x40", u"\u4E02"},
                      DecodeCase{"LastLeadFirstTrail", "\xFE\x40", u"\uFA0C"},
                      DecodeCase{"TrailAfter7F", "\x81\x80", u"\u4E90"},
                      DecodeCase{"LastCode", "\xFE\xFE", u"\uE4C5"},
                      // A lead byte before a byte that cannot follow it: U+FFFD, and that
                      // byte read on its own.
                      DecodeCase{"TrailDel", "\x81\x7F", u"\uFFFD\x7F"},
                      DecodeCase{"TrailDigit",
                                 "a\x81"
                                 "0",
                                 u"a\uFFFD0"},
                      DecodeCase{"TrailFF", "\x81\xFF", u"\uFFFD\uF8F5"},
                      // A lead byte that ends the bytes is left out.
                      DecodeCase{"LoneLeadAtEnd", "ab\x81", u"ab"},
                      DecodeCase{"PairThenLoneLead", "\x81\x81\x81", u"\u4E96"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
    const char* name;
    std::u16string text;
    std::string gbk;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeGbkTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeGbkTest, GivesTheBytes) {
    EXPECT_EQ(EncodeGbk(GetParam().text), GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeGbkTest,
    ::testing::Values(
        EncodeCase{"Empty", u"", ""}, EncodeCase{"Ascii", u".text", ".text"},
        EncodeCase{"Chinese", u"代码", "\xB4\xFA\xC2\xEB"}, EncodeCase{"Euro", u"€", "\x80"},
        EncodeCase{"PrivateUseToFF", u"\uF8F5", "\xFF"},
        // Characters GBK lacks: '?', one for a pair of surrogates.
        EncodeCase{"NotInGbk", u"a\u00C4b", "a?b"},
        EncodeCase{"BeyondTheBmp", u"x\U0001F600y", "x?y"},
        // Invisible ones it lacks are left out.
        EncodeCase{"ZeroWidthSpace", u"a\u200Bb", "ab"},
        EncodeCase{"VariationSelector", u"\u4EE3\uFE0F", "\xB4\xFA"},
        EncodeCase{"TagBeyondTheBmp", u"a\U000E0041", "a"},
        // Lone surrogates: '?', but the first half of a pair that ends the
        // text is left out.
        EncodeCase{"LoneLow", u"a\xDC00", "a?"}, EncodeCase{"LoneHighInside", u"\xD800z", "?z"},
        EncodeCase{"LoneHighAtEnd", u"a\xD800", "a"}, EncodeCase{"TwoHighs", u"\xD800\xD800", "?"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
