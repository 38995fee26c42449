#include "ui/Unit4.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "pe/Utiles.h"
#include "ui/Unit1.h"
#include "ui/Unit7.h"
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

// The buttons at the top right, the value at the bottom right; the tab
// order Button1, Button2, the boxes, the value group. The characteristics
// are a 16-bit field: 4 digits.
const vm::FlagsDialogLook kLook = {
    .name = "Form4",
    .caption = "特性",
    .clientWidth = 286,
    .clientHeight = 255,
    .flags = kCharFlags,
    .flagsGroup = QRect(8, 2, 172, 249),
    .boxes = {10, 21, 156, 16, 16},
    .confirmCaption = "保存",
    .confirmButton = QRect(190, 10, 86, 25),
    .cancelButton = QRect(190, 42, 86, 25),
    .valueTitle = "当前标值:",
    .valueGroup = QRect(186, 186, 92, 63),
    .valueFontPixels = 16,
    .valueLabel = QRect(4, 22, 84, 30),
    .eightDigits = false,
    .buttonsFirst = true,
};

} // namespace

void RecalcCharacteristics() {
    if (Form4 != nullptr) {
        Form4->Recalc();
    }
}

TForm4::TForm4() : vm::TFlagsDialog(kLook, CharReady) {
    QCheckBox** const boxes[kBoxCount] = {
        &CheckBox1, &CheckBox2, &CheckBox3,  &CheckBox4,  &CheckBox5,  &CheckBox6,  &CheckBox7,
        &CheckBox8, &CheckBox9, &CheckBox10, &CheckBox11, &CheckBox12, &CheckBox13, &CheckBox14};
    NameBoxes(boxes);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    // Under the two buttons, in the tab order after them.
    Button3 = new QPushButton(QStringLiteral("DLL 特性 ..."), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(190, 74, 86, 25);
    setTabOrder(Button2, Button3);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
}

void TForm4::Button3Click() {
    Form7->OpenFrom(this);
}

std::uint32_t TForm4::BoxFlag(int number) {
    return vm::FlagOfBox(kCharFlags, number);
}

void TForm4::Form4OnShow() {
    // The whole value, bits without a box included.
    Fill(CharValue, vm::HexQText(CharValue, false));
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
    Leave(Form1);
}

void TForm4::Form4OnClose() {
    // The close box is refused (TDialogForm) and does what "取消" does.
    Button2Click();
}
