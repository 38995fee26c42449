#include "ui/Unit6.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/Unit5.h"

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

// The buttons at the top right, the value at the bottom right; the tab
// order the boxes, Button1, Button2, the value group. The section flags
// are a 32-bit field: 8 digits.
const vm::FlagsDialogLook kLook = {
    .name = "Form6",
    .caption = "区段标记",
    .clientWidth = 313,
    .clientHeight = 337,
    .flags = kSectionFlags,
    .flagsGroup = QRect(8, 2, 200, 331),
    .boxes = {10, 22, 184, 18, 20},
    .confirmCaption = "确定",
    .confirmButton = QRect(218, 10, 86, 25),
    .cancelButton = QRect(218, 42, 86, 25),
    .valueTitle = "当前标值",
    .valueGroup = QRect(214, 262, 92, 67),
    .valueFontPixels = 14,
    .valueLabel = QRect(4, 24, 84, 30),
    .eightDigits = true,
    .buttonsFirst = false,
};

} // namespace

void RecalcSectionFlags() {
    if (Form6 != nullptr) {
        Form6->Recalc();
    }
}

TForm6::TForm6() : vm::TFlagsDialog(kLook, SecFlagsReady) {
    QCheckBox** const boxes[kBoxCount] = {&CheckBox1,  &CheckBox2,  &CheckBox3,  &CheckBox4,
                                          &CheckBox5,  &CheckBox6,  &CheckBox7,  &CheckBox8,
                                          &CheckBox9,  &CheckBox10, &CheckBox11, &CheckBox12,
                                          &CheckBox13, &CheckBox14, &CheckBox15};
    NameBoxes(boxes);
    connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
}

std::uint32_t TForm6::BoxFlag(int number) {
    return vm::FlagOfBox(kSectionFlags, number);
}

void TForm6::Form6OnShow() {
    // The editor's text as it stands, bits without a box included.
    const QString shown =
        Form5 != nullptr && Form5->Edit6 != nullptr ? Form5->Edit6->text() : Label1->text();
    Fill(static_cast<std::uint32_t>(SecFlagsValue), shown);
}

void TForm6::Button1Click() {
    if (Form5 != nullptr && Form5->Edit6 != nullptr) {
        Form5->Edit6->setText(Label1->text());
    }
    Button2Click();
}

void TForm6::Button2Click() {
    // The section editor that opened the dialog is still open, so the main
    // window stays disabled.
    Leave(Form5);
}

void TForm6::Form6OnClose() {
    // The close box is refused (TDialogForm) and does what "取消" does.
    Button2Click();
}
