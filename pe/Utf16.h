// UTF-16LE text of a PE file (resource names, version strings, manifests
// saved as UTF-16) made UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace peutf16 {

struct Utf8 {
    std::string text;
    // False when a surrogate had no partner: it was given as U+FFFD.
    bool exact = true;
};

// The UTF-16LE code units of the bytes (an odd last byte is left out) as
// UTF-8; an unpaired surrogate becomes U+FFFD.
Utf8 ToUtf8(std::span<const std::uint8_t> bytes);

// Appends the code point c (at most U+10FFFF) as UTF-8; the one encoder
// of both the readers and the report.
void AppendUtf8(std::string& out, char32_t c);

// The bytes as lower-case hex digits, two a byte.
std::string Hex(std::span<const std::uint8_t> bytes);

} // namespace peutf16
