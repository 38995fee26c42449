// The file characteristics dialog: the flags of the COFF file header
// (HeaderEdits entry 12, the main window's Edit16) as fourteen check boxes.
// Opened by the "..." beside Edit16 (TForm1::Button2Click); "保存" hands the
// value back to Edit16 and entry 12.
#pragma once

#include <cstdint>

#include "ui/FlagsDialog.h"

class QCheckBox;
class QPushButton;

// The working value: set by the opener from entry 12; every click sets the
// bits of its box, the bits without a box (0x0020, 0x0040) stay. Label1
// always shows it.
extern std::uint32_t CharValue;
// True while the dialog is open and its boxes and Label1 agree; box clicks
// recalculate only then (a box's click handler runs also when the program
// ticks or unticks it).
extern bool CharReady;

// CharValue and Label1 from the ticked boxes, when ready.
void RecalcCharacteristics();

class TForm4 : public vm::TFlagsDialog {
    Q_OBJECT

public:
    TForm4();

    // In GroupBox1, top to bottom. Button1 is "保存", GroupBox2 "当前标值:".
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QCheckBox* CheckBox9 = nullptr;
    QCheckBox* CheckBox10 = nullptr;
    QCheckBox* CheckBox11 = nullptr;
    QCheckBox* CheckBox12 = nullptr;
    QCheckBox* CheckBox13 = nullptr;
    QCheckBox* CheckBox14 = nullptr;

    // Beside the buttons: opens the DLL characteristics dialog (Form7).
    QPushButton* Button3 = nullptr;

    // The flag of box number 1..14, 0 otherwise.
    static std::uint32_t BoxFlag(int number);
    static constexpr int kBoxCount = 14;

    // Handlers. Form4OnShow runs when the dialog becomes visible; every box
    // click runs RecalcCharacteristics.
    void Form4OnShow();
    void Button1Click();
    void Button2Click();
    void Form4OnClose();
    void Button3Click();

protected:
    std::uint32_t WorkingValue() const override { return CharValue; }
    void SetWorkingValue(std::uint32_t value) override { CharValue = value; }
    void OnShown() override { Form4OnShow(); }
    void CloseBoxClick() override { Form4OnClose(); }
};

extern TForm4* Form4;
