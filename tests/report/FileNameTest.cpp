// The file name as the report writes it: UTF-8 names turned into GBK where
// every character has a GBK form, any other name kept as its bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "report/Report.h"

namespace {

struct NameCase {
    const char* name;
    std::string fileName; // as the file system holds it
    std::string written;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class GbkFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(GbkFileNameTest, ConvertsOrKeepsTheBytes) {
    EXPECT_EQ(GbkFileName(GetParam().fileName), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Names, GbkFileNameTest,
    ::testing::Values(NameCase{"Ascii", "hello.exe", "hello.exe"}, NameCase{"Empty", "", ""},
                      NameCase{"Chinese", "中文.exe", "\xD6\xD0\xCE\xC4.exe"},
                      NameCase{"ChineseOnly", "中", "\xD6\xD0"},
                      // The report's own arrow and tick, as its labels hold them.
                      NameCase{"Symbols", "→√", "\xA1\xFA\xA1\xCC"},
                      NameCase{"FullWidthDigit", "１.exe", "\xA3\xB1.exe"},
                      // Code page 936's one single byte beyond ASCII.
                      NameCase{"Euro", "€", "\x80"},
                      // Not UTF-8: the bytes as they are (here a name already in GBK).
                      NameCase{"GbkBytes", "\xD6\xD0\xCE\xC4.exe", "\xD6\xD0\xCE\xC4.exe"},
                      NameCase{"LoneContinuation", "a\x80z", "a\x80z"},
                      NameCase{"CutAtTheEnd", "中\xE6\x96", "中\xE6\x96"},
                      NameCase{"Overlong", "\xC0\xAF.exe", "\xC0\xAF.exe"},
                      NameCase{"Surrogate", "\xED\xA0\x80.exe", "\xED\xA0\x80.exe"},
                      NameCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
                      // A character GBK lacks keeps the whole name as its bytes.
                      NameCase{"ThaiLetter", "中ก.exe", "中ก.exe"},
                      NameCase{"OutsideTheBasicPlane", "中😀.exe", "中😀.exe"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

} // namespace
