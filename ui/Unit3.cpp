#include "ui/Unit3.h"

#include "ui/QtPlatform.h"

TForm3* Form3 = nullptr;

// A top-level window of its own, so that disabling the main window while it
// is shown does not disable it too.
TForm3::TForm3(QWidget* parent) : QWidget(parent, vm::ToolWindowFlags()) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("History"));
    setFont(vm::WindowFont());
    setFixedSize(387, 213);
}
