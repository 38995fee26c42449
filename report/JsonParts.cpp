#include "report/JsonParts.h"

#include <charconv>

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

namespace {

// ---- the data directories ----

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
