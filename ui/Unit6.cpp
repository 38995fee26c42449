#include "ui/Unit6.h"

#include "ui/QtPlatform.h"

TForm6* Form6 = nullptr;

// A top-level window of its own, so that disabling the main window while it
// is shown does not disable it too.
TForm6::TForm6(QWidget* parent) : QWidget(parent, vm::ToolWindowFlags()) {
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("区段标记"));
    setFont(vm::WindowFont());
    setFixedSize(313, 337);
}
