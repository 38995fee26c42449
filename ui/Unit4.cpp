#include "ui/Unit4.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <string>

#include "pe/Utiles.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

TForm4* Form4 = nullptr;
std::uint32_t CharValue = 0;
bool CharReady = false;

namespace {

// Top to bottom in the group box. 0x8000 (bytes reversed, high) stands next
// to its partner 0x0080; 0x0020 (large address aware) and 0x0040 (reserved)
// have no box.
const vm::FlagBox kCharFlags[TForm4::kBoxCount] = {
    {"删除重定位", 0x0001},      // IMAGE_FILE_RELOCS_STRIPPED
    {"可执行映像", 0x0002},      // IMAGE_FILE_EXECUTABLE_IMAGE
    {"删除行号", 0x0004},        // IMAGE_FILE_LINE_NUMS_STRIPPED
    {"删除局部标签", 0x0008},    // IMAGE_FILE_LOCAL_SYMS_STRIPPED
    {"强行 WS 剪裁", 0x0010},    // IMAGE_FILE_AGGRESSIVE_WS_TRIM
    {"保留低字节", 0x0080},      // IMAGE_FILE_BYTES_REVERSED_LO
    {"保留高字节", 0x8000},      // IMAGE_FILE_BYTES_REVERSED_HI
    {"需要32位编辑", 0x0100},    // IMAGE_FILE_32BIT_MACHINE
    {"删除调试信息", 0x0200},    // IMAGE_FILE_DEBUG_STRIPPED
    {"交换运行 (移动)", 0x0400}, // IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP
    {"交换运行 (net)", 0x0800},  // IMAGE_FILE_NET_RUN_FROM_SWAP
    {"文件系统", 0x1000},        // IMAGE_FILE_SYSTEM
    {"Dll", 0x2000},             // IMAGE_FILE_DLL
    {"非多处理器系统", 0x4000},  // IMAGE_FILE_UP_SYSTEM_ONLY
};

// The characteristics are a 16-bit field: 4 digits.
QString CharText(std::uint32_t value) {
    return vm::HexQText(value, false);
}

} // namespace

void RecalcCharacteristics() {
    if (!CharReady || Form4 == nullptr) {
        return;
    }
    // Only the boxes' own bits follow the boxes; a bit without a box (large
    // address aware, 0x0040) is no business of this dialog and stays.
    CharValue = Form4->Merged(CharValue);
    Form4->Label1->setText(CharText(CharValue));
}

TForm4::TForm4() : vm::TDialogForm("Form4", QStringLiteral("特性"), 286, 255), boxes_(kCharFlags) {
    BuildWindow();
    WireCommands();
}

QCheckBox* TForm4::Box(int number) const {
    return boxes_.Box(number);
}

std::uint32_t TForm4::BoxFlag(int number) {
    return vm::FlagOfBox(kCharFlags, number);
}

std::uint32_t TForm4::Merged(std::uint32_t value) const {
    return boxes_.Merged(value);
}

void TForm4::BuildWindow() {
    // Created in the tab order: the two buttons, the boxes, the value.
    Button1 = new QPushButton(QStringLiteral("保存"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(190, 10, 86, 25);
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(190, 42, 86, 25);

    GroupBox1 = new QGroupBox(QStringLiteral("设置标记"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 2, 172, 249);
    QCheckBox** const boxes[kBoxCount] = {
        &CheckBox1, &CheckBox2, &CheckBox3,  &CheckBox4,  &CheckBox5,  &CheckBox6,  &CheckBox7,
        &CheckBox8, &CheckBox9, &CheckBox10, &CheckBox11, &CheckBox12, &CheckBox13, &CheckBox14};
    boxes_.Create(GroupBox1, {10, 21, 156, 16, 16}, boxes);

    GroupBox2 = new QGroupBox(QStringLiteral("当前标值:"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(186, 186, 92, 63);
    // The design-time caption; every opening replaces it.
    Label1 = vm::CreateFlagValueLabel(GroupBox2, QStringLiteral("FFFF"), 16, QRect(4, 22, 84, 30));
}

void TForm4::WireCommands() {
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    // toggled, not clicked: a box's handler runs also when the program ticks
    // or unticks it, and CharReady is what keeps those runs quiet.
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm4::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::toggled, this, &TForm4::CheckBox2Click);
    connect(CheckBox3, &QCheckBox::toggled, this, &TForm4::CheckBox3Click);
    connect(CheckBox4, &QCheckBox::toggled, this, &TForm4::CheckBox4Click);
    connect(CheckBox5, &QCheckBox::toggled, this, &TForm4::CheckBox5Click);
    connect(CheckBox6, &QCheckBox::toggled, this, &TForm4::CheckBox6Click);
    connect(CheckBox7, &QCheckBox::toggled, this, &TForm4::CheckBox7Click);
    connect(CheckBox8, &QCheckBox::toggled, this, &TForm4::CheckBox8Click);
    connect(CheckBox9, &QCheckBox::toggled, this, &TForm4::CheckBox9Click);
    connect(CheckBox10, &QCheckBox::toggled, this, &TForm4::CheckBox10Click);
    connect(CheckBox11, &QCheckBox::toggled, this, &TForm4::CheckBox11Click);
    connect(CheckBox12, &QCheckBox::toggled, this, &TForm4::CheckBox12Click);
    connect(CheckBox13, &QCheckBox::toggled, this, &TForm4::CheckBox13Click);
    connect(CheckBox14, &QCheckBox::toggled, this, &TForm4::CheckBox14Click);
}

void TForm4::showEvent(QShowEvent* event) {
    vm::TDialogForm::showEvent(event);
    // Only the program's own show fills the boxes; the window system
    // showing the window again (a restore) leaves the user's ticks alone.
    if (!event->spontaneous()) {
        Form4OnShow();
    }
}

void TForm4::Form4OnShow() {
    // CharReady is still false, so the handlers of the boxes ticked here do
    // nothing. A bit without a box (0x0020, 0x0040) ticks none.
    boxes_.Tick(CharValue);
    CharReady = true;
    // The whole value, bits without a box included, until the first click.
    Label1->setText(CharText(CharValue));
}

void TForm4::CheckBox1Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox2Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox3Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox4Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox5Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox6Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox7Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox8Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox9Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox10Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox11Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox12Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox13Click() {
    RecalcCharacteristics();
}
void TForm4::CheckBox14Click() {
    RecalcCharacteristics();
}

void TForm4::Button1Click() {
    std::uint32_t value = 0;
    const std::string caption = Label1->text().toStdString();
    const auto entry = static_cast<std::size_t>(kEntryCharacteristics);
    // Label1 always holds 4 hex digits; a value equal to entry 12 leaves
    // the field, its colour and the save command as they are.
    if (ParseHexText(caption, value) && value != HeaderEdits[entry]) {
        vm::SetTextColour(Form1->Edit16, QPalette::Text, vm::kChangedColour);
        HeaderEdits[entry] = value;
        if (Writable) {
            Form1->ChangeMade();
        }
        Form1->Edit16->setText(Label1->text());
    }
    Button2Click();
}

void TForm4::Button2Click() {
    CharReady = false;
    // Not ready any more: the handlers of the boxes unticked here do nothing.
    boxes_.UntickAll();
    vm::HandBackTo(this, Form1);
}

void TForm4::Form4OnClose() {
    // The close box is refused (TDialogForm) and does what "取消" does.
    Button2Click();
}
