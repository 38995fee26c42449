#include "ui/DialogPattern.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QPointer>

#include "ui/QtPlatform.h"

namespace vm {

TDialogForm::TDialogForm(const char* name, const QString& caption, int clientWidth,
                         int clientHeight)
    : QWidget(nullptr, ToolWindowFlags()) {
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(caption);
    setFont(WindowFont());
    setFixedSize(clientWidth, clientHeight);
}

void TDialogForm::closeEvent(QCloseEvent* event) {
    event->ignore();
    CloseBoxClick();
}

namespace {

// The opener of an open dialog is disabled, but the window manager still
// brings it to the front when the user clicks it, which would leave the
// dialog behind a window that takes no input. Made active while disabled,
// the opener hands the activation on to its dialog, as a window that owns a
// dialog does on Windows. (The dialogs have no parent, so that disabling the
// opener leaves them enabled, and so no owner the window manager knows of.)
class ActivationToDialog : public QObject {
public:
    // The dialog's child of this name (the class has no meta-object of its
    // own to be found by).
    static constexpr const char* kName = "vm::ActivationToDialog";

    ActivationToDialog(QWidget* opener, QWidget* dialog)
        : QObject(dialog), opener_(opener), dialog_(dialog) {
        setObjectName(QString::fromLatin1(kName));
        opener->installEventFilter(this);
    }
    ~ActivationToDialog() override {
        if (opener_ != nullptr) {
            opener_->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == opener_ && event->type() == QEvent::WindowActivate &&
            !opener_->isEnabled()) {
            // After the activation has been handled (a window activated from
            // within another's activation is undone by it), and only if the
            // opener is still the active window by then.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (dialog_->isVisible() && opener_ != nullptr &&
                        QApplication::activeWindow() == opener_) {
                        dialog_->raise();
                        dialog_->activateWindow();
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> opener_;
    QWidget* dialog_;
};

void StopHandingActivation(QWidget* dialog) {
    delete dialog->findChild<QObject*>(QString::fromLatin1(ActivationToDialog::kName),
                                       Qt::FindDirectChildrenOnly);
}

} // namespace

void OpenDialogFrom(QWidget* opener, QWidget* dialog) {
    StopHandingActivation(dialog);
    new ActivationToDialog(opener, dialog);
    opener->setEnabled(false);
    // Centred on every opening, wherever the user moved it last time.
    CentreOnScreen(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void HandBackTo(QWidget* dialog, QWidget* opener) {
    StopHandingActivation(dialog);
    dialog->hide();
    opener->setEnabled(true);
    opener->show();
    opener->raise();
    opener->activateWindow();
}

} // namespace vm
