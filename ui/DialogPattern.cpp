#include "ui/DialogPattern.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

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

void TDialogForm::keyPressEvent(QKeyEvent* event) {
    // Keys the focused control left alone.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        CloseBoxClick();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->window() == this) {
            if (button->isEnabled()) {
                button->click();
            }
        } else {
            EnterKey();
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

namespace {

// The opener of an open dialog is disabled, but the window manager still
// brings it to the front when the user clicks it, which would leave the
// dialog behind a window that takes no input. Made active while disabled,
// the opener hands the activation on to its dialog (to the last of a chain:
// the section editor over the main window, the flags dialog over it), as a
// window that owns a dialog does on Windows. (The dialogs have no parent, so
// that disabling the opener leaves them enabled, and so no owner the window
// manager knows of.)
class ActivationToDialog : public QObject {
public:
    // The opener's child of this name (the class has no meta-object of its
    // own to be found by).
    static constexpr const char* kName = "vm::ActivationToDialog";

    ActivationToDialog(QWidget* opener, QWidget* dialog) : QObject(opener), dialog_(dialog) {
        setObjectName(QString::fromLatin1(kName));
        opener->installEventFilter(this);
    }

    static ActivationToDialog* Of(QWidget* opener) {
        return static_cast<ActivationToDialog*>(
            opener->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly));
    }

    // The dialog `window` opened and waits on, when it is showing.
    static QWidget* OpenDialogOf(QWidget* window) {
        const ActivationToDialog* handing = Of(window);
        return handing != nullptr && handing->dialog_ != nullptr && handing->dialog_->isVisible()
                   ? handing->dialog_.data()
                   : nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* opener = static_cast<QWidget*>(parent());
        if (watched == opener && event->type() == QEvent::WindowActivate && !opener->isEnabled()) {
            // After the activation has been handled (a window activated from
            // within another's activation is undone by it), and only if the
            // opener is still the active window by then. The dialogs of the
            // chain come to the front in order; only the last is activated.
            QMetaObject::invokeMethod(
                this,
                [opener] {
                    if (QApplication::activeWindow() != opener) {
                        return;
                    }
                    QWidget* top = opener;
                    while (QWidget* next = OpenDialogOf(top)) {
                        next->raise();
                        top = next;
                    }
                    if (top != opener) {
                        top->activateWindow();
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> dialog_;
};

} // namespace

void OpenDialogFrom(QWidget* opener, QWidget* dialog) {
    delete ActivationToDialog::Of(opener);
    new ActivationToDialog(opener, dialog);
    opener->setEnabled(false);
    // Centred on every opening, wherever the user moved it last time.
    CentreOnScreen(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void HandBackTo(QWidget* dialog, QWidget* opener) {
    delete ActivationToDialog::Of(opener);
    dialog->hide();
    opener->setEnabled(true);
    opener->show();
    opener->raise();
    opener->activateWindow();
}

} // namespace vm
