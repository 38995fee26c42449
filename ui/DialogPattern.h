// The one way the secondary windows are shown. The opener disables the
// window that opens it, centres the dialog on the screen and shows it
// without a modal loop; the dialog's cancel path hides it, enables the
// opener again and brings it to the front. The close box never closes a
// dialog: it runs the dialog's cancel path instead, so no dialog is ever
// destroyed before the program ends.
#pragma once

#include <QString>
#include <QWidget>

class QCloseEvent;
class QKeyEvent;

namespace vm {

// Base of Form2..Form6: a parentless top-level tool window (a disabled
// parent would disable its child windows too) with a fixed client area.
class TDialogForm : public QWidget {
    Q_OBJECT

public:
    TDialogForm(const char* name, const QString& caption, int clientWidth, int clientHeight);

protected:
    // What the close box does instead of closing the window; Escape does
    // the same.
    virtual void CloseBoxClick() = 0;
    // What Enter does where the focus is on no button (on a button, Enter
    // clicks it): the dialog's confirm button, by default nothing.
    virtual void EnterKey() {}
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Disables opener, centres dialog on the screen and shows it, not modal.
// Until the dialog is handed back, the opener made active while disabled
// (a click on it) brings the dialog to the front and makes it active.
void OpenDialogFrom(QWidget* opener, QWidget* dialog);

// Hides dialog, enables opener and brings it to the front.
void HandBackTo(QWidget* dialog, QWidget* opener);

} // namespace vm
