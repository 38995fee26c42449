// The imphash's text and hash from lists of imported functions: pefile's
// lower-casing and extension rule, its ordinal names, and the names its
// import reader renames or leaves out. Its value on real files and on
// built ones, against pefile itself, is in FingerprintCrossCheckTest.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/Imphash.h"

namespace {

using peimphash::ComputeImphash;
using peimphash::ImportedSymbol;

ImportedSymbol ByName(std::string_view dll, std::string_view name) {
    return {dll, name, std::nullopt};
}
ImportedSymbol ByOrdinal(std::string_view dll, std::uint16_t ordinal) {
    return {dll, {}, ordinal};
}

struct HashedCase {
    const char* name;
    std::vector<ImportedSymbol> symbols;
    std::string hashed;
    std::vector<std::string> anomalies;
    friend void PrintTo(const HashedCase& c, std::ostream* os) { *os << c.name; }
};

class ImphashText : public ::testing::TestWithParam<HashedCase> {};

TEST_P(ImphashText, IsPefilesText) {
    const HashedCase& c = GetParam();
    const peimphash::Imphash result = ComputeImphash(c.symbols);
    EXPECT_EQ(result.hashed, c.hashed);
    EXPECT_EQ(result.anomalies, c.anomalies);
    // A hash exactly where there is a text to hash.
    EXPECT_EQ(result.hash.empty(), c.hashed.empty());
}

// The entries' texts outlive the table of cases.
const std::string kLong(600, 'a');
const std::string kLongDll = kLong + ".dll";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImphashText,
    ::testing::Values(
        HashedCase{"LowerCase",
                   {ByName("KERNEL32.dll", "ExitProcess"), ByName("USER32.DLL", "MessageBoxA")},
                   "kernel32.exitprocess,user32.messageboxa",
                   {}},
        // The text after the last dot is the extension; only three go.
        HashedCase{"Extensions",
                   {ByName("drv.SYS", "f"), ByName("ctl.Ocx", "f"), ByName("a.b.dll", "f"),
                    ByName("x.exe", "f"), ByName("noext", "f"), ByName("lib.dll.", "f"),
                    ByName(".dll", "f"), ByName("x.dllx", "f")},
                   "drv.f,ctl.f,a.b.f,x.exe.f,noext.f,lib.dll..f,.f,x.dllx.f",
                   {}},
        // Ordinals with pefile's names, looked up by the DLL's whole name in
        // any case; "ord" and the number elsewhere.
        HashedCase{"Ordinals",
                   {ByOrdinal("WS2_32.dll", 23), ByOrdinal("wsock32.DLL", 1),
                    ByOrdinal("OleAut32.dll", 2), ByOrdinal("ws2_32.dll", 499),
                    ByOrdinal("ws2_32.dll", 500), ByOrdinal("ws2_32", 23),
                    ByOrdinal("KERNEL32.dll", 65535)},
                   "ws2_32.socket,wsock32.accept,oleaut32.sysallocstring,ws2_32.ord499,"
                   "ws2_32.wep,ws2_32.ord23,kernel32.ord65535",
                   {}},
        // A by-ordinal entry's name is not looked at.
        HashedCase{"OrdinalWinsOverName",
                   {{"ws2_32.dll", "ignored", std::uint16_t{3}}},
                   "ws2_32.closesocket",
                   {}},
        HashedCase{"NoEntries", {}, "", {}},
        // What pefile's import reader renames or leaves out.
        HashedCase{"DllNameOutsidePefilesSet",
                   {ByName("my lib.dll", "F"), ByName("c:\\w\\ws2_32.dll", "G"),
                    ByOrdinal("bad name.dll", 23), ByName("ok/dir\\x.dll", "H")},
                   "*invalid*.f,*invalid*.g,*invalid*.ord23,ok/dir\\x.h",
                   {"importDllNameInvalid"}},
        HashedCase{"FunctionNameOutsidePefilesSet",
                   {ByName("k.dll", "has-dash"), ByName("k.dll", "?ok@@YAXH@Z"),
                    ByName("k.dll", "sp ace"), ByName("k.dll", "\xC4\xE3")},
                   "k.?ok@@yaxh@z",
                   {"importNameInvalid"}},
        HashedCase{"EmptyNames",
                   {ByName("", "F"), ByName("k.dll", ""), ByOrdinal("", 5), ByName("k.dll", "G")},
                   "k.g",
                   {"importDllNameEmpty", "importNameEmpty"}},
        HashedCase{"OrdinalZero",
                   {ByOrdinal("k.dll", 0), ByOrdinal("k.dll", 1)},
                   "k.ord1",
                   {"importOrdinalZero"}},
        HashedCase{"EverythingLeftOut",
                   {ByName("k.dll", "a-b"), ByOrdinal("k.dll", 0)},
                   "",
                   {"importNameInvalid", "importOrdinalZero"}},
        // Names are read to 512 bytes: what is past that is not hashed.
        HashedCase{"LongNamesCut",
                   {ByName(kLongDll, kLong)},
                   std::string(512, 'a') + "." + std::string(512, 'a'),
                   {"importNameCut"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Imphash, HashIsTheMd5OfTheText) {
    const std::vector<ImportedSymbol> symbols = {ByName("KERNEL32.dll", "ExitProcess"),
                                                 ByName("USER32.dll", "MessageBoxA")};
    // md5("kernel32.exitprocess,user32.messageboxa") by Python's hashlib.
    EXPECT_EQ(ComputeImphash(symbols).hash, "98c88d882f01a3f6ac1e5f7dfd761624");
}

// pefile gives an empty text, not the MD5 of one, when nothing is hashed.
TEST(Imphash, NothingHashedGivesAnEmptyHash) {
    EXPECT_EQ(ComputeImphash({}).hash, "");
    const std::vector<ImportedSymbol> leftOut = {ByName("k.dll", "")};
    EXPECT_EQ(ComputeImphash(leftOut).hash, "");
}

// The committed tables hold exactly what pefile's ordlookup module holds:
// every (DLL, ordinal, name) it knows, and no name where it has none.
TEST(Imphash, OrdinalTablesEqualPefiles) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    const std::string theirs = petest::RunPefileScript(R"PY(
import ordlookup
for dll, names in ordlookup.ords.items():
    for ordinal in sorted(names):
        print(dll.decode(), ordinal, names[ordinal].decode())
)PY",
                                                       {});
    ASSERT_FALSE(theirs.empty());
    std::ostringstream ours;
    for (const char* dll : {"ws2_32.dll", "wsock32.dll", "oleaut32.dll"}) {
        for (std::uint32_t ordinal = 0; ordinal <= 0xFFFF; ++ordinal) {
            if (const auto name =
                    peimphash::OrdinalName(dll, static_cast<std::uint16_t>(ordinal))) {
                ours << dll << ' ' << ordinal << ' ' << *name << '\n';
            }
        }
    }
    EXPECT_EQ(ours.str(), theirs);
}

TEST(Imphash, OrdinalNamesAreFoundInAnyCaseOfTheDll) {
    EXPECT_EQ(peimphash::OrdinalName("WSOCK32.DLL", 3), "closesocket");
    EXPECT_EQ(peimphash::OrdinalName("ws2_32", 3), std::nullopt);
    EXPECT_EQ(peimphash::OrdinalName("kernel32.dll", 3), std::nullopt);
}

} // namespace
