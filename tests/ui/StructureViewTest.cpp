// The structure view against the real window: opened from the main window
// on what it loaded, its parts and their rows as the readers read them, the
// table and the hex pane in step both ways, the filter over 30 000 names,
// the copy of rows as text, and the view following a reload.
// Before Qt's headers, whose macro `slots` would rewrite its member of
// that name.
#include "support/ExportsBuilder.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "BigImports.h"
#include "StructureViewKit.h"
#include "UiTestSupport.h"
#include "pe/HeaderFields.h"
#include "pe/LoadedImage.h"
#include "pe/Parts.h"
#include "pe/RichBuilder.h"
#include "support/PartsImage.h"
#include "support/ResourceBuilder.h"
#include "ui/HexPane.h"
#include "ui/StructureModel.h"
#include "ui/StructureView.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using vmstruct::ByteSpan;
using vmstruct::Hex;
using vmstruct::StructureModel;
using vmstruct::StructureRow;

class StructureViewTest : public WindowTest {
protected:
    void TearDown() override {
        if (Form1->StructureView() != nullptr) {
            Form1->StructureView()->hide();
        }
        WindowTest::TearDown();
    }

    // Opens the view through its menu command.
    static TFormStructure* Open() {
        EXPECT_TRUE(Form1->ViewStructure1->isEnabled());
        Form1->ViewStructure1->trigger();
        TFormStructure* view = Form1->StructureView();
        EXPECT_NE(view, nullptr);
        if (view != nullptr) {
            EXPECT_TRUE(view->isVisible());
            EXPECT_TRUE(view->isWindow());
        }
        return view;
    }

    static TFormStructure* OpenAt(const char* part) {
        TFormStructure* view = Open();
        if (view != nullptr) {
            EXPECT_TRUE(view->SelectPart(part)) << part;
        }
        return view;
    }

    // The table row of that name.
    static int TableRow(const TFormStructure* view, const QString& name) {
        const StructureModel* model = view->Model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row, StructureModel::kName)).toString() == name) {
                return row;
            }
        }
        return -1;
    }

    static QString CurrentName(const TFormStructure* view) {
        const QModelIndex current = view->StructureTable->currentIndex();
        return view->Model()
            ->data(view->Model()->index(current.row(), StructureModel::kName))
            .toString();
    }
};

QString Le(const testpe::Bytes& image, std::int64_t offset, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | image.Get8(static_cast<std::size_t>(offset + i));
    }
    return Hex(v, 2 * bytes);
}

struct Built {
    const char* name;
    testpe::Bytes (*image)();
};

class BuiltFileTest : public StructureViewTest, public ::testing::WithParamInterface<Built> {};

// The headers, the data directory, the sections and the imports shown for
// a PE32 and a PE32+ file are the values the readers read, at their places.
TEST_P(BuiltFileTest, PartsShowTheReadersValuesAtTheirPlaces) {
    const testpe::Bytes image = GetParam().image();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    const pelayout::Format format = pelayout::FormatOfMagic(FileInfo.Magic);
    const std::int64_t pe = FileInfo.PEHeaderOffset;

    // The tree: what the file has, and what it lacks, marked.
    const auto item = [&](int i) { return view->StructureTree->topLevelItem(i); };
    ASSERT_EQ(view->StructureTree->topLevelItemCount(), 20);
    EXPECT_EQ(item(0)->text(0), QStringLiteral("DOS 头"));
    EXPECT_FALSE(item(0)->isDisabled());
    EXPECT_EQ(item(5)->text(0), QStringLiteral("输入表"));
    EXPECT_FALSE(item(5)->isDisabled());
    EXPECT_EQ(item(6)->text(0), QStringLiteral("延迟输入表 (无)"));
    EXPECT_TRUE(item(6)->isDisabled());
    EXPECT_EQ(item(16)->text(0), QStringLiteral("Rich 头 (无)"));
    EXPECT_EQ(item(17)->text(0), QStringLiteral("附加数据 (无)"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("PE 结构 - target.exe"));

    ASSERT_TRUE(view->SelectPart("dos"));
    const std::optional<StructureRow> lfanew = Named(view, "e_lfanew");
    ASSERT_TRUE(lfanew);
    EXPECT_EQ(lfanew->bytes, (ByteSpan{0x3C, 4}));
    EXPECT_EQ(lfanew->value, Hex(static_cast<std::uint32_t>(pe), 8));

    // Every header row of the table, in its header, at its place.
    int headerRows = 0;
    for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
        const pelayout::Place place = row.field.In(format);
        if (!place.Present() || row.directory >= 0) {
            continue;
        }
        ++headerRows;
        const QString name = QString::fromLatin1(row.field.name.data(),
                                                 static_cast<qsizetype>(row.field.name.size()));
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(view->SelectPart(place.offset < 24 ? "fileHeader" : "optionalHeader"));
        const std::optional<StructureRow> shown = Named(view, name);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->bytes, (ByteSpan{pe + place.offset, place.bytes}));
        EXPECT_EQ(shown->value, Le(image, pe + place.offset, place.bytes));
        if (row.member != nullptr) { // the header reader's value
            EXPECT_EQ(shown->value, Hex(RecordValue(FileInfo, row, format), 2 * place.bytes));
        }
    }
    EXPECT_GT(headerRows, 10);
    ASSERT_TRUE(view->SelectPart("optionalHeader"));
    EXPECT_EQ(Named(view, "Magic")->meaning,
              format == pelayout::Format::PE32Plus ? "PE32+" : "PE32");
    EXPECT_EQ(Named(view, "BaseOfData").has_value(), format == pelayout::Format::PE32);
    EXPECT_EQ(Named(view, "ImageBase")->value, format == pelayout::Format::PE32Plus
                                                   ? QStringLiteral("0000000314160000")
                                                   : QStringLiteral("00400000"));

    ASSERT_TRUE(view->SelectPart("dataDirectories"));
    const std::optional<StructureRow> imports = Named(view, "IMPORT (输入表)");
    ASSERT_TRUE(imports);
    EXPECT_EQ(imports->bytes, (ByteSpan{pe + pelayout::DirectoryEntry(format, 1), 8}));
    EXPECT_EQ(imports->value, Hex(static_cast<std::uint32_t>(FileInfo.ImportTableRVA), 8) + ' ' +
                                  Hex(static_cast<std::uint32_t>(FileInfo.ImportTableSize), 8));

    ASSERT_TRUE(view->SelectPart("sections"));
    const int held = SectionsHeld(FileInfo);
    ASSERT_EQ(Rows(view).size(), static_cast<std::size_t>(10 * held));
    for (int k = 0; k < held; ++k) {
        const SectionStruct& s = FileInfo.Sections[static_cast<std::size_t>(k)];
        const QString prefix =
            '[' + QString::number(k) + "] " + QString::fromStdString(s.Name) + ' ';
        const std::int64_t header = FileInfo.SectionTableOffset + 40 * k;
        const auto field = [&](const char* name) { return Named(view, prefix + name); };
        ASSERT_TRUE(field("VirtualAddress"));
        EXPECT_EQ(field("VirtualAddress")->value,
                  Hex(static_cast<std::uint32_t>(s.VirtualAddress), 8));
        EXPECT_EQ(field("VirtualAddress")->bytes, (ByteSpan{header + 12, 4}));
        EXPECT_EQ(field("SizeOfRawData")->value,
                  Hex(static_cast<std::uint32_t>(s.SizeOfRawData), 8));
        EXPECT_EQ(field("PointerToRawData")->value,
                  Hex(static_cast<std::uint32_t>(s.PointerToRawData), 8));
        EXPECT_EQ(field("Characteristics")->value,
                  Hex(static_cast<std::uint32_t>(s.Characteristics), 8));
        EXPECT_EQ(field("Name")->meaning, '"' + QString::fromStdString(s.Name) + '"');
    }

    // The imports: a row a DLL, then one a function on its thunk entry,
    // holding the entry's value, as the import reader read them.
    ASSERT_TRUE(view->SelectPart("imports"));
    const std::vector<StructureRow> rows = Rows(view);
    const int thunk = pelayout::ThunkBytes(format);
    std::size_t r = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(DLLCount); ++k) {
        const DLLStruct& dll = std::as_const(DLLTable)[k];
        ASSERT_LT(r, rows.size());
        EXPECT_EQ(rows[r].name, QString::fromLatin1(dll.Name.data(), dll.Name.size()));
        EXPECT_EQ(rows[r].bytes.size, 20);
        ++r;
        for (std::size_t j = 0; j < dll.Funcs.size(); ++j, ++r) {
            ASSERT_LT(r, rows.size());
            const FuncStruct& f = dll.Funcs[j];
            EXPECT_EQ(rows[r].name,
                      f.Name.empty()
                          ? (f.Thunk != 0 ? "序号 " + QString::number(f.Thunk & 0xFFFF)
                                          : QStringLiteral("(无名称)"))
                          : QString::fromLatin1(f.Name.view().data(), f.Name.view().size()));
            EXPECT_EQ(rows[r].bytes.size, thunk);
            EXPECT_EQ(rows[r].value, Le(image, rows[r].bytes.offset, thunk));
        }
    }
    EXPECT_EQ(r, rows.size());
    EXPECT_GE(rows.size(), 5u);
    // The thunk entry of the first function is the first of KERNEL32's IAT.
    const std::int32_t iat =
        RvaToOffset(FileInfo, static_cast<std::int32_t>(image.Get32(
                                  static_cast<std::size_t>(rows[0].bytes.offset) + 16)));
    EXPECT_EQ(rows[1].bytes.offset, iat);
    EXPECT_EQ(rows[1].name, QStringLiteral("ExitProcess"));
    EXPECT_EQ(rows[1].meaning, QStringLiteral("KERNEL32.dll, 提示 281"));
}

INSTANTIATE_TEST_SUITE_P(Formats, BuiltFileTest,
                         ::testing::Values(Built{"PE32", &ImportsImage},
                                           Built{"PE32Plus",
                                                 [] { return Pe32PlusBuilder().Build(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rich header's entries and key and the overlay's run, where the file
// has them.
TEST_F(StructureViewTest, RichHeaderAndOverlayShowWhereTheFileHasThem) {
    testpe::Bytes image = petest::ImageWithRichHeader(petest::MsvcEntries());
    const std::size_t end = image.size();
    image.Resize(end + 300);
    for (std::size_t i = end; i < image.size(); ++i) {
        image.Put8(i, static_cast<std::uint8_t>(i));
    }
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = OpenAt("rich");
    ASSERT_NE(view, nullptr);
    const std::vector<StructureRow> rows = Rows(view);
    const std::vector<perich::RichEntry> entries = petest::MsvcEntries();
    ASSERT_EQ(rows.size(), entries.size() + 4);
    EXPECT_EQ(rows[0].name, "DanS");
    EXPECT_EQ(rows[0].bytes, (ByteSpan{0x80, 4}));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const StructureRow& row = rows[i + 2];
        EXPECT_EQ(row.bytes, (ByteSpan{static_cast<std::int64_t>(0x90 + 8 * i), 8}));
        EXPECT_EQ(row.value,
                  Hex((std::uint32_t{entries[i].productId} << 16) | entries[i].build, 8) + ' ' +
                      Hex(entries[i].count, 8));
    }
    EXPECT_EQ(rows.back().name, QStringLiteral("密钥"));
    EXPECT_EQ(rows.back().meaning, QStringLiteral("与校验和相符"));
    EXPECT_EQ(view->StructureHex->Range(),
              (ByteSpan{0x80, static_cast<std::int64_t>(16 + 8 * entries.size() + 8)}));

    ASSERT_TRUE(view->SelectPart("overlay"));
    ASSERT_EQ(Rows(view).size(), 1u);
    EXPECT_EQ(Rows(view)[0].bytes, (ByteSpan{static_cast<std::int64_t>(end), 300}));
    EXPECT_EQ(view->StructureHex->Range(), (ByteSpan{static_cast<std::int64_t>(end), 300}));
}

// Whether the hex pane paints the byte as marked: the top left of its
// cell in the highlight colour.
bool PaintedMarked(const vmstruct::HexPane* hex, const QImage& shot, std::int64_t byte) {
    const std::optional<QPoint> at = hex->PointOf(byte);
    if (!at) {
        return false;
    }
    const int cw = hex->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const QPoint corner(at->x() - cw + 1, at->y() - hex->fontMetrics().height() / 2 + 1);
    const qreal ratio = shot.devicePixelRatio();
    return shot.pixelColor(QPoint(static_cast<int>(corner.x() * ratio),
                                  static_cast<int>(corner.y() * ratio))) ==
           hex->palette().color(QPalette::Highlight);
}

// A row selected marks exactly its bytes, and paints them so; a byte
// clicked, in the hex or the ASCII columns, selects the row of the field
// that holds it.
TEST_F(StructureViewTest, TableAndHexPaneFollowEachOther) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(ImportsImage()));
    TFormStructure* view = OpenAt("optionalHeader");
    ASSERT_NE(view, nullptr);
    const std::int64_t pe = FileInfo.PEHeaderOffset;
    vmstruct::HexPane* hex = view->StructureHex;
    const int row = TableRow(view, "AddressOfEntryPoint");
    ASSERT_GE(row, 0);
    view->StructureTable->selectRow(row);
    const ByteSpan entry{pe + 40, 4};
    EXPECT_EQ(hex->Mark(), entry);
    const QImage shot = hex->viewport()->grab().toImage();
    for (std::int64_t b = entry.offset - 2; b < entry.End() + 2; ++b) {
        EXPECT_EQ(PaintedMarked(hex, shot, b), entry.Holds(b)) << "byte " << b;
    }

    // The third byte of BaseOfCode (+44), clicked.
    const std::optional<QPoint> at = hex->PointOf(pe + 46);
    ASSERT_TRUE(at);
    QTest::mouseClick(hex->viewport(), Qt::LeftButton, {}, *at);
    EXPECT_EQ(CurrentName(view), QStringLiteral("BaseOfCode"));
    EXPECT_EQ(hex->Mark(), (ByteSpan{pe + 44, 4}));

    // A thunk of the import table, clicked in its ASCII column.
    ASSERT_TRUE(view->SelectPart("imports"));
    const int getModule = TableRow(view, "GetModuleHandleA");
    ASSERT_GE(getModule, 0);
    const ByteSpan thunk = view->SelectedSource()->BytesOf(view->Model()->SourceRow(getModule));
    hex->SetMark(thunk); // brings it into sight
    hex->SetMark({});
    const std::optional<QPoint> asciiAt = hex->PointOf(thunk.offset + 1, true);
    ASSERT_TRUE(asciiAt);
    QTest::mouseClick(hex->viewport(), Qt::LeftButton, {}, *asciiAt);
    EXPECT_EQ(CurrentName(view), QStringLiteral("GetModuleHandleA"));
    EXPECT_EQ(hex->Mark(), thunk);
}

// The filter finds the one name among the 30 000 of the largest table.
TEST_F(StructureViewTest, FilterFindsOneNameAmongThirtyThousand) {
    testpe::Bytes image = vmbench::BuildBigImportsImage();
    // One name made unique, its length kept: every made-up name is imported
    // by each of the 30 DLLs.
    const std::string old = vmbench::BigImportName(17, 423);
    const std::string needle = "Needle" + std::string(old.size() - 6, 'Q');
    std::vector<std::uint8_t>& bytes = image.data();
    const auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
    ASSERT_NE(at, bytes.end());
    std::copy(needle.begin(), needle.end(), at);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = OpenAt("imports");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Model()->rowCount(), vmbench::kBigDlls * (1 + vmbench::kBigFuncsPerDll));

    QTest::keyClicks(view->StructureFilter, "needleq");
    ASSERT_EQ(view->Model()->rowCount(), 1);
    const StructureModel* model = view->Model();
    EXPECT_EQ(model->data(model->index(0, StructureModel::kName)).toString(),
              QString::fromStdString(needle));
    // The row is the function's own: its thunk entry names the needle.
    const StructureRow row = view->SelectedSource()->At(model->SourceRow(0));
    const std::int32_t record =
        RvaToOffset(FileInfo, static_cast<std::int32_t>(image.Get32(row.bytes.offset)));
    EXPECT_EQ(record + 2, at - bytes.begin());
    EXPECT_EQ(view->StructureCount->text(), QStringLiteral("1 / 30030 行"));

    // An old name is imported by every DLL.
    view->StructureFilter->setText(QString::fromStdString(vmbench::BigImportName(3, 5)));
    EXPECT_EQ(view->Model()->rowCount(), vmbench::kBigDlls);
    view->StructureFilter->clear();
    EXPECT_EQ(view->Model()->rowCount(), vmbench::kBigDlls * (1 + vmbench::kBigFuncsPerDll));
}

// The rows selected copy as text, a line each, by the key and by the
// context menu's command.
TEST_F(StructureViewTest, SelectedRowsCopyAsText) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(ImportsImage()));
    TFormStructure* view = OpenAt("dos");
    ASSERT_NE(view, nullptr);
    QTableView* table = view->StructureTable;
    QItemSelectionModel* selection = table->selectionModel();
    selection->select(view->Model()->index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(view->Model()->index(20, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString expected = QStringLiteral("00000000\te_magic\t5A4D\t\"MZ\"\n") +
                             QStringLiteral("0000003C\te_lfanew\t") +
                             Hex(static_cast<std::uint32_t>(PeOffset()), 8) +
                             QStringLiteral("\tPE 头的文件偏移\n");
    QApplication::clipboard()->clear();
    view->StructureCopy1->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    QApplication::clipboard()->clear();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_TRUE(view->StructurePopup->actions().contains(view->StructureCopy1));
}

// The command needs a loaded target; the view follows a reload, and a
// failed load empties it.
TEST_F(StructureViewTest, ViewFollowsTheLoadedTarget) {
    EXPECT_FALSE(Form1->ViewStructure1->isEnabled());
    EXPECT_EQ(Form1->ViewStructure1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    ASSERT_NO_FATAL_FAILURE(LoadTemp(ImportsImage()));
    TFormStructure* view = OpenAt("optionalHeader");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Named(view, "Magic")->meaning, QStringLiteral("PE32"));

    // Another file loaded while the view is open: the view shows it, at the
    // part it was at.
    const testpe::TempFile plus(Pe32PlusBuilder().Build(), "plus.exe");
    OpenThroughDialog(plus.path());
    ASSERT_TRUE(FileOpened);
    ASSERT_TRUE(view->Filled());
    ASSERT_NE(view->SelectedPart(), nullptr);
    EXPECT_STREQ(view->SelectedPart()->key, "optionalHeader");
    EXPECT_EQ(Named(view, "Magic")->meaning, QStringLiteral("PE32+"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("PE 结构 - plus.exe"));

    const testpe::TempFile notPe(NotPeBytes(), "not.exe");
    OpenThroughDialog(notPe.path());
    EXPECT_FALSE(view->Filled());
    EXPECT_EQ(view->Model()->rowCount(), 0);
    EXPECT_EQ(view->StructureHex->Range(), ByteSpan{});
    EXPECT_FALSE(Form1->ViewStructure1->isEnabled());
}

} // namespace
} // namespace uitest

namespace uitest {
namespace {

// Paints every structure the view has and clicks the first byte of its hex pane.
void PaintEveryPart(TFormStructure* view) {
    for (const vmstruct::StructurePart& part : vmstruct::StructureParts()) {
        if (!view->SelectPart(part.key)) {
            continue;
        }
        SCOPED_TRACE(part.key);
        view->StructureTable->selectRow(view->Model()->rowCount() - 1);
        (void)view->grab();
        if (const std::optional<QPoint> at =
                view->StructureHex->PointOf(view->StructureHex->FirstShown())) {
            QTest::mouseClick(view->StructureHex->viewport(), Qt::LeftButton, {}, *at);
        }
    }
}

// A section count of 65535 in a file of a few headers: the rows are those
// of the headers the record holds, the fields past the end of the file
// marked as such.
TEST_F(StructureViewTest, AHugeSectionCountShowsTheHeadersTheFileHolds) {
    testpe::Bytes image = PlainImage();
    image.Put16(PeOffset() + 6, 0xFFFF);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = OpenAt("sections");
    ASSERT_NE(view, nullptr);
    const int held = SectionsHeld(FileInfo);
    ASSERT_LT(held, 0xFFFF);
    EXPECT_EQ(view->Model()->rowCount(), 10 * held);
    const vmstruct::RowSource* source = view->SelectedSource();
    const StructureRow last = source->At(source->Count() - 1);
    if (last.bytes.End() > static_cast<std::int64_t>(image.size())) {
        EXPECT_EQ(last.value, QStringLiteral("(文件外)"));
    }
    PaintEveryPart(view);
}

// A file that ends inside the optional header: no data directory, and the
// fields past the end are not read.
TEST_F(StructureViewTest, AFileCutInsideTheOptionalHeaderShowsNoDataDirectory) {
    const testpe::Bytes whole = PlainImage();
    const testpe::Bytes image(whole.Slice(0, PeOffset() + 24 + 60));
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = OpenAt("optionalHeader");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Named(view, "CheckSum")->value, QStringLiteral("(文件外)"));
    EXPECT_EQ(Named(view, "AddressOfEntryPoint")->value, Hex(kEntryPoint, 8));
    EXPECT_FALSE(view->SelectPart("dataDirectories"));
    EXPECT_EQ(view->StructureTree->topLevelItem(3)->text(0), QStringLiteral("数据目录 (无)"));
    PaintEveryPart(view);
}

// An overlay of 64 MiB (a hole): the hex pane shows all of it and reads
// no more than the rows in sight, at its top and at its end.
TEST_F(StructureViewTest, TheHexPaneReadsOnlyTheRowsInSight) {
    const testpe::Bytes image = PlainImage();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const std::int64_t big = std::int64_t{64} << 20;
    ASSERT_EQ(::truncate(file_->path().c_str(), big), 0);
    Form1->ReloadButtonClick();
    ASSERT_TRUE(FileOpened);
    TFormStructure* view = OpenAt("overlay");
    ASSERT_NE(view, nullptr);
    vmstruct::HexPane* hex = view->StructureHex;
    EXPECT_EQ(hex->Range().End(), big);
    const auto inSight = [&] {
        return static_cast<std::size_t>(hex->viewport()->height() / hex->fontMetrics().height() +
                                        1) *
               vmstruct::HexPane::kBytesPerRow;
    };
    (void)hex->viewport()->grab();
    EXPECT_GT(hex->LastRead(), 0u);
    EXPECT_LE(hex->LastRead(), inSight());
    hex->SetMark({big - 1, 1});
    (void)hex->viewport()->grab();
    EXPECT_GT(hex->LastRead(), 0u);
    EXPECT_LE(hex->LastRead(), inSight());
    EXPECT_TRUE(hex->PointOf(big - 1));
}

} // namespace
} // namespace uitest

// ---- The directories beyond the imports ----

namespace uitest {
namespace {

class DirectoryPartsTest : public StructureViewTest {
protected:
    // The reader's values of what the window loaded, read apart from the
    // view.
    static peparts::Parts ReaderParts(const testpe::Bytes& image) {
        const petest::LoadedImage loaded(image);
        EXPECT_TRUE(loaded.Loaded());
        return peparts::ReadParts(loaded.Image(), DLLTable);
    }

    // Selects the table row of that name as a user would: its bytes are
    // marked in the hex pane, exactly those, and its value is the one
    // given.
    static void ExpectRow(TFormStructure* view, const QString& name, ByteSpan bytes,
                          const QString& value, const std::optional<QString>& meaning = {}) {
        SCOPED_TRACE(name.toStdString());
        const int row = TableRow(view, name);
        ASSERT_GE(row, 0);
        view->StructureTable->selectRow(row);
        EXPECT_EQ(view->StructureHex->Mark(), bytes);
        const StructureRow shown = view->SelectedSource()->At(view->Model()->SourceRow(row));
        EXPECT_EQ(shown.bytes, bytes);
        EXPECT_EQ(shown.value, value);
        if (meaning) {
            EXPECT_EQ(shown.meaning, *meaning);
        }
    }
};

// The export tables' member `slots` is no Qt keyword here.
#pragma push_macro("slots")
#undef slots

// The export directory's fields, then a row a function on its slot of
// AddressOfFunctions: its name (or its ordinal), its RVA, its ordinal and
// where the RVA lies or the DLL it forwards to.
TEST_F(DirectoryPartsTest, ExportsShowTheDirectoryAndEachFunctionOnItsSlot) {
    testpe::ExportTable table;
    table.base = 5;
    table.slots = {{0x1800, {}}, {0, "NTDLL.RtlAllocateHeap"}, {0x1820, {}}};
    table.names = {{"Alpha", 0}, {"Beta", 1}};
    const testpe::ExportsImage built = testpe::BuildExports(table);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(built.bytes));
    const peparts::Parts parts = ReaderParts(built.bytes);
    ASSERT_TRUE(parts.exports);
    TFormStructure* view = OpenAt("exports");
    ASSERT_NE(view, nullptr);
    const std::int64_t dir = testpe::kExportOffset;
    ExpectRow(view, "TimeDateStamp", {dir + 4, 4}, "5F5E1000",
              QStringLiteral("2020-09-13 12:26:40 UTC"));
    ExpectRow(view, "Name", {dir + 12, 4}, Le(built.bytes, dir + 12, 4),
              QStringLiteral("\"test.dll\""));
    ExpectRow(view, "Base", {dir + 16, 4}, "00000005");
    ExpectRow(view, "NumberOfFunctions", {dir + 20, 4}, "00000003", QStringLiteral("3"));

    // The functions as the reader listed them.
    const std::int64_t slot = dir + 40;
    ASSERT_EQ(view->Model()->rowCount(),
              static_cast<int>(peexport::kFieldCount + parts.exports->functions.size()));
    ASSERT_EQ(parts.exports->functions.size(), 3u);
    // Past the directory: code, not a forwarder.
    ExpectRow(view, "Alpha", {slot, 4}, "00001800");
    const StructureRow alpha = *Named(view, "Alpha");
    EXPECT_TRUE(alpha.meaning.startsWith(QStringLiteral("序号 5, ")))
        << alpha.meaning.toStdString();
    EXPECT_FALSE(alpha.meaning.contains(QStringLiteral("转发")));
    ExpectRow(view, "Beta", {slot + 4, 4}, Hex(parts.exports->functions[1].rva, 8),
              QStringLiteral("序号 6, 转发到 NTDLL.RtlAllocateHeap"));
    ExpectRow(view, "(序号 7)", {slot + 8, 4}, "00001820");
    EXPECT_EQ(view->StructureHex->Range().offset, dir);
}

// 65 535 exports: the table has a row for each, yet the model makes only
// the rows painted; the last one is still there, on its slot.
TEST_F(DirectoryPartsTest, SixtyFiveThousandExportsStayLazy) {
    testpe::ExportTable table;
    for (std::uint32_t i = 0; i < 0xFFFF; ++i) {
        table.slots.push_back({0x1000 + i, {}});
    }
    const testpe::ExportsImage built = testpe::BuildExports(table);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(built.bytes));
    TFormStructure* view = OpenAt("exports");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Model()->rowCount(), static_cast<int>(peexport::kFieldCount + 0xFFFF));
    view->StructureTable->scrollToBottom();
    (void)view->grab();
    view->StructureTable->selectRow(view->Model()->rowCount() - 1);
    (void)view->grab();
    const std::size_t shown = static_cast<std::size_t>(
        view->StructureTable->viewport()->height() /
            std::max(1, view->StructureTable->verticalHeader()->defaultSectionSize()) +
        1);
    EXPECT_GT(view->Model()->RowsMade(), 0u);
    EXPECT_LE(view->Model()->RowsMade(), 2 * shown + 16);
    EXPECT_EQ(CurrentName(view), QStringLiteral("(序号 65535)"));
    EXPECT_EQ(view->StructureHex->Mark(), (ByteSpan{testpe::kExportOffset + 40 + 4 * 0xFFFE, 4}));

    // The filter asks only for the names.
    const std::size_t before = view->Model()->RowsMade();
    view->StructureFilter->setText(QStringLiteral("序号 65535)"));
    EXPECT_EQ(view->Model()->rowCount(), 1);
    EXPECT_LE(view->Model()->RowsMade(), before + 64);
}

#pragma pop_macro("slots")

// The relocation blocks and their entries with their type names, the
// count by type first; TLS with each callback's RVA, section and file
// offset; the debug entries with the CodeView GUID, age and path; the
// load configuration's fields the file holds.
class EveryPartTest : public DirectoryPartsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EveryPartTest, RelocationsTlsDebugAndLoadConfigShowTheReadersValues) {
    const bool plus = GetParam();
    const testpe::Bytes image = testpe::ImageWithEveryPart(plus, 0x40);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const peparts::Parts parts = ReaderParts(image);
    const std::uint64_t base = plus ? 0x140000000 : 0x400000;
    const int va = plus ? 16 : 8;
    TFormStructure* view = OpenAt("relocations");
    ASSERT_NE(view, nullptr);

    // .reloc's raw data at 0x1800: the block of page 0x1000 and its four
    // entries, then the block of page 0x2000.
    ExpectRow(view, "类型 DIR64", {}, "3");
    ExpectRow(view, "类型 HIGHLOW", {}, "1");
    ExpectRow(view, "类型 ABSOLUTE", {}, "1");
    EXPECT_EQ(TableRow(view, "类型 HIGH"), -1);
    ExpectRow(view, "块 [0] 页 00001000", {0x1800, 8}, "00001000 00000010",
              QStringLiteral("4 项, 页 区段 .text, 文件偏移 00000400"));
    ExpectRow(view, "[0.0] DIR64", {0x1808, 2}, "A010",
              QStringLiteral("RVA 00001010, 区段 .text, 文件偏移 00000410"));
    ExpectRow(view, "[0.2] HIGHLOW", {0x180C, 2}, "3030");
    ExpectRow(view, "[0.3] ABSOLUTE", {0x180E, 2}, "0000", QStringLiteral("填充"));
    ExpectRow(view, "块 [1] 页 00002000", {0x1810, 8}, "00002000 0000000A");
    ExpectRow(view, "[1.0] DIR64", {0x1818, 2}, "A008");
    ASSERT_TRUE(parts.relocations);
    EXPECT_EQ(view->Model()->rowCount(), static_cast<int>(3 + parts.relocations->blocks.size() +
                                                          parts.relocations->entries.size()));
    EXPECT_EQ(view->StructureHex->Range(), (ByteSpan{0x1800, 0x1A}));

    // TLS at .rdata's start (file offset 0x800), its callbacks at 0x880.
    ASSERT_TRUE(view->SelectPart("tls"));
    ASSERT_TRUE(parts.tls);
    const int ptr = plus ? 8 : 4;
    ExpectRow(view, "AddressOfCallBacks", {0x800 + 3 * ptr, ptr}, Hex(base + 0x2080, va),
              QStringLiteral("RVA 00002080, 区段 .rdata, 文件偏移 00000880"));
    ExpectRow(view, "SizeOfZeroFill", {0x800 + 4 * ptr, 4}, "00000010");
    ASSERT_EQ(parts.tls->callbacks.size(), 3u);
    ExpectRow(view, "回调 [0]", {0x880, ptr}, Hex(base + 0x1000, va),
              QStringLiteral("RVA 00001000, 区段 .text, 文件偏移 00000400"));
    ExpectRow(view, "回调 [1]", {0x880 + ptr, ptr}, Hex(base + 0x1100, va),
              QStringLiteral("RVA 00001100, 区段 .text, 文件偏移 00000500"));
    // In .text's zero fill: no byte of the file.
    ExpectRow(view, "回调 [2]", {0x880 + 2 * ptr, ptr}, Hex(base + 0x1800, va),
              QStringLiteral("RVA 00001800, 区段 .text, 文件中没有"));

    // The debug entries at 0x900, the RSDS record at 0xA00, NB10 at 0xB00.
    ASSERT_TRUE(view->SelectPart("debug"));
    ASSERT_TRUE(parts.debug);
    ASSERT_EQ(parts.debug->entries.size(), 3u);
    ExpectRow(view, "[0] Type", {0x900 + 12, 4}, "00000002", QStringLiteral("CODEVIEW"));
    ExpectRow(view, "[0] TimeDateStamp", {0x900 + 4, 4}, "60000000",
              QStringLiteral("2021-01-14 08:25:36 UTC"));
    ExpectRow(view, "[2] Type", {0x900 + 56 + 12, 4}, "00000010", QStringLiteral("REPRO"));
    const std::string pdb = "D:\\src\\vellmark\\out\\part.pdb";
    ExpectRow(view, "[0] CodeView Guid", {0xA04, 16},
              QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    ExpectRow(view, "[0] CodeView Age", {0xA14, 4}, "00000021", QStringLiteral("33"));
    ExpectRow(view, "[0] CodeView PdbFileName", {0xA18, static_cast<std::int64_t>(pdb.size() + 1)},
              QString::fromStdString(parts.debug->entries[0].codeView->pdb));
    EXPECT_EQ(parts.debug->entries[0].codeView->pdb, pdb);
    ExpectRow(view, "[1] CodeView Signature", {0xB08, 4}, "3A2B1C0D");
    ExpectRow(view, "[1] CodeView PdbFileName", {0xB10, 11}, "legacy.pdb");

    // The load configuration at 0xC00: the fields within its 0x40 bytes.
    ASSERT_TRUE(view->SelectPart("loadConfig"));
    ASSERT_TRUE(parts.loadConfig);
    int present = 0;
    for (std::size_t i = 0; i < peloadconfig::kLoadConfigFieldCount; ++i) {
        const pelayout::Field& f = peloadconfig::kLoadConfigFields[i];
        const pelayout::Place place =
            f.In(plus ? pelayout::Format::PE32Plus : pelayout::Format::PE32);
        const QString name =
            QString::fromLatin1(f.name.data(), static_cast<qsizetype>(f.name.size()));
        ASSERT_EQ(parts.loadConfig->fields[i].has_value(), place.offset + place.bytes <= 0x40);
        if (!parts.loadConfig->fields[i]) {
            EXPECT_EQ(TableRow(view, name), -1) << f.name;
            continue;
        }
        ++present;
        ExpectRow(view, name, {0xC00 + place.offset, place.bytes},
                  Hex(*parts.loadConfig->fields[i], 2 * place.bytes));
    }
    EXPECT_EQ(view->Model()->rowCount(), present);
    EXPECT_GT(present, 10);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryPartTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PE32Plus" : "PE32"; });

// Each delay-load descriptor's fields, then its functions on their thunks
// of its import name table, in both forms of the descriptor.
class DelayFormTest : public DirectoryPartsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DelayFormTest, DelayImportsShowEachDescriptorAndItsFunctions) {
    const bool oldForm = GetParam();
    testpe::PeImageBuilder builder = PlainBuilder();
    builder.DelayImports(
        {{"vmsample.dll",
          {testpe::ImportFunc::Named("vm_add", 1), testpe::ImportFunc::Ordinal(0x80000007)}},
         {"USER32.dll", {testpe::ImportFunc::Named("MessageBoxA", 0x285)}}},
        oldForm);
    const testpe::Bytes image = builder.Build();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const peparts::Parts parts = ReaderParts(image);
    ASSERT_EQ(parts.delayImports.size(), 2u);
    TFormStructure* view = OpenAt("delayImports");
    ASSERT_NE(view, nullptr);
    const std::int32_t dir = RvaToOffset(
        FileInfo, static_cast<std::int32_t>(image.Get32(PeOffset() + 24 + 96 + 13 * 8)));
    ASSERT_GT(dir, 0);
    ExpectRow(view, "[0] vmsample.dll Attributes", {dir, 4}, oldForm ? "00000000" : "00000001");
    ExpectRow(view, "[1] USER32.dll DllNameRVA", {dir + 32 + 4, 4}, Le(image, dir + 36, 4),
              std::nullopt);
    EXPECT_TRUE(view->SelectedSource()
                    ->At(view->Model()->SourceRow(TableRow(view, "[1] USER32.dll DllNameRVA")))
                    .meaning.startsWith(QStringLiteral("\"USER32.dll\", ")));
    // The name table of each, where its descriptor points (a virtual
    // address in the old form).
    const auto table = [&](int k) {
        const std::uint32_t stored = image.Get32(static_cast<std::size_t>(dir + 32 * k + 16));
        return RvaToOffset(FileInfo,
                           static_cast<std::int32_t>(oldForm ? stored - 0x400000 : stored));
    };
    ExpectRow(view, "vm_add", {table(0), 4}, Le(image, table(0), 4),
              QStringLiteral("vmsample.dll, 提示 1"));
    ExpectRow(view, "序号 7", {table(0) + 4, 4}, "80000007",
              QStringLiteral("vmsample.dll, 按序号输入"));
    ExpectRow(view, "MessageBoxA", {table(1), 4}, Le(image, table(1), 4),
              QStringLiteral("USER32.dll, 提示 645"));
    EXPECT_EQ(view->Model()->rowCount(), 2 * 8 + 3);
}

INSTANTIATE_TEST_SUITE_P(Forms, DelayFormTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OldForm" : "RvaForm"; });

// The bound import directory, a node of its own: each module's
// descriptor and its forwarder refs, 8 bytes each, the names decoded.
TEST_F(DirectoryPartsTest, BoundImportsShowEachModuleAndItsForwarders) {
    testpe::PeImageBuilder builder = PlainBuilder();
    builder.Directory(testpe::kDirBoundImport, 0x300, 0x40);
    testpe::Bytes image = builder.Build();
    image.PutBytes(0x300,
                   testpe::BoundImportBytes(
                       {{"KERNEL32.dll", 0x60000000, {{"NTDLL.DLL", 9, {}}}}, {"B.dll", 8, {}}}));
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    ASSERT_EQ(ReaderParts(image).boundImports.size(), 2u);
    TFormStructure* view = OpenAt("boundImports");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->StructureTree->topLevelItem(7)->text(0), QStringLiteral("绑定输入"));
    ExpectRow(view, "[0] KERNEL32.dll TimeDateStamp", {0x300, 4}, "60000000",
              QStringLiteral("2021-01-14 08:25:36 UTC"));
    ExpectRow(view, "[0] KERNEL32.dll OffsetModuleName", {0x304, 2}, Le(image, 0x304, 2),
              QStringLiteral("\"KERNEL32.dll\""));
    ExpectRow(view, "[0] KERNEL32.dll NumberOfModuleForwarderRefs", {0x306, 2}, "0001");
    ExpectRow(view, "[0.0] → NTDLL.DLL TimeDateStamp", {0x308, 4}, "00000009");
    ExpectRow(view, "[0.0] → NTDLL.DLL Reserved", {0x30E, 2}, "0000");
    ExpectRow(view, "[1] B.dll TimeDateStamp", {0x310, 4}, "00000008");
    EXPECT_EQ(view->Model()->rowCount(), 9);
}

// The CLR header's fields, the metadata root, its version and its
// streams, each on its bytes.
TEST_F(DirectoryPartsTest, DotNetShowsTheHeaderTheVersionAndTheStreams) {
    testpe::PeImageBuilder builder = PlainBuilder();
    testpe::ClrLayout layout;
    layout.streams = {{"#~", 0, 0}, {"#Strings", 0, 0}};
    const std::uint32_t rva = builder.NextSectionRva();
    const std::int64_t raw = builder.NextSectionRaw();
    builder.AppendSection(".text2", testpe::ClrBytes(layout, rva))
        .Directory(testpe::kDirComDescriptor, rva, 72);
    const testpe::Bytes image = builder.Build();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const peparts::Parts parts = ReaderParts(image);
    ASSERT_TRUE(parts.clr && parts.clr->metadata);
    TFormStructure* view = OpenAt("dotnet");
    ASSERT_NE(view, nullptr);
    ExpectRow(view, "cb", {raw, 4}, "00000048", QStringLiteral("72 字节"));
    ExpectRow(view, "MetaDataRVA", {raw + 8, 4}, Hex(rva + testpe::kClrMetadataAt, 8));
    ExpectRow(view, "Flags", {raw + 16, 4}, "00000001", QStringLiteral("ILONLY"));
    ExpectRow(view, "EntryPointToken", {raw + 20, 4}, "06000001");
    const std::int64_t root = raw + testpe::kClrMetadataAt;
    ExpectRow(view, "元数据 Signature", {root, 4}, "424A5342", QStringLiteral("\"BSJB\""));
    ExpectRow(view, "元数据 Version", {root + 16, 12}, "v4.0.30319");
    ExpectRow(view, "元数据 Streams", {root + 30, 2}, "0002");
    ExpectRow(view, "流 #~", {root + 32, 12}, "00000040 00000010");
    ExpectRow(view, "流 #Strings", {root + 44, 20}, "00000050 00000010",
              QStringLiteral("元数据 +00000050, 16 字节, 文件偏移 ") +
                  vmstruct::OffsetText(root + 0x50));
}

// The anomalies the readers named, a row each with its explanation, the
// count in the tree in red; every structure the file lacks shows "(无)".
TEST_F(DirectoryPartsTest, AnomaliesAreListedAndMissingPartsShowAbsent) {
    const testpe::Bytes image = testpe::TlsCallbacksWithoutZero(0x200);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const peparts::Parts parts = ReaderParts(image);
    ASSERT_FALSE(parts.anomalies.empty());
    TFormStructure* view = OpenAt("anomalies");
    ASSERT_NE(view, nullptr);
    QTreeWidgetItem* node = view->StructureTree->topLevelItem(19);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0),
              QStringLiteral("文件异常 (") + QString::number(parts.anomalies.size()) + ')');
    EXPECT_EQ(node->foreground(0).color(), QColor(0xC0, 0, 0));
    const std::vector<StructureRow> rows = Rows(view);
    ASSERT_EQ(rows.size(), parts.anomalies.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, QString::fromStdString(parts.anomalies[i]));
    }
    const std::optional<StructureRow> tls = Named(view, "tlsCallbacksUnterminated");
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->meaning, QStringLiteral("TLS 回调数组没有零结尾"));
    PaintEveryPart(view);

    // A plain file: none of these parts, no anomaly.
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    ASSERT_TRUE(ReaderParts(PlainImage()).anomalies.empty());
    for (const char* key : {"exports", "delayImports", "boundImports", "relocations", "tls",
                            "debug", "loadConfig", "dotnet", "anomalies"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(view->SelectPart(key));
        const auto parts = vmstruct::StructureParts();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (std::string_view(parts[i].key) == key) {
                QTreeWidgetItem* item = view->StructureTree->topLevelItem(static_cast<int>(i));
                EXPECT_EQ(item->text(0),
                          QString::fromUtf8(parts[i].title) + QStringLiteral(" (无)"));
                EXPECT_TRUE(item->isDisabled());
                EXPECT_EQ(item->foreground(0), QBrush());
            }
        }
    }
}

// The header fields' meanings take the header reader's decoded names: the
// flags' PE names, a machine the view's own words lack.
TEST_F(DirectoryPartsTest, HeaderMeaningsCarryTheDecodedNames) {
    testpe::PeImageBuilder builder = PlainBuilder();
    builder.Field(4, 2, 0x01C2).Field(22, 2, 0x2102);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(builder.Build()));
    TFormStructure* view = OpenAt("fileHeader");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Named(view, "Machine")->meaning, QStringLiteral("THUMB"));
    EXPECT_EQ(Named(view, "Characteristics")->meaning,
              QStringLiteral("可执行 | 32 位 | DLL [EXECUTABLE_IMAGE | 32BIT_MACHINE | DLL]"));
}

} // namespace
} // namespace uitest

namespace uitest {
namespace {

struct HostileCase {
    const char* name;
    const char* part; // the part it has, or null where the reader finds none
    testpe::Bytes (*image)();
};

class HostilePartTest : public StructureViewTest,
                        public ::testing::WithParamInterface<HostileCase> {};

// Directories that claim far more than the file holds: each structure shows
// the rows of what the file holds, none of them past its end, and every
// part paints and takes a click.
TEST_P(HostilePartTest, RowsStayWithinTheFile) {
    const testpe::Bytes image = GetParam().image();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    const auto size = static_cast<std::int64_t>(image.size());
    if (GetParam().part != nullptr) {
        ASSERT_TRUE(view->SelectPart(GetParam().part));
        const vmstruct::RowSource* source = view->SelectedSource();
        ASSERT_GT(source->Count(), 0u);
        for (std::size_t i = 0; i < source->Count(); ++i) {
            const ByteSpan bytes = source->BytesOf(i);
            ASSERT_TRUE(bytes.size == 0 || (bytes.offset >= 0 && bytes.End() <= size))
                << "row " << i << " at " << bytes.offset << " +" << bytes.size;
        }
        EXPECT_LE(view->StructureHex->Range().End(), size);
    }
    EXPECT_TRUE(view->SelectPart("anomalies"));
    PaintEveryPart(view);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostilePartTest,
                         ::testing::Values(
                             // A block of two entries, then zeros to the end of the 4 GiB the
                             // directory claims; a first block that claims them all.
                             HostileCase{"RelocationsOfFourGiB", "relocations",
                                         [] { return testpe::RelocationBlockOfSize(12); }},
                             HostileCase{"RelocationBlockOfFourGiB", nullptr,
                                         [] { return testpe::RelocationBlockOfSize(0xFFFFFFFF); }},
                             HostileCase{"TlsCallbacksWithoutZero", "tls",
                                         [] { return testpe::TlsCallbacksWithoutZero(0x200); }},
                             HostileCase{"DebugDirectoryOfFourGiB", "debug",
                                         [] { return testpe::DebugDirectoryOfFourGiB(0x1000); }},
                             HostileCase{"LoadConfigOfSizeAll", "loadConfig",
                                         [] { return testpe::LoadConfigOfSizeAll(); }},
                             HostileCase{
                                 "ForwardersWithoutZero", "exports",
                                 [] { return testpe::ForwardersWithoutZero(0xFFFF, 4096).bytes; }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace uitest

// ---- The resources and the signature ----

namespace uitest {
namespace {

using testpe::ResourceKey;
using testpe::ResourceNode;
using testpe::VersionBlock;

class ResourcePartsTest : public DirectoryPartsTest {};

// Version 1.2.3.4, product 5.6.7.8, one table of two strings, one
// translation.
testpe::Bytes VersionResource() {
    const std::vector<std::uint32_t> fixed = {0x10000, 0x00010002, 0x00030004, 0x00050006,
                                              0x00070008};
    testpe::Bytes pairs;
    pairs.Put16(0, 0x0409);
    pairs.Put16(2, 0x04B0);
    return VersionBlock{u"VS_VERSION_INFO",
                        testpe::FixedFileInfo(fixed),
                        false,
                        {{u"StringFileInfo",
                          {},
                          true,
                          {{u"040904B0",
                            {},
                            true,
                            {VersionBlock::String(u"CompanyName", u"Wine"),
                             VersionBlock::String(u"ProductName", u"\u30EF\u30A4\u30F3")}}}},
                         {u"VarFileInfo", {}, true, {{u"Translation", pairs.data(), false, {}}}}}}
        .Build();
}

std::vector<std::uint8_t> Ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

// An icon, a named type, the version information and a manifest.
testpe::Bytes ImageWithEveryResource() {
    const std::vector<ResourceNode> tree = {
        testpe::OneResource(3, 1033, {1, 2, 3}),
        ResourceNode::Table(
            ResourceKey::Named(u"WINE_REGISTRY"),
            {ResourceNode::Table(ResourceKey::Named(u"CLASSES"),
                                 {ResourceNode::Leaf(ResourceKey::Id(0), {4, 5})})}),
        testpe::OneResource(16, 1033, VersionResource().data()),
        testpe::OneResource(24, 0,
                            Ascii("<assembly><trustInfo><security><requestedPrivileges>"
                                  "<requestedExecutionLevel level=\"requireAdministrator\"/>"
                                  "</requestedPrivileges></security></trustInfo></assembly>")),
    };
    return testpe::ImageWithResources(testpe::ResourceSectionBuilder::Build(tree, 0x1000));
}

// A row a leaf in the tree's order, on its data entry: the type by name,
// the name or id, the language, the RVA, the size and the file offset;
// then FileVersion and ProductVersion on their dwords of
// VS_FIXEDFILEINFO, the strings, the translation, the execution level.
TEST_F(ResourcePartsTest, LeavesVersionAndManifestShowTheReadersValues) {
    const testpe::Bytes image = ImageWithEveryResource();
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const peparts::Parts parts = ReaderParts(image);
    ASSERT_TRUE(parts.resources && parts.versionInfo && parts.manifest);
    TFormStructure* view = OpenAt("resources");
    ASSERT_NE(view, nullptr);
    const std::int64_t dir = 0x400; // the section's file offset, the directory's RVA
    const std::vector<peresource::Leaf>& leaves = parts.resources->leaves;
    ASSERT_EQ(leaves.size(), 4u);
    // The named type first, as the table orders its entries.
    const QString names[] = {"WINE_REGISTRY / CLASSES / #0", "RT_ICON / #1 / #1033",
                             "RT_VERSION / #1 / #1033", "RT_MANIFEST / #1 / #0"};
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const peresource::Leaf& leaf = leaves[i];
        ASSERT_TRUE(leaf.offset);
        ExpectRow(view, names[i], {dir + leaf.entry, 16}, Hex(leaf.rva, 8),
                  QStringLiteral("大小 ") + QString::number(leaf.size) +
                      QStringLiteral(" 字节, 文件偏移 ") + vmstruct::OffsetText(*leaf.offset));
        EXPECT_EQ(Le(image, dir + leaf.entry, 4), Hex(leaf.rva, 8));
        EXPECT_EQ(Le(image, dir + leaf.entry + 4, 4), Hex(leaf.size, 8));
        // The entries that lead to it, the last one to its data entry.
        const char* const levels[] = {" 类型项", " 名称项", " 语言项"};
        for (std::size_t l = 0; l < 3; ++l) {
            const std::int64_t at = dir + leaf.via[l];
            ASSERT_GE(leaf.via[l], 16u);
            ExpectRow(view, names[i] + QString::fromUtf8(levels[l]), {at, 8}, Le(image, at, 4),
                      QStringLiteral("OffsetToData ") + Le(image, at + 4, 4));
        }
        EXPECT_EQ(Le(image, dir + leaf.via[2] + 4, 4), Hex(leaf.entry, 8));
    }
    ExpectRow(view, "NumberOfIdEntries", {dir + 14, 2}, Le(image, dir + 14, 2),
              QStringLiteral("3"));

    const peresource::Leaf& version = leaves[2];
    const std::int64_t fixed = *version.offset + 40;
    ASSERT_EQ(Le(image, fixed, 4), "FEEF04BD");
    ExpectRow(view, "FileVersion", {fixed + 8, 8}, "1.2.3.4");
    ExpectRow(view, "ProductVersion", {fixed + 16, 8}, "5.6.7.8");
    EXPECT_EQ(QString::fromStdString(parts.versionInfo->fixed->FileVersion()), "1.2.3.4");
    const ByteSpan versionBytes{*version.offset, version.size};
    ExpectRow(view, "CompanyName", versionBytes, "Wine");
    ExpectRow(view, "ProductName", versionBytes, QStringLiteral("\u30EF\u30A4\u30F3"));
    ExpectRow(view, "Translation", versionBytes, "0409 04B0");
    ExpectRow(view, "requestedExecutionLevel", {*leaves[3].offset, leaves[3].size},
              "requireAdministrator");
    PaintEveryPart(view);

    // A file without resources or a certificate table shows both absent.
    ASSERT_NO_FATAL_FAILURE(LoadTemp(PlainImage()));
    for (const char* key : {"resources", "signature"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(view->SelectPart(key));
        const auto all = vmstruct::StructureParts();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (std::string_view(all[i].key) == key) {
                EXPECT_EQ(view->StructureTree->topLevelItem(static_cast<int>(i))->text(0),
                          QString::fromUtf8(all[i].title) + QStringLiteral(" (无)"));
            }
        }
    }
}

testpe::Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testpe::Bytes(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// The certificate entry's header fields on their bytes; the signature's
// digests and signers as the reader read them, saying no chain of trust
// was checked; the nested signature after it.
TEST_F(ResourcePartsTest, SignatureShowsEachEntryItsDigestsAndSigners) {
    const testpe::Bytes image =
        FileBytes(VM_SAMPLES_DIR "/../fuzz/corpus-parts/signed-sha256-nested-sha1.exe");
    ASSERT_GT(image.size(), 0u);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    const peparts::Parts parts = ReaderParts(image);
    ASSERT_TRUE(parts.signature);
    ASSERT_EQ(parts.signature->entries.size(), 1u);
    const authenticode::CertificateEntry& entry = parts.signature->entries[0];
    ASSERT_TRUE(entry.signature);
    const authenticode::Signature& s = *entry.signature;
    ASSERT_FALSE(s.signers.empty());
    ASSERT_EQ(s.nested.size(), 1u);
    TFormStructure* view = OpenAt("signature");
    ASSERT_NE(view, nullptr);
    const std::int64_t at = entry.offset;
    ExpectRow(view, "[0] dwLength", {at, 4}, Hex(entry.length, 8),
              QString::number(entry.length) + QStringLiteral(" 字节"));
    ExpectRow(view, "[0] wRevision", {at + 4, 2}, "0200", QStringLiteral("WIN_CERT_REVISION_2_0"));
    ExpectRow(view, "[0] wCertificateType", {at + 6, 2}, "0002",
              QStringLiteral("WIN_CERT_TYPE_PKCS_SIGNED_DATA"));
    const ByteSpan der{at + 8, entry.length - 8};
    ExpectRow(view, "[0] DigestAlgorithm", der, QString::fromStdString(s.digestAlgorithm));
    EXPECT_EQ(s.digestAlgorithm, "sha256");
    ExpectRow(view, "[0] SignedDigest", der, QString::fromStdString(s.signedDigest));
    // The view's parts are read without the pass over every byte; the
    // part shown works out the digest, as the pass does.
    ASSERT_FALSE(parts.signatureDigestChecked);
    const petest::LoadedImage loaded(image);
    const pewholefile::ByteStream whole = pewholefile::StreamOf(image.data());
    const peparts::Parts pass = peparts::ReadParts(loaded.Image(), DLLTable, &whole);
    ASSERT_TRUE(pass.signatureDigestChecked);
    const authenticode::Signature& checked = *pass.signature->entries[0].signature;
    ASSERT_FALSE(checked.fileDigest.empty());
    ExpectRow(view, "[0] FileDigest", der, QString::fromStdString(checked.fileDigest));
    ExpectRow(view, "[0] 摘要匹配", der,
              checked.digestMatches ? QStringLiteral("是") : QStringLiteral("否"),
              QStringLiteral("未检查证书链"));
    const authenticode::Signer& signer = s.signers[0];
    ASSERT_TRUE(signer.certificateFound);
    ExpectRow(view, "[0] 签名者 0 Subject", der, QString::fromStdString(signer.subject));
    ExpectRow(view, "[0] 签名者 0 Issuer", der, QString::fromStdString(signer.issuer));
    ExpectRow(view, "[0] 签名者 0 SerialNumber", der, QString::fromStdString(signer.serial));
    ExpectRow(view, "[0] 签名者 0 NotBefore", der, QString::fromStdString(signer.notBefore));
    ExpectRow(view, "[0] 签名者 0 NotAfter", der, QString::fromStdString(signer.notAfter));
    ExpectRow(view, "[0] 签名者 0 签名验证", der,
              signer.signatureVerifies ? QStringLiteral("通过") : QStringLiteral("失败"));
    ExpectRow(view, "[0] 嵌套 0 DigestAlgorithm", der,
              QString::fromStdString(s.nested[0].digestAlgorithm));
    EXPECT_EQ(s.nested[0].digestAlgorithm, "sha1");
    PaintEveryPart(view);
}

} // namespace
} // namespace uitest
