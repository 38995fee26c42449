/*
 * Converts between GBK bytes, UTF-8 and Unicode with generated lookup tables. The two Next
 * functions read one character at a caller's index, which must be inside the text, and move it
 * only on success, so the caller decides how to step over bad bytes. DecodeGbk loops over NextGbk;
 * EncodeGbk joins surrogate pairs, then looks each character up through GbkCode. No state is kept
 * between calls.
 */
#include "report/Gbk.h"

#include <algorithm>
#include <iterator>

#include "report/GbkTables.h"

namespace {

constexpr unsigned kGbkTrails = kGbkLastTrail - kGbkFirstTrail + 1;
// NextGbk's index arithmetic relies on this layout: one full row of trails for each lead.
static_assert(std::size(kGbkPairChars) == (kGbkLastLead - kGbkFirstLead + 1) * kGbkTrails);

bool IsDropped(char32_t c) {
    return std::any_of(std::begin(kGbkDropped), std::end(kGbkDropped),
                       [c](const char32_t(&range)[2]) { return c >= range[0] && c <= range[1]; });
}

void AppendCode(std::string& out, std::uint32_t code) {
    if (code > 0xFF) {
        out += static_cast<char>(code >> 8);
    }
    out += static_cast<char>(code & 0xFF);
}

} // namespace

std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    // Needs extra + 1 bytes from i on: a three-byte lead with only two bytes left gives 2 <= 2 and
    // is refused before byte() could read past the end.
    if (text.size() - i <= static_cast<std::size_t>(extra)) {
        return std::nullopt;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // The lead alone does not rule out overlong forms: E0 80 80 decodes to 0, below its lowest of
    // 0x800, and F4 90 80 80 gives 0x110000, over the top.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

std::uint32_t GbkCode(char32_t c) {
    if (c > 0xFFFF) {
        return 0;
    }
    // Entries are sorted with the character in the high half and its code in the low half. A key
    // with a zero low half lands on the character's own entry if there is one: U+20AC searches
    // 0x20AC0000, finds 0x20AC0080 and returns 0x80.
    const std::uint32_t key = static_cast<std::uint32_t>(c) << 16;
    const auto* const end = std::end(kGbkFromUnicode);
    const auto* const found = std::lower_bound(std::begin(kGbkFromUnicode), end, key);
    return found != end && (*found >> 16) == c ? (*found & 0xFFFF) : 0;
}

std::optional<char32_t> NextGbk(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if (const char16_t single = kGbkByteChars[lead - 0x80]; single != 0) {
        ++i;
        return single;
    }
    if (i + 1 >= text.size()) {
        return std::nullopt;
    }
    const auto trail = static_cast<unsigned char>(text[i + 1]);
    if (trail < kGbkFirstTrail || trail > kGbkLastTrail) {
        return std::nullopt;
    }
    // The lead is not range-checked here, so kGbkByteChars must hold a character for every byte
    // from 0x80 up that is no lead.
    const char16_t c =
        kGbkPairChars[(lead - kGbkFirstLead) * kGbkTrails + (trail - kGbkFirstTrail)];
    if (c == 0) {
        return std::nullopt;
    }
    i += 2;
    return c;
}

std::u16string DecodeGbk(std::string_view gbk) {
    std::u16string text;
    text.reserve(gbk.size());
    for (std::size_t i = 0; i < gbk.size();) {
        if (const std::optional<char32_t> c = NextGbk(gbk, i)) {
            text += static_cast<char16_t>(*c);
        } else if (i + 1 == gbk.size()) {
            // The first half of a character whose second never comes: the
            // window's converter keeps no state from one name to the next.
            break;
        } else {
            text += u'\uFFFD';
            ++i;
        }
    }
    return text;
}

std::string EncodeGbk(std::u16string_view text) {
    std::string gbk;
    gbk.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i++];
        if (c < 0x80) {
            gbk += static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i == text.size()) {
                break; // half a pair at the end, like half a character above
            }
            if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low half is consumed
                // here, so a pair yields one substitute at most.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
            } else {
                gbk += kGbkSubstitute;
                continue;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            gbk += kGbkSubstitute;
            continue;
        }
        if (const std::uint32_t code = GbkCode(c); code != 0) {
            AppendCode(gbk, code);
        } else if (!IsDropped(c)) {
            gbk += kGbkSubstitute;
        }
    }
    return gbk;
}
