/*
 * Converts single characters between UTF-8, Unicode and GBK. Both GBK directions are binary
 * searches over packed 32-bit entries: GbkCode uses kGbkFromUnicode, with the code point in the
 * high half, and NextGbk uses a copy with the halves swapped. The two Next functions work as
 * cursors, moving i only on success, so the caller decides how to step over bad bytes.
 */
#include "report/Gbk.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "report/ReportLiteralsGbk.h"

namespace {

// kGbkFromUnicode turned round: (GBK code << 16) | code point, by GBK code.
// Made at the first use, so that only what decodes GBK pays for it.
const std::vector<std::uint32_t>& UnicodeFromGbk() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t;
        t.reserve(std::size(kGbkFromUnicode));
        for (const std::uint32_t entry : kGbkFromUnicode) {
            // Swapping the halves puts the GBK code on top: 0x20AC0080 becomes 0x008020AC. The
            // order by code point is lost with that, hence the sort.
            t.push_back((entry << 16) | (entry >> 16));
        }
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

} // namespace

std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // i must be below text.size(); the first byte is read without a check.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t lowest = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    // The lead byte counts among those left, so two left with extra = 2 is too short.
    if (text.size() - i <= static_cast<std::size_t>(extra)) {
        return std::nullopt;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800, and F4 90 80 80
    // gives 0x110000.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::uint32_t GbkCode(char32_t c) {
    // Table entries have 16 bits for the code point, and a larger one would lose its top bits in
    // the shift.
    if (c > 0xFFFF) {
        return 0;
    }
    const std::uint32_t key = static_cast<std::uint32_t>(c) << 16;
    const auto* const end = std::end(kGbkFromUnicode);
    const auto* const found = std::lower_bound(std::begin(kGbkFromUnicode), end, key);
    // lower_bound stops at the first entry not below the key, which may belong to a later
    // character, so the high half must match.
    return found != end && (*found >> 16) == c ? (*found & 0xFFFF) : 0;
}

std::optional<char32_t> NextGbk(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::uint32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0x81 && lead <= 0xFE) {
        // A two-byte lead at the end of the text has no second byte to read.
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        code = (code << 8) | static_cast<unsigned char>(text[i + 1]);
        length = 2;
    }
    const std::vector<std::uint32_t>& table = UnicodeFromGbk();
    // The low half of the key is zero, so the search lands on the first entry with this code, if
    // there is one.
    const auto found = std::lower_bound(table.begin(), table.end(), code << 16);
    if (found == table.end() || (*found >> 16) != code) {
        return std::nullopt;
    }
    i += length;
    return static_cast<char32_t>(*found & 0xFFFF);
}
