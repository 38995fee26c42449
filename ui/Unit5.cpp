#include "ui/Unit5.h"

TForm5* Form5 = nullptr;
std::uint8_t SectionEditMode = 0;

TForm5::TForm5() : vm::TDialogForm("Form5", QString(), 265, 217) {}

void TForm5::Edit2OnExit() {}

void TForm5::Edit3OnExit() {}

void TForm5::Edit4OnExit() {}

void TForm5::Edit5OnExit() {}

void TForm5::Button1Click() {}

void TForm5::Button2Click() {}

void TForm5::Button3Click() {}

void TForm5::Form5OnClose() {
    Button2Click();
}
