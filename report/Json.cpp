#include "report/Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "pe/PeLayout.h"
#include "report/Gbk.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendNumber(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void AppendKey(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void AppendField(std::string& out, std::string_view key, std::int32_t value) {
    AppendKey(out, key);
    AppendNumber(out, static_cast<std::uint32_t>(value));
}

// key and the text; where it did not decode whole, hexKey and its bytes.
void AppendName(std::string& out, std::string_view key, std::string_view hexKey,
                std::string_view text, TextEncoding encoding) {
    AppendKey(out, key);
    if (!AppendJsonString(out, text, encoding)) {
        out += ',';
        AppendKey(out, hexKey);
        out += '"';
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        }
        out += '"';
    }
}

void AppendEscapedChar(std::string& out, char32_t c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    // The C0 and C1 controls and DEL, written out, so that a line shown on
    // a terminal holds none.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        out += "\\u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
        return;
    }
    AppendUtf8(out, c);
}

void AppendHeader(std::string& out, const TFileStruct& info) {
    const bool plus = IsPE32Plus(info);
    // The record's 32-bit fields as the unsigned values they are; ImageBase
    // with all its 64 bits.
    const auto u = [](std::int32_t value) {
        return std::uint64_t{static_cast<std::uint32_t>(value)};
    };
    const std::array<std::pair<std::string_view, std::uint64_t>, 25> fields = {{
        {"FileSize", u(info.FileSize)},
        {"AddressOfEntryPoint", u(info.AddressOfEntryPoint)},
        {"ImageBase", ImageBaseOf(info)},
        {"BaseOfCode", u(info.BaseOfCode)},
        {"BaseOfData", u(info.BaseOfData)}, // not in a PE32+ header: left out there
        {"SectionAlignment", u(info.SectionAlignment)},
        {"FileAlignment", u(info.FileAlignment)},
        {"Subsystem", u(info.Subsystem)},
        {"NumberOfSections", u(info.NumberOfSections)},
        {"TimeDateStamp", u(info.TimeDateStamp)},
        {"SizeOfHeaders", u(info.SizeOfHeaders)},
        {"Characteristics", u(info.Characteristics)},
        {"CheckSum", u(info.CheckSum)},
        {"SizeOfOptionalHeader", u(info.SizeOfOptionalHeader)},
        {"ExportTableRVA", u(info.ExportTableRVA)},
        {"ExportTableSize", u(info.ExportTableSize)},
        {"ImportTableRVA", u(info.ImportTableRVA)},
        {"ImportTableSize", u(info.ImportTableSize)},
        {"ResourceTableRVA", u(info.ResourceTableRVA)},
        {"ResourceTableSize", u(info.ResourceTableSize)},
        {"TLSTableRVA", u(info.TLSTableRVA)},
        {"TLSTableSize", u(info.TLSTableSize)},
        {"IATRVA", u(info.IATRVA)},
        {"IATSize", u(info.IATSize)},
        {"SizeOfImage", u(info.SizeOfImage)},
    }};
    out += '{';
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (key == "BaseOfData" && plus) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        AppendKey(out, key);
        AppendNumber(out, value);
    }
    out += '}';
}

void AppendSections(std::string& out, const TFileStruct& info) {
    out += '[';
    for (int i = 0; i < SectionsHeld(info); ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        out += i > 0 ? ",{" : "{";
        AppendName(out, "Name", "NameHex", s.Name, TextEncoding::Gbk);
        for (const auto& [key, value] :
             {std::pair<std::string_view, std::int32_t>{"VirtualAddress", s.VirtualAddress},
              {"VirtualSize", s.VirtualSize},
              {"PointerToRawData", s.PointerToRawData},
              {"SizeOfRawData", s.SizeOfRawData},
              {"Characteristics", s.Characteristics}}) {
            out += ',';
            AppendField(out, key, value);
        }
        out += '}';
    }
    out += ']';
}

// The DLLs and functions the report lists.
void AppendImports(std::string& out, const TDLLTable& table, int dlls) {
    out += '[';
    for (int d = 0; d < dlls; ++d) {
        const DLLStruct& dll = table[static_cast<std::size_t>(d)];
        out += d > 0 ? ",{" : "{";
        AppendName(out, "dll", "dllHex", dll.Name, TextEncoding::Gbk);
        out += ",\"functions\":[";
        const int funcs = static_cast<int>(std::min(
            static_cast<std::size_t>(std::max(dll.NumberOfFunctions, 0)), dll.Funcs.size()));
        for (int j = 0; j < funcs; ++j) {
            const FuncStruct& func = dll.Funcs[static_cast<std::size_t>(j)];
            out += j > 0 ? ",{" : "{";
            const std::string_view name = func.Name;
            if (!name.empty()) {
                AppendName(out, "name", "nameHex", name, TextEncoding::Gbk);
            } else {
                // The ordinal is the low word of the raw thunk entry, as the
                // report has it.
                AppendKey(out, "ordinal");
                AppendNumber(out,
                             static_cast<std::uint32_t>(func.Thunk) & pelayout::imp::OrdinalMask);
            }
            out += '}';
        }
        out += "]}";
    }
    out += ']';
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

} // namespace

bool AppendJsonString(std::string& out, std::string_view text, TextEncoding encoding) {
    // Printable ASCII but the quote and the backslash goes out as it is, a
    // run at a time: nearly every name of a real file is all of it.
    const auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
    bool exact = true;
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size() && plain(text[end])) {
            ++end;
        }
        out.append(text.data() + i, end - i);
        i = end;
        if (i == text.size()) {
            break;
        }
        const std::optional<char32_t> c =
            encoding == TextEncoding::Gbk ? NextGbk(text, i) : NextUtf8(text, i);
        if (c) {
            AppendEscapedChar(out, *c);
        } else {
            AppendUtf8(out, U'\uFFFD');
            exact = false;
            ++i;
        }
    }
    out += '"';
    return exact;
}

std::string JsonReport(std::string_view file, const TFileStruct& info, const TDLLTable& table,
                       std::int32_t dllCount, std::int32_t funcCount, JsonCheckSum checkSum) {
    const int dlls =
        static_cast<int>(std::min(static_cast<std::size_t>(std::max(dllCount, 0)), table.size()));
    std::string out;
    out.reserve(1024 + 64 * static_cast<std::size_t>(std::max(funcCount, 0)));
    out += '{';
    AppendName(out, "file", "fileHex", file, TextEncoding::Utf8);
    out += ",\"status\":\"loaded\",\"format\":";
    // A magic of neither kind is read with the PE32 layout.
    out += IsPE32Plus(info) ? "\"PE32+\"" : "\"PE32\"";
    out += ",\"header\":";
    AppendHeader(out, info);
    if (checkSum.given) {
        out += ",\"computedCheckSum\":";
        if (checkSum.value) {
            AppendNumber(out, *checkSum.value);
        } else {
            out += "null";
        }
    }
    out += ",\"sections\":";
    AppendSections(out, info);
    out += ",\"imports\":";
    AppendImports(out, table, dlls);
    out += ",\"dllCount\":";
    AppendNumber(out, static_cast<std::uint32_t>(dlls));
    out += ",\"functionCount\":";
    AppendNumber(out, static_cast<std::uint32_t>(std::max(funcCount, 0)));
    // What the readers left out, exactly: headers of a NumberOfSections past
    // the end of the file, DLLs or functions past what the file's bytes
    // allow in all (lists sharing their bytes). False for every file a
    // linker made.
    out += ",\"cut\":{\"sections\":";
    out += Bool(info.NumberOfSections > SectionsHeld(info));
    out += ",\"dlls\":";
    out += Bool(table.DllsCut());
    out += ",\"functions\":";
    out += Bool(table.FunctionsCut());
    out += "}}\n";
    return out;
}

std::string JsonFailure(std::string_view file, std::string_view status, std::string_view message,
                        std::string_view reason) {
    std::string out = "{";
    AppendName(out, "file", "fileHex", file, TextEncoding::Utf8);
    out += ",\"status\":\"";
    out += status;
    out += "\",\"error\":";
    AppendJsonString(out, message, TextEncoding::Utf8);
    if (!reason.empty()) {
        out += ",\"reason\":";
        AppendJsonString(out, reason, TextEncoding::Utf8);
    }
    out += "}\n";
    return out;
}
