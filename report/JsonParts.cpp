#include "report/JsonParts.h"

#include <charconv>
#include <optional>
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

namespace {

// The decimal digits of value, as std::to_chars gives them (the shortest
// form that reads back the same for a double).
template <typename T> void Digits(std::string& out, T value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

void Number(std::string& out, std::uint64_t value) {
    Digits(out, value);
}

void Signed(std::string& out, std::int64_t value) {
    Digits(out, value);
}

void Real(std::string& out, double value) {
    Digits(out, value);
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

// A text read from the file under key, and where it is no valid text of
// its encoding its bytes in hex under hexKey beside it (NameText).
void NameWithHex(std::string& s, std::string_view key, std::string_view hexKey,
                 std::string_view text, TextEncoding encoding) {
    Key(s, key);
    NameText(s, text, hexKey, encoding == TextEncoding::Gbk);
}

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
// The directory's head, then each function an item: a list of 65 535
// forwarders takes megabytes.
Added EmitExports(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    if (!parts.exports) {
        s += ",\"exports\":null";
        return Added::Kept;
    }
    const peexport::Exports& e = *parts.exports;
    std::size_t mark = s.size();
    s += ",\"exports\":{";
    if (e.dllName) {
        NameWithHex(s, "Name", "NameHex", e.Text(*e.dllName), TextEncoding::Utf8);
    } else {
        Key(s, "Name");
        s += "null";
    }
    for (const peexport::FieldIndex n : {peexport::kTimeDateStamp, peexport::kBase,
                                         peexport::kNumberOfFunctions, peexport::kNumberOfNames}) {
        s += ',';
        Key(s, peexport::kDirectoryFields[n].name);
        Number(s, e.Field(n));
    }
    s += ",\"functions\":[";
    Added added = out.Admit(mark);
    if (added != Added::Kept) {
        return added; // cut before the directory: nothing of it stays
    }
    for (std::size_t i = 0; i < e.functions.size() && added == Added::Kept; ++i) {
        const peexport::ExportedFunction& f = e.functions[i];
        mark = s.size();
        s += i > 0 ? ",{" : "{";
        Key(s, "ordinal");
        Number(s, f.ordinal);
        s += ',';
        Key(s, "rva");
        Number(s, f.rva);
        s += ',';
        if (f.name) {
            NameWithHex(s, "name", "nameHex", e.Text(*f.name), TextEncoding::Utf8);
        } else {
            Key(s, "name");
            s += "null";
        }
        s += ',';
        if (f.forwarder) {
            NameWithHex(s, "forwarder", "forwarderHex", e.Text(*f.forwarder), TextEncoding::Utf8);
        } else {
            Key(s, "forwarder");
            s += "null";
        }
        s += '}';
        added = out.Admit(mark);
    }
    if (added == Added::Quit) {
        return added;
    }
    s += "]}";
    return added;
}

// ---- delay-load and bound imports ----
// "delayImports": each DLL as the imports give it, its start and each
// function an item.
Added EmitDelayImports(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    s += ",\"delayImports\":[";
    Added added = Added::Kept;
    for (std::size_t d = 0; d < parts.delayImports.size() && added == Added::Kept; ++d) {
        const pedelay::Dll& dll = parts.delayImports[d];
        std::size_t mark = s.size();
        s += d > 0 ? ",{" : "{";
        NameWithHex(s, "dll", "dllHex", dll.name, TextEncoding::Gbk);
        s += ",\"functions\":[";
        added = out.Admit(mark);
        if (added != Added::Kept) {
            break; // nothing of the DLL stays
        }
        for (std::size_t j = 0; j < dll.functions.size() && added == Added::Kept; ++j) {
            const pedelay::Function& f = dll.functions[j];
            mark = s.size();
            s += j > 0 ? ",{" : "{";
            if (f.byOrdinal) {
                Key(s, "ordinal");
                Number(s, f.ordinal);
            } else {
                NameWithHex(s, "name", "nameHex", f.name, TextEncoding::Gbk);
            }
            s += '}';
            added = out.Admit(mark);
        }
        s += "]}";
    }
    s += ']';
    return added;
}

// "boundImports": each module an item, its forwarder refs inside it.
Added EmitBoundImports(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    const auto module = [&s](const pebound::Module& m) {
        s += '{';
        NameWithHex(s, "dll", "dllHex", m.name, TextEncoding::Gbk);
        s += ",\"TimeDateStamp\":";
        Number(s, m.fields.TimeDateStamp);
    };
    s += ",\"boundImports\":[";
    Added added = Added::Kept;
    for (std::size_t i = 0; i < parts.boundImports.size() && added == Added::Kept; ++i) {
        const pebound::BoundImport& bound = parts.boundImports[i];
        const std::size_t mark = s.size();
        if (i > 0) {
            s += ',';
        }
        module(bound.module);
        s += ",\"forwarders\":[";
        for (std::size_t r = 0; r < bound.forwarders.size(); ++r) {
            if (r > 0) {
                s += ',';
            }
            module(bound.forwarders[r]);
            s += '}';
        }
        s += "]}";
        added = out.Admit(mark);
    }
    s += ']';
    return added;
}

// ---- base relocations ----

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
    NameWithHex(s, "pdb", "pdbHex", cv->pdb, TextEncoding::Utf8);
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
        OptionalNumber(s, t.language);
        s += ",\"codePage\":";
        OptionalNumber(s, t.codePage);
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
void EmitSigner(std::string& s, const authenticode::Signer& signer) {
    s += "{\"subject\":";
    Text(s, signer.subject);
    s += ",\"issuer\":";
    Text(s, signer.issuer);
    s += ",\"serial\":";
    Text(s, signer.serial);
    s += ",\"certificateFound\":";
    Bool(s, signer.certificateFound);
    s += ",\"notBefore\":";
    Text(s, signer.notBefore);
    s += ",\"notAfter\":";
    Text(s, signer.notAfter);
    s += ",\"digestAlgorithm\":";
    Text(s, signer.digestAlgorithm);
    if (signer.signingTime) {
        s += ",\"signingTime\":";
        Text(s, *signer.signingTime);
    }
    s += ",\"signatureVerifies\":";
    Bool(s, signer.signatureVerifies);
    if (!signer.countersignatures.empty()) {
        s += ",\"countersignatures\":[";
        for (std::size_t i = 0; i < signer.countersignatures.size(); ++i) {
            const authenticode::Countersignature& c = signer.countersignatures[i];
            s += i > 0 ? ",{\"kind\":" : "{\"kind\":";
            Text(s, c.kind);
            s += ",\"time\":";
            if (c.time) {
                Text(s, *c.time);
            } else {
                s += "null";
            }
            s += '}';
        }
        s += ']';
    }
    s += '}';
}

// The keys of one signature, after a key before them: its signers, the
// digest it signs and, when the pass over the file ran, the file's.
void EmitSignatureKeys(std::string& s, const authenticode::Signature& sig, bool digestChecked) {
    s += ",\"signers\":[";
    bool verifies = !sig.signers.empty();
    for (std::size_t i = 0; i < sig.signers.size(); ++i) {
        if (i > 0) {
            s += ',';
        }
        EmitSigner(s, sig.signers[i]);
        verifies = verifies && sig.signers[i].signatureVerifies;
    }
    s += ']';
    if (digestChecked) {
        s += ",\"authentihash\":";
        if (sig.fileDigest.empty()) {
            s += "null";
        } else {
            s += "{\"algorithm\":";
            Text(s, sig.digestAlgorithm);
            s += ",\"value\":";
            Text(s, sig.fileDigest);
            s += '}';
        }
    }
    s += ",\"digestAlgorithm\":";
    Text(s, sig.digestAlgorithm);
    s += ",\"signedDigest\":";
    Text(s, sig.signedDigest);
    if (digestChecked) {
        s += ",\"digestMatches\":";
        Bool(s, sig.digestMatches);
    }
    s += ",\"signatureVerifies\":";
    Bool(s, verifies);
}

// The first signature of the table gives the object's own keys; every
// other (the first one's nested signatures, then those of later entries
// with theirs) is an object of "nested".
//
// Each certificate, the first signature's keys and each nested signature
// is an item of the line. The first item takes the key and the object's
// start with it, so that a cut there leaves nothing of the signature; a
// later cut closes what is open. An object of no item is one item whole.
Added EmitSignature(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    const std::size_t start = s.size();
    s += ",\"signature\":";
    if (!parts.signature) {
        s += "null";
        return out.Admit(start);
    }
    std::size_t mark = start;
    // After an item: Kept goes on from here; a cut keeps the items before
    // it and closes the list and the object they are in.
    const auto admit = [&]() {
        const Added added = out.Admit(mark);
        if (added == Added::Kept) {
            mark = s.size();
        } else if (added == Added::Cut && mark != start) {
            s += "]}";
        }
        return added;
    };
    const authenticode::Result& r = *parts.signature;
    s += "{\"certificates\":[";
    std::vector<const authenticode::Signature*> signatures;
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        const authenticode::CertificateEntry& e = r.entries[i];
        s += i > 0 ? ",{\"offset\":" : "{\"offset\":";
        Signed(s, e.offset);
        s += ",\"length\":";
        Number(s, e.length);
        s += ",\"revision\":";
        Number(s, e.revision);
        s += ",\"type\":";
        Number(s, e.type);
        s += '}';
        if (const Added added = admit(); added != Added::Kept) {
            return added;
        }
        if (e.signature) {
            signatures.push_back(&*e.signature);
            for (const authenticode::Signature& n : e.signature->nested) {
                signatures.push_back(&n);
            }
        }
    }
    s += ']';
    const bool checked = parts.signatureDigestChecked;
    if (!signatures.empty()) {
        // Cut here, the object ends after its certificates.
        EmitSignatureKeys(s, *signatures.front(), checked);
        s += ",\"nested\":[";
        if (const Added added = admit(); added != Added::Kept) {
            return added;
        }
        for (std::size_t i = 1; i < signatures.size(); ++i) {
            s += i > 1 ? ",{\"chainChecked\":" : "{\"chainChecked\":";
            Bool(s, signatures[i]->chainChecked);
            EmitSignatureKeys(s, *signatures[i], checked);
            s += '}';
            if (const Added added = admit(); added != Added::Kept) {
                return added;
            }
        }
        s += ']';
    }
    // No chain of trust is built for any signature.
    s += ",\"chainChecked\":false}";
    return mark == start ? out.Admit(start) : Added::Kept;
}

// ---- .NET ----
// "clr": null, or every field of the CLR header (null where the file does
// not hold it), the metadata's version string and its streams, each stream
// an item.
Added EmitClr(ItemOut& out, const peparts::Parts& parts) {
    std::string& s = out.s;
    const std::size_t head = s.size();
    s += ",\"clr\":";
    if (!parts.clr) {
        s += "null";
        return Added::Kept;
    }
    const peclr::Clr& clr = *parts.clr;
    s += '{';
    for (std::size_t i = 0; i < peclr::kHeaderFieldCount; ++i) {
        if (i > 0) {
            s += ',';
        }
        Key(s, peclr::kHeaderFields[i].name);
        if (clr.fields[i]) {
            Number(s, *clr.fields[i]);
        } else {
            s += "null";
        }
    }
    if (!clr.metadata) {
        s += ",\"metadataVersion\":null,\"streams\":null}";
        return Added::Kept;
    }
    s += ',';
    NameWithHex(s, "metadataVersion", "metadataVersionHex", clr.metadata->version,
                TextEncoding::Utf8);
    s += ",\"streams\":[";
    // The header's fields are one item: a cut before them leaves no clr.
    Added added = out.Admit(head);
    if (added != Added::Kept) {
        return added;
    }
    const std::vector<peclr::Stream>& streams = clr.metadata->streams;
    for (std::size_t i = 0; i < streams.size() && added == Added::Kept; ++i) {
        const std::size_t mark = s.size();
        s += i > 0 ? ",{" : "{";
        NameWithHex(s, "name", "nameHex", streams[i].name, TextEncoding::Utf8);
        s += ",\"offset\":";
        Number(s, streams[i].offset);
        s += ",\"size\":";
        Number(s, streams[i].size);
        s += '}';
        added = out.Admit(mark);
    }
    s += "]}";
    return added;
}

// ---- rich header, imphash ----
void EmitRichHeader(std::string& s, const peparts::Parts& parts) {
    s += ",\"richHeader\":";
    if (!parts.richHeader) {
        s += "null";
        return;
    }
    const perich::RichHeader& rich = *parts.richHeader;
    s += "{\"offset\":";
    Signed(s, rich.dansOffset);
    s += ",\"key\":";
    Number(s, rich.key);
    s += ",\"checksum\":";
    Number(s, rich.checksum);
    s += ",\"checksumValid\":";
    Bool(s, rich.checksumValid);
    // At most (1 MiB of stub) / 8 entries of some 45 bytes: never long
    // enough to need cutting.
    s += ",\"entries\":[";
    for (std::size_t i = 0; i < rich.entries.size(); ++i) {
        s += i > 0 ? ",{\"productId\":" : "{\"productId\":";
        Number(s, rich.entries[i].productId);
        s += ",\"build\":";
        Number(s, rich.entries[i].build);
        s += ",\"count\":";
        Number(s, rich.entries[i].count);
        s += '}';
    }
    s += "],\"hash\":";
    Text(s, rich.hash);
    s += '}';
}

void EmitImphash(std::string& s, const peparts::Parts& parts) {
    s += ",\"imphash\":";
    Text(s, parts.imphash.hash);
    s += ",\"imphashString\":";
    Text(s, parts.imphash.hashed);
}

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

// The whole file's entropy and hashes, where the pass over every byte ran;
// null where it could not read the file to its end.
void EmitWholeFile(std::string& s, const peparts::Parts& parts) {
    if (!parts.wholeFile) {
        return;
    }
    const pewholefile::WholeFile& whole = *parts.wholeFile;
    s += ",\"entropy\":";
    if (whole.complete) {
        Real(s, whole.entropy);
    } else {
        s += "null";
    }
    s += ",\"hashes\":";
    if (!whole.complete) {
        s += "null";
        return;
    }
    s += "{\"md5\":";
    Text(s, whole.md5);
    s += ",\"sha1\":";
    Text(s, whole.sha1);
    s += ",\"sha256\":";
    Text(s, whole.sha256);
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

// One part of the line: its text, then what of it was never admitted
// as an item (a part of no items, such as "null" or an object of a few
// fields) as one item, so that no part passes the line's limit whole.
// After a part with items only its closing brackets are left, which the
// line has room for.
Added Part(ItemOut& out, const peparts::Parts& parts,
           Added (*emit)(ItemOut&, const peparts::Parts&)) {
    const std::size_t start = out.s.size();
    const std::size_t before = out.KeptItems();
    const Added added = emit(out, parts);
    if (added != Added::Kept) {
        return added;
    }
    return out.Admit(out.KeptItems() == before ? start : out.s.size());
}

// A part of a few bytes, that admits no item of its own: as Part weighs
// such a part, one item of the line, kept whole or taken back.
Added SmallPartItem(ItemOut& out, const peparts::Parts& parts,
                    void (*emit)(std::string&, const peparts::Parts&)) {
    const std::size_t mark = out.s.size();
    emit(out.s, parts);
    return out.Admit(mark);
}

Added EmitParts(ItemOut& out, const peparts::Parts& parts) {
    // ---- the data directories ----
    if (const Added added = Part(out, parts, EmitDataDirectories); added != Added::Kept) {
        return added;
    }

    // ---- exports ----
    if (const Added added = Part(out, parts, EmitExports); added != Added::Kept) {
        return added;
    }

    // ---- delay-load and bound imports ----
    if (const Added added = Part(out, parts, EmitDelayImports); added != Added::Kept) {
        return added;
    }
    if (const Added added = Part(out, parts, EmitBoundImports); added != Added::Kept) {
        return added;
    }

    // ---- base relocations ----
    if (const Added added = SmallPartItem(out, parts, EmitRelocations); added != Added::Kept) {
        return added;
    }

    // ---- TLS ----
    if (const Added added = Part(out, parts, EmitTls); added != Added::Kept) {
        return added;
    }

    // ---- debug directory ----
    if (const Added added = Part(out, parts, EmitDebug); added != Added::Kept) {
        return added;
    }

    // ---- load configuration ----
    if (const Added added = SmallPartItem(out, parts, EmitLoadConfig); added != Added::Kept) {
        return added;
    }

    // ---- resources, version information, manifest ----
    if (const Added added = Part(out, parts, EmitResourceParts); added != Added::Kept) {
        return added;
    }

    // ---- signature ----
    if (const Added added = Part(out, parts, EmitSignature); added != Added::Kept) {
        return added;
    }

    // ---- .NET ----
    if (const Added added = Part(out, parts, EmitClr); added != Added::Kept) {
        return added;
    }

    // ---- rich header, imphash ----
    // Each part an item: the imphash's text alone can take megabytes.
    for (const auto emit : {EmitRichHeader, EmitImphash}) {
        if (const Added added = SmallPartItem(out, parts, emit); added != Added::Kept) {
            return added;
        }
    }

    // ---- overlay ----
    if (const Added added = SmallPartItem(out, parts, EmitOverlay); added != Added::Kept) {
        return added;
    }
    if (const Added added = SmallPartItem(out, parts, EmitWholeFile); added != Added::Kept) {
        return added;
    }

    return SmallPartItem(out, parts, EmitAnomalies);
}

} // namespace jsonparts
