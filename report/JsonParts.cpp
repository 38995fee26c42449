#include "report/JsonParts.h"

#include <charconv>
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
    if (const Added added = EmitSignature(out, parts); added != Added::Kept) {
        return added;
    }

    // ---- .NET ----

    // ---- rich header, imphash ----
    // Each part an item: the imphash's text alone can take megabytes.
    for (const auto emit : {EmitRichHeader, EmitImphash}) {
        const std::size_t mark = s.size();
        emit(s, parts);
        if (const Added added = out.Admit(mark); added != Added::Kept) {
            return added;
        }
    }

    // ---- overlay ----
    for (const auto emit : {EmitOverlay, EmitWholeFile}) {
        const std::size_t mark = s.size();
        emit(s, parts);
        if (const Added added = out.Admit(mark); added != Added::Kept) {
            return added;
        }
    }

    const std::size_t mark = s.size();
    EmitAnomalies(s, parts);
    return out.Admit(mark);
}

} // namespace jsonparts
