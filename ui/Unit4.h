// The file characteristics dialog: the flags of the COFF file header
// (HeaderEdits entry 12, the main window's Edit16) as fourteen check boxes.
// Opened by the "..." beside Edit16 (TForm1::Button2Click); "保存" hands the
// value back to Edit16 and entry 12.
#pragma once

#include <cstdint>

#include "ui/DialogPattern.h"
#include "ui/FlagBoxes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;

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

class TForm4 : public vm::TDialogForm {
    Q_OBJECT

public:
    TForm4();

    QPushButton* Button1 = nullptr; // "保存"
    QPushButton* Button2 = nullptr; // "取消"
    QGroupBox* GroupBox1 = nullptr; // "设置标记", the fourteen boxes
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
    QGroupBox* GroupBox2 = nullptr; // "当前标值:", Label1
    QLabel* Label1 = nullptr;

    // Box number 1..14 with its flag, nullptr otherwise.
    QCheckBox* Box(int number) const;
    static std::uint32_t BoxFlag(int number);
    // value with the bits of the boxes as the boxes are ticked.
    std::uint32_t Merged(std::uint32_t value) const;
    static constexpr int kBoxCount = 14;

    // Handlers. Form4OnShow runs when the dialog becomes visible.
    void Form4OnShow();
    void CheckBox1Click();
    void CheckBox2Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void CheckBox6Click();
    void CheckBox7Click();
    void CheckBox8Click();
    void CheckBox9Click();
    void CheckBox10Click();
    void CheckBox11Click();
    void CheckBox12Click();
    void CheckBox13Click();
    void CheckBox14Click();
    void Button1Click();
    void Button2Click();
    void Form4OnClose();

protected:
    void showEvent(QShowEvent* event) override;
    void CloseBoxClick() override { Form4OnClose(); }

private:
    void BuildWindow();
    void WireCommands();

    vm::FlagBoxes boxes_; // CheckBox1..CheckBox14 with their flags
};

extern TForm4* Form4;
