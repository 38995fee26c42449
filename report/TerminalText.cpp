#include "report/TerminalText.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "report/Gbk.h"

namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xC4 is negative and its shift would index before
        // kDigits; unsigned, it gives 'C' and '4'.
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
}

// Takes a decoded character, not a byte: 0x81 to 0x9F are also GBK lead bytes, and testing raw
// bytes would break up ordinary Chinese text.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The name walked character by character with next (NextGbk or NextUtf8)
// and appended to out: a character keep accepts is copied, any other
// escaped; a byte that is no character is escaped on its own.
template <typename Next, typename Keep>
void AppendEscapedName(std::string& out, std::string_view name, Next next, Keep keep) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        const std::optional<char32_t> c = next(name, i);
        if (!c) {
            AppendEscaped(out, name.substr(start, 1));
            i = start + 1;
        } else if (keep(*c)) {
            out.append(name.substr(start, i - start));
        } else {
            AppendEscaped(out, name.substr(start, i - start));
        }
    }
}

template <typename Next, typename Keep>
std::string EscapeName(std::string_view name, Next next, Keep keep) {
    std::string out;
    out.reserve(name.size());
    AppendEscapedName(out, name, next, keep);
    return out;
}

// A quick test that spares plain ASCII names the decoding. It also picks out names in valid
// Chinese, which may then come back from the decoder unchanged.
bool NeedsEscape(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte >= 0x7F;
    });
}

bool KeepInName(char32_t c) {
    return !IsControl(c);
}

} // namespace

std::string TerminalName(std::string_view gbk) {
    return EscapeName(gbk, NextGbk, KeepInName);
}

std::string TerminalFileName(std::string_view utf8) {
    return EscapeName(utf8, NextUtf8,
                      [](char32_t c) { return !IsControl(c) && (c < 0x80 || GbkCode(c) != 0); });
}

std::string MessageName(std::string_view utf8) {
    return EscapeName(utf8, NextUtf8, KeepInName);
}

bool StreamTerminalReport(TFileStruct& info, const TDLLTable& table, std::int32_t dllCount,
                          const ReportWriter& write) {
    if (NeedsEscape(info.FileName)) {
        info.FileName = TerminalFileName(info.FileName);
    }
    for (int i = 0; i < SectionsHeld(info); ++i) {
        std::string& name = info.Sections[static_cast<std::size_t>(i)].Name;
        if (NeedsEscape(name)) {
            name = TerminalName(name);
        }
    }
    std::string escaped; // the one import name held escaped
    const ImportNameShown shown = [&escaped](std::string_view name) -> std::string_view {
        if (!NeedsEscape(name)) {
            return name;
        }
        escaped.clear();
        AppendEscapedName(escaped, name, NextGbk, KeepInName);
        return escaped;
    };
    TerminalText text;
    return StreamReport(
               info, table, dllCount,
               [&](std::string_view bytes) { return write(text.Convert(bytes)); }, CellFit::Whole,
               shown) &&
           write(text.Finish());
}

namespace {

bool IsPrintableAscii(char c) {
    return c >= 0x20 && c < 0x7F;
}

// Whether the locale writes each printable ASCII character as its own byte.
bool LocaleKeepsAscii() {
    for (wchar_t c = 0x20; c < 0x7F; ++c) {
        char encoded[MB_LEN_MAX];
        std::mbstate_t state{};
        if (std::wcrtomb(encoded, c, &state) != 1 || encoded[0] != static_cast<char>(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

TerminalText::TerminalText() : asciiKept_(LocaleKeepsAscii()) {}

void TerminalText::Put(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (asciiKept_) {
            // Runs of printable ASCII (nearly all of a report, and all of an
            // escaped name) as they are, not a character at a time.
            std::size_t end = i;
            while (end < bytes.size() && IsPrintableAscii(bytes[end])) {
                ++end;
            }
            out.append(bytes.substr(i, end - i));
            i = end;
            if (i == bytes.size()) {
                break;
            }
        }
        const std::size_t start = i;
        const std::optional<char32_t> c = NextGbk(bytes, i);
        if (!c) {
            // A lead byte at the very end may be the first half of a
            // character the next piece completes.
            if (start + 1 == bytes.size() && static_cast<unsigned char>(bytes[start]) >= 0x81) {
                carry_.assign(bytes.substr(start));
                return;
            }
            AppendEscaped(out, bytes.substr(start, 1));
            i = start + 1;
            continue;
        }
        if (*c == '\r' || *c == '\n') {
            out += static_cast<char>(*c);
            continue;
        }
        char encoded[MB_LEN_MAX];
        const std::size_t n = IsControl(*c)
                                  ? static_cast<std::size_t>(-1)
                                  : std::wcrtomb(encoded, static_cast<wchar_t>(*c), &state_);
        if (n == static_cast<std::size_t>(-1)) {
            state_ = std::mbstate_t{};
            AppendEscaped(out, bytes.substr(start, i - start));
        } else {
            out.append(encoded, n);
        }
    }
}

const std::string& TerminalText::Convert(std::string_view gbk) {
    std::string& out = out_;
    out.clear();
    out.reserve(gbk.size() + gbk.size() / 2);
    if (!carry_.empty() && !gbk.empty()) {
        std::string joined = carry_ + std::string(gbk.substr(0, 1));
        carry_.clear();
        std::size_t i = 0;
        if (NextGbk(joined, i)) {
            Put(out, joined);
            gbk.remove_prefix(1);
        } else {
            AppendEscaped(out, joined.substr(0, 1));
        }
    }
    Put(out, gbk);
    return out;
}

std::string TerminalText::Finish() {
    std::string out;
    AppendEscaped(out, carry_);
    carry_.clear();
    return out;
}
