// The program's code page, GBK (code page 936), and UTF-8: one character at
// a time, what the report needs to turn file names into GBK and names read
// from a target back into Unicode (for a terminal or JSON); whole texts, the
// window's conversions of names and typed text. The GBK tables are made at
// build time from ICU's GBK converter (make_gbk_tables), and the whole-text
// conversions handle what the code page lacks as that converter does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The next character of valid UTF-8 at text[i] (no overlong forms, no
// surrogates, nothing over U+10FFFF), moving i past it; nothing (and i
// unchanged) when the bytes there are not one.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i);

// The GBK code of a character beyond ASCII, 0 when GBK lacks it. A code
// below 0x100 is one byte (the euro sign 0x80, and 0xFF for U+F8F5 of the
// private use area), any other two bytes.
std::uint32_t GbkCode(char32_t c);

// The next character of GBK at text[i], moving i past its one or two bytes;
// nothing (and i unchanged) when the bytes there are no GBK character.
// ASCII bytes, the C0 controls and DEL among them, are themselves.
std::optional<char32_t> NextGbk(std::string_view text, std::size_t& i);

// GBK bytes as text: a lead byte before a byte that cannot follow it is
// U+FFFD (the byte after it is read on its own), and a lead byte that ends
// the bytes is left out, so a name cut inside a character loses that half.
std::u16string DecodeGbk(std::string_view gbk);

// Text as GBK bytes: a character GBK lacks is '?', but one that is
// invisible by nature (a zero-width space, a variation selector, a
// direction mark) is left out; a lone surrogate is '?' too, but left out
// when it is the first half of a pair that ends the text.
std::string EncodeGbk(std::u16string_view text);
