#include "ui/DialogPattern.h"

#include <QCloseEvent>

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

void OpenDialogFrom(QWidget* opener, QWidget* dialog) {
    opener->setEnabled(false);
    // Centred on every opening, wherever the user moved it last time.
    CentreOnScreen(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void HandBackTo(QWidget* dialog, QWidget* opener) {
    dialog->hide();
    opener->setEnabled(true);
    opener->show();
    opener->raise();
    opener->activateWindow();
}

} // namespace vm
