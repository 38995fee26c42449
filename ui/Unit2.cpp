#include "ui/Unit2.h"

#include "ui/QtPlatform.h"

TForm2* Form2 = nullptr;

// A top-level window of its own, so that disabling the main window while it
// is shown does not disable it too.
TForm2::TForm2(QWidget* parent) : QWidget(parent, vm::ToolWindowFlags()) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("转换工具"));
    setFont(vm::WindowFont());
    setFixedSize(185, 123);
}
