// The one implementation of the two flags dialogs, the file characteristics
// (Form4) and the section flags (Form6): a group of check boxes, one per
// flag, two buttons, and a read-out of the value. The dialogs differ in
// their look (a FlagsDialogLook), in where the working value lives and in
// what their confirm button hands back; the rest is here.
//
// A click on a box changes only that box's bit: the value shown and handed
// back is the working value's bits without a box, kept as they are, plus
// the flags of the ticked boxes.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <span>

#include "ui/DialogPattern.h"
#include "ui/FlagBoxes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;

namespace vm {

// Everything that tells one flags dialog's window from the other's.
struct FlagsDialogLook {
    const char* name;    // the form's designer name
    const char* caption; // UTF-8, as every caption here
    int clientWidth;
    int clientHeight;
    std::span<const FlagBox> flags; // top to bottom; must outlive the dialog
    QRect flagsGroup;               // GroupBox1 "设置标记"
    FlagBoxLayout boxes;            // the boxes inside it
    const char* confirmCaption;     // Button1
    QRect confirmButton;
    QRect cancelButton;     // Button2 "取消"
    const char* valueTitle; // GroupBox2
    QRect valueGroup;
    int valueFontPixels; // Label1: bold, centred, the window's font at this size
    QRect valueLabel;
    bool eightDigits;  // the value in 8 hex digits, else 4
    bool buttonsFirst; // tab order: the buttons before the boxes, else after
};

class TFlagsDialog : public TDialogForm {
    Q_OBJECT

public:
    QGroupBox* GroupBox1 = nullptr; // "设置标记", the boxes
    QGroupBox* GroupBox2 = nullptr; // the value's group, Label1
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr; // confirm
    QPushButton* Button2 = nullptr; // "取消"

    // Box number 1..count, nullptr for any other number.
    QCheckBox* Box(int number) const { return boxes_.Box(number); }

    // What every click on a box runs: when ready, the working value with its
    // boxed bits replaced by the ticked boxes, stored and shown in Label1.
    void Recalc();

protected:
    // ready: the dialog's own flag, true while it is open and its boxes and
    // Label1 agree (box clicks recalculate only then; a box's click handler
    // runs also when the program ticks or unticks it).
    TFlagsDialog(const FlagsDialogLook& look, bool& ready);

    // Hands each box, in table order, to the dialog's own member.
    void NameBoxes(std::span<QCheckBox** const> members) const;

    // The opening: ticks the box of each flag whose own bit is set in value
    // (with the dialog not ready yet, so those ticks recalculate nothing),
    // makes the dialog ready and shows shown in Label1.
    void Fill(std::uint32_t value, const QString& shown);
    // The way out: not ready, every box unticked, handed back to opener.
    void Leave(QWidget* opener);

    // The working value, where the dialog keeps it.
    virtual std::uint32_t WorkingValue() const = 0;
    virtual void SetWorkingValue(std::uint32_t value) = 0;
    // The dialog's opening handler, run by the program's own show.
    virtual void OnShown() = 0;

    void showEvent(QShowEvent* event) override;
    // Enter confirms, as the confirm button does.
    void EnterKey() override;

private:
    void BuildButtons(const FlagsDialogLook& look);
    void BuildFlagsGroup(const FlagsDialogLook& look);
    void BuildValueGroup(const FlagsDialogLook& look);
    void WireBoxes();

    FlagBoxes boxes_;
    bool& ready_;
    bool eightDigits_;
};

} // namespace vm
