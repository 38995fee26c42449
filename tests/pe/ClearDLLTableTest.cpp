// Clearing the import table: every entry ends up cleared whatever filled
// it, the memory of a large table is given back (an ordinary one's is kept
// for the next load), and a table cleared after one load takes the next
// load exactly as a fresh table does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using petest::IsClear;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;

// Entries the import reader would never leave this way: a function entry
// filled at or past the DLL's NumberOfFunctions, or a count outside its
// functions.
struct Leftover {
    const char* what;
    std::int32_t numberOfFunctions;
    std::size_t index;
    // Null makes Fill store a name of 4096 characters, long enough to need a buffer of its own.
    const char* name;
    std::int32_t thunk;
};

const std::vector<Leftover> kLeftovers = {
    {"name past the count", 3, 3, "f", 0},
    {"thunk only, far past the count", 3, 999, "", static_cast<std::int32_t>(0x80000005)},
    {"name with a count of 0", 0, 0, "f", 0},
    {"negative count", -5, 10, "f", 0},
    {"count over the functions", 5000, 999, "f", 7},
    {"count of all the functions", 1000, 999, "f", 0},
    {"long name past the count", 1, 500, nullptr, 0},
};

void Fill(TDLLTable& table, const Leftover& c) {
    DLLStruct& dll = table.AddDll("x.dll", 1000);
    dll.Reserved1 = 1;
    dll.Reserved2 = 2;
    dll.NumberOfFunctions = c.numberOfFunctions;
    dll.Funcs[0] = {"first", 0};
    dll.Funcs[c.index].Name =
        c.name != nullptr ? std::string_view(c.name) : table.KeepName(std::string(4096, 'n'));
    dll.Funcs[c.index].Thunk = c.thunk;
}

TEST(ClearDLLTable, EntriesPastTheFunctionCountAreClearedToo) {
    auto table = std::make_unique<TDLLTable>();
    const TDLLTable& view = *table;
    for (const Leftover& c : kLeftovers) {
        SCOPED_TRACE(c.what);
        for (std::size_t k = 0; k < 40; ++k) {
            Fill(*table, c);
        }
        ClearDLLTable(*table, true, 0);
        EXPECT_TRUE(view.empty());

        for (std::size_t k = 0; k < 40; ++k) {
            Fill(*table, c);
        }
        ClearDLLTable(*table, false, 40);
        EXPECT_TRUE(IsClear(view[39]));
        EXPECT_FALSE(IsClear(view[4])) << "only the numbered entry is cleared";
        ClearDLLTable(*table, false, 5);
        EXPECT_TRUE(IsClear(view[4]));
        EXPECT_EQ(view.size(), 40u) << "cleared entries keep their places";
        ClearDLLTable(*table, true, 0);
    }
}

// A clear keeps the memory of an ordinary table for the next load, and
// gives back what only a large one needed.
TEST(ClearDLLTable, KeepsTheFunctionsOfAnOrdinaryTable) {
    auto table = std::make_unique<TDLLTable>();
    for (int k = 0; k < 30; ++k) {
        table->AddDll("lib.dll", 1000);
    }
    const std::size_t capacity = table->FunctionCapacity();
    ASSERT_GE(capacity, 30000u);
    ASSERT_LE(capacity, TDLLTable::kKeptFunctionCapacity);
    ClearDLLTable(*table, true, 0);
    EXPECT_EQ(table->FunctionCapacity(), capacity);

    table->AddDll("huge.dll", TDLLTable::kKeptFunctionCapacity + 1);
    ClearDLLTable(*table, true, 0);
    EXPECT_LE(table->FunctionCapacity(), TDLLTable::kKeptFunctionCapacity);
}

// Entries added while the array of functions grows (and moves) keep their
// functions and names.
TEST(ClearDLLTable, EntriesKeepTheirFunctionsWhenTheArrayGrows) {
    auto table = std::make_unique<TDLLTable>();
    for (std::size_t k = 0; k < 50; ++k) {
        DLLStruct& dll = table->AddDll(table->KeepName("dll" + std::to_string(k)), 700);
        for (std::size_t j = 0; j < 700; ++j) {
            dll.Funcs[j].Name = table->KeepName(std::to_string(k) + "/" + std::to_string(j));
        }
    }
    const TDLLTable& view = *table;
    for (std::size_t k = 0; k < 50; ++k) {
        ASSERT_EQ(view[k].Name, "dll" + std::to_string(k));
        ASSERT_EQ(view[k].Funcs.size(), 700u);
        for (std::size_t j = 0; j < 700; ++j) {
            ASSERT_EQ(view[k].Funcs[j].Name, std::to_string(k) + "/" + std::to_string(j));
        }
    }
}

// Names kept by the table (the terminal's escapes, tests' tables) last
// until the table is cleared whole, whatever entry clears come first, and
// are given back then. Each name differs, so that a name kept wrongly
// shows.
TEST(ClearDLLTable, KeptNamesLastUntilTheTableIsClearedWhole) {
    auto table = std::make_unique<TDLLTable>();
    const TDLLTable& view = *table;
    auto longName = [](std::size_t k, std::size_t j) {
        std::string name = std::to_string(k) + "/" + std::to_string(j);
        name.resize(kMaxImportNameLength, 'n');
        return name;
    };
    constexpr std::size_t kFuncs = 1000;
    for (std::size_t k = 0; k < 2; ++k) {
        DLLStruct& dll = table->AddDll({}, kFuncs);
        dll.Name = table->KeepName(longName(k, kFuncs));
        for (std::size_t j = 0; j < kFuncs; ++j) {
            (*table)[k].Funcs[j].Name = table->KeepName(longName(k, j));
        }
    }
    ASSERT_GE(table->KeptNameBytes(), 2 * (kFuncs + 1) * kMaxImportNameLength);
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(view[k].Name, longName(k, kFuncs));
        for (std::size_t j = 0; j < kFuncs; ++j) {
            ASSERT_EQ(view[k].Funcs[j].Name, longName(k, j)) << k << ", " << j;
        }
    }

    ClearDLLTable(*table, false, 2);
    EXPECT_TRUE(IsClear(view[1]));
    EXPECT_EQ(view[0].Funcs[999].Name, longName(0, 999)) << "entry 1 keeps its names";
    ClearDLLTable(*table, false, 1);
    for (const DLLStruct& dll : view) {
        ASSERT_TRUE(IsClear(dll));
    }

    table->AddDll(table->KeepName(std::string(3 << 20, 'x')), 0);
    ClearDLLTable(*table, true, 0);
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(table->KeptNameBytes(), 0u);
}

// What the main window does on every load: clear, then read. After a large
// table with long names, a small one with ordinals where names were must
// read exactly as into a table never used.
TEST(ClearDLLTable, ALoadAfterAClearReadsAsIntoAFreshTable) {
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
    ASSERT_EQ(used.funcCount, 943);
    const std::size_t held = used.table->FileBytes().BytesInUse();
    ASSERT_GT(held, 900u * 700u) << "the import section is held";
    ClearDLLTable(*used.table, true, 0);
    EXPECT_TRUE(used.table->empty());
    EXPECT_EQ(used.table->FileBytes().BytesInUse(), 0u);
    EXPECT_GE(used.table->FileBytes().BytesKept(), held)
        << "an ordinary file's bytes are kept for the next load";
    LoadImports(smallFile.path(), *used.table, used.dllCount, used.funcCount);
    ASSERT_FALSE(used.table->FileBytes().InUse().empty());
    EXPECT_LE(used.table->FileBytes().BytesInUse() + used.table->FileBytes().BytesKept(),
              held + (std::size_t{128} << 10))
        << "the next load reuses that memory";

    const petest::ImportResult fresh = petest::ReadImports(smallFile.path());
    ASSERT_EQ(fresh.dllCount, 2);
    EXPECT_EQ(used.dllCount, fresh.dllCount);
    EXPECT_EQ(used.funcCount, fresh.funcCount);
    ASSERT_EQ(used.table->size(), fresh.table->size());
    for (std::size_t k = 0; k < fresh.table->size(); ++k) {
        const DLLStruct& a = std::as_const(*used.table)[k];
        const DLLStruct& b = std::as_const(*fresh.table)[k];
        ASSERT_EQ(a.Name, b.Name) << "DLL " << k;
        ASSERT_EQ(a.NumberOfFunctions, b.NumberOfFunctions) << "DLL " << k;
        ASSERT_EQ(a.Funcs.size(), b.Funcs.size()) << "DLL " << k;
        for (std::size_t j = 0; j < b.Funcs.size(); ++j) {
            ASSERT_EQ(a.Funcs[j].Name, b.Funcs[j].Name) << "DLL " << k << ", function " << j;
            ASSERT_EQ(a.Funcs[j].Thunk, b.Funcs[j].Thunk) << "DLL " << k << ", function " << j;
        }
    }
    EXPECT_EQ((*used.table)[0].Funcs[1].Name, "Short");
    EXPECT_EQ((*used.table)[0].Funcs[0].Thunk, static_cast<std::int32_t>(0x80000001));
}

} // namespace
