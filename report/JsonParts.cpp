#include "report/JsonParts.h"

#include <charconv>
#include <optional>
#include <vector>

#include "report/Json.h"

namespace jsonparts {

void Key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void Number(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void Signed(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void Real(std::string& out, double value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void Bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void Text(std::string& out, std::string_view utf8) {
    AppendJsonString(out, utf8, TextEncoding::Utf8);
}

void NameText(std::string& out, std::string_view text, std::string_view hexKey, bool gbk) {
    if (AppendJsonString(out, text, gbk ? TextEncoding::Gbk : TextEncoding::Utf8)) {
        return;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out += ',';
    Key(out, hexKey);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    out += '"';
}

namespace {

// ---- the data directories ----
void OptionalText(std::string& out, const std::optional<std::string_view>& text) {
    if (text) {
        Text(out, *text);
    } else {
        out += "null";
    }
}

void OptionalNames(std::string& out, const std::optional<std::vector<std::string>>& names) {
    if (!names) {
        out += "null";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        Text(out, (*names)[i]);
    }
    out += ']';
}

void OptionalNumber(std::string& out, const std::optional<std::uint64_t>& value) {
    if (value) {
        Number(out, *value);
    } else {
        out += "null";
    }
}

// Each entry an item of the line: one that would pass its limit ends the
// list, and the line, there.
Added EmitDataDirectories(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    s += ",\"dataDirectories\":[";
    Added added = Added::Kept;
    for (std::size_t i = 0; i < parts.dataDirectories.size() && added == Added::Kept; ++i) {
        const pedirectory::Entry& e = parts.dataDirectories[i];
        const std::size_t mark = s.size();
        s += i > 0 ? ",{" : "{";
        Key(s, "name");
        Text(s, peimage::DirectoryName(e.index));
        s += ",\"VirtualAddress\":";
        Number(s, e.rva);
        s += ",\"Size\":";
        Number(s, e.size);
        s += ",\"section\":";
        if (e.section) {
            NameText(s, e.sectionName, "sectionHex", true);
        } else {
            s += "null";
        }
        s += '}';
        added = out.Admit(mark);
    }
    s += ']';
    return added;
}

} // namespace

void EmitDecoded(std::string& s, const peheader::Decoded& d) {
    s += ",\"decoded\":{\"Machine\":";
    OptionalText(s, d.machine);
    s += ",\"Subsystem\":";
    OptionalText(s, d.subsystem);
    s += ",\"Characteristics\":";
    OptionalNames(s, d.characteristics);
    s += ",\"DllCharacteristics\":";
    OptionalNames(s, d.dllCharacteristics);
    s += ",\"TimeDateStamp\":";
    OptionalText(s, d.timeDateStamp);
    s += '}';
}

void EmitDosHeader(std::string& s, const peheader::Headers& h) {
    s += ",\"dosHeader\":{";
    std::size_t at = 0;
    for (std::size_t r = 0; r < pedos::kDosHeaderRowCount; ++r) {
        const pedos::DosRow& row = pedos::kDosHeaderRows[r];
        if (r > 0) {
            s += ',';
        }
        Key(s, row.field.name);
        if (row.count > 1) {
            s += '[';
        }
        for (int k = 0; k < row.count; ++k) {
            if (k > 0) {
                s += ',';
            }
            OptionalNumber(s, h.dos[at++]);
        }
        if (row.count > 1) {
            s += ']';
        }
    }
    s += '}';
}

namespace {

// ---- exports ----

// ---- delay-load and bound imports ----

// ---- base relocations ----

// ---- TLS ----

// ---- debug directory ----

// ---- load configuration ----

// ---- resources, version information, manifest ----

// ---- signature ----

// ---- .NET ----

// ---- rich header, imphash ----

// ---- overlay ----
void EmitOverlay(std::string& s, const peparts::Parts& parts) {
    s += ",\"overlay\":";
    if (!parts.overlay) {
        s += "null";
        return;
    }
    s += "{\"offset\":";
    Signed(s, parts.overlay->offset);
    s += ",\"size\":";
    Signed(s, parts.overlay->size);
    s += '}';
}

void EmitAnomalies(std::string& s, const peparts::Parts& parts) {
    s += ",\"anomalies\":[";
    for (std::size_t i = 0; i < parts.anomalies.size(); ++i) {
        if (i > 0) {
            s += ',';
        }
        Text(s, parts.anomalies[i]);
    }
    s += ']';
}

} // namespace

Added EmitParts(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    // ---- the data directories ----
    if (const Added added = EmitDataDirectories(out, parts); added != Added::Kept) {
        return added;
    }

    // ---- exports ----

    // ---- delay-load and bound imports ----

    // ---- base relocations ----

    // ---- TLS ----

    // ---- debug directory ----

    // ---- load configuration ----

    // ---- resources, version information, manifest ----

    // ---- signature ----

    // ---- .NET ----

    // ---- rich header, imphash ----

    // ---- overlay ----
    EmitOverlay(s, parts);

    const std::size_t mark = s.size();
    EmitAnomalies(s, parts);
    return out.Admit(mark);
}

} // namespace jsonparts
