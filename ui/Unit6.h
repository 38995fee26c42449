// The section flags dialog: the Characteristics of one section header, as
// fifteen check boxes. Opened from the section editor (Form5), whose Edit6
// it reads when it opens and writes on "确定".
#pragma once

#include <cstdint>

#include "ui/FlagsDialog.h"

class QCheckBox;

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

class TForm6 : public vm::TFlagsDialog {
    Q_OBJECT

public:
    TForm6();

    // In GroupBox1, top to bottom. Button1 is "确定", GroupBox2 "当前标值".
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

    // The flag of box number 1..15, 0 otherwise.
    static std::uint32_t BoxFlag(int number);
    static constexpr int kBoxCount = 15;

    // Handlers. Form6OnShow runs when the dialog becomes visible; every box
    // click runs RecalcSectionFlags.
    void Form6OnShow();
    void Button1Click();
    void Button2Click();
    void Form6OnClose();

protected:
    std::uint32_t WorkingValue() const override {
        return static_cast<std::uint32_t>(SecFlagsValue);
    }
    void SetWorkingValue(std::uint32_t value) override {
        SecFlagsValue = static_cast<std::int32_t>(value);
    }
    void OnShown() override { Form6OnShow(); }
    void CloseBoxClick() override { Form6OnClose(); }
};

extern TForm6* Form6;
