#include "ui/Unit7.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "pe/Utiles.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

TForm7* Form7 = nullptr;
std::uint32_t DllCharValue = 0;
bool DllCharReady = false;

namespace {

// Top to bottom, by value. Each box is named after its flag too.
const vm::FlagBox kDllFlags[TForm7::kBoxCount] = {
    {"HIGH_ENTROPY_VA", 0x0020}, {"DYNAMIC_BASE", 0x0040},          {"FORCE_INTEGRITY", 0x0080},
    {"NX_COMPAT", 0x0100},       {"NO_ISOLATION", 0x0200},          {"NO_SEH", 0x0400},
    {"NO_BIND", 0x0800},         {"APPCONTAINER", 0x1000},          {"WDM_DRIVER", 0x2000},
    {"GUARD_CF", 0x4000},        {"TERMINAL_SERVER_AWARE", 0x8000},
};

// As the characteristics dialog: the buttons at the top right, the value
// at the bottom right, 4 digits.
const vm::FlagsDialogLook kLook = {
    .name = "Form7",
    .caption = "DLL 特性",
    .clientWidth = 318,
    .clientHeight = 211,
    .flags = kDllFlags,
    .flagsGroup = QRect(8, 2, 204, 205),
    .boxes = {10, 21, 188, 16, 16},
    .confirmCaption = "保存",
    .confirmButton = QRect(222, 10, 86, 25),
    .cancelButton = QRect(222, 42, 86, 25),
    .valueTitle = "当前标值:",
    .valueGroup = QRect(218, 142, 92, 63),
    .valueFontPixels = 16,
    .valueLabel = QRect(4, 22, 84, 30),
    .eightDigits = false,
    .buttonsFirst = true,
};

} // namespace

TForm7::TForm7() : vm::TFlagsDialog(kLook, DllCharReady) {
    for (int number = 1; number <= kBoxCount; ++number) {
        Box(number)->setObjectName(QString::fromLatin1(kDllFlags[number - 1].caption));
    }
    connect(Button1, &QPushButton::clicked, this, &TForm7::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm7::Button2Click);
}

std::uint32_t TForm7::BoxFlag(int number) {
    return vm::FlagOfBox(kDllFlags, number);
}

void TForm7::OpenFrom(QWidget* opener) {
    opener_ = opener;
    DllCharValue = Form1->PendingDllCharacteristics();
    vm::OpenDialogFrom(opener, this);
}

void TForm7::Form7OnShow() {
    Fill(DllCharValue, vm::HexQText(DllCharValue, false));
}

void TForm7::Button1Click() {
    std::uint32_t value = 0;
    if (ParseHexText(Label1->text().toStdString(), value)) {
        Form1->SetPendingDllCharacteristics(static_cast<std::uint16_t>(value));
    }
    Button2Click();
}

void TForm7::Button2Click() {
    Leave(opener_ != nullptr ? opener_ : Form1);
}
