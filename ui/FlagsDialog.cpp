#include "ui/FlagsDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "ui/Widgets.h"

namespace vm {

TFlagsDialog::TFlagsDialog(const FlagsDialogLook& look, bool& ready)
    : TDialogForm(look.name, QString::fromUtf8(look.caption), look.clientWidth, look.clientHeight),
      boxes_(look.flags), ready_(ready), eightDigits_(look.eightDigits) {
    // Created in the tab order.
    if (look.buttonsFirst) {
        BuildButtons(look);
        BuildFlagsGroup(look);
    } else {
        BuildFlagsGroup(look);
        BuildButtons(look);
    }
    BuildValueGroup(look);
    WireBoxes();
}

void TFlagsDialog::BuildButtons(const FlagsDialogLook& look) {
    Button1 = new QPushButton(QString::fromUtf8(look.confirmCaption), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(look.confirmButton);
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(look.cancelButton);
}

void TFlagsDialog::BuildFlagsGroup(const FlagsDialogLook& look) {
    GroupBox1 = new QGroupBox(QStringLiteral("设置标记"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(look.flagsGroup);
    boxes_.Create(GroupBox1, look.boxes);
}

void TFlagsDialog::BuildValueGroup(const FlagsDialogLook& look) {
    GroupBox2 = new QGroupBox(QString::fromUtf8(look.valueTitle), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(look.valueGroup);
    // The design-time caption, all digits F; every opening replaces it.
    Label1 = new QLabel(QString(look.eightDigits ? 8 : 4, QLatin1Char('F')), GroupBox2);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The dialog's own font, not the group box's (a platform theme may give
    // group boxes a title font of their own).
    QFont valueFont = font();
    valueFont.setBold(true);
    valueFont.setPixelSize(look.valueFontPixels);
    Label1->setFont(valueFont);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(look.valueLabel);
}

void TFlagsDialog::WireBoxes() {
    // toggled, not clicked: a box's handler runs also when the program ticks
    // or unticks it, and the ready flag is what keeps those runs quiet.
    for (int number = 1; QCheckBox* box = boxes_.Box(number); ++number) {
        connect(box, &QCheckBox::toggled, this, &TFlagsDialog::Recalc);
    }
}

void TFlagsDialog::NameBoxes(std::span<QCheckBox** const> members) const {
    for (std::size_t i = 0; i < members.size(); ++i) {
        *members[i] = boxes_.Box(static_cast<int>(i) + 1);
    }
}

void TFlagsDialog::Recalc() {
    if (!ready_) {
        return;
    }
    // Only the boxes' own bits follow the boxes; a bit without a box (an
    // alignment of the section flags, LARGE_ADDRESS_AWARE of the file's) is
    // no business of this dialog and stays as it was.
    const std::uint32_t value = boxes_.Merged(WorkingValue());
    SetWorkingValue(value);
    Label1->setText(HexQText(value, eightDigits_));
}

void TFlagsDialog::Fill(std::uint32_t value, const QString& shown) {
    boxes_.Tick(value);
    ready_ = true;
    Label1->setText(shown);
}

void TFlagsDialog::Leave(QWidget* opener) {
    ready_ = false;
    // Not ready any more: the handlers of the boxes unticked here do nothing.
    boxes_.UntickAll();
    HandBackTo(this, opener);
}

void TFlagsDialog::EnterKey() {
    Button1->click();
}

void TFlagsDialog::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    // Only the program's own show fills the boxes; the window system
    // showing the window again (a restore) leaves the user's ticks alone.
    if (!event->spontaneous()) {
        OnShown();
    }
}

} // namespace vm
