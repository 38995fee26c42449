// The main window on files with more sections, DLLs or functions than
// fixed tables of 20, 30 and 1000 could hold: every section has its row,
// every DLL its entry in the DLL list and every function its line in the
// function list, and a save of 24 rows with nothing changed leaves the file
// as it was.
#include <QLabel>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>
#include <string>

#include "UiTestSupport.h"
#include "support/BigTables.h"
#include "support/SameBytes.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::BigTable;

QString Hex8(std::uint32_t v) {
    return QString::number(v, 16).toUpper().rightJustified(8, u'0');
}

class BigTablesWindowTest : public WindowTest, public ::testing::WithParamInterface<BigTable> {};

TEST_P(BigTablesWindowTest, EverySectionDllAndFunctionIsListed) {
    const BigTable& t = GetParam();
    const testpe::Bytes image = t.builder.Build();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));

    std::vector<QStringList> rows;
    for (const testpe::SectionBytes& s : testpe::SectionsOf(image)) {
        rows.push_back({QString::fromLatin1(s.name), Hex8(s.virtualAddress), Hex8(s.virtualSize),
                        Hex8(s.pointerToRawData), Hex8(s.sizeOfRawData), Hex8(s.characteristics)});
    }
    EXPECT_EQ(SectionRows(), rows);

    QStringList dlls;
    for (const testpe::ImportDll& dll : t.imports) {
        dlls.push_back(QString::fromStdString(dll.name));
    }
    EXPECT_EQ(ColumnTexts(Form1->ListView2), dlls);
    EXPECT_EQ(Form1->Label19->text(), CountText(static_cast<std::int32_t>(t.imports.size())));
    for (std::size_t k = 0; k < t.imports.size(); ++k) {
        SCOPED_TRACE(t.imports[k].name);
        Form1->ListView2->setCurrentItem(Form1->ListView2->topLevelItem(static_cast<int>(k)));
        QStringList functions;
        for (const testpe::ImportFunc& f : t.imports[k].funcs) {
            functions.push_back(f.ordinalThunk ? "Ordinal : " + Hex8(*f.ordinalThunk & 0xFFFF) + "h"
                                               : QString::fromStdString(f.name));
        }
        ASSERT_EQ(ColumnTexts(Form1->ListView3), functions);
        EXPECT_EQ(Form1->Label20->text(), CountText(static_cast<std::int32_t>(functions.size())));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BigTablesWindowTest, ::testing::ValuesIn(testpe::BigTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// Of 24 sections, every row goes back as the file holds it.
TEST_F(WindowTest, ASaveOfTwentyFourSectionsWithNothingChangedLeavesTheFileAsItWas) {
    const testpe::Bytes image = testpe::TwentyFourSections().builder.Build();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    ASSERT_TRUE(Form1->Savechanges1Click());
    EXPECT_TRUE(messages_.empty());
    testpe::ExpectSameBytes(file_->Read(), image.data());
    ExpectLoaded(true, file_->path());
    EXPECT_EQ(Form1->ListView1->topLevelItemCount(),
              static_cast<int>(testpe::SectionsOf(image).size()));
}

} // namespace
} // namespace uitest
