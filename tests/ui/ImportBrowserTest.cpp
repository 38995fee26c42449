// The import browser: the DLL list with its count, and the functions of the
// selected DLL by name or ordinal.
#include <QLabel>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <ostream>

#include "UiTestSupport.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::TempFile;

// Loads a temporary image through the open dialog, selects rows of the DLL list in ListView2, and
// checks what follows in the function list ListView3 and its count in Label20. Label19 carries the
// count of DLLs and is set by the load. The text format of the counts is pinned first, by
// parameterised cases on CountText, so the window tests can compare the labels with plain
// literals. A selection needs a loaded target, because the rows come from its import table.
struct CountCase {
    std::int32_t n;
    const char* text;
};

// gtest finds this by argument-dependent lookup and prints n in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.n;
}

class CountTextTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTextTest, HexWithoutLeadingZerosThenDecimal) {
    EXPECT_EQ(CountText(GetParam().n), GetParam().text);
}

// 300 is 1*256 + 2*16 + 12, hence "12Ch (300d)". Zero still gets one digit in both bases.
INSTANTIATE_TEST_SUITE_P(Counts, CountTextTest,
                         ::testing::Values(CountCase{0, "0h (0d)"}, CountCase{12, "Ch (12d)"},
                                           CountCase{26, "1Ah (26d)"}, CountCase{255, "FFh (255d)"},
                                           CountCase{300, "12Ch (300d)"},
                                           CountCase{1000, "3E8h (1000d)"},
                                           CountCase{30000, "7530h (30000d)"}));

class ImportBrowserTest : public WindowTest {
protected:
    // Goes through the widget's current item, so the window reacts as it does to a user's choice.
    // The row must exist, since topLevelItem returns null outside the list.
    static void Select(int row) {
        Form1->ListView2->setCurrentItem(Form1->ListView2->topLevelItem(row));
    }
};

TEST_F(ImportBrowserTest, SelectingADllListsItsFunctionsAndReplacesTheLastOne) {
    TempFile file(ImportsImage());
    OpenThroughDialog(file.path());
    ASSERT_EQ(Form1->ListView2->topLevelItemCount(), 3);

    struct Step {
        int row;
        QStringList functions;
        const char* count;
    };
    // The order goes from a full list to another, to none and back.
    const Step steps[] = {
        {0, {"ExitProcess", "Ordinal : 00000010h", "GetModuleHandleA"}, "3h (3d)"},
        // An import by name whose name is empty shows as ordinal 0.
        {1, {"Ordinal : 0000012Ah", "MessageBoxA", "Ordinal : 00000000h"}, "3h (3d)"},
        {2, {}, "0h (0d)"},
        {0, {"ExitProcess", "Ordinal : 00000010h", "GetModuleHandleA"}, "3h (3d)"},
    };
    // Row 2 has no functions, so rows left over from row 1 would show there. The return to row 0
    // checks that its functions can be listed again after other DLLs were shown.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        Select(step.row);
        EXPECT_EQ(ColumnTexts(Form1->ListView3), step.functions);
        EXPECT_EQ(Form1->Label20->text(), step.count);
    }
    EXPECT_EQ(Form1->Label19->text(), "3h (3d)");
}

TEST_F(ImportBrowserTest, LosingTheSelectionChangesNothing) {
    TempFile file(ImportsImage());
    OpenThroughDialog(file.path());
    Select(1);
    const QStringList shown = ColumnTexts(Form1->ListView3);
    ASSERT_EQ(shown.size(), 3);

    Form1->ListView2->clearSelection();
    EXPECT_EQ(ColumnTexts(Form1->ListView3), shown);
    // Calls the handler directly with a deselection of row 0, whose functions differ from those of
    // row 1, so a handler that ignored the flag would change the list.
    Form1->ListView2OnSelectItem(Form1->ListView2->topLevelItem(0), false);
    EXPECT_EQ(ColumnTexts(Form1->ListView3), shown);
    EXPECT_EQ(Form1->Label20->text(), "3h (3d)");
}

TEST_F(ImportBrowserTest, TargetWithoutImportsShowsAZeroCount) {
    TempFile file(PlainImage());
    OpenThroughDialog(file.path());
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 0);
    EXPECT_EQ(Form1->Label19->text(), "0h (0d)");
    EXPECT_EQ(Form1->ListView3->topLevelItemCount(), 0);
    // Empty, not "0h (0d)": that text belongs to a selected DLL without functions, and here no DLL
    // is selected.
    EXPECT_TRUE(Form1->Label20->text().isEmpty());
}

TEST_F(ImportBrowserTest, ManyFunctionsAreListedInFileOrder) {
    ImportDll big{"BIG.dll", {}};
    for (int j = 0; j < 300; ++j) {
        // Every seventh function is imported by ordinal, from 3 up to 290 (41*7 + 3, shown as
        // 122h). The top bit marks a 32-bit thunk as an ordinal import and does not appear in the
        // shown text.
        big.funcs.push_back(j % 7 == 3 ? ImportFunc::Ordinal(0x80000000u + j)
                                       : ImportFunc::Named("Function" + std::to_string(j)));
    }
    const ImportDll small{"SMALL.dll", {ImportFunc::Named("Only")}};
    testpe::PeImageBuilder builder = PlainBuilder();
    // The big DLL comes second, so its list is found only if the selected row picks the right DLL.
    builder.Imports({small, big});
    TempFile file(builder.Build());
    OpenThroughDialog(file.path());

    Select(1);
    const QStringList functions = ColumnTexts(Form1->ListView3);
    ASSERT_EQ(functions.size(), 300);
    EXPECT_EQ(functions.at(0), "Function0");
    EXPECT_EQ(functions.at(3), "Ordinal : 00000003h");
    EXPECT_EQ(functions.at(290), "Ordinal : 00000122h");
    EXPECT_EQ(functions.at(299), "Function299");
    EXPECT_EQ(Form1->Label20->text(), "12Ch (300d)");
    EXPECT_EQ(Form1->Label19->text(), "2h (2d)");
}

TEST_F(ImportBrowserTest, AnotherLoadEmptiesTheFunctionList) {
    TempFile file(ImportsImage());
    OpenThroughDialog(file.path());
    Select(0);
    ASSERT_EQ(Form1->ListView3->topLevelItemCount(), 3);

    // Even a reload of the same file drops the selection's functions, while the DLL list is filled
    // again to three rows and not to six.
    OpenThroughDialog(file.path());
    EXPECT_EQ(Form1->ListView2->topLevelItemCount(), 3);
    EXPECT_EQ(Form1->ListView3->topLevelItemCount(), 0);
    EXPECT_TRUE(Form1->Label20->text().isEmpty());
}

} // namespace
} // namespace uitest
