// libFuzzer target: one input is one target file, read from memory through
// the file view, through the whole parse the JSON line is made of: the
// header reader, the import reader, every reader of the structures beyond the headers
// (peparts::ReadParts: the certificate table and its PKCS#7 signatures, the
// rich header, the imphash, the overlay) with the pass over every byte
// (checksum, entropies, hashes, the Authenticode digest), and the JSON line
// made whole and made cut at a small limit. The checks trap on results no
// input may produce: a line that is not one JSON object, sums that differ
// from the same sums made another way, a pass whose result depends on how
// the file's bytes were cut into pieces.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pe/CheckSum.h"
#include "pe/Digest.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Parts.h"
#include "pe/PeLayout.h"
#include "pe/Utiles.h"
#include "pe/WholeFile.h"
#include "report/Gbk.h"
#include "report/Json.h"

namespace {

constexpr const char* kName = "fuzz.exe";

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "vellmark-fuzz-parts: %s\n", what);
        std::abort();
    }
}

// A JSON syntax check of one value (RFC 8259), depth-limited: whether text
// from at holds one whole value; at moves past it.
class JsonSyntax {
public:
    explicit JsonSyntax(std::string_view text) : t_(text) {}

    bool WholeObject() {
        Space();
        if (at_ >= t_.size() || t_[at_] != '{' || !Value(0)) {
            return false;
        }
        Space();
        return at_ == t_.size();
    }

private:
    void Space() {
        while (at_ < t_.size() &&
               (t_[at_] == ' ' || t_[at_] == '\n' || t_[at_] == '\t' || t_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Take(char c) {
        Space();
        if (at_ < t_.size() && t_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool String() {
        if (!Take('"')) {
            return false;
        }
        while (at_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (at_ >= t_.size()) {
                    return false;
                }
                const char e = t_[at_++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (at_ >= t_.size() ||
                            !std::isxdigit(static_cast<unsigned char>(t_[at_++]))) {
                            return false;
                        }
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool Number() {
        const std::size_t start = at_;
        if (at_ < t_.size() && t_[at_] == '-') {
            ++at_;
        }
        const std::size_t digits = at_;
        while (at_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[at_]))) {
            ++at_;
        }
        if (at_ == digits || (t_[digits] == '0' && at_ - digits > 1)) {
            return false;
        }
        if (at_ < t_.size() && t_[at_] == '.') {
            const std::size_t fraction = ++at_;
            while (at_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[at_]))) {
                ++at_;
            }
            if (at_ == fraction) {
                return false;
            }
        }
        if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
            ++at_;
            if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) {
                ++at_;
            }
            const std::size_t exponent = at_;
            while (at_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[at_]))) {
                ++at_;
            }
            if (at_ == exponent) {
                return false;
            }
        }
        return at_ > start;
    }
    bool Word(std::string_view w) {
        if (t_.substr(at_, w.size()) == w) {
            at_ += w.size();
            return true;
        }
        return false;
    }
    bool Value(int depth) {
        if (depth > 64) {
            return false;
        }
        Space();
        if (at_ >= t_.size()) {
            return false;
        }
        switch (t_[at_]) {
        case '{':
            ++at_;
            if (Take('}')) {
                return true;
            }
            do {
                if (!String() || !Take(':') || !Value(depth + 1)) {
                    return false;
                }
            } while (Take(','));
            return Take('}');
        case '[':
            ++at_;
            if (Take(']')) {
                return true;
            }
            do {
                if (!Value(depth + 1)) {
                    return false;
                }
            } while (Take(','));
            return Take(']');
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }

    std::string_view t_;
    std::size_t at_ = 0;
};

void CheckLine(const std::string& line) {
    Check(line.size() >= 3 && line.compare(line.size() - 2, 2, "}\n") == 0 &&
              line.find('\n') == line.size() - 1,
          "the JSON line is not one line ended by }\\n");
    Check(line.rfind("{\"schemaVersion\":2,", 0) == 0, "the line does not begin with its version");
    Check(JsonSyntax(std::string_view(line).substr(0, line.size() - 1)).WholeObject(),
          "the JSON line is not one JSON object");
    for (std::size_t i = 0; i + 1 < line.size();) {
        if (line[i] >= 0x20 && line[i] < 0x7F) {
            ++i;
            continue;
        }
        const std::optional<char32_t> c = NextUtf8(line, i);
        Check(c.has_value(), "the JSON line is not UTF-8");
    }
}

bool IsLowerHex(std::string_view text, std::size_t digits) {
    return text.size() == digits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The input's bytes handed on in three pieces, cut at two places the input
// chooses: the pass must give what one piece gives.
pewholefile::ByteStream ThreePieces(std::span<const std::uint8_t> file) {
    return [file](const pewholefile::PieceSink& sink) {
        const std::size_t n = file.size();
        const std::size_t a = n == 0 ? 0 : (file[0] * 131u + 7u) % (n + 1);
        const std::size_t b = n == 0 ? 0 : a + (file[n - 1] * 977u) % (n - a + 1);
        sink(file.first(a));
        sink(file.subspan(a, b - a));
        sink(file.subspan(b));
        return true;
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const peview::FileView view(input);
    TFileStruct info;
    ReadFileStruct(view, kName, info);
    if (info.Status != kStatusLoaded) {
        return 0;
    }
    auto table = std::make_unique<TDLLTable>();
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    ReadImports(view, info, *table, dllCount, funcCount);

    const peimage::Image image(view, info);
    const pewholefile::ByteStream whole = pewholefile::StreamOf(input);
    const peparts::Parts parts = peparts::ReadParts(image, *table, &whole);

    // The pass over the bytes.
    Check(parts.wholeFile.has_value() && parts.wholeFile->complete,
          "a file in memory was not read to its end");
    const pewholefile::WholeFile& pass = *parts.wholeFile;
    const std::int64_t checkSumOffset = std::int64_t{info.PEHeaderOffset} + pelayout::pe::CheckSum;
    Check(pass.computedCheckSum == pechecksum::PeCheckSum(input, checkSumOffset),
          "the pass's checksum is not the checksum of the bytes");
    Check(pass.sha256 == pedigest::HexDigest(pedigest::Algorithm::Sha256, input).value_or(""),
          "the pass's SHA-256 is not the SHA-256 of the bytes");
    Check(pass.entropy >= 0.0 && pass.entropy <= 8.0, "an entropy outside 0 to 8");
    Check(pass.sections.size() <= static_cast<std::size_t>(SectionsHeld(info)),
          "an entropy for a section the record does not hold");
    for (const pefilepass::SectionEntropy& s : pass.sections) {
        Check(s.entropy >= 0.0 && s.entropy <= 8.0 && s.bytes >= 0 &&
                  s.bytes <= static_cast<std::int64_t>(size),
              "a section's entropy outside 0 to 8, or more bytes than the file");
    }
    Check(parts.imphash.hash.empty() || IsLowerHex(parts.imphash.hash, 32),
          "an imphash that is not 32 lower-case hex digits");
    Check(parts.imphash.hash.empty() == parts.imphash.hashed.empty(),
          "an imphash of nothing, or nothing for a text");
    if (parts.richHeader) {
        Check(parts.richHeader->dansOffset < parts.richHeader->richOffset &&
                  parts.richHeader->richOffset < info.PEHeaderOffset,
              "a rich header outside the DOS stub");
    }

    // The same parse with the bytes in other pieces: the same sums and the
    // same digests of the signatures.
    const pewholefile::ByteStream pieces = ThreePieces(input);
    const peparts::Parts again = peparts::ReadParts(image, *table, &pieces);
    Check(again.wholeFile && again.wholeFile->computedCheckSum == pass.computedCheckSum &&
              again.wholeFile->md5 == pass.md5 && again.wholeFile->sha1 == pass.sha1 &&
              again.wholeFile->sha256 == pass.sha256,
          "the pass gives other sums for the same bytes in other pieces");
    Check(again.signature.has_value() == parts.signature.has_value(),
          "a signature read once but not twice");
    if (parts.signature) {
        const auto& a = parts.signature->entries;
        const auto& b = again.signature->entries;
        Check(a.size() == b.size(), "the certificate table read two ways");
        for (std::size_t i = 0; i < a.size(); ++i) {
            Check(a[i].signature.has_value() == b[i].signature.has_value() &&
                      (!a[i].signature || a[i].signature->fileDigest == b[i].signature->fileDigest),
                  "the Authenticode digest depends on the pieces the file came in");
        }
    }
    Check(again.anomalies == parts.anomalies, "the anomalies depend on the pieces");

    // The line whole, then handed on with a small budget and cut at a small
    // limit: each one JSON object.
    const JsonTarget target{kName, info, *table, dllCount, funcCount, {true, pass.computedCheckSum},
                            &parts};
    std::string line;
    const JsonLineResult made =
        MakeJsonReportLine(target, {kDefaultMaxLineBytes, kDefaultLineBudget}, line,
                           [](std::string_view) { return true; });
    if (made.whole) {
        CheckLine(line);
    }
    constexpr std::size_t kSmallLimit = 16 * 1024;
    std::string kept;
    std::string handed;
    const JsonLineResult small =
        MakeJsonReportLine(target, {kSmallLimit, 4096}, kept, [&](std::string_view bytes) {
            handed.append(bytes);
            return true;
        });
    const std::string& cut = small.whole ? kept : handed;
    CheckLine(cut);
    if (small.truncated) {
        Check(cut.size() <= kSmallLimit, "a cut line is longer than its limit");
    } else if (made.whole) {
        Check(cut == line, "a line handed on differs from the line made whole");
    }

    // Cut again at a limit the input chooses between the head of the line
    // (which any limit the tool takes holds) and its end: wherever the cut
    // falls (a section, a function, a structure, a certificate, a signature)
    // the line is one object within the limit.
    const std::size_t head = line.find(",\"sections\":[");
    if (made.whole && head != std::string::npos && line.size() > head + 512) {
        const std::size_t room = line.size() - 1 - (head + 256);
        const std::size_t limit =
            head + 256 +
            (std::size_t{data[size / 2]} * 65521u + std::size_t{data[size / 3]}) % room;
        std::string anywhere;
        std::string anywhereHanded;
        const JsonLineResult r =
            MakeJsonReportLine(target, {limit, 1024}, anywhere, [&](std::string_view bytes) {
                anywhereHanded.append(bytes);
                return true;
            });
        const std::string& got = r.whole ? anywhere : anywhereHanded;
        CheckLine(got);
        Check(r.truncated && got.size() <= limit, "a line cut anywhere passes its limit");
    }
    return 0;
}
