// The checksum beside "校验和": the mark that says whether the CheckSum
// value is that of the file as a save would leave it, and the command that
// puts that value into the field.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "pe/CheckSum.h"
#include "pe/SavePlan.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"
#include "ui/Widgets.h"

namespace {

// The mark's width beside the button.
constexpr int kCheckSumMarkWidth = 30;

} // namespace

void TForm1::RefreshCheckSumMark() {
    computedCheckSum_.reset();
    // The mark of a file changed on disk takes the room of the button, which
    // has no value to put in then.
    const bool wide = fileSum_.has_value() && changedOnDisk_;
    CheckSumButton->setVisible(!wide);
    CheckSumMark->setFixedWidth(wide ? CheckSumButton->geometry().right() + 1 - CheckSumMark->x()
                                     : kCheckSumMarkWidth);
    if (!fileSum_) {
        CheckSumMark->clear();
        CheckSumMark->setToolTip(QString());
        return;
    }
    if (changedOnDisk_) {
        // The sum is that of the file as loaded: no value to compare with
        // or to put in until the file is loaded again.
        const QString whole = QString::fromUtf8(kCheckSumFileChanged);
        const bool fits =
            CheckSumMark->fontMetrics().horizontalAdvance(whole) <= CheckSumMark->width();
        CheckSumMark->setText(fits ? whole : QString::fromUtf8(kCheckSumFileChangedShort));
        CheckSumMark->setToolTip(whole + QStringLiteral(", 重新载入后再计算校验和"));
        vm::SetTextColour(CheckSumMark, QPalette::WindowText, vm::kFieldColour);
        return;
    }
    // The file as a save would leave it: with the bytes of the pending
    // edits. A save that would be refused leaves it as it is.
    std::vector<ByteRun> runs;
    SaveInput input;
    if (CollectSaveInput(input)) {
        SavePlan plan = MakeSavePlan(input);
        if (!plan.Refused()) {
            runs = std::move(plan.runs);
        }
    }
    computedCheckSum_ = pechecksum::CheckSumAfter(*fileSum_, TargetFile, runs);
    if (!computedCheckSum_) {
        // The file can no longer be read where the edits write.
        CheckSumMark->setText(QString::fromUtf8(kCheckSumUnknown));
        CheckSumMark->setToolTip(QString());
        vm::SetTextColour(CheckSumMark, QPalette::WindowText, Qt::black);
        return;
    }
    const bool right = *computedCheckSum_ == HeaderEdits[kEntryCheckSum];
    CheckSumMark->setText(QString::fromUtf8(right ? kCheckSumRight : kCheckSumWrong));
    CheckSumMark->setToolTip(QStringLiteral("计算值 : ") + vm::HexQText(*computedCheckSum_, true));
    vm::SetTextColour(CheckSumMark, QPalette::WindowText,
                      right ? vm::kChangedColour : vm::kFieldColour);
}

void TForm1::EnableCheckSumCommands() {
    Recalcchecksum1->setEnabled(Writable && fileSum_.has_value() && !changedOnDisk_);
    CheckSumButton->setEnabled(Recalcchecksum1->isEnabled());
}

void TForm1::Recalcchecksum1Click() {
    QLineEdit* edit = HeaderEdit(kEntryCheckSum);
    if (!computedCheckSum_ || edit->isReadOnly()) {
        return;
    }
    const std::uint32_t value = *computedCheckSum_;
    // As if the value had been typed and the edit left: green and the save
    // enabled when it differs from the value held.
    if (value != HeaderEdits[kEntryCheckSum]) {
        HeaderEdits[kEntryCheckSum] = value;
        vm::SetTextColour(edit, QPalette::Text, vm::kChangedColour);
        if (Writable) {
            ChangeMade();
        }
    }
    edit->setText(vm::HexQText(value, true));
}
