// The section editor: one row of the main window's section list, edited or
// added. Its "..." opens the section flags dialog (Form6) on Edit6.
#pragma once

#include <cstdint>

#include "ui/DialogPattern.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// 1 = edit mode (opened on the selected row), 0 = add mode (a row to
// append). Set by the command that opens the editor; kept between uses.
extern std::uint8_t SectionEditMode;

class TForm5 : public vm::TDialogForm {
    Q_OBJECT

public:
    TForm5();

    QGroupBox* GroupBox1 = nullptr; // "区段信息"
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit1 = nullptr;     // name, at most 8 GBK bytes
    QLineEdit* Edit2 = nullptr;     // VirtualAddress
    QLineEdit* Edit3 = nullptr;     // VirtualSize
    QLineEdit* Edit4 = nullptr;     // PointerToRawData
    QLineEdit* Edit5 = nullptr;     // SizeOfRawData
    QLineEdit* Edit6 = nullptr;     // Characteristics, always read-only
    QPushButton* Button1 = nullptr; // "保存"
    QPushButton* Button2 = nullptr; // "取消"
    QPushButton* Button3 = nullptr; // "...", the section flags dialog

    // Handlers.
    void Edit2OnExit();
    void Edit3OnExit();
    void Edit4OnExit();
    void Edit5OnExit();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Form5OnClose();

protected:
    void CloseBoxClick() override { Form5OnClose(); }
};

extern TForm5* Form5;
