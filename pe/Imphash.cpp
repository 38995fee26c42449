/*
 * Builds one text of "stem.function" entries joined by commas from a flat list of imported
 * symbols, then takes its MD5. ComputeImphash walks the symbols once, in order, working out the
 * DLL's name and stem when the DLL changes and the function's text for each symbol, with
 * OrdinalName supplying texts for known ordinals. An entry that is dropped leaves nothing in the
 * text, only a code in the Anomalies collector, whose list moves into the result at the end.
 */
#include "pe/Imphash.h"

#include <algorithm>
#include <span>

#include "pe/Digest.h"

namespace peimphash {

namespace {

struct NamedOrdinal {
    std::uint16_t ordinal;
    std::string_view name;
};
// OrdinalName compares dll with a lower-cased name and searches names by halving, so dll must be
// lower case and names sorted by ascending ordinal.
struct OrdinalTable {
    std::string_view dll;
    std::span<const NamedOrdinal> names;
};

#include "pe/Imphash.ordinals.inc"

// pefile reads a DLL name and a function name to at most 0x200 bytes.
constexpr std::size_t kMaxNameLength = 0x200;

// The bytes pefile allows in a DLL name (its is_valid_dos_filename) and in
// a function name (is_valid_function_name), besides letters and digits.
constexpr std::string_view kDllNameExtras = "!#$%&'()-@^_`{}~+,.;=[]\\/";
constexpr std::string_view kFunctionNameExtras = "._?@$()<>";

// Plain range tests, so a byte of 0x80 or above fails in any locale, whether char is signed or
// not.
bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An empty text passes, so callers have to test for emptiness themselves.
bool AllAllowed(std::string_view text, std::string_view extras) {
    return std::all_of(text.begin(), text.end(), [extras](char c) {
        return IsAlnum(c) || extras.find(c) != std::string_view::npos;
    });
}

// Lower case as pefile makes it: the names it keeps are ASCII, so only
// A-Z change.
void AppendLower(std::string& out, std::string_view text) {
    for (const char c : text) {
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

std::string Lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendLower(out, text);
    return out;
}

// The DLL's text in an entry: lower case, without a ".dll", ".ocx" or ".sys".
std::string_view Stem(std::string_view lower) {
    // Only the last extension goes: "a.dll.sys" gives "a.dll". The result is a view into the
    // argument and lives no longer than its characters.
    const std::size_t dot = lower.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = lower.substr(dot + 1);
        if (extension == "dll" || extension == "ocx" || extension == "sys") {
            return lower.substr(0, dot);
        }
    }
    return lower;
}

class Anomalies {
public:
    void Add(std::string_view code) {
        if (std::find(codes_.begin(), codes_.end(), code) == codes_.end()) {
            codes_.emplace_back(code);
        }
    }
    std::vector<std::string> Take() { return std::move(codes_); }

private:
    std::vector<std::string> codes_;
};

std::string_view CutName(std::string_view name, Anomalies& anomalies) {
    // A name of exactly 512 bytes stays whole and raises no code; one of 513 loses its last byte.
    if (name.size() > kMaxNameLength) {
        anomalies.Add(kImportNameCut);
        return name.substr(0, kMaxNameLength);
    }
    return name;
}

} // namespace

std::optional<std::string_view> OrdinalName(std::string_view dll, std::uint16_t ordinal) {
    const std::string lower = Lower(dll);
    for (const OrdinalTable& table : kOrdinalTables) {
        if (table.dll != lower) {
            continue;
        }
        const auto found = std::lower_bound(
            table.names.begin(), table.names.end(), ordinal,
            [](const NamedOrdinal& entry, std::uint16_t value) { return entry.ordinal < value; });
        // lower_bound gives the first entry not below the ordinal, which may be a larger one: with
        // entries 1 and 3, looking up 2 lands on 3, so equality must be checked.
        if (found != table.names.end() && found->ordinal == ordinal) {
            return found->name;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

Imphash ComputeImphash(std::span<const ImportedSymbol> symbols) {
    Imphash result;
    Anomalies anomalies;
    // Entries of one DLL come one after another: its name is worked out
    // once for the run.
    std::string_view lastDll;
    bool haveLast = false;
    std::string dllName; // as pefile keeps it: cut, or "*invalid*"
    std::string stem;
    std::size_t entries = 0;
    for (const ImportedSymbol& symbol : symbols) {
        // Compares the views' addresses and lengths, not their characters. An equal name stored
        // elsewhere is merely worked out again, with the same result.
        if (!haveLast || symbol.dll.data() != lastDll.data() ||
            symbol.dll.size() != lastDll.size()) {
            lastDll = symbol.dll;
            haveLast = true;
            const std::string_view cut = CutName(symbol.dll, anomalies);
            if (!AllAllowed(cut, kDllNameExtras)) {
                anomalies.Add(kImportDllNameInvalid);
                // An invalid name keeps its entries, which are hashed as "*invalid*.function";
                // with no dot in it, Stem leaves it whole.
                dllName = "*invalid*";
            } else {
                dllName = cut;
            }
            // Stem returns a view into Lower's temporary, which lives until this statement ends;
            // the assignment copies the characters before then. Holding the view instead would
            // dangle.
            stem = Stem(Lower(dllName));
        }
        // Tested for each symbol, not once per run, so that every entry of a nameless DLL is
        // dropped.
        if (dllName.empty()) {
            anomalies.Add(kImportDllNameEmpty);
            continue;
        }
        std::string_view function;
        // Declared outside the branch because function may be a view into it until the entry is
        // appended below.
        std::string ordinalText;
        if (symbol.ordinal) {
            if (*symbol.ordinal == 0) {
                anomalies.Add(kImportOrdinalZero);
                continue;
            }
            if (const std::optional<std::string_view> name =
                    OrdinalName(dllName, *symbol.ordinal)) {
                function = *name;
            } else {
                // Ordinal 12 of a "foo.dll" without a table gives the entry "foo.ord12".
                ordinalText = "ord" + std::to_string(*symbol.ordinal);
                function = ordinalText;
            }
        } else {
            function = CutName(symbol.name, anomalies);
            if (function.empty()) {
                anomalies.Add(kImportNameEmpty);
                continue;
            }
            if (!AllAllowed(function, kFunctionNameExtras)) {
                anomalies.Add(kImportNameInvalid);
                continue;
            }
        }
        // Counts only the entries kept, so a dropped one, even the first, leaves no stray comma.
        if (entries++ != 0) {
            result.hashed += ',';
        }
        result.hashed += stem;
        result.hashed += '.';
        AppendLower(result.hashed, function);
    }
    if (entries != 0) {
        if (std::optional<std::string> md5 =
                pedigest::HexDigest(pedigest::Algorithm::Md5, result.hashed)) {
            result.hash = std::move(*md5);
        } else {
            anomalies.Add(kDigestUnavailable);
        }
    }
    result.anomalies = anomalies.Take();
    return result;
}

} // namespace peimphash
