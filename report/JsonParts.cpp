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
// A part of a few bytes as one item of the line: kept whole or taken back.
Added SmallPartItem(ItemOut& out, const peparts::Parts& parts,
                    void (*emit)(std::string&, const peparts::Parts&)) {
    const std::size_t mark = out.s.size();
    emit(out.s, parts);
    return out.Admit(mark);
}

void EmitRelocations(std::string& s, const peparts::Parts& parts) {
    s += ",\"relocations\":";
    if (!parts.relocations) {
        s += "null";
        return;
    }
    const pereloc::Relocations& r = *parts.relocations;
    s += "{\"blocks\":";
    Number(s, r.blocks.size());
    s += ",\"entries\":";
    Number(s, r.entries.size());
    s += ",\"types\":{";
    bool first = true;
    for (std::size_t type = 0; type < r.byType.size(); ++type) {
        if (r.byType[type] == 0) {
            continue;
        }
        if (!first) {
            s += ',';
        }
        first = false;
        s += '"';
        Number(s, type);
        s += "\":";
        Number(s, r.byType[type]);
    }
    s += "}}";
}

// ---- TLS ----
// The directory's fields and the callbacks' VAs, each an item: an array
// without its zero gives kMostCallbacks of them.
Added EmitTls(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    const std::size_t head = s.size();
    s += ",\"tls\":";
    if (!parts.tls) {
        s += "null";
        return out.Admit(head);
    }
    s += '{';
    for (std::size_t i = 0; i < petls::kTlsFieldCount; ++i) {
        Key(s, petls::kTlsFields[i].name);
        Number(s, parts.tls->fields[i]);
        s += ',';
    }
    s += "\"callbacks\":[";
    Added added = out.Admit(head);
    if (added != Added::Kept) {
        return added;
    }
    for (std::size_t i = 0; i < parts.tls->callbacks.size() && added == Added::Kept; ++i) {
        const std::size_t mark = s.size();
        if (i > 0) {
            s += ',';
        }
        Number(s, parts.tls->callbacks[i].va);
        added = out.Admit(mark);
    }
    s += "]}";
    return added;
}

// ---- debug directory ----
// A text read from the file as "key":"…", and its bytes in hex as
// "hexKey":"…" beside it when they are not valid UTF-8.
void TextWithHex(std::string& s, std::string_view key, std::string_view hexKey,
                 std::string_view bytes) {
    Key(s, key);
    if (AppendJsonString(s, bytes, TextEncoding::Utf8)) {
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    s += ',';
    Key(s, hexKey);
    s += '"';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s += kHex[b >> 4];
        s += kHex[b & 0xF];
    }
    s += '"';
}

void EmitCodeView(std::string& s, const std::optional<pedebug::CodeView>& cv) {
    s += ",\"codeView\":";
    if (!cv) {
        s += "null";
        return;
    }
    const bool rsds = cv->kind == pedebug::CodeView::Kind::Rsds;
    s += rsds ? "{\"signature\":\"RSDS\",\"guid\":\"" : "{\"signature\":\"NB10\",\"guid\":null";
    if (rsds) {
        s += pedebug::GuidText(cv->guid);
        s += '"';
    } else {
        s += ",\"offset\":";
        Number(s, cv->offset);
        s += ",\"pdbSignature\":";
        Number(s, cv->signature);
    }
    s += ",\"age\":";
    Number(s, cv->age);
    s += ',';
    TextWithHex(s, "pdb", "pdbHex", cv->pdb);
    s += '}';
}

// The entries, each an item.
Added EmitDebug(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    const std::size_t head = s.size();
    s += ",\"debug\":[";
    Added added = out.Admit(head);
    if (added != Added::Kept) {
        return added;
    }
    const std::size_t count = parts.debug ? parts.debug->entries.size() : 0;
    for (std::size_t i = 0; i < count && added == Added::Kept; ++i) {
        const pedebug::Entry& entry = parts.debug->entries[i];
        const std::size_t mark = s.size();
        s += i > 0 ? ",{" : "{";
        for (std::size_t f = 0; f < pedebug::kEntryFieldCount; ++f) {
            if (f > 0) {
                s += ',';
            }
            Key(s, pedebug::kEntryFields[f].name);
            Number(s, entry.fields[f]);
        }
        EmitCodeView(s, entry.codeView);
        s += '}';
        added = out.Admit(mark);
    }
    s += ']';
    return added;
}

// ---- load configuration ----
void EmitLoadConfig(std::string& s, const peparts::Parts& parts) {
    s += ",\"loadConfig\":";
    if (!parts.loadConfig) {
        s += "null";
        return;
    }
    s += '{';
    bool first = true;
    for (std::size_t i = 0; i < peloadconfig::kLoadConfigFieldCount; ++i) {
        const std::optional<std::uint64_t>& value = parts.loadConfig->fields[i];
        if (!value) {
            continue;
        }
        if (!first) {
            s += ',';
        }
        first = false;
        Key(s, peloadconfig::kLoadConfigFields[i].name);
        Number(s, *value);
    }
    s += '}';
}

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
    if (const Added added = SmallPartItem(out, parts, EmitRelocations); added != Added::Kept) {
        return added;
    }

    // ---- TLS ----
    if (const Added added = EmitTls(out, parts); added != Added::Kept) {
        return added;
    }

    // ---- debug directory ----
    if (const Added added = EmitDebug(out, parts); added != Added::Kept) {
        return added;
    }

    // ---- load configuration ----
    if (const Added added = SmallPartItem(out, parts, EmitLoadConfig); added != Added::Kept) {
        return added;
    }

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
