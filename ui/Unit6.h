// The section flags dialog: the Characteristics of one section header, as
// fifteen check boxes. Opened from the section editor (Form5), whose Edit6
// it reads when it opens and writes on "确定".
#pragma once

#include <cstdint>

#include "ui/DialogPattern.h"
#include "ui/FlagBoxes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;

// The working value: set by the opener from Form5's Edit6; every click
// sets the bits of its box, the bits without a box (the alignment 00F00000
// among them) stay.
extern std::int32_t SecFlagsValue;
// True while the dialog is open and its boxes and Label1 agree; box clicks
// recalculate only then (a box's click handler runs also when the program
// ticks or unticks it).
extern bool SecFlagsReady;

// SecFlagsValue and Label1 from the ticked boxes, when ready.
void RecalcSectionFlags();

class TForm6 : public vm::TDialogForm {
    Q_OBJECT

public:
    TForm6();

    QGroupBox* GroupBox1 = nullptr; // "设置标记", the fifteen boxes
    QGroupBox* GroupBox2 = nullptr; // "当前标值", Label1
    QLabel* Label1 = nullptr;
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
    QCheckBox* CheckBox15 = nullptr;
    QPushButton* Button1 = nullptr; // "确定"
    QPushButton* Button2 = nullptr; // "取消"

    // Box number 1..15 with its flag, nullptr otherwise.
    QCheckBox* Box(int number) const;
    static std::uint32_t BoxFlag(int number);
    // value with the bits of the boxes as the boxes are ticked.
    std::uint32_t Merged(std::uint32_t value) const;
    static constexpr int kBoxCount = 15;

    // Handlers. Form6OnShow runs when the dialog becomes visible.
    void Form6OnShow();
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
    void CheckBox15Click();
    void Button1Click();
    void Button2Click();
    void Form6OnClose();

protected:
    void showEvent(QShowEvent* event) override;
    void CloseBoxClick() override { Form6OnClose(); }

private:
    void BuildWindow();
    void WireCommands();

    vm::FlagBoxes boxes_; // CheckBox1..CheckBox15 with their flags
};

extern TForm6* Form6;
