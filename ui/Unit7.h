// The DLL characteristics dialog: the DllCharacteristics field of the
// optional header (+70 in PE32 and PE32+) as eleven check boxes, each
// named and captioned after its flag. Reached from the file
// characteristics dialog ("DLL 特性 ..."), which it hands back to; "保存"
// puts the value into the main window's pending edits, for the next save.
#pragma once

#include <cstdint>

#include "ui/FlagsDialog.h"

// The working value: set by the opener from the main window's pending
// value; every click sets the bits of its box, the bits without a box
// (0x0001 to 0x0010 among them) stay. Label1 always shows it.
extern std::uint32_t DllCharValue;
// True while the dialog is open and its boxes and Label1 agree.
extern bool DllCharReady;

class TForm7 : public vm::TFlagsDialog {
    Q_OBJECT

public:
    TForm7();

    static constexpr int kBoxCount = 11;
    // The flag of box number 1..11, 0 otherwise.
    static std::uint32_t BoxFlag(int number);

    // Opens the dialog from opener (the characteristics dialog) on the main
    // window's pending DLL characteristics.
    void OpenFrom(QWidget* opener);
    void Form7OnShow();
    void Button1Click(); // "保存"
    void Button2Click(); // "取消"

protected:
    std::uint32_t WorkingValue() const override { return DllCharValue; }
    void SetWorkingValue(std::uint32_t value) override { DllCharValue = value; }
    void OnShown() override { Form7OnShow(); }
    void CloseBoxClick() override { Button2Click(); }

private:
    QWidget* opener_ = nullptr;
};

extern TForm7* Form7;
