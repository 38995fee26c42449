#include "report/Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <utility>

#include "pe/HeaderFields.h"
#include "pe/PeLayout.h"
#include "pe/Utf16.h"
#include "report/Gbk.h"
#include "report/JsonParts.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The pieces of JSON text are those of report/JsonParts.h: one set for the
// whole line.
using jsonparts::Key;
using jsonparts::Number;

// The first key of every object the tool writes: which keys and values the
// object may hold (docs/json-schema.md).
void AppendSchemaVersion(std::string& out) {
    Key(out, "schemaVersion");
    Number(out, kJsonSchemaVersion);
    out += ',';
}

void AppendField(std::string& out, std::string_view key, std::int32_t value) {
    Key(out, key);
    Number(out, static_cast<std::uint32_t>(value));
}

// key and the text; where it did not decode whole, hexKey and its bytes.
void AppendName(std::string& out, std::string_view key, std::string_view hexKey,
                std::string_view text, TextEncoding encoding) {
    Key(out, key);
    jsonparts::NameText(out, text, hexKey, encoding == TextEncoding::Gbk);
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
    peutf16::AppendUtf8(out, c);
}

void AppendHeader(std::string& out, const TFileStruct& info, std::uint64_t fileSize,
                  const peheader::Headers* headers) {
    // The file's size in full, then every row of the header table the JSON
    // has, keyed by its PE/COFF name: the record's 32-bit fields as the
    // unsigned values they are, a PE32+ ImageBase with all its 64 bits; a
    // field the format lacks is left out. A row the record has no member
    // for has the value the file holds (null where the file ends first),
    // given only with the headers read beyond the record.
    out += '{';
    Key(out, "FileSize");
    Number(out, fileSize);
    const pelayout::Format format = pelayout::FormatOfMagic(info.Magic);
    for (std::size_t i = 0; i < pelayout::kHeaderRowCount; ++i) {
        const pelayout::HeaderRow& row = pelayout::kHeaderRows[i];
        if (!row.json || !row.field.In(format).Present() ||
            (row.member == nullptr && headers == nullptr)) {
            continue;
        }
        out += ',';
        Key(out, row.field.name);
        if (row.member != nullptr) {
            Number(out, RecordValue(info, row, format));
        } else if (headers->fields[i]) {
            Number(out, *headers->fields[i]);
        } else {
            out += "null";
        }
    }
    out += '}';
}

// Section i of the record as an object, after a comma unless it is the
// first; with the headers read beyond the record, its long name (null
// unless it is named "/N" and the name was read), and the entropy of its
// raw data where the pass over the file gave one.
void AppendSection(std::string& out, const TFileStruct& info, int i,
                   const peheader::Headers* headers, std::optional<double> entropy) {
    {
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
        if (headers != nullptr) {
            out += ",\"longName\":";
            const auto at = static_cast<std::size_t>(i);
            if (at < headers->longNames.size() && headers->longNames[at]) {
                jsonparts::NameText(out, *headers->longNames[at], "longNameHex", false);
            } else {
                out += "null";
            }
        }
        if (entropy) {
            out += ",\"entropy\":";
            jsonparts::Real(out, *entropy);
        }
        out += '}';
    }
}

// The entropies of the record's sections, by index, that the pass over the
// file gave: none without it (or where it could not read the file whole).
std::span<const pefilepass::SectionEntropy> SectionEntropies(const JsonTarget& t) {
    if (t.parts == nullptr || !t.parts->wholeFile || !t.parts->wholeFile->complete) {
        return {};
    }
    return t.parts->wholeFile->sections;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// The DLL entries the counter names that the table has, and the functions
// of an entry its count names that it has; at most INT32_MAX, as the
// reader's counts are 32-bit.
int DllsHeld(const TDLLTable& table, std::int32_t dllCount) {
    return static_cast<int>(
        std::min(static_cast<std::size_t>(std::max(dllCount, 0)), table.size()));
}
int FuncsHeld(const DLLStruct& dll) {
    return static_cast<int>(
        std::min(static_cast<std::size_t>(std::max(dll.NumberOfFunctions, 0)), dll.Funcs.size()));
}

// What the output of a line says after an item of it was appended.
enum class Go {
    On,   // go on
    Cut,  // the item just appended would pass the limit: take it back, close the line
    Quit, // nothing more of this line is wanted
};

// A line handed on goes in pieces of this size.
constexpr std::size_t kPiece = 64 * 1024;
// Room for the end of a cut line: the brackets that close the functions, the
// DLL and the imports, the counts, "cut" and the LF (some 110 bytes).
constexpr std::size_t kCloseRoom = 128;

// The line made whole in memory, however long.
struct WholeOut {
    std::string& s;
    Go Flow() { return Go::On; }
    Go Admit() { return Go::On; }
};

// The line made in memory up to a threshold; past it, its bytes are only
// counted, up to the limit.
class CountingOut {
public:
    CountingOut(std::string& line, std::size_t threshold, std::size_t limit)
        : s(line), threshold_(threshold), limit_(limit) {}

    std::string& s;

    Go Flow() {
        if (!counting_) {
            if (s.size() <= threshold_) {
                return Go::On;
            }
            counting_ = true;
        }
        counted_ += s.size();
        s.clear();
        return counted_ > limit_ ? Go::Quit : Go::On;
    }
    Go Admit() { return Flow(); }

    // Whether the line passed the threshold: s no longer holds it then.
    bool Counted() const { return counting_; }
    bool OverLimit() const { return counted_ > limit_; }

private:
    std::size_t threshold_;
    std::size_t limit_;
    bool counting_ = false;
    std::size_t counted_ = 0;
};

// The line handed on in pieces as it is made; with cut, an item after which
// the end of the line would no longer fit the limit is refused.
class HandingOut {
public:
    HandingOut(std::string& line, const ReportWriter& hand, std::size_t limit, bool cut)
        : s(line), hand_(hand), limit_(limit), cut_(cut) {}

    std::string& s;

    Go Flow() { return s.size() >= kPiece ? HandOn() : Go::On; }
    Go Admit() {
        if (cut_ && handed_ + s.size() + kCloseRoom > limit_) {
            return Go::Cut;
        }
        return Flow();
    }
    // Hands on what is left.
    void End() {
        if (!failed_ && !s.empty()) {
            HandOn();
        }
    }
    bool Failed() const { return failed_; }

private:
    Go HandOn() {
        if (!hand_(s)) {
            failed_ = true;
            return Go::Quit;
        }
        handed_ += s.size();
        s.clear();
        return Go::On;
    }

    const ReportWriter& hand_;
    std::size_t limit_;
    bool cut_;
    bool failed_ = false;
    std::size_t handed_ = 0;
};

// How an item of a line was added: kept whole, cut short by the line's limit, or with
// the writer quitting.
using Added = jsonparts::Added;

// The bytes since mark kept (Whole), or dropped when out cuts the line there.
template <typename Out> Added Admitted(Out& out, std::size_t mark) {
    const Go go = out.Admit();
    if (go == Go::Quit) {
        return Added::Quit;
    }
    if (go == Go::Cut) {
        out.s.resize(mark);
        return Added::Cut;
    }
    return Added::Kept;
}

// The line's output as the structures' emitters see it (report/JsonParts.h).
template <typename Out> class PartsOut final : public jsonparts::ItemOut {
public:
    explicit PartsOut(Out& out) : ItemOut(out.s), out_(out) {}

private:
    jsonparts::Added AdmitItem(std::size_t mark) override { return Admitted(out_, mark); }

    Out& out_;
};

// The file's name, the status, the format, the header and the checksum.
template <typename Out>
bool EmitHead(Out& out, const JsonTarget& t, std::string_view status, std::string_view reason) {
    std::string& s = out.s;
    const TFileStruct& info = t.info;
    s += '{';
    AppendSchemaVersion(s);
    AppendName(s, "file", "fileHex", t.file, TextEncoding::Utf8);
    if (out.Flow() == Go::Quit) {
        return false;
    }
    s += ",\"status\":\"";
    s += status;
    s += '"';
    if (!reason.empty()) {
        s += ",\"reason\":";
        AppendJsonString(s, reason, TextEncoding::Utf8);
    }
    s += ",\"format\":";
    // A magic of neither kind is read with the PE32 layout.
    s += IsPE32Plus(info) ? "\"PE32+\"" : "\"PE32\"";
    s += ",\"header\":";
    const peheader::Headers* headers = t.parts != nullptr ? &t.parts->headers : nullptr;
    AppendHeader(s, info, static_cast<std::uint64_t>(std::max<std::int64_t>(info.FileBytes, 0)),
                 headers);
    if (headers != nullptr) {
        jsonparts::EmitDecoded(s, headers->decoded);
        jsonparts::EmitDosHeader(s, *headers);
    }
    if (t.checkSum.given) {
        s += ",\"computedCheckSum\":";
        if (t.checkSum.value) {
            Number(s, *t.checkSum.value);
        } else {
            s += "null";
        }
    }
    return out.Flow() != Go::Quit;
}

// The sections, each an item of its own: a table of 65535 takes megabytes.
template <typename Out>
Added EmitSections(Out& out, const TFileStruct& info, const peheader::Headers* headers,
                   std::span<const pefilepass::SectionEntropy> entropies) {
    std::string& s = out.s;
    s += ",\"sections\":[";
    Added added = Added::Kept;
    for (int i = 0; i < SectionsHeld(info) && added == Added::Kept; ++i) {
        const std::size_t mark = s.size();
        const auto at = static_cast<std::size_t>(i);
        AppendSection(s, info, i, headers,
                      at < entropies.size() ? std::optional(entropies[at].entropy) : std::nullopt);
        added = Admitted(out, mark);
    }
    s += ']';
    return added;
}

// One DLL's object: its start an item, then each function an item.
template <typename Out> Added EmitDll(Out& out, const DLLStruct& dll, bool first) {
    std::string& s = out.s;
    std::size_t mark = s.size();
    s += first ? "{" : ",{";
    AppendName(s, "dll", "dllHex", dll.Name, TextEncoding::Gbk);
    s += ",\"functions\":[";
    if (const Added added = Admitted(out, mark); added != Added::Kept) {
        return added; // cut before the DLL: nothing of it stays
    }
    Added added = Added::Kept;
    const int funcs = FuncsHeld(dll);
    for (int j = 0; j < funcs && added == Added::Kept; ++j) {
        const FuncStruct& func = dll.Funcs[static_cast<std::size_t>(j)];
        mark = s.size();
        s += j > 0 ? ",{" : "{";
        const std::string_view name = func.Name;
        if (!name.empty()) {
            AppendName(s, "name", "nameHex", name, TextEncoding::Gbk);
        } else {
            // The ordinal is the low word of the raw thunk entry, as the
            // report has it.
            Key(s, "ordinal");
            Number(s, static_cast<std::uint32_t>(func.Thunk) & pelayout::imp::OrdinalMask);
        }
        s += '}';
        added = Admitted(out, mark);
    }
    s += "]}";
    return added;
}

// The counts, and what the readers left out, exactly: headers of a
// NumberOfSections past the end of the file, DLLs or functions past what
// the file's bytes allow in all (lists sharing their bytes). False for
// every file a linker made.
void AppendCounts(std::string& s, const JsonTarget& t, int dlls) {
    s += ",\"dllCount\":";
    Number(s, static_cast<std::uint32_t>(dlls));
    s += ",\"functionCount\":";
    Number(s, static_cast<std::uint32_t>(std::max(t.funcCount, 0)));
    s += ",\"cut\":{\"sections\":";
    s += Bool(t.info.NumberOfSections > SectionsHeld(t.info));
    s += ",\"dlls\":";
    s += Bool(t.table.DllsCut());
    s += ",\"functions\":";
    s += Bool(t.table.FunctionsCut());
    s += "}";
}

// The object of a loaded target, appended to out.s item by item: the
// file's name, then the status, the header and the sections, then each
// DLL's start and each function; after each item out may hand the bytes
// on, and after a section, a DLL's start or a function it may cut the line
// there. A line so cut lists what came before the cut and ends as any
// other. False when out quit.
template <typename Out>
bool EmitLoaded(Out& out, const JsonTarget& t, std::string_view status, std::string_view reason) {
    if (!EmitHead(out, t, status, reason)) {
        return false;
    }
    Added added = EmitSections(out, t.info, t.parts != nullptr ? &t.parts->headers : nullptr,
                               SectionEntropies(t));
    if (added == Added::Quit) {
        return false;
    }
    const int dlls = DllsHeld(t.table, t.dllCount);
    out.s += ",\"imports\":[";
    for (int d = 0; d < dlls && added == Added::Kept; ++d) {
        added = EmitDll(out, t.table[static_cast<std::size_t>(d)], d == 0);
        if (added == Added::Quit) {
            return false;
        }
    }
    out.s += ']';
    AppendCounts(out.s, t, dlls);
    if (added == Added::Kept && t.parts != nullptr) {
        // The counts are in the room a line keeps for its end; the
        // structures come only where the line has room for more.
        added = Admitted(out, out.s.size());
    }
    if (added == Added::Kept && t.parts != nullptr) {
        PartsOut<Out> parts(out);
        added = jsonparts::EmitParts(parts, *t.parts);
        if (added == Added::Quit) {
            return false;
        }
    }
    out.s += "}\n";
    return out.Flow() != Go::Quit;
}

// The most bytes one item of a line can take: a name gives at most 6 bytes
// a byte as escapes and 2 more in hex; the header with its decoded values
// and the DOS header, and one section (a name of 8 bytes, a long name of
// at most 1 KiB) take a few KiB.
std::size_t LongestItem(const JsonTarget& t) {
    std::size_t longest = t.file.size();
    for (int d = 0; d < DllsHeld(t.table, t.dllCount); ++d) {
        const DLLStruct& dll = t.table[static_cast<std::size_t>(d)];
        longest = std::max(longest, dll.Name.size());
        for (int j = 0; j < FuncsHeld(dll); ++j) {
            longest = std::max(longest, dll.Funcs[static_cast<std::size_t>(j)].Name.size());
        }
    }
    // Of the structures, the imphash's text is the one item that grows with the
    // imports: every function's name again.
    if (t.parts != nullptr) {
        longest = std::max(longest, t.parts->imphash.hashed.size());
    }
    return 8 * longest + (std::size_t{16} << 10);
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
            peutf16::AppendUtf8(out, U'\uFFFD');
            exact = false;
            ++i;
        }
    }
    out += '"';
    return exact;
}

std::string JsonReport(std::string_view file, const TFileStruct& info, const TDLLTable& table,
                       std::int32_t dllCount, std::int32_t funcCount, JsonCheckSum checkSum) {
    std::string out;
    // A guess of the line's size from its functions, no more than a line
    // held whole is let take: the count is the file's to say.
    out.reserve(
        std::min(1024 + 64 * static_cast<std::size_t>(std::max(funcCount, 0)), kDefaultLineBudget));
    WholeOut whole{out};
    EmitLoaded(whole, {file, info, table, dllCount, funcCount, checkSum}, "loaded", {});
    return out;
}

JsonLineResult MakeJsonReportLine(const JsonTarget& target, const JsonLineLimits& limits,
                                  std::string& line, const ReportWriter& hand) {
    const std::size_t limit = limits.maxLineBytes;
    JsonLineResult result;
    line.clear();
    CountingOut made(line, std::min(limits.budget, limit), limit);
    EmitLoaded(made, target, "loaded", {});
    if (!made.Counted()) {
        result.whole = true;
        return result;
    }
    // Too long to hold: made again and handed on, whole or cut.
    result.truncated = made.OverLimit();
    const std::string reason =
        result.truncated ? "line limit of " + std::to_string(limit) + " bytes reached" : "";
    line.clear();
    // Room for a piece and the longest item after it: no item appended
    // while the line is handed on makes the buffer grow.
    line.reserve(kPiece + LongestItem(target));
    HandingOut handing(line, hand, limit, result.truncated);
    if (EmitLoaded(handing, target, result.truncated ? "truncated" : "loaded", reason)) {
        handing.End();
    }
    result.handFailed = handing.Failed();
    line.clear();
    return result;
}

std::string JsonFailure(std::string_view file, std::string_view status, std::string_view message,
                        std::string_view reason) {
    std::string out = "{";
    AppendSchemaVersion(out);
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
