#include "WindowBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include "platform/MessageBox.h"
#include "ui/Unit1.h"

namespace vmbench {

void CloseTarget() {
    TargetFile.Close();
    FileOpened = false;
}

int RunWindowBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    vm::SetMessageHandler([](const vm::MessageRequest&) { return vm::MsgResult::Ok; });
    CreateForms();
    Form1->show();
    QApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CloseTarget();
    Form1->ResetView();
    DestroyForms();
    return 0;
}

} // namespace vmbench
