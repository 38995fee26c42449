// The address converter: one address of the loaded target as VA, RVA and
// file offset, translated through its section table.
#pragma once

#include "pe/PeLayout.h"
#include "ui/DialogPattern.h"

class QEvent;
class QGroupBox;
class QLineEdit;
class QObject;
class QPushButton;
class QRadioButton;

class TForm2 : public vm::TDialogForm {
    Q_OBJECT

public:
    TForm2();

    QGroupBox* GroupBox1 = nullptr;       // "转换"
    QLineEdit* Edit1 = nullptr;           // VA
    QLineEdit* Edit2 = nullptr;           // RVA
    QLineEdit* Edit3 = nullptr;           // file offset
    QRadioButton* RadioButton1 = nullptr; // "VA"
    QRadioButton* RadioButton2 = nullptr; // "RVA"
    QRadioButton* RadioButton3 = nullptr; // "Offset"
    QPushButton* Button1 = nullptr;       // "转换", convert

    // Handlers. A radio button's runs when it becomes ticked.
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Edit1OnExit();
    void Edit2OnExit();
    void Edit3OnExit();
    void Button1Click();
    void Form2OnClose();
    // Fits the VA edit to the loaded file's format: 16 digits for PE32+,
    // whose VA is 64 bits; 8 otherwise. Called before the dialog opens.
    void ShowFormat(pelayout::Format format);

protected:
    void CloseBoxClick() override { Form2OnClose(); }
    // Enter converts, as the button does once the edit is left.
    void EnterKey() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void WireCommands();
    // Makes the edit of the mode the only writable one, empties all three
    // and gives that edit the focus.
    void EnterMode(QLineEdit* input);
    void ShowOutOfRange();
    bool wideVa_ = false;
};

extern TForm2* Form2;
