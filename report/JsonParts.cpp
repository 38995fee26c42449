#include "report/JsonParts.h"

#include <charconv>
#include <span>
#include <unordered_set>
#include <vector>

#include "pe/Utf16.h"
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
// A level's key: an id as a number, a name as a text (and its UTF-16LE
// bytes in hex under `hexKey` where it is not valid UTF-16), null for a
// name that could not be read or a level the leaf lacks.
void EmitResourceKey(std::string& s, const peresource::Resources& r, const peresource::Key& key,
                     std::string_view name, std::string_view hexKey) {
    Key(s, name);
    switch (key.kind) {
    case peresource::Key::Kind::Id:
        Number(s, key.value);
        return;
    case peresource::Key::Kind::Name: {
        const peresource::Name& n = r.NameOf(key);
        Text(s, n.text);
        if (!n.exact) {
            s += ',';
            Key(s, hexKey);
            Text(s, peutf16::Hex(std::span(reinterpret_cast<const std::uint8_t*>(n.utf16.data()),
                                           n.utf16.size())));
        }
        return;
    }
    case peresource::Key::Kind::None:
    case peresource::Key::Kind::Unread:
        s += "null";
        return;
    }
}

void EmitResourceEntry(std::string& s, const peresource::Resources& r,
                       const peresource::Leaf& leaf) {
    s += '{';
    EmitResourceKey(s, r, leaf.path[0], "type", "typeHex");
    s += ',';
    EmitResourceKey(s, r, leaf.path[1], "name", "nameHex");
    s += ',';
    EmitResourceKey(s, r, leaf.path[2], "language", "languageHex");
    s += ",\"rva\":";
    Number(s, leaf.rva);
    s += ",\"size\":";
    Number(s, leaf.size);
    s += ",\"offset\":";
    if (leaf.offset) {
        Signed(s, *leaf.offset);
    } else {
        s += "null";
    }
    s += '}';
}

// Each leaf an item; the list closed where the line is cut.
Added EmitResources(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    s += ",\"resources\":";
    if (!parts.resources) {
        s += "null";
        return Added::Kept;
    }
    s += "{\"entries\":[";
    Added added = Added::Kept;
    for (std::size_t i = 0; i < parts.resources->leaves.size(); ++i) {
        const std::size_t mark = s.size();
        if (i > 0) {
            s += ',';
        }
        EmitResourceEntry(s, *parts.resources, parts.resources->leaves[i]);
        added = out.Admit(mark);
        if (added != Added::Kept) {
            break;
        }
    }
    if (added != Added::Quit) {
        s += "]}";
    }
    return added;
}

// A table's strings as an object, each key once with its first value;
// the later values of a key repeated in the table under "repeated" as
// [key, value] pairs, so that nothing is lost and no key is given twice.
void EmitStrings(std::string& s, const peversion::Table& table, bool withRepeated) {
    std::unordered_set<std::string_view> seen;
    std::vector<const peversion::String*> repeated;
    s += "{";
    bool first = true;
    for (const peversion::String& str : table.strings) {
        if (!seen.insert(str.key).second) {
            repeated.push_back(&str);
            continue;
        }
        if (!first) {
            s += ',';
        }
        first = false;
        Text(s, str.key);
        s += ':';
        Text(s, str.value);
    }
    s += '}';
    if (!withRepeated) {
        return;
    }
    s += ",\"repeated\":[";
    for (std::size_t i = 0; i < repeated.size(); ++i) {
        if (i > 0) {
            s += ',';
        }
        s += '[';
        Text(s, repeated[i]->key);
        s += ',';
        Text(s, repeated[i]->value);
        s += ']';
    }
    s += ']';
}

void EmitOptionalNumber(std::string& s, const std::optional<std::uint16_t>& value) {
    if (value) {
        Number(s, *value);
    } else {
        s += "null";
    }
}

void EmitVersionInfo(std::string& s, const peparts::Parts& parts) {
    s += ",\"versionInfo\":";
    if (!parts.versionInfo) {
        s += "null";
        return;
    }
    const peversion::VersionInfo& v = *parts.versionInfo;
    s += "{\"fixed\":";
    if (v.fixed) {
        const peversion::Fixed& f = *v.fixed;
        s += "{\"FileVersion\":";
        Text(s, f.FileVersion());
        s += ",\"ProductVersion\":";
        Text(s, f.ProductVersion());
        for (const peversion::FixedField field :
             {peversion::kFileFlagsMask, peversion::kFileFlags, peversion::kFileOS,
              peversion::kFileType, peversion::kFileSubtype}) {
            s += ',';
            Key(s, peversion::kFixedFields[field].name);
            Number(s, f[field]);
        }
        s += '}';
    } else {
        s += "null";
    }
    s += ",\"strings\":";
    if (v.tables.empty()) {
        s += "{}";
    } else {
        EmitStrings(s, v.tables.front(), false);
    }
    s += ",\"tables\":[";
    for (std::size_t i = 0; i < v.tables.size(); ++i) {
        const peversion::Table& t = v.tables[i];
        if (i > 0) {
            s += ',';
        }
        s += "{\"key\":";
        Text(s, t.key);
        s += ",\"language\":";
        EmitOptionalNumber(s, t.language);
        s += ",\"codePage\":";
        EmitOptionalNumber(s, t.codePage);
        s += ",\"strings\":";
        EmitStrings(s, t, true);
        s += '}';
    }
    s += "],\"translations\":[";
    for (std::size_t i = 0; i < v.translations.size(); ++i) {
        if (i > 0) {
            s += ',';
        }
        s += '[';
        Number(s, v.translations[i].first);
        s += ',';
        Number(s, v.translations[i].second);
        s += ']';
    }
    s += "]}";
}

void EmitManifest(std::string& s, const peparts::Parts& parts) {
    s += ",\"manifest\":";
    if (parts.manifest) {
        Text(s, parts.manifest->text);
    } else {
        s += "null";
    }
    s += ",\"manifestExecutionLevel\":";
    if (parts.manifest && parts.manifest->executionLevel) {
        Text(s, *parts.manifest->executionLevel);
    } else {
        s += "null";
    }
}

// The three, each an item: the entries one by one, then the version
// information, then the manifest.
Added EmitResourceParts(ItemOut& out, const peparts::Parts& parts) {
    const Added added = EmitResources(out, parts);
    if (added != Added::Kept) {
        return added;
    }
    std::size_t mark = out.s.size();
    EmitVersionInfo(out.s, parts);
    if (const Added v = out.Admit(mark); v != Added::Kept) {
        return v;
    }
    mark = out.s.size();
    EmitManifest(out.s, parts);
    return out.Admit(mark);
}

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
    if (const Added added = EmitResourceParts(out, parts); added != Added::Kept) {
        return added;
    }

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
