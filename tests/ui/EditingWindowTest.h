// The fixture of the tests that edit a file through the main window: the
// window on the screen and painted once (a load then sums the file for its
// checksum at once), settings of the test's own in memory; afterwards the
// editing dialogs handed back, the save dialog's handler and the settings
// put back.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <memory>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "platform/FileDialogs.h"
#include "platform/Settings.h"
#include "ui/DialogPattern.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit7.h"

namespace uitest {

class EditingWindowTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
        Form1->repaint();
        QCoreApplication::processEvents();
        previousSettings_ = Form1->SetSettings(std::make_unique<vm::MemorySettings>());
    }
    void TearDown() override {
        for (QWidget* dialog : {static_cast<QWidget*>(Form7), static_cast<QWidget*>(Form4),
                                static_cast<QWidget*>(Form5)}) {
            if (dialog->isVisible()) {
                vm::HandBackTo(dialog, Form1);
            }
        }
        vm::SetSaveDialogHandler({});
        DialogTest::TearDown();
        Form1->SetSettings(std::move(previousSettings_));
    }

private:
    std::unique_ptr<vm::Settings> previousSettings_;
};

} // namespace uitest
