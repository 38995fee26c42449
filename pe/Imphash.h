// The import hash (imphash) of a PE file as python3-pefile's get_imphash()
// gives it (pefile 2023.2.7, Debian 12's): the MD5 of the imported
// functions as "dll.function" texts, in the order of the import table,
// joined by ",". The text hashed is given too, so that a user can see why
// two tools disagree.
//
// pefile's rule, entry by entry:
//  - the DLL name lower-cased, and its extension taken off when it is
//    ".dll", ".ocx" or ".sys" (the text after the last dot, in any case;
//    "a.b.dll" gives "a.b", "x.exe" stays "x.exe");
//  - a function by name: its name lower-cased;
//  - a function by ordinal: the name pefile's ordinal tables give it for
//    ws2_32.dll, wsock32.dll and oleaut32.dll (the DLL's whole name
//    looked up in lower case), lower-cased, else "ord" and the ordinal in
//    decimal;
//  - no entries: an empty hash, not the MD5 of an empty text.
//
// It hashes what pefile's import reader keeps, and that reader renames or
// leaves out some names; the same rules are applied to the entries given,
// each reported as an anomaly, so that the value equals pefile's for a
// file whose entries both readers read alike:
//  - names are read to at most 512 bytes (longer ones are cut);
//  - a DLL name with a byte outside letters, digits, "!#$%&'()-@^_`{}~+,.;=[]"
//    and "\/" becomes "*invalid*"; an empty one drops its entries;
//  - a function name with a byte outside letters, digits and "._?@$()<>",
//    an empty name, and ordinal 0 are left out.
// pefile's reader also stops at limits of its own that a flat list cannot
// show: it reads at most 0x2000 functions in all, and no descriptor after
// six that gave no function. Where those apply the values differ.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peimphash {

// One imported function: by name, or by ordinal when ordinal is set (the
// name is then not looked at). The texts are the file's bytes.
struct ImportedSymbol {
    std::string_view dll;
    std::string_view name;
    std::optional<std::uint16_t> ordinal;
};

struct Imphash {
    std::string hash;                   // lower-case hex MD5; empty when nothing is hashed
    std::string hashed;                 // the text hashed
    std::vector<std::string> anomalies; // each code once
};

// Anomaly codes: entries renamed or left out as pefile's reader does.
inline constexpr std::string_view kImportNameCut = "importNameCut";
inline constexpr std::string_view kImportDllNameInvalid = "importDllNameInvalid";
inline constexpr std::string_view kImportDllNameEmpty = "importDllNameEmpty";
inline constexpr std::string_view kImportNameInvalid = "importNameInvalid";
inline constexpr std::string_view kImportNameEmpty = "importNameEmpty";
inline constexpr std::string_view kImportOrdinalZero = "importOrdinalZero";
// OpenSSL made no MD5: hash is empty, hashed holds the text.
inline constexpr std::string_view kDigestUnavailable = "digestUnavailable";

Imphash ComputeImphash(std::span<const ImportedSymbol> symbols);

// The name pefile's tables give to an ordinal of the DLL (its whole name,
// any case), or nothing when the DLL has no table or the table no name.
std::optional<std::string_view> OrdinalName(std::string_view dll, std::uint16_t ordinal);

} // namespace peimphash
