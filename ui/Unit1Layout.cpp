// The main window's layout: the controls at their places, the menus, and
// the wiring of every command to its handler.
#include <QAction>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QValidator>
#include <iterator>
#include <memory>

#include "ui/DesktopSettings.h"
#include "ui/DesktopShell.h"
#include "ui/QtPlatform.h"
#include "ui/StructureView.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"
#include "ui/Widgets.h"

using vm::MakeAction;
using vm::MakeLabel;
using vm::MakeListView;
using vm::MakeSeparator;

namespace {

const QColor kMaroon(128, 0, 0);
const QColor kOlive(128, 128, 0);
const QColor kTeal(0, 128, 128);
const QColor kCountColour(0, 0, 255);

const QString kCredit = QStringLiteral("Vellmark v1.0.1 - PE 头部 查看/编辑");
const QString kSummaryCaption = QStringLiteral("概要 信息");
// The caption a PE32+ file's summary has, so that the format shows at once.
const QString kSummaryCaptionPE32Plus = QStringLiteral("概要 信息 (PE32+)");

// The place of the header edits: the column they start in, the 8-digit and
// 4-digit widths, and the right edge of the widest (that of Button2).
constexpr int kEditLeft = 112, kEditWidth8 = 65, kEditWidth4 = 41, kEditRight = 178;
constexpr int kEditHeight = 21;
// The client area below the menu bar at the smallest size.
constexpr int kClientWidth = 693, kClientHeight = 408;

int EditTop(int entry) {
    return 20 + 24 * (entry - 1);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), shell_(std::make_unique<vm::DesktopShell>()),
      settings_(std::make_unique<vm::DesktopSettings>()) {
    setObjectName(QStringLiteral("Form1"));
    setFont(vm::WindowFont());
    // Minimize, maximize and the system menu: the window grows from the
    // size set below, which is also its smallest.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    BuildMenus();
    BuildWindow();
    watcher_ = new QFileSystemWatcher(this);
    WireCommands();
    SetFocusOrder();
    NameForScreenReaders();
    // A file dropped onto the window is opened as a chosen one.
    setAcceptDrops(true);

    OpenDialog1.title = "Choose target file ...";
    // Every kind of PE file first, then the .exe and the .dll filters, then
    // anything.
    OpenDialog1.filter = "PE 文件|*.exe;*.dll;*.sys;*.efi;*.ocx;*.cpl;*.scr;*.drv|"
                         "Executables (.exe)|*.exe*|Dynamic Link Libraries (.dll)|*.dll*|"
                         "所有文件|*";

    // The client area below the menu bar is 693 x 408 at first and at the
    // least; the controls were placed for that size, and the lists take
    // what the window gains beyond it.
    centralWidget()->setMinimumSize(kClientWidth, kClientHeight);
    centralWidget()->resize(kClientWidth, kClientHeight);
    MakeGrowing();
    centralWidget()->installEventFilter(this);
    setMinimumSize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
    resize(minimumSize());
    vm::CentreOnScreen(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildMenus() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);

    // Mnemonics in the Chinese way, the letter in brackets after the text
    // (before the dots of a command that opens a window).
    File1 = MainMenu1->addMenu(QStringLiteral("文件(&F)"));
    File1->setObjectName(QStringLiteral("File1"));
    // The open button's command and the files opened last.
    Open1 = MakeAction(File1, "Open1", "打开(&O) ...");
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    RecentFiles1 = File1->addMenu(QStringLiteral("最近打开的文件(&R)"));
    RecentFiles1->setObjectName(QStringLiteral("RecentFiles1"));
    RecentFiles1->menuAction()->setEnabled(false); // none until the start-up reads them
    N5 = MakeSeparator(File1, "N5");
    Savechanges1 = MakeAction(File1, "Savechanges1", "保存修改的文件(&S)");
    Savechanges1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Export1 = MakeAction(File1, "Export1", "保存文件信息到*.TXT文件(&E)");
    N1 = MakeSeparator(File1, "N1");
    Exit1 = MakeAction(File1, "Exit1", "退出(&X)");
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    View1 = MainMenu1->addMenu(QStringLiteral("查看(&V)"));
    View1->setObjectName(QStringLiteral("View1"));
    ViewStructure1 = MakeAction(View1, "ViewStructure1", "PE 结构(&P)");
    ViewStructure1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    ViewStructure1->setEnabled(false);

    Options1 = MainMenu1->addMenu(QStringLiteral("选项(&O)"));
    Options1->setObjectName(QStringLiteral("Options1"));
    Convertertool1 = MakeAction(Options1, "Convertertool1", "转换 工具(&C)");
    Recalcchecksum1 = MakeAction(Options1, "Recalcchecksum1", "重新计算校验和(&R)");
    N2 = MakeSeparator(Options1, "N2");
    ShellIntegration1 = MakeAction(Options1, "ShellIntegration1", "&Shell Integration");
    ShellIntegration1->setCheckable(true);

    Help1 = MainMenu1->addMenu(QStringLiteral("帮助(&H)"));
    Help1->setObjectName(QStringLiteral("Help1"));
    History1 = MakeAction(Help1, "History1", "历史版本(&V)");
    N3 = MakeSeparator(Help1, "N3");
    About1 = MakeAction(Help1, "About1", "关于(&A) ...");
    About1->setShortcut(QKeySequence(Qt::Key_F1));

    BuildEditCommands();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    EditSection1 = MakeAction(PopupMenu1, "EditSection1", "编辑 区段(&E)");
    RemoveSection1 = MakeAction(PopupMenu1, "RemoveSection1", "移去 区段(&R)");
    N4 = MakeSeparator(PopupMenu1, "N4");
    AddSection1 = MakeAction(PopupMenu1, "AddSection1", "添加 区段(&A)");
    BuildCopyCommands();
}

void TForm1::BuildWindow() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(client);

    QFont bold = font();
    bold.setBold(true);

    // Made in this order, which is also the order of the focus chain.
    BuildTopRow(client, bold);
    BuildHeaderSummary(client, bold);
    BuildSectionList(client);
    BuildImportBrowser(client);
    BuildBottomRow(client, bold);
}

// Top row: the target's path and the open button.
void TForm1::BuildTopRow(QWidget* client, const QFont& bold) {
    Label15 = MakeLabel(client, "Label15", QStringLiteral("目标文件 : "), 8, 12);
    Edit1 = new QLineEdit(client);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setFont(bold);
    Edit1->setGeometry(72, 8, 521, 21);
    Button1 = new QPushButton(QStringLiteral("打开 ..."), client);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(600, 7, 85, 23);
}

// Left: the header summary.
void TForm1::BuildHeaderSummary(QWidget* client, const QFont& bold) {
    GroupBox2 = new QGroupBox(kSummaryCaption, client);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 36, 190, 364);
    BuildHeaderFields(bold);
    BuildHeaderButtons(bold);
}

// The summary's fourteen rows: Label1..Label14 beside Edit5..Edit18.
void TForm1::BuildHeaderFields(const QFont& bold) {
    // Eight bold digits of this platform's sans font are wider than the
    // 65 pixels the edit has; its condensed cut fits them, as MS Sans Serif
    // did.
    QFont hexFont = bold;
    hexFont.setStretch(QFont::Condensed);
    QLabel** labels[kLastHeaderEntry] = {&Label1,  &Label2,  &Label3,  &Label4, &Label5,
                                         &Label6,  &Label7,  &Label8,  &Label9, &Label10,
                                         &Label11, &Label12, &Label13, &Label14};
    QLineEdit** edits[kLastHeaderEntry] = {&Edit5,  &Edit6,  &Edit7,  &Edit8,  &Edit9,
                                           &Edit10, &Edit11, &Edit12, &Edit13, &Edit14,
                                           &Edit15, &Edit16, &Edit17, &Edit18};
    for (int i = 0; i < kLastHeaderEntry; ++i) {
        const pelayout::HeaderRow& field = HeaderFieldOf(i + 1);
        const int top = EditTop(i + 1);
        const QByteArray labelName = "Label" + QByteArray::number(i + 1);
        *labels[i] = MakeLabel(GroupBox2, labelName.constData(),
                               QString::fromUtf8(field.windowLabel), 8, top + 4);
        auto* edit = new QLineEdit(GroupBox2);
        edit->setObjectName(QStringLiteral("Edit") + QString::number(i + 5));
        edit->setFont(hexFont);
        const bool eightDigits = EightDigitField(i + 1);
        edit->setGeometry(kEditLeft, top, eightDigits ? kEditWidth8 : kEditWidth4, kEditHeight);
        vm::SetGbkMaxLength(edit, eightDigits ? 8 : 4);
        edit->installEventFilter(this);
        *edits[i] = edit;
    }
}

// Button2 right of Edit16, and the checksum's mark and button in its row.
void TForm1::BuildHeaderButtons(const QFont& bold) {
    Button2 = new QPushButton(QStringLiteral("..."), GroupBox2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFont(bold);
    Button2->setGeometry(157, EditTop(kEntryCharacteristics) + 1, kEditRight - 157, 19);
    // The checksum row has room between its short label and the edit.
    const int checkSumTop = EditTop(kEntryCheckSum);
    CheckSumMark = MakeLabel(GroupBox2, "CheckSumMark", QString(), 56, checkSumTop + 4);
    CheckSumMark->setFont(bold);
    CheckSumMark->setFixedWidth(30);
    CheckSumButton = new QPushButton(QStringLiteral("↻"), GroupBox2);
    CheckSumButton->setObjectName(QStringLiteral("CheckSumButton"));
    CheckSumButton->setFont(bold);
    CheckSumButton->setToolTip(QStringLiteral("重新计算校验和"));
    CheckSumButton->setGeometry(88, checkSumTop + 1, 21, 19);
}

// Right, upper: the section list.
void TForm1::BuildSectionList(QWidget* client) {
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
}

// Right, lower: the import browser, its two lists and their counts.
void TForm1::BuildImportBrowser(QWidget* client) {
    GroupBox4 = new QGroupBox(QStringLiteral("输入表"), client);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    GroupBox4->setGeometry(206, 204, 479, 178);
    ListView2 = MakeListView(GroupBox4, "ListView2", {{"DLLs", 150, Qt::AlignLeft}}, kOlive);
    ListView2->setGeometry(8, 18, 172, 130);
    ListView3 = MakeListView(GroupBox4, "ListView3", {{"输入表 函数", 200, Qt::AlignLeft}}, kTeal);
    ListView3->setGeometry(188, 18, 283, 130);

    QFont countFont = font();
    countFont.setBold(true);
    Label17 = MakeLabel(GroupBox4, "Label17", QStringLiteral("Dlls文件数量 : "), 8, 155);
    Label19 = MakeLabel(GroupBox4, "Label19", QString(), Label17->x() + Label17->width() + 2, 155);
    Label18 = MakeLabel(GroupBox4, "Label18", QStringLiteral("函数数量: "), 188, 155);
    Label20 = MakeLabel(GroupBox4, "Label20", QString(), Label18->x() + Label18->width() + 2, 155);
    for (QLabel* count : {Label19, Label20}) {
        count->setFont(countFont);
        count->setFixedWidth(110);
        vm::SetTextColour(count, QPalette::WindowText, kCountColour);
    }
}

// Bottom right: the credit, and the notice of a target changed on disk
// with its reload button, which take the credit's place while shown.
void TForm1::BuildBottomRow(QWidget* client, const QFont& bold) {
    Label16 = new QLabel(kCredit, client);
    Label16->setObjectName(QStringLiteral("Label16"));
    Label16->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label16->setGeometry(206, 386, 479, 16);
    Label16->setEnabled(false);

    // In the credit's place while a target changed on disk is shown.
    DiskNotice = new QLabel(client);
    DiskNotice->setObjectName(QStringLiteral("DiskNotice"));
    DiskNotice->setFont(bold);
    DiskNotice->setGeometry(206, 385, 396, 18);
    vm::SetTextColour(DiskNotice, QPalette::WindowText, kMaroon);
    DiskNotice->hide();
    ReloadButton = new QPushButton(QStringLiteral("重新载入"), client);
    ReloadButton->setObjectName(QStringLiteral("ReloadButton"));
    ReloadButton->setGeometry(606, 383, 79, 22);
    ReloadButton->hide();

    // Left of the credit, which is drawn at the right of its row.
    AnomalyLine = new QLabel(client);
    AnomalyLine->setObjectName(QStringLiteral("AnomalyLine"));
    const int credit = Label16->fontMetrics().horizontalAdvance(kCredit);
    AnomalyLine->setGeometry(206, 386, 479 - credit - 12, 16);
    vm::SetTextColour(AnomalyLine, QPalette::WindowText, kMaroon);
    AnomalyLine->hide();
}

void TForm1::MakeGrowing() {
    // Sixths of the room the client (or the control's group) gains: the
    // path and the lists take the width, the lists the height, the section
    // list half of it and the import browser the other half, the DLL list a
    // third of the browser's width and the function list the rest; the
    // buttons and the bottom row move along.
    using vm::EdgeShares;
    growing_.Add(Edit1, EdgeShares{0, 0, 6, 0});
    growing_.Add(Button1, EdgeShares{6, 0, 6, 0});
    growing_.Add(GroupBox2, EdgeShares{0, 0, 0, 6});
    growing_.Add(GroupBox3, EdgeShares{0, 0, 6, 3});
    growing_.Add(ListView1, EdgeShares{0, 0, 6, 6});
    growing_.Add(GroupBox4, EdgeShares{0, 3, 6, 6});
    growing_.Add(ListView2, EdgeShares{0, 0, 2, 6});
    growing_.Add(ListView3, EdgeShares{2, 0, 6, 6});
    for (QWidget* count : {static_cast<QWidget*>(Label17), static_cast<QWidget*>(Label19)}) {
        growing_.Add(count, EdgeShares{0, 6, 0, 6});
    }
    for (QWidget* count : {static_cast<QWidget*>(Label18), static_cast<QWidget*>(Label20)}) {
        growing_.Add(count, EdgeShares{2, 6, 2, 6});
    }
    growing_.Add(Label16, EdgeShares{0, 6, 6, 6});
    growing_.Add(DiskNotice, EdgeShares{0, 6, 6, 6});
    growing_.Add(ReloadButton, EdgeShares{6, 6, 6, 6});
    growing_.Add(AnomalyLine, EdgeShares{0, 6, 6, 6});
}

void TForm1::SetFocusOrder() {
    // Top to bottom: the path and the open button, the fourteen fields with
    // "↻" after the checksum's and "..." after the characteristics', then
    // the lists and the reload button.
    QWidget* chain[] = {Edit1,     Button1,   Edit5,     Edit6,       Edit7,          Edit8,
                        Edit9,     Edit10,    Edit11,    Edit12,      Edit13,         Edit14,
                        Edit15,    Edit16,    Button2,   Edit17,      CheckSumButton, Edit18,
                        ListView1, ListView2, ListView3, ReloadButton};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

void TForm1::NameForScreenReaders() {
    // Each field, list and button by its label's text (the colon left
    // out); the buttons without words by what they do.
    const auto labelText = [](const QLabel* label) {
        QString text = label->text().trimmed();
        if (text.endsWith(u':')) {
            text.chop(1);
        }
        return text.trimmed();
    };
    Edit1->setAccessibleName(labelText(Label15));
    const QLabel* const labels[kLastHeaderEntry] = {Label1,  Label2,  Label3,  Label4, Label5,
                                                    Label6,  Label7,  Label8,  Label9, Label10,
                                                    Label11, Label12, Label13, Label14};
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        HeaderEdit(entry)->setAccessibleName(labelText(labels[entry - 1]));
    }
    Button1->setAccessibleName(QStringLiteral("打开"));
    Button2->setAccessibleName(labelText(Label12) + QStringLiteral(" ..."));
    CheckSumButton->setAccessibleName(CheckSumButton->toolTip());
    CheckSumMark->setAccessibleName(labelText(Label13));
    ListView1->setAccessibleName(GroupBox3->title());
    ListView2->setAccessibleName(QStringLiteral("DLLs"));
    ListView3->setAccessibleName(QStringLiteral("输入表 函数"));
    Label19->setAccessibleName(labelText(Label17));
    Label20->setAccessibleName(labelText(Label18));
    ReloadButton->setAccessibleName(ReloadButton->text());
}

void TForm1::ShowFormat(pelayout::Format format) {
    if (format == shownFormat_) {
        return;
    }
    shownFormat_ = format;
    QLineEdit* imageBase = HeaderEdit(kEntryImageBase);
    if (format == pelayout::Format::PE32Plus) {
        GroupBox2->setTitle(kSummaryCaptionPE32Plus);
        // Sixteen digits from just after the label to the right edge of the
        // column, in the edits' font.
        const int left = Label2->x() + Label2->width() + 2;
        const int width = kEditRight - left;
        imageBase->setFont(HeaderEdit(kEntryAddressOfEntryPoint)->font());
        imageBase->setGeometry(left, EditTop(kEntryImageBase), width, kEditHeight);
        vm::SetGbkMaxLength(imageBase, 16);
    } else {
        GroupBox2->setTitle(kSummaryCaption);
        imageBase->setFont(HeaderEdit(kEntryAddressOfEntryPoint)->font());
        imageBase->setGeometry(kEditLeft, EditTop(kEntryImageBase), kEditWidth8, kEditHeight);
        vm::SetGbkMaxLength(imageBase, 8);
    }
}

void TForm1::WireCommands() {
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Open1, &QAction::triggered, this, &TForm1::Button1Click);
    connect(RecentFiles1, &QMenu::triggered, this,
            [this](QAction* action) { RecentFileClick(action->data().toInt()); });
    connect(CheckSumButton, &QPushButton::clicked, this, &TForm1::Recalcchecksum1Click);
    connect(ReloadButton, &QPushButton::clicked, this, &TForm1::ReloadButtonClick);

    connect(Savechanges1, &QAction::triggered, this, &TForm1::Savechanges1Click);
    connect(Export1, &QAction::triggered, this, &TForm1::Export1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(Convertertool1, &QAction::triggered, this, &TForm1::Convertertool1Click);
    connect(Recalcchecksum1, &QAction::triggered, this, &TForm1::Recalcchecksum1Click);
    connect(ShellIntegration1, &QAction::triggered, this, &TForm1::ShellIntegration1Click);
    connect(History1, &QAction::triggered, this, &TForm1::History1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(ViewStructure1, &QAction::triggered, this, &TForm1::ViewStructure1Click);
    WireEditCommands();

    connect(PopupMenu1, &QMenu::aboutToShow, this, &TForm1::PopupMenu1OnPopup);
    connect(EditSection1, &QAction::triggered, this, &TForm1::EditSection1Click);
    connect(RemoveSection1, &QAction::triggered, this, &TForm1::RemoveSection1Click);
    connect(AddSection1, &QAction::triggered, this, &TForm1::AddSection1Click);
    connect(AddSectionWithData1, &QAction::triggered, this, &TForm1::AddSectionWithData1Click);
    connect(SaveCopyWithoutOverlay1, &QAction::triggered, this,
            &TForm1::SaveCopyWithoutOverlay1Click);
    connect(SaveCopyWithoutSignature1, &QAction::triggered, this,
            &TForm1::SaveCopyWithoutSignature1Click);

    // A right click in the section list opens the pop-up menu only while
    // that is allowed (after a successful load).
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (popupEnabled_) {
            PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
        }
    });
    // A double click on a row, or Enter on it, edits it as the menu's edit
    // command does; the menu key and Shift+F10 open the menu at the row
    // (the list's key filter, in eventFilter).
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (popupEnabled_ && item != nullptr && item->isSelected()) {
            EditSection1Click();
        }
    });
    ListView1->installEventFilter(this);
    // The caption's "*" follows the save command.
    connect(Savechanges1, &QAction::changed, this, &TForm1::UpdateTitle);

    // The checksum mark follows every pending change: a header value
    // stored (its edit then shows it) and a section row added, removed or
    // changed.
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        connect(HeaderEdit(entry), &QLineEdit::textChanged, this, &TForm1::RefreshCheckSumMark);
        connect(HeaderEdit(entry), &QLineEdit::textEdited, this, &TForm1::HeaderEditTyped);
    }
    QAbstractItemModel* rows = ListView1->model();
    connect(rows, &QAbstractItemModel::dataChanged, this, &TForm1::RefreshCheckSumMark);
    connect(rows, &QAbstractItemModel::rowsInserted, this, &TForm1::RefreshCheckSumMark);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &TForm1::RefreshCheckSumMark);

    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &TForm1::CheckTargetOnDisk);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &TForm1::CheckTargetOnDisk);
    // The notice says whether a reload would lose changes made after it.
    connect(Savechanges1, &QAction::changed, this, [this] {
        if (!DiskNotice->isHidden()) {
            CheckTargetOnDisk();
        }
    });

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
}
