// The export directory reader on built images: the fields, the functions
// in ordinal order with their names and forwarders, and every fault of a
// hostile directory stepped around in bounded work, named by its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pe/Exports.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "support/ExportsBuilder.h"
#include "support/PeImageBuilder.h"

namespace {

using testpe::Bytes;
using testpe::ExportName;
using testpe::ExportSlot;
using testpe::ExportTable;
using testpe::kExportOffset;
using testpe::kExportRva;

// What the reader tells of an image in memory.
peexport::ReadResult Read(const Bytes& bytes) {
    const peview::FileView view(bytes.data());
    TFileStruct info;
    ReadFileStruct(view, "target.dll", info);
    EXPECT_EQ(info.Status, kStatusLoaded);
    return peexport::ReadExports(peimage::Image(view, info));
}

// A function as the tests spell it: "ordinal rva name forwarder", with "-"
// for none.
std::string Spell(const peexport::Exports& e, const peexport::ExportedFunction& f) {
    std::string s = std::to_string(f.ordinal) + ' ' + std::to_string(f.rva);
    s += ' ' + (f.name ? std::string(e.Text(*f.name)) : "-");
    s += ' ' + (f.forwarder ? std::string(e.Text(*f.forwarder)) : "-");
    return s;
}

std::vector<std::string> SpellAll(const peexport::Exports& e) {
    std::vector<std::string> all;
    for (const peexport::ExportedFunction& f : e.functions) {
        all.push_back(Spell(e, f));
    }
    return all;
}

// Base 5: a named function, an empty slot, one by ordinal only, and a
// forwarder with two names (AddressOfNames sorted, as linkers write it).
ExportTable Mixed(bool pe32Plus) {
    ExportTable t;
    t.pe32Plus = pe32Plus;
    t.dllName = "mixed.dll";
    t.characteristics = 0x11;
    t.timeDateStamp = 0x61000000;
    t.majorVersion = 3;
    t.minorVersion = 7;
    t.base = 5;
    t.slots = {{0x2000, ""}, {0, ""}, {0x2010, ""}, {0, "NTDLL.RtlAllocateHeap"}};
    t.names = {{"Alias", 3}, {"Alpha", 3}, {"Beta", 0}};
    return t;
}

class ExportsFormats : public ::testing::TestWithParam<bool> {};

TEST_P(ExportsFormats, ReadsTheFieldsAndEveryFunctionInOrdinalOrder) {
    const testpe::ExportsImage built = testpe::BuildExports(Mixed(GetParam()));
    const peexport::ReadResult read = Read(built.bytes);
    ASSERT_TRUE(read.exports);
    const peexport::Exports& e = *read.exports;
    EXPECT_TRUE(read.anomalies.empty()) << read.anomalies.front();
    EXPECT_EQ(e.rva, kExportRva);
    EXPECT_EQ(e.size, built.size);
    using namespace peexport;
    const std::uint32_t dllName = built.bytes.Get32(kExportOffset + 12);
    EXPECT_EQ(dllName, built.ordinals + 6);
    const std::vector<std::uint64_t> fields = {
        0x11, 0x61000000, 3, 7, dllName, 5, 4, 3, built.functions, built.names, built.ordinals};
    EXPECT_EQ(std::vector<std::uint64_t>(e.fields.begin(), e.fields.end()), fields);
    ASSERT_TRUE(e.dllName);
    EXPECT_EQ(e.Text(*e.dllName), "mixed.dll");
    const std::uint32_t forwarder = built.bytes.Get32(kExportOffset + 40 + 12);
    EXPECT_EQ(SpellAll(e), (std::vector<std::string>{
                               "5 8192 Beta -",
                               "7 8208 - -",
                               "8 " + std::to_string(forwarder) + " Alias NTDLL.RtlAllocateHeap",
                               "8 " + std::to_string(forwarder) + " Alpha NTDLL.RtlAllocateHeap",
                           }));
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ExportsFormats, ::testing::Bool());

TEST(Exports, NoneWhereTheImageHasNoExportDirectory) {
    testpe::PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    const peexport::ReadResult read = Read(b.Build());
    EXPECT_FALSE(read.exports);
    EXPECT_TRUE(read.anomalies.empty());
}

// A fault put into the mixed table, what the functions are then and the
// one code it is named by.
struct FaultCase {
    const char* name;
    std::function<void(testpe::ExportsImage&)> patch;
    std::vector<std::string> functions; // by Spell, the forwarder's RVA as F
    std::string_view code;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The fields of the built directory.
void PutField(testpe::ExportsImage& image, std::size_t offset, std::uint32_t value) {
    image.bytes.Put32(kExportOffset + offset, value);
}

std::size_t OffsetOf(std::uint32_t rva) {
    return rva - kExportRva + kExportOffset;
}

class ExportFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ExportFaults, SteppedAroundAndNamedOnce) {
    testpe::ExportsImage built = testpe::BuildExports(Mixed(false));
    const std::string forwarder = std::to_string(built.bytes.Get32(kExportOffset + 40 + 12));
    GetParam().patch(built);
    const peexport::ReadResult read = Read(built.bytes);
    ASSERT_TRUE(read.exports);
    std::vector<std::string> want = GetParam().functions;
    for (std::string& f : want) {
        if (const std::size_t at = f.find(" F "); at != std::string::npos) {
            f.replace(at + 1, 1, forwarder);
        }
    }
    EXPECT_EQ(SpellAll(*read.exports), want);
    EXPECT_EQ(read.anomalies, std::vector<std::string>{std::string(GetParam().code)});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExportFaults,
    ::testing::Values(
        FaultCase{"NameOrdinalPastNumberOfFunctions",
                  [](testpe::ExportsImage& b) { b.bytes.Put16(OffsetOf(b.ordinals) + 2, 4); },
                  {"5 8192 Beta -", "7 8208 - -", "8 F Alias NTDLL.RtlAllocateHeap"},
                  peexport::kNameOrdinalOutside},
        FaultCase{"NamePointsOutsideTheFile",
                  [](testpe::ExportsImage& b) { b.bytes.Put32(OffsetOf(b.names) + 8, 0x7FFF0000); },
                  {"5 8192  -", "7 8208 - -", "8 F Alias NTDLL.RtlAllocateHeap",
                   "8 F Alpha NTDLL.RtlAllocateHeap"},
                  peexport::kNameOutside},
        FaultCase{"AddressOfFunctionsOutsideTheFile",
                  [](testpe::ExportsImage& b) { PutField(b, 28, 0x7FFF0000); },
                  {},
                  peexport::kFunctionsOutside},
        FaultCase{"AddressOfNamesOutsideTheFile",
                  [](testpe::ExportsImage& b) { PutField(b, 32, 0x7FFF0000); },
                  {"5 8192 - -", "7 8208 - -", "8 F - NTDLL.RtlAllocateHeap"},
                  peexport::kNamesOutside},
        FaultCase{"AddressOfNameOrdinalsOutsideTheFile",
                  [](testpe::ExportsImage& b) { PutField(b, 36, 0x7FFF0000); },
                  {"5 8192 - -", "7 8208 - -", "8 F - NTDLL.RtlAllocateHeap"},
                  peexport::kNamesOutside},
        // With no Size no slot lies in the directory: the forwarder's slot
        // is read as a function at its RVA.
        FaultCase{"SizeZero",
                  [](testpe::ExportsImage& b) {
                      b.bytes.Put32(0x80 + testpe::pe_off::DataDirectory + 4, 0);
                  },
                  {"5 8192 Beta -", "7 8208 - -", "8 F Alias -", "8 F Alpha -"},
                  peexport::kSizeZero},
        FaultCase{"ForwarderInTheDirectoryButNotInTheFile",
                  // Size passes the section's end by 0x100; slot 2 points
                  // past the end, inside the directory.
                  [](testpe::ExportsImage& b) {
                      const auto raw = static_cast<std::uint32_t>(b.bytes.size() - kExportOffset);
                      b.bytes.Put32(0x80 + testpe::pe_off::DataDirectory + 4, raw + 0x100);
                      b.bytes.Put32(OffsetOf(b.functions) + 8, kExportRva + raw + 0x10);
                  },
                  {"5 8192 Beta -", "7 " + std::to_string(kExportRva + 0x210) + " - ",
                   "8 F Alias NTDLL.RtlAllocateHeap", "8 F Alpha NTDLL.RtlAllocateHeap"},
                  peexport::kForwarderOutside},
        FaultCase{"DllNameOutsideTheFile",
                  [](testpe::ExportsImage& b) { PutField(b, 12, 0x7FFF0000); },
                  {"5 8192 Beta -", "7 8208 - -", "8 F Alias NTDLL.RtlAllocateHeap",
                   "8 F Alpha NTDLL.RtlAllocateHeap"},
                  peexport::kDllNameOutside},
        // "Beta" moved to the last bytes of the section, with no zero after
        // it before the section's raw data (and the file) ends.
        FaultCase{"NameWithoutAZeroAtTheEndOfTheFile",
                  [](testpe::ExportsImage& b) {
                      const std::size_t end = b.bytes.size();
                      b.bytes.PutText(end - 4, "Beta", false);
                      b.bytes.Put32(
                          OffsetOf(b.names) + 8,
                          static_cast<std::uint32_t>(end - 4 - kExportOffset + kExportRva));
                  },
                  {"5 8192 Beta -", "7 8208 - -", "8 F Alias NTDLL.RtlAllocateHeap",
                   "8 F Alpha NTDLL.RtlAllocateHeap"},
                  peexport::kNameCut}));

TEST(Exports, DirectoryOutsideTheFileGivesNoneAndItsCode) {
    testpe::ExportsImage built = testpe::BuildExports(Mixed(false));
    built.bytes.Put32(0x80 + testpe::pe_off::DataDirectory, 0x50000);
    const peexport::ReadResult read = Read(built.bytes);
    EXPECT_FALSE(read.exports);
    EXPECT_EQ(read.anomalies, std::vector<std::string>{std::string(peexport::kDirectoryOutside)});
}

// Names and forwarders longer than kTextMost are cut there.
TEST(Exports, LongTextsAreCutAtTheBound) {
    ExportTable t;
    t.dllName = std::string(5000, 'D');
    t.slots = {{0, std::string(5000, 'F')}};
    t.names = {{std::string(5000, 'N'), 0}};
    const peexport::ReadResult read = Read(testpe::BuildExports(t).bytes);
    ASSERT_TRUE(read.exports);
    const peexport::Exports& e = *read.exports;
    ASSERT_EQ(e.functions.size(), 1u);
    EXPECT_EQ(e.Text(*e.dllName), std::string(peexport::kTextMost, 'D'));
    EXPECT_EQ(e.Text(*e.functions[0].name), std::string(peexport::kTextMost, 'N'));
    EXPECT_EQ(e.Text(*e.functions[0].forwarder), std::string(peexport::kTextMost, 'F'));
    EXPECT_EQ(read.anomalies, (std::vector<std::string>{std::string(peexport::kDllNameCut),
                                                        std::string(peexport::kNameCut),
                                                        std::string(peexport::kForwarderCut)}));
}

// Counts of 0xFFFFFFFF in a file of a few hundred bytes: the reader reads
// the slots and names the section's raw data holds, no more.
TEST(ExportsHostile, CountsOfAllOnesReadOnlyWhatTheFileHolds) {
    testpe::ExportsImage built = testpe::BuildExports(Mixed(false));
    PutField(built, 20, 0xFFFFFFFF);
    PutField(built, 24, 0xFFFFFFFF);
    const std::size_t fileBytes = built.bytes.size();
    ASSERT_LE(fileBytes, 0x800u);
    const peexport::ReadResult read = Read(built.bytes);
    ASSERT_TRUE(read.exports);
    const peexport::Exports& e = *read.exports;
    // The slots from AddressOfFunctions to the section's end, each listed
    // once a name at most; the names from AddressOfNames to the end.
    const std::size_t slots = (fileBytes - OffsetOf(built.functions)) / 4;
    const std::size_t names = (fileBytes - OffsetOf(built.names)) / 4;
    EXPECT_LE(e.functions.size(), slots + names);
    EXPECT_LE(e.functions.capacity(), 2 * (slots + names));
    EXPECT_LE(e.texts.size(), fileBytes);
    // The real ones are among them, first.
    ASSERT_GE(e.functions.size(), 1u);
    EXPECT_EQ(Spell(e, e.functions[0]), "5 8192 Beta -");
    for (std::string_view code : {peexport::kFunctionsPastOrdinals, peexport::kFunctionsOutside,
                                  peexport::kNamesPastBound, peexport::kNamesOutside}) {
        EXPECT_NE(std::find(read.anomalies.begin(), read.anomalies.end(), code),
                  read.anomalies.end())
            << code;
    }
}

// Tables the file holds in full past the bounds: 70 000 slots (no 16-bit
// ordinal reaches past 65 536) and 140 000 names, all of slot 0.
TEST(ExportsHostile, SlotsAndNamesPastTheBoundsAreNotRead) {
    ExportTable t;
    t.slots.assign(70000, {0x2000, ""});
    t.names.assign(140000, {"n", 0});
    const peexport::ReadResult read = Read(testpe::BuildExports(t).bytes);
    ASSERT_TRUE(read.exports);
    const peexport::Exports& e = *read.exports;
    ASSERT_EQ(e.functions.size(), peexport::kMostNames + peexport::kMostSlots - 1);
    EXPECT_EQ(e.functions.back().index, peexport::kMostSlots - 1);
    EXPECT_EQ(e.Text(*e.functions.front().name), "n");
    EXPECT_FALSE(e.functions.back().name);
    EXPECT_EQ(read.anomalies,
              (std::vector<std::string>{std::string(peexport::kFunctionsPastOrdinals),
                                        std::string(peexport::kNamesPastBound)}));
}

// 65 535 forwarded exports, slot i pointing i bytes into a run of letters
// with no zero: every forwarder is cut at kTextMost, and their bytes are
// held once, not once a forwarder (which would be 65 535 x 4 KiB).
TEST(ExportsHostile, SixtyFiveThousandForwardersWithoutZeroAreCutAndSharedOnce) {
    constexpr std::uint32_t kSlots = 65535;
    const testpe::ForwardersImage built =
        testpe::ForwardersWithoutZero(kSlots, static_cast<std::uint32_t>(peexport::kTextMost));
    const std::string& letters = built.letters;
    const std::size_t runBytes = kSlots + peexport::kTextMost;
    ASSERT_GE(letters.size(), runBytes);

    const peexport::ReadResult read = Read(built.bytes);
    ASSERT_TRUE(read.exports);
    const peexport::Exports& e = *read.exports;
    ASSERT_EQ(e.functions.size(), kSlots);
    for (std::uint32_t i : {0u, 1u, 25u, 40000u, kSlots - 1}) {
        SCOPED_TRACE(i);
        const peexport::ExportedFunction& f = e.functions[i];
        EXPECT_EQ(f.ordinal, i + 1);
        EXPECT_FALSE(f.name);
        ASSERT_TRUE(f.forwarder);
        EXPECT_EQ(e.Text(*f.forwarder), letters.substr(i, peexport::kTextMost));
    }
    EXPECT_LE(e.texts.size(), runBytes);
    EXPECT_EQ(read.anomalies, std::vector<std::string>{std::string(peexport::kForwarderCut)});
}

} // namespace
