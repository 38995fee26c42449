#include "ui/Unit2.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "pe/Utiles.h"
#include "platform/MessageBox.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

TForm2* Form2 = nullptr;

namespace {

// The edit's text as a number: the text parsed as hexadecimal, up to 16
// digits (the 64-bit VA of a PE32+ file). Nothing for an empty text; the
// exit handling leaves no other invalid one.
std::optional<std::uint64_t> WideEditValue(const QLineEdit* edit) {
    std::uint64_t value = 0;
    if (!ParseHexText64(vm::ToGbkString(edit->text()), value)) {
        return std::nullopt;
    }
    return value;
}

// The same for an address of 32 bits: "$" and the text parsed as
// hexadecimal, nothing past FFFFFFFF.
std::optional<std::uint32_t> EditValue(const QLineEdit* edit) {
    const std::optional<std::uint64_t> value = WideEditValue(edit);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

// Addresses are 32-bit patterns: sums and differences wrap around.
QString AddressText(std::uint32_t value) {
    return QString::fromStdString(HexText64(value, 8));
}

std::int32_t Signed(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

std::uint32_t Unsigned(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

// Upper-case and filled with zeros to 8 digits (16 with wide), or empty
// when the text is empty or not hexadecimal.
QString NormalText(const QString& text, bool wide = false) {
    const std::string bytes = vm::ToGbkString(text);
    if (bytes.empty() || !IsHexText(bytes, true)) {
        return QString();
    }
    std::string normal = PadHex(UpperText(bytes), true);
    if (wide && normal.size() < 16) {
        normal.insert(0, 16 - normal.size(), '0');
    }
    return QString::fromStdString(normal);
}

// How a VA and an RVA relate in the loaded file. In PE32 both are 32-bit
// patterns: sums and differences wrap, and a VA below ImageBase wraps to a
// negative RVA, which no section holds. In PE32+ (wide) VA = ImageBase +
// RVA in 64 bits and nothing wraps: a VA below ImageBase, one whose RVA
// does not fit 32 bits, and an RVA whose VA would pass 64 bits have none.
struct VaRule {
    bool wide;
    std::uint64_t imageBase;

    std::optional<std::uint64_t> EditVa(const QLineEdit* edit) const {
        if (wide) {
            return WideEditValue(edit);
        }
        const std::optional<std::uint32_t> va = EditValue(edit);
        return va ? std::optional<std::uint64_t>(*va) : std::nullopt;
    }
    std::optional<std::uint32_t> RvaOf(std::uint64_t va) const {
        if (!wide) {
            return static_cast<std::uint32_t>(va) - static_cast<std::uint32_t>(imageBase);
        }
        if (va < imageBase || va - imageBase > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(va - imageBase);
    }
    std::optional<std::uint64_t> VaOf(std::uint32_t rva) const {
        if (!wide) {
            return static_cast<std::uint32_t>(rva + static_cast<std::uint32_t>(imageBase));
        }
        if (rva > std::numeric_limits<std::uint64_t>::max() - imageBase) {
            return std::nullopt;
        }
        return imageBase + rva;
    }
    QString VaText(std::uint64_t va) const {
        return wide ? vm::WideHexQText(va) : AddressText(static_cast<std::uint32_t>(va));
    }
};

// The dialog's width, and the VA edit's, for a PE32 file.
constexpr int kClientWidth = 185, kClientHeight = 123, kEditWidth = 57, kButtonLeft = 56;

QLineEdit* MakeAddressEdit(QWidget* parent, const char* name, int top) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(96, top, 57, 21);
    vm::SetGbkMaxLength(edit, 8);
    return edit;
}

QRadioButton* MakeModeButton(QWidget* parent, const char* name, const char* caption, int top,
                             int width) {
    auto* button = new QRadioButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(32, top, width, 17);
    return button;
}

} // namespace

TForm2::TForm2()
    : vm::TDialogForm("Form2", QStringLiteral("转换工具"), kClientWidth, kClientHeight) {
    BuildWindow();
    WireCommands();
}

void TForm2::BuildWindow() {
    GroupBox1 = new QGroupBox(QStringLiteral("转换"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 0, kClientWidth, 121);
    // Eight digits in a 57-pixel edit and "Offset" beside its radio mark in
    // 49 pixels need the condensed cut of this platform's sans font, as
    // narrow as MS Sans Serif was.
    QFont condensed = font();
    condensed.setStretch(QFont::Condensed);
    GroupBox1->setFont(condensed);

    Edit1 = MakeAddressEdit(GroupBox1, "Edit1", 16);
    Edit2 = MakeAddressEdit(GroupBox1, "Edit2", 40);
    Edit3 = MakeAddressEdit(GroupBox1, "Edit3", 64);
    Edit2->setReadOnly(true);
    Edit3->setReadOnly(true);

    // The three buttons share their parent, which makes them one group of
    // which exactly one is ticked.
    RadioButton1 = MakeModeButton(GroupBox1, "RadioButton1", "VA", 20, 33);
    RadioButton2 = MakeModeButton(GroupBox1, "RadioButton2", "RVA", 44, 41);
    RadioButton3 = MakeModeButton(GroupBox1, "RadioButton3", "Offset", 68, 49);
    RadioButton1->setChecked(true);

    Button1 = new QPushButton(QStringLiteral("转换"), GroupBox1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(kButtonLeft, 96, 75, 17);

    QWidget::setTabOrder(Edit1, Edit2);
    QWidget::setTabOrder(Edit2, Edit3);
    QWidget::setTabOrder(Edit3, RadioButton1);
    QWidget::setTabOrder(RadioButton1, RadioButton2);
    QWidget::setTabOrder(RadioButton2, RadioButton3);
    QWidget::setTabOrder(RadioButton3, Button1);

    // Each edit by the radio button that labels it.
    Edit1->setAccessibleName(RadioButton1->text());
    Edit2->setAccessibleName(RadioButton2->text());
    Edit3->setAccessibleName(RadioButton3->text());
}

void TForm2::WireCommands() {
    // A radio button's handler runs when it becomes ticked, by a click or
    // by the program; a click on the one already ticked changes nothing.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool ticked) {
        if (ticked) {
            RadioButton1Click();
        }
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool ticked) {
        if (ticked) {
            RadioButton2Click();
        }
    });
    connect(RadioButton3, &QRadioButton::toggled, this, [this](bool ticked) {
        if (ticked) {
            RadioButton3Click();
        }
    });
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->installEventFilter(this);
    }
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // An edit's exit: the focus moving to another control of this window.
    if (vm::IsEditExit(watched, event, this)) {
        if (watched == Edit1) {
            Edit1OnExit();
        } else if (watched == Edit2) {
            Edit2OnExit();
        } else if (watched == Edit3) {
            Edit3OnExit();
        }
    }
    return vm::TDialogForm::eventFilter(watched, event);
}

void TForm2::EnterKey() {
    // The edit being typed in is left first, as a click on the button
    // leaves it.
    QWidget* focused = focusWidget();
    if (focused == Edit1) {
        Edit1OnExit();
    } else if (focused == Edit2) {
        Edit2OnExit();
    } else if (focused == Edit3) {
        Edit3OnExit();
    }
    Button1Click();
}

void TForm2::EnterMode(QLineEdit* input) {
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->setReadOnly(edit != input);
        edit->clear();
    }
    input->setFocus(Qt::OtherFocusReason);
}

void TForm2::RadioButton1Click() {
    EnterMode(Edit1);
}

void TForm2::RadioButton2Click() {
    EnterMode(Edit2);
}

void TForm2::RadioButton3Click() {
    EnterMode(Edit3);
}

void TForm2::ShowFormat(pelayout::Format format) {
    const bool wide = format == pelayout::Format::PE32Plus;
    if (wide == wideVa_) {
        return;
    }
    wideVa_ = wide;
    // The VA edit grows to show 16 digits wholly, and the dialog with it.
    int width = kEditWidth;
    if (wide) {
        const QString widest(16, u'D');
        while (!vm::FitsLineEdit(Edit1, Edit1->font(), widest, width)) {
            ++width;
        }
    }
    const int grown = width - kEditWidth;
    setFixedSize(kClientWidth + grown, kClientHeight);
    GroupBox1->setGeometry(0, 0, kClientWidth + grown, 121);
    Edit1->setGeometry(Edit1->x(), Edit1->y(), width, Edit1->height());
    // The convert button stays in the middle.
    Button1->setGeometry(kButtonLeft + grown / 2, Button1->y(), Button1->width(),
                         Button1->height());
    vm::SetGbkMaxLength(Edit1, wide ? 16 : 8);
    Edit1->clear();
}

void TForm2::Edit1OnExit() {
    Edit1->setText(NormalText(Edit1->text(), wideVa_));
}

void TForm2::Edit2OnExit() {
    Edit2->setText(NormalText(Edit2->text()));
}

void TForm2::Edit3OnExit() {
    Edit3->setText(NormalText(Edit3->text()));
}

void TForm2::Button1Click() {
    const VaRule rule{wideVa_, ImageBaseOf(FileInfo)};
    bool failed = false;
    if (RadioButton1->isChecked()) {
        if (const auto va = rule.EditVa(Edit1)) {
            const std::optional<std::uint32_t> rva = rule.RvaOf(*va);
            const std::int32_t offset = rva ? RvaToOffset(FileInfo, Signed(*rva)) : -1;
            failed = offset == -1;
            if (!failed) {
                Edit2->setText(AddressText(*rva));
                Edit3->setText(AddressText(Unsigned(offset)));
            }
        }
    } else if (RadioButton2->isChecked()) {
        if (const auto rva = EditValue(Edit2)) {
            const std::int32_t offset = RvaToOffset(FileInfo, Signed(*rva));
            const std::optional<std::uint64_t> va = rule.VaOf(*rva);
            failed = offset == -1 || !va;
            if (!failed) {
                Edit1->setText(rule.VaText(*va));
                Edit3->setText(AddressText(Unsigned(offset)));
            }
        }
    } else if (RadioButton3->isChecked()) {
        if (const auto offset = EditValue(Edit3)) {
            const std::int32_t rva = OffsetToRva(FileInfo, Signed(*offset));
            const std::optional<std::uint64_t> va =
                rva == -1 ? std::nullopt : rule.VaOf(Unsigned(rva));
            failed = !va;
            if (!failed) {
                Edit1->setText(rule.VaText(*va));
                Edit2->setText(AddressText(Unsigned(rva)));
            }
        }
    }
    if (failed) {
        ShowOutOfRange();
    }
}

void TForm2::ShowOutOfRange() {
    vm::ShowError("Out Of Range !!");
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->clear();
    }
}

void TForm2::Form2OnClose() {
    // The next opening starts in VA mode with empty edits. Ticking the first
    // button runs its handler, which makes the same state.
    Edit1->setReadOnly(false);
    Edit2->setReadOnly(true);
    Edit3->setReadOnly(true);
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->clear();
    }
    RadioButton1->setChecked(true);
    vm::HandBackTo(this, Form1);
}
