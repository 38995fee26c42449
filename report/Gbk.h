// The characters of the report's code page, GBK (code page 936), and UTF-8,
// one at a time: what the report needs to turn file names into GBK, and
// names read from a target back into Unicode (for a terminal or JSON).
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

// Appends c as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The GBK code of a character beyond ASCII, 0 when GBK lacks it. A code
// below 0x100 is one byte (the euro sign, 0x80), any other two bytes.
std::uint32_t GbkCode(char32_t c);

// The next character of GBK at text[i], moving i past its one or two bytes;
// nothing (and i unchanged) when the bytes there are no GBK character.
// ASCII bytes, the C0 controls and DEL among them, are themselves.
std::optional<char32_t> NextGbk(std::string_view text, std::size_t& i);
