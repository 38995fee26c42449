#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "ui/QtPlatform.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"

TFileStruct FileInfo;
TDLLTable DLLTable;
std::int32_t DLLCount = 0;
std::int32_t FuncCount = 0;
vm::ByteFile TargetFile;
bool FileOpened = false;
bool Writable = false;
std::array<std::uint32_t, 19> HeaderEdits{};
TForm1* Form1 = nullptr;

namespace {

const QColor kFieldColour(255, 0, 0);   // as loaded
const QColor kChangedColour(0, 128, 0); // changed since the load
const QColor kMaroon(128, 0, 0);
const QColor kOlive(128, 128, 0);
const QColor kTeal(0, 128, 128);
const QColor kCountColour(0, 0, 255);
const QColor kGridColour(192, 192, 192);

// The raw name bytes of a section row, kept beside the decoded caption.
constexpr int kSectionNameRole = Qt::UserRole + 1;

// The banner starts with 41 blanks, which in the original's caption bar
// pushed the product name towards the middle.
const QString kBanner =
    QString(41, u' ') + QStringLiteral("Vellmark v1.0.1  -  中文版 (汉化: Vellmark 中文小组)");
const QString kCredit = QStringLiteral("Vellmark v1.0.1 - PE 头部 查看/编辑");

struct HeaderField {
    const char* label;
    std::int32_t TFileStruct::*field;
    bool eightDigits;
    bool editable;
    std::int32_t offset; // from the PE signature, where Save writes it
};

// Entries 1 to 14 of HeaderEdits, in the order of the edits Edit5..Edit18.
const HeaderField kHeaderFields[14] = {
    {"程序入口 : ", &TFileStruct::AddressOfEntryPoint, true, true, 40},
    {"映像基址 : ", &TFileStruct::ImageBase, true, true, 52},
    {"映像大小 : ", &TFileStruct::SizeOfImage, true, true, 80},
    {"代码段起始RVA : ", &TFileStruct::BaseOfCode, true, true, 44},
    {"数据段起始RVA : ", &TFileStruct::BaseOfData, true, true, 48},
    {"区段对齐 : ", &TFileStruct::SectionAlignment, true, true, 56},
    {"文件对齐 : ", &TFileStruct::FileAlignment, true, true, 60},
    {"子系统 : ", &TFileStruct::Subsystem, false, true, 92},
    {"区段数目 : ", &TFileStruct::NumberOfSections, false, false, 6},
    {"时间日期标志 : ", &TFileStruct::TimeDateStamp, true, true, 8},
    {"文件头部大小 : ", &TFileStruct::SizeOfHeaders, true, true, 84},
    {"特征 : ", &TFileStruct::Characteristics, false, false, 22},
    {"校验和 : ", &TFileStruct::CheckSum, true, true, 88},
    {"可选文件头部大小 : ", &TFileStruct::SizeOfOptionalHeader, false, true, 20},
};

constexpr int kEntrySizeOfHeaders = 11;
constexpr std::int32_t kSectionHeaderSize = 40;

ProgramExitHandler& ExitHandler() {
    static ProgramExitHandler handler;
    return handler;
}

void EndProgram() {
    if (ExitHandler()) {
        ExitHandler()();
    } else {
        QCoreApplication::exit(0);
    }
}

void SetTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

QString HexQText(std::uint32_t value, bool eightDigits) {
    return QString::fromStdString(HexText(static_cast<std::int32_t>(value), eightDigits ? 8 : 4));
}

// Report-style lists draw their own grid and align each column as its
// header does, so that filling a list needs no work per cell.
class ListViewDelegate : public QStyledItemDelegate {
public:
    ListViewDelegate(std::vector<Qt::Alignment> alignments, QObject* parent)
        : QStyledItemDelegate(parent), alignments_(std::move(alignments)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(kGridColour);
        const QRect& r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

    // Room for the grid line below the text, which would otherwise cover
    // the underscores of names such as __getmainargs.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(size.height() + 3);
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto column = static_cast<std::size_t>(index.column());
        if (column < alignments_.size()) {
            option->displayAlignment = alignments_[column] | Qt::AlignVCenter;
        }
    }

private:
    std::vector<Qt::Alignment> alignments_;
};

struct ColumnSpec {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};

QTreeWidget* MakeListView(QWidget* parent, const char* name, const std::vector<ColumnSpec>& columns,
                          const QColor& textColour) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QTreeWidgetItem* header = list->headerItem();
    std::vector<Qt::Alignment> alignments;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        header->setText(column, QString::fromUtf8(columns[i].caption));
        header->setTextAlignment(column, columns[i].alignment | Qt::AlignVCenter);
        list->setColumnWidth(column, columns[i].width);
        alignments.push_back(columns[i].alignment);
    }
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(false);
    list->header()->setSortIndicatorShown(false);
    list->setItemDelegate(new ListViewDelegate(std::move(alignments), list));

    SetTextColour(list, QPalette::Text, textColour);
    return list;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->adjustSize();
    label->move(x, y);
    return label;
}

QAction* MakeAction(QMenu* menu, const char* name, const char* caption) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QAction* MakeSeparator(QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// Where a save writes, checked before anything is written so that a save
// writes all its fields or none.
struct SectionWrite {
    std::string name; // 8 bytes, NUL-filled
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t characteristics = 0;
};

// Whether a save of these section rows fits: every byte to be written inside
// the file, and the section headers inside the headers region, which ends at
// SizeOfHeaders and before the raw data of any section. Says why not.
bool CheckSaveFits(const std::vector<SectionWrite>& sections, std::string& why) {
    const std::int64_t fileSize = TargetFile.Size();
    const auto rows = static_cast<std::int64_t>(sections.size());

    // Every header field lies inside the first 96 bytes after the signature.
    std::int64_t headerEnd = 0;
    for (const HeaderField& field : kHeaderFields) {
        headerEnd =
            std::max<std::int64_t>(headerEnd, static_cast<std::int64_t>(FileInfo.PEHeaderOffset) +
                                                  field.offset + (field.eightDigits ? 4 : 2));
    }
    const std::int64_t tableEnd =
        static_cast<std::int64_t>(FileInfo.SectionTableOffset) + kSectionHeaderSize * rows;
    if (FileInfo.PEHeaderOffset < 0 || headerEnd > fileSize ||
        (rows > 0 && (FileInfo.SectionTableOffset < 0 || tableEnd > fileSize))) {
        why = "The changes don't fit inside the file !!";
        return false;
    }

    if (rows > 0) {
        std::int64_t room = HeaderEdits[kEntrySizeOfHeaders];
        for (const SectionWrite& section : sections) {
            if (section.pointerToRawData != 0 && section.sizeOfRawData != 0) {
                room = std::min<std::int64_t>(room, section.pointerToRawData);
            }
        }
        if (tableEnd > room) {
            why = "The section table doesn't fit in the headers of the file !!";
            return false;
        }
    }
    return true;
}

} // namespace

ProgramExitHandler SetProgramExitHandler(ProgramExitHandler handler) {
    return std::exchange(ExitHandler(), std::move(handler));
}

void CreateForms() {
    // No window is the parent of another: a disabled parent would disable
    // its child windows too, and each dialog must stay usable while the
    // window that opened it is disabled.
    Form1 = new TForm1();
    Form2 = new TForm2();
    Form3 = new TForm3();
    Form4 = new TForm4();
    Form5 = new TForm5();
    Form6 = new TForm6();
}

std::string TargetFromCommandLine(const std::string& commandLine) {
    const std::size_t pair = commandLine.find("\" ");
    // Without a quoted program path followed by a blank the line names no
    // target: the program was started by hand, not through the Explorer
    // command, and the rest of the line would not be a path.
    if (pair == std::string::npos) {
        return std::string();
    }
    return commandLine.substr(pair + 2);
}

QString CountText(std::int32_t n) {
    const auto value = static_cast<std::uint32_t>(n);
    return QString::number(value, 16).toUpper() + QStringLiteral("h (") + QString::number(value) +
           QStringLiteral("d)");
}

QString CommitHexEdit(const QString& text, int entry, bool eightDigits) {
    if (entry < 1 || entry >= static_cast<int>(HeaderEdits.size())) {
        return text;
    }
    const std::string bytes = vm::ToGbkString(text);
    if (!bytes.empty() && IsHexText(bytes, true)) {
        const std::string normal = PadHex(UpperText(bytes), eightDigits);
        std::uint32_t value = 0;
        if (ParseHexText(normal, value)) {
            HeaderEdits[static_cast<std::size_t>(entry)] = value;
            return QString::fromLatin1(normal.data(), static_cast<qsizetype>(normal.size()));
        }
    }
    return HexQText(HeaderEdits[static_cast<std::size_t>(entry)], eightDigits);
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setFont(vm::WindowFont());
    // Minimize and the system menu, no maximize; the size is fixed below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BuildMenus();
    BuildWindow();

    OpenDialog1.title = "Choose target file ...";
    OpenDialog1.filter = "Executables (.exe)|*.exe*|Dynamic Link Libraries (.dll)|*.dll*";

    // The client area below the menu bar is 693 x 408.
    centralWidget()->setFixedSize(693, 408);
    setFixedSize(693, 408 + MainMenu1->sizeHint().height());
    vm::CentreOnScreen(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildMenus() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);

    File1 = MainMenu1->addMenu(QStringLiteral("文件"));
    File1->setObjectName(QStringLiteral("File1"));
    Savechanges1 = MakeAction(File1, "Savechanges1", "保存修改的文件");
    Export1 = MakeAction(File1, "Export1", "保存文件信息到*.TXT文件");
    N1 = MakeSeparator(File1, "N1");
    Exit1 = MakeAction(File1, "Exit1", "退出");

    Options1 = MainMenu1->addMenu(QStringLiteral("选项"));
    Options1->setObjectName(QStringLiteral("Options1"));
    Convertertool1 = MakeAction(Options1, "Convertertool1", "转换 工具");
    N2 = MakeSeparator(Options1, "N2");
    ShellIntegration1 = MakeAction(Options1, "ShellIntegration1", "&Shell Integration");
    ShellIntegration1->setCheckable(true);

    Help1 = MainMenu1->addMenu(QStringLiteral("帮助"));
    Help1->setObjectName(QStringLiteral("Help1"));
    History1 = MakeAction(Help1, "History1", "历史版本");
    N3 = MakeSeparator(Help1, "N3");
    About1 = MakeAction(Help1, "About1", "关于 ...");

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    EditSection1 = MakeAction(PopupMenu1, "EditSection1", "编辑 区段");
    RemoveSection1 = MakeAction(PopupMenu1, "RemoveSection1", "移去 区段");
    N4 = MakeSeparator(PopupMenu1, "N4");
    AddSection1 = MakeAction(PopupMenu1, "AddSection1", "添加 区段");

    connect(Savechanges1, &QAction::triggered, this, [this] { Savechanges1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
}

void TForm1::BuildWindow() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(client);

    QFont bold = font();
    bold.setBold(true);

    // Top row: the target's path and the open button.
    Label15 = MakeLabel(client, "Label15", QStringLiteral("目标文件 : "), 8, 12);
    Edit1 = new QLineEdit(client);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setFont(bold);
    Edit1->setGeometry(72, 8, 521, 21);
    Button1 = new QPushButton(QStringLiteral("打开 ..."), client);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(600, 7, 85, 23);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Left: the header summary.
    GroupBox2 = new QGroupBox(QStringLiteral("概要 信息"), client);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 36, 190, 364);
    // Eight bold digits of this platform's sans font are wider than the
    // 65 pixels the edit has; its condensed cut fits them, as MS Sans Serif
    // did.
    QFont hexFont = bold;
    hexFont.setStretch(QFont::Condensed);
    QLabel** labels[14] = {&Label1, &Label2, &Label3,  &Label4,  &Label5,  &Label6,  &Label7,
                           &Label8, &Label9, &Label10, &Label11, &Label12, &Label13, &Label14};
    QLineEdit** edits[14] = {&Edit5,  &Edit6,  &Edit7,  &Edit8,  &Edit9,  &Edit10, &Edit11,
                             &Edit12, &Edit13, &Edit14, &Edit15, &Edit16, &Edit17, &Edit18};
    for (int i = 0; i < 14; ++i) {
        const HeaderField& field = kHeaderFields[i];
        const int top = 20 + 24 * i;
        const QByteArray labelName = "Label" + QByteArray::number(i + 1);
        *labels[i] =
            MakeLabel(GroupBox2, labelName.constData(), QString::fromUtf8(field.label), 8, top + 4);
        auto* edit = new QLineEdit(GroupBox2);
        edit->setObjectName(QStringLiteral("Edit") + QString::number(i + 5));
        edit->setFont(hexFont);
        edit->setGeometry(112, top, field.eightDigits ? 65 : 41, 21);
        vm::SetGbkMaxLength(edit, field.eightDigits ? 8 : 4);
        edit->installEventFilter(this);
        *edits[i] = edit;
    }
    Button2 = new QPushButton(QStringLiteral("..."), GroupBox2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFont(bold);
    Button2->setGeometry(157, 20 + 24 * 11 + 1, 21, 19);

    // Right, upper: the section list.
    GroupBox3 = new QGroupBox(QStringLiteral("区段"), client);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setGeometry(206, 36, 479, 164);
    const Qt::Alignment centre = Qt::AlignHCenter;
    ListView1 = MakeListView(GroupBox3, "ListView1",
                             {{"名称", 70, Qt::AlignLeft},
                              {"V偏移", 70, centre},
                              {"V大小", 70, centre},
                              {"R偏移", 70, centre},
                              {"R大小", 70, centre},
                              {"标记", 70, centre}},
                             kMaroon);
    ListView1->setGeometry(8, 18, 463, 138);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (popupEnabled_) {
            PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
        }
    });

    // Right, lower: the import browser.
    GroupBox4 = new QGroupBox(QStringLiteral("输入表"), client);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    GroupBox4->setGeometry(206, 204, 479, 178);
    ListView2 = MakeListView(GroupBox4, "ListView2", {{"DLLs", 150, Qt::AlignLeft}}, kOlive);
    ListView2->setGeometry(8, 18, 172, 130);
    ListView3 = MakeListView(GroupBox4, "ListView3", {{"输入表 函数", 200, Qt::AlignLeft}}, kTeal);
    ListView3->setGeometry(188, 18, 283, 130);
    connect(ListView2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                // A row losing the selection comes first, as a click on
                // another row unselects one row, then selects the other.
                for (const QModelIndex& index : deselected.indexes()) {
                    if (index.column() == 0) {
                        ListView2OnSelectItem(ListView2->topLevelItem(index.row()), false);
                    }
                }
                for (const QModelIndex& index : selected.indexes()) {
                    if (index.column() == 0) {
                        ListView2OnSelectItem(ListView2->topLevelItem(index.row()), true);
                    }
                }
            });

    QFont countFont = font();
    countFont.setBold(true);
    Label17 = MakeLabel(GroupBox4, "Label17", QStringLiteral("Dlls文件数量 : "), 8, 155);
    Label19 = MakeLabel(GroupBox4, "Label19", QString(), Label17->x() + Label17->width() + 2, 155);
    Label18 = MakeLabel(GroupBox4, "Label18", QStringLiteral("函数数量: "), 188, 155);
    Label20 = MakeLabel(GroupBox4, "Label20", QString(), Label18->x() + Label18->width() + 2, 155);
    for (QLabel* count : {Label19, Label20}) {
        count->setFont(countFont);
        count->setFixedWidth(110);
        SetTextColour(count, QPalette::WindowText, kCountColour);
    }

    // Bottom right: the credit.
    Label16 = new QLabel(kCredit, client);
    Label16->setObjectName(QStringLiteral("Label16"));
    Label16->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label16->setGeometry(206, 386, 479, 16);
    Label16->setEnabled(false);
}

QLineEdit* TForm1::HeaderEdit(int entry) const {
    const QLineEdit* const edits[14] = {Edit5,  Edit6,  Edit7,  Edit8,  Edit9,  Edit10, Edit11,
                                        Edit12, Edit13, Edit14, Edit15, Edit16, Edit17, Edit18};
    if (entry < 1 || entry > 14) {
        return nullptr;
    }
    return const_cast<QLineEdit*>(edits[entry - 1]);
}

QByteArray TForm1::SectionRowName(QTreeWidgetItem* item) {
    return item == nullptr ? QByteArray() : item->data(0, kSectionNameRole).toByteArray();
}

void TForm1::SetSectionRowName(QTreeWidgetItem* item, const QByteArray& name) {
    item->setData(0, kSectionNameRole, name);
    item->setText(0, vm::FromGbk(QByteArrayView(name)));
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The start-up sequence runs once; later shows (a dialog handing back
    // to the main window, a restore) find the window as they left it.
    if (!shownOnce_) {
        shownOnce_ = true;
        Form1OnShow();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    Form1OnClose();
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // An edit is left only when the focus goes to another control of
        // this window; a menu or another window taking the focus leaves it
        // where it is, and it gets the focus back afterwards.
        QWidget* next = QApplication::focusWidget();
        const bool left = reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
                          next != nullptr && next != edit && next->window() == this;
        for (int entry = 1; left && entry <= 14; ++entry) {
            if (HeaderEdit(entry) == edit) {
                EditFieldExit(edit, entry, kHeaderFields[entry - 1].eightDigits);
                break;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::Form1OnShow() {
    ResetView();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vellmark v1.0.1"));
    setWindowTitle(kBanner);
    const std::string target = TargetFromCommandLine(vm::CommandLine());
    if (!target.empty()) {
        LoadTarget(target);
    }
}

void TForm1::ResetView() {
    HeaderEdits.fill(0);
    for (int entry = 1; entry <= 14; ++entry) {
        HeaderEdit(entry)->setReadOnly(true);
    }
    for (int entry = 1; entry <= 14; ++entry) {
        SetTextColour(HeaderEdit(entry), QPalette::Text, kFieldColour);
    }
    Edit1->clear();
    for (int entry = 1; entry <= 14; ++entry) {
        HeaderEdit(entry)->clear();
    }
    ListView1->clear();
    ListView2->clear();
    ListView3->clear();
    Label19->clear();
    Label20->clear();
    Button2->setEnabled(false);
    Convertertool1->setEnabled(false);
    Savechanges1->setEnabled(false);
    AddSection1->setEnabled(false);
    Export1->setEnabled(false);
    SetPopupMenuEnabled(false);
}

void TForm1::LoadTarget(const std::string& path) {
    ResetView();

    TFileStruct loaded;
    LoadFileStruct(path, loaded);
    FileInfo = loaded;
    switch (FileInfo.Status) {
    case kStatusCannotOpen:
        vm::ShowError("Cannot open the specified file !!");
        return;
    case kStatusNotPE:
        vm::ShowError("The specified file isn'nt a valid PE format !!");
        return;
    default:
        break;
    }

    // The record holds at most 20 sections; a larger NumberOfSections gets
    // rows for those 20 only, so a save never writes headers it did not read.
    QList<QTreeWidgetItem*> rows;
    const int held = SectionsHeld(FileInfo);
    rows.reserve(held);
    for (int i = 0; i < held; ++i) {
        const SectionStruct& section = FileInfo.Sections[static_cast<std::size_t>(i)];
        auto* row = new QTreeWidgetItem(
            QStringList{QString(), QString::fromStdString(HexText(section.VirtualAddress, 8)),
                        QString::fromStdString(HexText(section.VirtualSize, 8)),
                        QString::fromStdString(HexText(section.PointerToRawData, 8)),
                        QString::fromStdString(HexText(section.SizeOfRawData, 8)),
                        QString::fromStdString(HexText(section.Characteristics, 8))});
        SetSectionRowName(row, QByteArray::fromStdString(section.Name));
        rows.append(row);
    }
    ListView1->addTopLevelItems(rows);

    ClearDLLTable(DLLTable, true, 0);
    LoadImports(path, DLLTable, DLLCount, FuncCount);
    FillDLLList();

    if (TargetFile.Open(path, vm::OpenMode::ReadWrite)) {
        Writable = true;
    } else {
        TargetFile.Open(path, vm::OpenMode::ReadOnly);
        Writable = false;
    }
    // When even the read-only open fails (the file went away after it was
    // read) nothing is held open; the window still shows what was read.
    FileOpened = TargetFile.IsOpen();

    Convertertool1->setEnabled(true);
    Export1->setEnabled(true);
    SetPopupMenuEnabled(true);

    loadedPath_ = path;
    Edit1->setText(QFile::decodeName(QByteArray::fromStdString(path)));

    for (int entry = 1; entry <= 14; ++entry) {
        const HeaderField& field = kHeaderFields[entry - 1];
        const auto value = static_cast<std::uint32_t>(FileInfo.*field.field);
        HeaderEdit(entry)->setText(HexQText(value, field.eightDigits));
        HeaderEdits[static_cast<std::size_t>(entry)] = value;
    }

    if (Writable) {
        for (int entry = 1; entry <= 14; ++entry) {
            if (kHeaderFields[entry - 1].editable) {
                HeaderEdit(entry)->setReadOnly(false);
            }
        }
        Button2->setEnabled(true);
        AddSection1->setEnabled(true);
    }
}

void TForm1::FillDLLList() {
    const int count = std::clamp<std::int32_t>(DLLCount, 0, kMaxDLLs);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        rows.append(new QTreeWidgetItem(
            QStringList{vm::FromGbk(DLLTable[static_cast<std::size_t>(i)].Name)}));
    }
    ListView2->addTopLevelItems(rows);
    Label19->setText(CountText(DLLCount));
}

void TForm1::ListView2OnSelectItem(QTreeWidgetItem* item, bool selected) {
    if (!selected || item == nullptr) {
        return;
    }
    ListView3->clear();
    const int k = ListView2->indexOfTopLevelItem(item);
    if (k < 0 || k >= kMaxDLLs) {
        return;
    }
    const DLLStruct& dll = DLLTable[static_cast<std::size_t>(k)];
    const int n = std::clamp<std::int32_t>(dll.NumberOfFunctions, 0, kMaxFuncs);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(n);
    for (int j = 0; j < n; ++j) {
        const FuncStruct& func = dll.Funcs[static_cast<std::size_t>(j)];
        QString text;
        if (!func.Name.empty()) {
            text = vm::FromGbk(func.Name);
        } else {
            // The ordinal is the low 16 bits of an entry with its top bit set.
            text = QStringLiteral("Ordinal : ") +
                   QString::fromStdString(HexText(func.Thunk & 0xFFFF, 8)) + u'h';
        }
        rows.append(new QTreeWidgetItem(QStringList{text}));
    }
    ListView3->addTopLevelItems(rows);
    Label20->setText(CountText(dll.NumberOfFunctions));
}

void TForm1::EditFieldExit(QLineEdit* edit, int entry, bool eightDigits) {
    if (edit == nullptr || edit->isReadOnly() || entry < 1 || entry > 18) {
        return;
    }
    const QString oldText = HexQText(HeaderEdits[static_cast<std::size_t>(entry)], eightDigits);
    const QString newText = CommitHexEdit(edit->text(), entry, eightDigits);
    if (newText != oldText) {
        SetTextColour(edit, QPalette::Text, kChangedColour);
        if (Writable) {
            Savechanges1->setEnabled(true);
        }
    }
    edit->setText(newText);
}

void TForm1::Button1Click() {
    const std::string name = vm::RunOpenDialog(OpenDialog1);
    if (name.empty()) {
        return;
    }
    OpenDialog1.fileName = name;
    if (FileOpened) {
        TargetFile.Close();
        FileOpened = false;
    }
    LoadTarget(name);
    OpenDialog1.fileName.clear();
}

void TForm1::Exit1Click() {
    // The file is released when the process ends; nothing is asked.
    EndProgram();
}

void TForm1::Form1OnClose() {
    if (FileOpened) {
        TargetFile.Close();
        FileOpened = false;
    }
    EndProgram();
}

void TForm1::Savechanges1Click() {
    if (!TargetFile.IsWritable()) {
        vm::ShowError("The target file isn't open for writing !!");
        return;
    }

    // Everything to be written is gathered and checked first, so a save
    // that is refused leaves the file exactly as it was.
    std::vector<SectionWrite> sections;
    const int rows = ListView1->topLevelItemCount();
    sections.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem* row = ListView1->topLevelItem(i);
        SectionWrite section;
        section.name = SectionRowName(row).left(8).toStdString();
        section.name.resize(8, '\0');
        const bool cellsValid =
            ParseHexText(row->text(1).toStdString(), section.virtualAddress) &&
            ParseHexText(row->text(2).toStdString(), section.virtualSize) &&
            ParseHexText(row->text(3).toStdString(), section.pointerToRawData) &&
            ParseHexText(row->text(4).toStdString(), section.sizeOfRawData) &&
            ParseHexText(row->text(5).toStdString(), section.characteristics);
        if (!cellsValid) {
            vm::ShowError("The section table holds an invalid value !!");
            return;
        }
        sections.push_back(std::move(section));
    }
    std::string why;
    if (!CheckSaveFits(sections, why)) {
        vm::ShowError(why);
        return;
    }

    bool written = true;
    const std::int32_t pe = FileInfo.PEHeaderOffset;
    for (int entry = 1; entry <= 14; ++entry) {
        const HeaderField& field = kHeaderFields[entry - 1];
        written &= WriteValue(
            TargetFile, static_cast<std::int32_t>(HeaderEdits[static_cast<std::size_t>(entry)]),
            pe + field.offset, field.eightDigits ? 3 : 2);
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionWrite& section = sections[i];
        const std::int32_t at =
            FileInfo.SectionTableOffset + kSectionHeaderSize * static_cast<std::int32_t>(i);
        written &= WriteBytes(TargetFile, section.name, at);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.virtualSize), at + 8, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.virtualAddress), at + 12, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.sizeOfRawData), at + 16, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.pointerToRawData), at + 20, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.characteristics), at + 36, 3);
    }

    TargetFile.Close();
    FileOpened = false;
    if (!written) {
        vm::ShowError("Cannot write the changes into the file !!");
    }

    // Edit1 is read-only and shows loadedPath_; the bytes are taken from the
    // member so that a name that is not valid UTF-8 survives the round trip.
    const std::string path =
        Edit1->text() == QFile::decodeName(QByteArray::fromStdString(loadedPath_))
            ? loadedPath_
            : QFile::encodeName(Edit1->text()).toStdString();
    LoadTarget(path);
}
