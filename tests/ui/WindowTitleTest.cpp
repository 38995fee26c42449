// The captions of the windows as the program gives them, with nothing of
// Qt's added: no application display name, which Qt on X11 appends to the
// caption of every window.
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit6.h"

namespace uitest {
namespace {

using WindowTitleTest = WindowTest;

TEST_F(WindowTitleTest, StartUpSetsTheApplicationTitleAndTheBannerWithNothingAppended) {
    Form1->SetArguments({});
    Form1->Form1OnShow();

    EXPECT_EQ(QCoreApplication::applicationName(), "Vellmark v1.0.1");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "vellmark");
    // No display name of its own: it follows the application name, so Qt
    // has none to append to the captions.
    QCoreApplication::setApplicationName("probe");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "probe");
    QCoreApplication::setApplicationName("Vellmark v1.0.1");

    EXPECT_EQ(Form1->windowTitle(),
              QString(41, u' ') +
                  QStringLiteral("Vellmark v1.0.1  -  中文版 (汉化: Vellmark 中文小组)"));
    EXPECT_EQ(Form2->windowTitle(), "转换工具");
    EXPECT_EQ(Form3->windowTitle(), "History");
    EXPECT_EQ(Form4->windowTitle(), "特性");
    EXPECT_EQ(Form6->windowTitle(), "区段标记");
}

} // namespace
} // namespace uitest
