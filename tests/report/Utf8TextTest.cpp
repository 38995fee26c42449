// Utf8Text: the GBK bytes of a report as UTF-8 with LF line ends, the same
// text wherever the pieces they come in are cut.
#include <gtest/gtest.h>

#include <string>

#include "report/Utf8Text.h"

namespace {

// "[→基本]" and "你" in GBK, lead bytes followed by no trail byte (0x81
// before DEL, before CR; 0xA1 before a blank), a CR that ends no line, and a
// CR at the very end.
const std::string kGbk = "[\xA1\xFA\xBB\xF9\xB1\xBE]\r\n"
                         "x\x81\x7Fy\r\n"
                         "\x81\r\n"
                         "\xA1 lone\rcr\r\n"
                         "\xC4\xE3\r";
const std::string kUtf8 = "[→基本]\n"
                          "x\uFFFD\x7Fy\n"
                          "\uFFFD\n"
                          "\uFFFD lone\rcr\n"
                          "你\r";

std::string Whole(const std::string& gbk) {
    Utf8Text text;
    std::string out = text.Convert(gbk);
    return out + text.Finish();
}

TEST(Utf8TextTest, EveryCutGivesTheSameText) {
    EXPECT_EQ(Whole(kGbk), kUtf8);
    for (std::size_t cut = 0; cut <= kGbk.size(); ++cut) {
        SCOPED_TRACE(cut);
        Utf8Text text;
        std::string out = text.Convert(kGbk.substr(0, cut));
        out += text.Convert(kGbk.substr(cut));
        out += text.Finish();
        EXPECT_EQ(out, kUtf8);
    }
    Utf8Text text;
    std::string bytewise;
    for (const char c : kGbk) {
        bytewise += text.Convert(std::string(1, c));
    }
    EXPECT_EQ(bytewise + text.Finish(), kUtf8);
}

TEST(Utf8TextTest, ACharacterCutAtTheEndIsReplaced) {
    EXPECT_EQ(Whole("a\xC4"), "a\uFFFD");
    Utf8Text text;
    EXPECT_EQ(text.Convert("a\xC4"), "a");
    EXPECT_EQ(text.Finish(), "\uFFFD");
    EXPECT_EQ(text.Convert("b"), "b"); // nothing carried past Finish
}

} // namespace
