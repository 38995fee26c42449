#include "ui/Unit6.h"

#include <QShowEvent>

TForm6* Form6 = nullptr;
std::int32_t SecFlagsValue = 0;
bool SecFlagsReady = false;

void RecalcSectionFlags() {}

TForm6::TForm6() : vm::TDialogForm("Form6", QStringLiteral("区段标记"), 313, 337) {}

void TForm6::showEvent(QShowEvent* event) {
    vm::TDialogForm::showEvent(event);
    Form6OnShow();
}

void TForm6::Form6OnShow() {}

void TForm6::Button1Click() {}

void TForm6::Button2Click() {}

void TForm6::Form6OnClose() {
    Button2Click();
}
