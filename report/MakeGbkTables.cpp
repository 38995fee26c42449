// Writes, at build time, the GBK tables of the program and the report's
// fixed texts in GBK, both asked of ICU's converter for code page 936
// ("GBK"), the converter behind Qt's GBK codec too:
//
//   make_gbk_tables DIR   writes DIR/GbkTables.h and DIR/ReportLiteralsGbk.h
//
// The tables hold what report/Gbk.cpp needs to convert as that converter
// does. The program's rules for bytes and characters the code page lacks
// rest on a few facts of it, checked here, so that a converter that breaks
// one fails the build instead of changing what the program writes: ASCII is
// itself; every byte 0x80-0xFF is a character or a lead byte; the lead
// bytes are one run, and a lead byte with any byte of one run of trail bytes
// is a character; every mapping goes both ways, within the Basic
// Multilingual Plane, in one or two bytes.
#include <unicode/uclean.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/HeaderFields.h"
#include "report/ReportLiterals.h"

namespace {

bool Fail(const std::string& why) {
    std::fprintf(stderr, "make_gbk_tables: %s\n", why.c_str());
    return false;
}

std::string Hex(std::uint32_t value, int digits = 4) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// One converter, reset before each use so that no state carries over.
class Converter {
public:
    Converter() {
        UErrorCode error = U_ZERO_ERROR;
        converter_ = ucnv_open("GBK", &error);
        if (U_FAILURE(error)) {
            converter_ = nullptr;
        }
    }
    ~Converter() { ucnv_close(converter_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Open() const { return converter_ != nullptr; }
    std::string Name() const {
        UErrorCode error = U_ZERO_ERROR;
        return ucnv_getName(converter_, &error);
    }
    std::string Substitute() const {
        char bytes[8];
        std::int8_t length = sizeof bytes;
        UErrorCode error = U_ZERO_ERROR;
        ucnv_getSubstChars(converter_, bytes, &length, &error);
        return U_FAILURE(error) ? std::string()
                                : std::string(bytes, static_cast<std::size_t>(length));
    }

    // The characters of bytes, nothing when they are not exactly characters;
    // then status says why (U_TRUNCATED_CHAR_FOUND: they end inside a
    // character) and invalid is the length of the sequence that is none.
    std::optional<std::u16string> Decode(std::string_view bytes, UErrorCode* status = nullptr,
                                         int* invalid = nullptr) {
        ucnv_reset(converter_);
        UErrorCode error = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
        std::u16string out(bytes.size() + 1, u'\0');
        UChar* const begin = reinterpret_cast<UChar*>(out.data());
        UChar* target = begin;
        const char* source = bytes.data();
        ucnv_toUnicode(converter_, &target, begin + out.size(), &source, source + bytes.size(),
                       nullptr, true, &error);
        if (status != nullptr) {
            *status = error;
        }
        if (invalid != nullptr) {
            char held[8];
            std::int8_t length = sizeof held;
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidChars(converter_, held, &length, &ignored);
            *invalid = U_FAILURE(error) ? length : 0;
        }
        if (U_FAILURE(error)) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(target - begin));
        return out;
    }

    // The bytes of text; with substitute, what the converter writes for a
    // character it cannot map, else nothing when there is one.
    std::optional<std::string> Encode(std::u16string_view text, bool substitute) {
        ucnv_reset(converter_);
        UErrorCode error = U_ZERO_ERROR;
        ucnv_setFromUCallBack(
            converter_, substitute ? UCNV_FROM_U_CALLBACK_SUBSTITUTE : UCNV_FROM_U_CALLBACK_STOP,
            nullptr, nullptr, nullptr, &error);
        std::string out(2 * text.size() + 8, '\0');
        const std::int32_t length =
            ucnv_fromUChars(converter_, out.data(), static_cast<std::int32_t>(out.size()),
                            reinterpret_cast<const UChar*>(text.data()),
                            static_cast<std::int32_t>(text.size()), &error);
        if (U_FAILURE(error)) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }

private:
    UConverter* converter_ = nullptr;
};

std::u16string Utf16(char32_t c) {
    if (c < 0x10000) {
        return std::u16string(1, static_cast<char16_t>(c));
    }
    const char32_t v = c - 0x10000;
    return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

struct Tables {
    std::string converterName;
    char substitute = '?';
    char16_t byteChars[0x80] = {}; // 0x80-0xFF alone, 0 for a lead byte
    unsigned firstLead = 0, lastLead = 0;
    unsigned firstTrail = 0x100, lastTrail = 0;
    std::map<std::uint16_t, char16_t> pairs;            // two-byte code -> character
    std::map<char16_t, std::uint16_t> codes;            // character -> code (one byte below 0x100)
    std::vector<std::pair<char32_t, char32_t>> dropped; // written as nothing
};

bool ReadBytes(Converter& gbk, Tables& t) {
    for (unsigned b = 0; b < 0x100; ++b) {
        const char byte = static_cast<char>(b);
        UErrorCode status = U_ZERO_ERROR;
        const std::optional<std::u16string> c = gbk.Decode(std::string_view(&byte, 1), &status);
        if (b < 0x80) {
            if (!c || *c != std::u16string(1, static_cast<char16_t>(b))) {
                return Fail("ASCII byte " + Hex(b) + " is not itself");
            }
            continue;
        }
        if (c) {
            if (c->size() != 1 || (*c)[0] < 0x80) {
                return Fail("byte " + Hex(b) + " is no single character beyond ASCII");
            }
            t.byteChars[b - 0x80] = (*c)[0];
            t.codes[(*c)[0]] = static_cast<std::uint16_t>(b);
            continue;
        }
        // A lead byte: the text ends inside a character.
        if (status != U_TRUNCATED_CHAR_FOUND) {
            return Fail("byte " + Hex(b) + " is neither a character nor a lead byte");
        }
        if (t.firstLead == 0) {
            t.firstLead = b;
        } else if (t.lastLead != b - 1) {
            return Fail("the lead bytes are not one run");
        }
        t.lastLead = b;
    }
    return t.firstLead != 0 || Fail("no lead byte");
}

bool ReadPairs(Converter& gbk, Tables& t) {
    for (unsigned lead = t.firstLead; lead <= t.lastLead; ++lead) {
        for (unsigned trail = 0; trail < 0x100; ++trail) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::uint16_t code = static_cast<std::uint16_t>(lead << 8 | trail);
            int invalid = 0;
            const std::optional<std::u16string> c =
                gbk.Decode(std::string_view(bytes, 2), nullptr, &invalid);
            if (!c) {
                // The converter stops at the lead byte alone: a byte that
                // cannot follow it, read again on its own.
                if (invalid != 1) {
                    return Fail("code " + Hex(code) + " has no character");
                }
                continue;
            }
            if (c->size() != 1 || (*c)[0] < 0x80 || ((*c)[0] >= 0xD800 && (*c)[0] <= 0xDFFF)) {
                return Fail("code " + Hex(code) + " is no single character of the BMP");
            }
            t.pairs[code] = (*c)[0];
            if (!t.codes.emplace((*c)[0], code).second) {
                return Fail("two codes for " + Hex((*c)[0]));
            }
            t.firstTrail = std::min(t.firstTrail, trail);
            t.lastTrail = std::max(t.lastTrail, trail);
        }
    }
    // Within the trail run a byte either follows every lead byte or none.
    const unsigned leads = t.lastLead - t.firstLead + 1;
    for (unsigned trail = t.firstTrail; trail <= t.lastTrail; ++trail) {
        unsigned count = 0;
        for (unsigned lead = t.firstLead; lead <= t.lastLead; ++lead) {
            count += t.pairs.count(static_cast<std::uint16_t>(lead << 8 | trail));
        }
        if (count != 0 && count != leads) {
            return Fail("trail byte " + Hex(trail) + " follows some lead bytes only");
        }
    }
    return true;
}

// Every character beyond ASCII: mapped ones must be the codes read above,
// unmapped ones are written as the substitute or as nothing.
bool ReadCharacters(Converter& gbk, Tables& t) {
    std::size_t mapped = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::u16string text = Utf16(c);
        const std::optional<std::string> bytes = gbk.Encode(text, false);
        const std::optional<std::string> written = gbk.Encode(text, true);
        if (!written || (bytes && bytes != written)) {
            return Fail("character " + Hex(c) + " is written otherwise with a substitute");
        }
        if (written->empty()) {
            // Even without a substitute the converter leaves these out.
            if (!t.dropped.empty() && t.dropped.back().second == c - 1) {
                t.dropped.back().second = c;
            } else {
                t.dropped.emplace_back(c, c);
            }
            continue;
        }
        if (!bytes) {
            if (*written != std::string(1, t.substitute)) {
                return Fail("character " + Hex(c) + " is written as more than the substitute");
            }
            continue;
        }
        std::uint16_t code = static_cast<unsigned char>((*bytes)[0]);
        if (bytes->size() == 2) {
            code = static_cast<std::uint16_t>(code << 8 | static_cast<unsigned char>((*bytes)[1]));
        }
        const auto found = c < 0x10000 ? t.codes.find(static_cast<char16_t>(c)) : t.codes.end();
        if (bytes->size() > 2 || found == t.codes.end() || found->second != code) {
            return Fail("character " + Hex(c) + " is written as no code that reads back as it");
        }
        ++mapped;
    }
    return mapped == t.codes.size() || Fail("a code reads as a character written otherwise");
}

void WriteTables(std::ostream& out, const Tables& t) {
    out << "// Made by make_gbk_tables from ICU's " << t.converterName
        << " converter (\"GBK\") at build time.\n"
           "// clang-format off\n#pragma once\n\n#include <cstdint>\n\n";
    out << "// What the converter writes for a character it cannot map.\n"
           "inline constexpr char kGbkSubstitute = '\\x"
        << Hex(static_cast<unsigned char>(t.substitute), 2).substr(2) << "';\n\n";
    out << "// The lead bytes of two-byte codes, and the trail bytes that may follow them.\n"
        << "inline constexpr unsigned kGbkFirstLead = " << Hex(t.firstLead, 2)
        << ", kGbkLastLead = " << Hex(t.lastLead, 2) << ";\n"
        << "inline constexpr unsigned kGbkFirstTrail = " << Hex(t.firstTrail, 2)
        << ", kGbkLastTrail = " << Hex(t.lastTrail, 2) << ";\n\n";
    out << "// The character of each byte 0x80-0xFF on its own, 0 for a lead byte.\n"
           "inline constexpr char16_t kGbkByteChars[0x80] = {\n";
    for (unsigned b = 0; b < 0x80; ++b) {
        out << Hex(t.byteChars[b]) << (b % 8 == 7 ? ",\n" : ", ");
    }
    out << "};\n\n// The character of each two-byte code, lead byte by lead byte, trail byte\n"
           "// by trail byte from kGbkFirstTrail; 0 for a byte that cannot follow.\n"
           "inline constexpr char16_t kGbkPairChars[] = {\n";
    int column = 0;
    for (unsigned lead = t.firstLead; lead <= t.lastLead; ++lead) {
        for (unsigned trail = t.firstTrail; trail <= t.lastTrail; ++trail) {
            const auto found = t.pairs.find(static_cast<std::uint16_t>(lead << 8 | trail));
            out << Hex(found == t.pairs.end() ? 0 : found->second)
                << (++column % 12 == 0 ? ",\n" : ", ");
        }
    }
    out << "\n};\n\n// Characters to codes: (character << 16) | code, by character. A code\n"
           "// below 0x100 is one byte.\n"
           "inline constexpr std::uint32_t kGbkFromUnicode[] = {\n";
    column = 0;
    for (const auto& [c, code] : t.codes) {
        out << Hex(static_cast<std::uint32_t>(c) << 16 | code, 8) << "u"
            << (++column % 8 == 0 ? ",\n" : ", ");
    }
    out << "\n};\n\n// The characters without a code that the converter writes as nothing\n"
           "// (rather than the substitute): ranges, first and last.\n"
           "inline constexpr char32_t kGbkDropped[][2] = {\n";
    for (const auto& [first, last] : t.dropped) {
        out << "{" << Hex(first) << ", " << Hex(last) << "},\n";
    }
    out << "};\n";
}

bool WriteLiteral(std::ostream& out, Converter& gbk, const char* name, std::u16string_view text) {
    const std::optional<std::string> bytes = gbk.Encode(text, false);
    if (!bytes) {
        return Fail(std::string("the report's text ") + name + " has no exact GBK form");
    }
    out << "inline constexpr std::string_view kGbk" << name << "{\"";
    for (const char c : *bytes) {
        out << "\\x" << Hex(static_cast<unsigned char>(c), 2).substr(2);
    }
    out << "\", " << bytes->size() << "};\n";
    return true;
}

bool WriteLiterals(std::ostream& out, Converter& gbk) {
    out << "// Made by make_gbk_tables from ReportLiterals.h with ICU's GBK converter at\n"
           "// build time.\n// clang-format off\n#pragma once\n\n#include <string_view>\n\n";
    bool ok = true;
#define VELLMARK_WRITE(name, text) ok = WriteLiteral(out, gbk, #name, text) && ok;
    VELLMARK_REPORT_LITERALS(VELLMARK_WRITE)
#undef VELLMARK_WRITE
    // The labels of the header field lines, one for each row of the header
    // table (empty for a row the report does not show).
    out << "inline constexpr std::string_view kGbkHeaderLabels[" << pelayout::kHeaderRowCount
        << "] = {\n";
    for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
        const std::optional<std::string> bytes = gbk.Encode(row.reportLabel, false);
        if (!bytes) {
            return Fail("the report label of " + std::string(row.field.name) +
                        " has no exact GBK form");
        }
        out << "    {\"";
        for (const char c : *bytes) {
            out << "\\x" << Hex(static_cast<unsigned char>(c), 2).substr(2);
        }
        out << "\", " << bytes->size() << "},\n";
    }
    out << "};\n";
    return ok;
}

// Writes text to path only when it differs from what is there, so that a
// rerun with the same result rebuilds nothing.
bool Save(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream held;
        held << in.rdbuf();
        if (in && held.str() == text) {
            return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail() || Fail("cannot write " + path);
}

bool Run(const std::string& dir) {
    Converter gbk;
    if (!gbk.Open()) {
        return Fail("ICU has no GBK converter");
    }
    Tables t;
    t.converterName = gbk.Name();
    const std::string substitute = gbk.Substitute();
    if (substitute.size() != 1 || static_cast<unsigned char>(substitute[0]) >= 0x80) {
        return Fail("the converter's substitute is no ASCII byte");
    }
    t.substitute = substitute[0];
    if (!ReadBytes(gbk, t) || !ReadPairs(gbk, t) || !ReadCharacters(gbk, t)) {
        return false;
    }
    std::ostringstream tables;
    WriteTables(tables, t);
    std::ostringstream literals;
    if (!WriteLiterals(literals, gbk)) {
        return false;
    }
    return Save(dir + "/GbkTables.h", tables.str()) &&
           Save(dir + "/ReportLiteralsGbk.h", literals.str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_gbk_tables DIR\n");
        return 2;
    }
    const bool ok = Run(argv[1]);
    u_cleanup();
    return ok ? 0 : 1;
}
