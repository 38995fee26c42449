// Clearing the import table: every entry ends up cleared whatever filled
// it, large name buffers are given back, and a table cleared after one load
// takes the next load exactly as a fresh table does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::IsClear;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;

// Entries the import reader would never leave this way: a function entry
// filled at or past the DLL's NumberOfFunctions, or a count outside 0..1000.
struct Leftover {
    const char* what;
    std::int32_t numberOfFunctions;
    std::size_t index;
    // Null makes Fill store a name of 4096 characters, long enough to need a buffer of its own.
    const char* name;
    std::int32_t thunk;
};

// Index 999 is the last of the 1000 function entries, so those cases show whether clearing reaches
// the end of the room. The counts -5 and 5000 show that the stored count may not steer the
// clearing at all.
const std::vector<Leftover> kLeftovers = {
    {"name past the count", 3, 3, "f", 0},
    {"thunk only, far past the count", 3, 999, "", static_cast<std::int32_t>(0x80000005)},
    {"name with a count of 0", 0, 0, "f", 0},
    {"negative count", -5, 10, "f", 0},
    {"count over the room", 5000, 999, "f", 7},
    {"count of the whole room", 1000, 999, "f", 0},
    {"long name past the count", 1, 500, nullptr, 0},
};

// Writes the DLL's own fields, function entry 0 and the entry at c.index, and leaves the other
// entries as they are. For index 0 the case's own name replaces "first".
void Fill(DLLStruct& dll, const Leftover& c) {
    dll.Name = "x.dll";
    dll.Reserved1 = 1;
    dll.Reserved2 = 2;
    dll.NumberOfFunctions = c.numberOfFunctions;
    dll.Funcs[0] = {"first", 0};
    dll.Funcs[c.index].Name = c.name != nullptr ? c.name : std::string(4096, 'n');
    dll.Funcs[c.index].Thunk = c.thunk;
}

TEST(ClearDLLTable, EntriesPastTheFunctionCountAreClearedToo) {
    auto table = std::make_unique<TDLLTable>();
    // One table serves all the cases, so whatever a case fails to clear would also show in the
    // next one.
    for (const Leftover& c : kLeftovers) {
        SCOPED_TRACE(c.what);
        for (DLLStruct& dll : *table) {
            Fill(dll, c);
        }
        ClearDLLTable(*table, true, 0);
        for (const DLLStruct& dll : *table) {
            EXPECT_TRUE(IsClear(dll));
        }

        Fill((*table)[29], c);
        Fill((*table)[4], c);
        // The number counts from 1: 30 clears index 29 and 5 clears index 4.
        ClearDLLTable(*table, false, 30);
        EXPECT_TRUE(IsClear((*table)[29]));
        EXPECT_FALSE(IsClear((*table)[4])) << "only the numbered entry is cleared";
        ClearDLLTable(*table, false, 5);
        EXPECT_TRUE(IsClear((*table)[4]));
    }
}

TEST(ClearDLLTable, GivesBackTheBuffersOfLongNames) {
    auto table = std::make_unique<TDLLTable>();
    const std::string longName(kMaxImportNameLength, 'n');
    // Long names go into the first two DLLs only, so that clearing one of them can be told apart
    // from clearing both.
    for (std::size_t k = 0; k < 2; ++k) {
        DLLStruct& dll = (*table)[k];
        dll.Name = longName;
        dll.NumberOfFunctions = kMaxFuncs;
        for (FuncStruct& f : dll.Funcs) {
            f.Name = longName;
        }
    }
    ClearDLLTable(*table, false, 2);
    // Capacity is checked because an emptied std::string may keep its buffer: it would pass
    // IsClear and still hold the memory. The limit of 1024 allows for a small built-in buffer and
    // tells something only while kMaxImportNameLength is not below it.
    EXPECT_LT((*table)[1].Name.capacity(), 1024u);
    EXPECT_GE((*table)[0].Name.capacity(), longName.size()) << "entry 1 was not named";

    ClearDLLTable(*table, true, 0);
    for (const DLLStruct& dll : *table) {
        ASSERT_TRUE(IsClear(dll));
        EXPECT_LT(dll.Name.capacity(), 1024u);
        for (const FuncStruct& f : dll.Funcs) {
            ASSERT_LT(f.Name.capacity(), 1024u);
        }
    }
}

// What the main window does on every load: clear, then read. After a large
// table with long names, a small one with ordinals where names were must
// read exactly as into a table never used.
TEST(ClearDLLTable, ALoadAfterAClearReadsAsIntoAFreshTable) {
    // Puts the running number before the padding, so names stay distinct at equal length: prefix
    // "Two", number 7 and length 12 give "Two7xxxxxxxx". A length shorter than prefix and number
    // would cut the number off.
    auto named = [](const std::string& prefix, std::size_t count, std::size_t length) {
        std::vector<ImportFunc> funcs;
        for (std::size_t j = 0; j < count; ++j) {
            std::string name = prefix + std::to_string(j);
            name.resize(length, 'x');
            funcs.push_back(ImportFunc::Named(name));
        }
        return funcs;
    };
    PeImageBuilder big;
    big.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{std::string(600, 'A') + ".dll", named("Big", 900, 700)},
                  {"second.dll", named("Two", 40, 12)},
                  {"third.dll", named("Three", 3, 300)}});
    PeImageBuilder small;
    small.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"k.dll",
                   {ImportFunc::Ordinal(0x80000001), ImportFunc::Named("Short"),
                    ImportFunc::Ordinal(0x80000003)}},
                  {"u.dll", {ImportFunc::Ordinal(0x80000102)}}});
    const TempFile bigFile(big.Build(), "big.exe");
    const TempFile smallFile(small.Build(), "small.exe");

    petest::ImportResult used = petest::ReadImports(bigFile.path());
    ASSERT_EQ(used.dllCount, 3);
    // The three DLLs add up to 900 + 40 + 3 = 943 functions.
    ASSERT_EQ(used.funcCount, 943);
    ClearDLLTable(*used.table, true, 0);
    // The counters go in still holding 3 and 943, so the comparison with the fresh load also shows
    // that they are set anew and not added to.
    LoadImports(smallFile.path(), *used.table, used.dllCount, used.funcCount);

    const petest::ImportResult fresh = petest::ReadImports(smallFile.path());
    ASSERT_EQ(fresh.dllCount, 2);
    EXPECT_EQ(used.dllCount, fresh.dllCount);
    EXPECT_EQ(used.funcCount, fresh.funcCount);
    // The loops cover the whole table and not just the two DLLs read, since a leftover of the
    // large load would sit past the small one's counts.
    for (std::size_t k = 0; k < kMaxDLLs; ++k) {
        const DLLStruct& a = (*used.table)[k];
        const DLLStruct& b = (*fresh.table)[k];
        ASSERT_EQ(a.Name, b.Name) << "DLL " << k;
        ASSERT_EQ(a.NumberOfFunctions, b.NumberOfFunctions) << "DLL " << k;
        for (std::size_t j = 0; j < kMaxFuncs; ++j) {
            ASSERT_EQ(a.Funcs[j].Name, b.Funcs[j].Name) << "DLL " << k << ", function " << j;
            ASSERT_EQ(a.Funcs[j].Thunk, b.Funcs[j].Thunk) << "DLL " << k << ", function " << j;
        }
    }
    EXPECT_EQ((*used.table)[0].Funcs[1].Name, "Short");
    // An import by ordinal keeps its thunk dword with the top bit set, which is a negative number
    // in the signed field.
    EXPECT_EQ((*used.table)[0].Funcs[0].Thunk, static_cast<std::int32_t>(0x80000001));
}

} // namespace
