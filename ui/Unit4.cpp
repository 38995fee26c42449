#include "ui/Unit4.h"

#include "ui/QtPlatform.h"

TForm4* Form4 = nullptr;

// A top-level window of its own, so that disabling the main window while it
// is shown does not disable it too.
TForm4::TForm4(QWidget* parent) : QWidget(parent, vm::ToolWindowFlags()) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("特性"));
    setFont(vm::WindowFont());
    setFixedSize(286, 255);
}
