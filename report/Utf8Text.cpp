#include "report/Utf8Text.h"

#include <cstddef>
#include <optional>

#include "pe/Utf16.h"
#include "report/Gbk.h"

std::string Utf8Text::Convert(std::string_view gbk) {
    std::string joined;
    if (!carry_.empty()) {
        joined = carry_ + std::string(gbk);
        carry_.clear();
        gbk = joined;
    }
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    for (std::size_t i = 0; i < gbk.size();) {
        // ASCII but CR goes out as it is, a run at a time: most of a report.
        std::size_t end = i;
        while (end < gbk.size() && static_cast<unsigned char>(gbk[end]) < 0x80 &&
               gbk[end] != '\r') {
            ++end;
        }
        out.append(gbk.data() + i, end - i);
        i = end;
        if (i == gbk.size()) {
            break;
        }
        const bool last = i + 1 == gbk.size();
        if (gbk[i] == '\r') {
            if (last) {
                carry_ = "\r"; // the next piece may start with its LF
                break;
            }
            if (gbk[i + 1] == '\n') {
                out += '\n';
                i += 2;
            } else {
                out += '\r';
                ++i;
            }
            continue;
        }
        const std::size_t start = i;
        if (const std::optional<char32_t> c = NextGbk(gbk, i)) {
            peutf16::AppendUtf8(out, *c);
        } else if (last && static_cast<unsigned char>(gbk[start]) >= 0x81) {
            carry_.assign(gbk.substr(start)); // the first byte of a character cut in two
            break;
        } else {
            peutf16::AppendUtf8(out, U'\uFFFD');
            i = start + 1;
        }
    }
    return out;
}

std::string Utf8Text::Finish() {
    std::string out;
    if (carry_ == "\r") {
        out = "\r";
    } else if (!carry_.empty()) {
        peutf16::AppendUtf8(out, U'\uFFFD');
    }
    carry_.clear();
    return out;
}
