// The History window: a few fixed lines about the program and its makers.
#pragma once

#include "ui/DialogPattern.h"

class QPlainTextEdit;
class QPushButton;

class TForm3 : public vm::TDialogForm {
    Q_OBJECT

public:
    TForm3();

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr; // "Coooool", the program's own caption

    void Button1Click();
    // The close box does what the button does.
    void Form3OnClose() { Button1Click(); }

protected:
    void CloseBoxClick() override { Form3OnClose(); }
    void EnterKey() override { Button1Click(); }
};

extern TForm3* Form3;
