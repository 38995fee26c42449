// The fixture of the dialog tests: the main window on the screen, as it is
// whenever a dialog opens, so that a dialog handing back to it shows a
// window that already ran its start-up; hidden again after the test, as
// the other window tests expect it.
#pragma once

#include "UiTestSupport.h"
#include "ui/Unit1.h"

namespace uitest {

class DialogTest : public WindowTest {
protected:
    void SetUp() override {
        if (!Form1->isVisible()) {
            // The first show runs the start-up; no target on the command line.
            Form1->SetArguments({});
            Form1->show();
        }
        WindowTest::SetUp();
    }
    void TearDown() override {
        Form1->setEnabled(true);
        WindowTest::TearDown();
        Form1->hide();
    }
};

} // namespace uitest
