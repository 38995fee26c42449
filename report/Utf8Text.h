// The report as UTF-8 text with LF line ends, what less, grep and the
// other tools of a Linux system expect, made from the GBK report with its
// CR LF ends as it is written.
#pragma once

#include <string>
#include <string_view>

// Turns the GBK bytes of a report into UTF-8 piece by piece: each CR LF
// becomes LF, each GBK character its UTF-8, and each byte that is no GBK
// character U+FFFD. A character (or a CR LF) cut between two pieces is
// taken whole with the second.
class Utf8Text {
public:
    std::string Convert(std::string_view gbk);
    // What is left of a character cut at the end: U+FFFD for a lone lead
    // byte, a lone CR as it is.
    std::string Finish();

private:
    std::string carry_;
};
