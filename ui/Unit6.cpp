#include "ui/Unit6.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "ui/Unit5.h"
#include "ui/Widgets.h"

TForm6* Form6 = nullptr;
std::int32_t SecFlagsValue = 0;
bool SecFlagsReady = false;

namespace {

// Top to bottom in the group box. Together the flags make FF001AE8; the
// other bits, the four alignment bits 00F00000 among them, have no box.
const vm::FlagBox kSectionFlags[TForm6::kBoxCount] = {
    {"内存中可供享", 0x10000000},           // IMAGE_SCN_MEM_SHARED
    {"可执行代码", 0x20000000},             // IMAGE_SCN_MEM_EXECUTE
    {"可读的", 0x40000000},                 // IMAGE_SCN_MEM_READ
    {"可写的", 0x80000000},                 // IMAGE_SCN_MEM_WRITE
    {"包含扩展的重定位信息", 0x01000000},   // IMAGE_SCN_LNK_NRELOC_OVFL
    {"有需要可以废弃", 0x02000000},         // IMAGE_SCN_MEM_DISCARDABLE
    {"不能被缓冲的", 0x04000000},           // IMAGE_SCN_MEM_NOT_CACHED
    {"不能分页的", 0x08000000},             // IMAGE_SCN_MEM_NOT_PAGED
    {"包含 COMDAT 数据", 0x00001000},       // IMAGE_SCN_LNK_COMDAT
    {"包含注释或其它信息", 0x00000200},     // IMAGE_SCN_LNK_INFO
    {"不会成为映像的一部分", 0x00000800},   // IMAGE_SCN_LNK_REMOVE
    {"包含可执行代码的", 0x00000020},       // IMAGE_SCN_CNT_CODE
    {"包含初始化数据的", 0x00000040},       // IMAGE_SCN_CNT_INITIALIZED_DATA
    {"包含未初始化数据的", 0x00000080},     // IMAGE_SCN_CNT_UNINITIALIZED_DATA
    {"不能被填充到下一界限的", 0x00000008}, // IMAGE_SCN_TYPE_NO_PAD
};

} // namespace

void RecalcSectionFlags() {
    if (!SecFlagsReady || Form6 == nullptr) {
        return;
    }
    // Only the boxes' own bits follow the boxes; a bit without a box (an
    // alignment, among others) is no business of this dialog and stays.
    const std::uint32_t value = Form6->Merged(static_cast<std::uint32_t>(SecFlagsValue));
    SecFlagsValue = static_cast<std::int32_t>(value);
    Form6->Label1->setText(vm::HexQText(value, true));
}

TForm6::TForm6()
    : vm::TDialogForm("Form6", QStringLiteral("区段标记"), 313, 337), boxes_(kSectionFlags) {
    BuildWindow();
    WireCommands();
}

QCheckBox* TForm6::Box(int number) const {
    return boxes_.Box(number);
}

std::uint32_t TForm6::BoxFlag(int number) {
    return vm::FlagOfBox(kSectionFlags, number);
}

std::uint32_t TForm6::Merged(std::uint32_t value) const {
    return boxes_.Merged(value);
}

void TForm6::BuildWindow() {
    GroupBox1 = new QGroupBox(QStringLiteral("设置标记"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 2, 200, 331);
    QCheckBox** const boxes[kBoxCount] = {&CheckBox1,  &CheckBox2,  &CheckBox3,  &CheckBox4,
                                          &CheckBox5,  &CheckBox6,  &CheckBox7,  &CheckBox8,
                                          &CheckBox9,  &CheckBox10, &CheckBox11, &CheckBox12,
                                          &CheckBox13, &CheckBox14, &CheckBox15};
    boxes_.Create(GroupBox1, {10, 22, 184, 18, 20}, boxes);

    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(218, 10, 86, 25);
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(218, 42, 86, 25);

    GroupBox2 = new QGroupBox(QStringLiteral("当前标值"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(214, 262, 92, 67);
    // The design-time caption; every opening replaces it.
    Label1 =
        vm::CreateFlagValueLabel(GroupBox2, QStringLiteral("FFFFFFFF"), 14, QRect(4, 24, 84, 30));
}

void TForm6::WireCommands() {
    connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
    // toggled, not clicked: a box's handler runs also when the program ticks
    // or unticks it, and SecFlagsReady is what keeps those runs quiet.
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm6::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::toggled, this, &TForm6::CheckBox2Click);
    connect(CheckBox3, &QCheckBox::toggled, this, &TForm6::CheckBox3Click);
    connect(CheckBox4, &QCheckBox::toggled, this, &TForm6::CheckBox4Click);
    connect(CheckBox5, &QCheckBox::toggled, this, &TForm6::CheckBox5Click);
    connect(CheckBox6, &QCheckBox::toggled, this, &TForm6::CheckBox6Click);
    connect(CheckBox7, &QCheckBox::toggled, this, &TForm6::CheckBox7Click);
    connect(CheckBox8, &QCheckBox::toggled, this, &TForm6::CheckBox8Click);
    connect(CheckBox9, &QCheckBox::toggled, this, &TForm6::CheckBox9Click);
    connect(CheckBox10, &QCheckBox::toggled, this, &TForm6::CheckBox10Click);
    connect(CheckBox11, &QCheckBox::toggled, this, &TForm6::CheckBox11Click);
    connect(CheckBox12, &QCheckBox::toggled, this, &TForm6::CheckBox12Click);
    connect(CheckBox13, &QCheckBox::toggled, this, &TForm6::CheckBox13Click);
    connect(CheckBox14, &QCheckBox::toggled, this, &TForm6::CheckBox14Click);
    connect(CheckBox15, &QCheckBox::toggled, this, &TForm6::CheckBox15Click);
}

void TForm6::showEvent(QShowEvent* event) {
    vm::TDialogForm::showEvent(event);
    // Only the program's own show fills the boxes; the window system
    // showing the window again (a restore) leaves the user's ticks alone.
    if (!event->spontaneous()) {
        Form6OnShow();
    }
}

void TForm6::Form6OnShow() {
    // SecFlagsReady is still false, so the handlers of the boxes ticked here
    // do nothing. A bit without a box ticks none: each box tests its own bit.
    boxes_.Tick(static_cast<std::uint32_t>(SecFlagsValue));
    SecFlagsReady = true;
    // The editor's text as it stands, bits without a box included, until
    // the first click.
    if (Form5 != nullptr && Form5->Edit6 != nullptr) {
        Label1->setText(Form5->Edit6->text());
    }
}

void TForm6::CheckBox1Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox2Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox3Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox4Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox5Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox6Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox7Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox8Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox9Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox10Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox11Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox12Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox13Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox14Click() {
    RecalcSectionFlags();
}
void TForm6::CheckBox15Click() {
    RecalcSectionFlags();
}

void TForm6::Button1Click() {
    if (Form5 != nullptr && Form5->Edit6 != nullptr) {
        Form5->Edit6->setText(Label1->text());
    }
    Button2Click();
}

void TForm6::Button2Click() {
    SecFlagsReady = false;
    // Not ready any more: the handlers of the boxes unticked here do nothing.
    boxes_.UntickAll();
    // The section editor that opened the dialog is still open, so the main
    // window stays disabled.
    vm::HandBackTo(this, Form5);
}

void TForm6::Form6OnClose() {
    // The close box is refused (TDialogForm) and does what "取消" does.
    Button2Click();
}
