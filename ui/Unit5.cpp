#include "ui/Unit5.h"

#include "ui/QtPlatform.h"

TForm5* Form5 = nullptr;

// A top-level window of its own, so that disabling the main window while it
// is shown does not disable it too.
TForm5::TForm5(QWidget* parent) : QWidget(parent, vm::ToolWindowFlags()) {
    setObjectName(QStringLiteral("Form5"));
    // No caption of its own: the command that opens it sets one.
    setWindowTitle(QString());
    setFont(vm::WindowFont());
    setFixedSize(265, 217);
}
