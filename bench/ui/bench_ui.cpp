// The two waits a user sees in the main window with the largest import
// table the reader keeps (30 DLLs of 1000 functions): loading the target,
// and selecting one DLL to list its functions. Both should take at most
// 30 ms (median). Each iteration also runs the event loop once, so the
// shown window's layout and paint of the filled lists are counted too.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QLabel>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <string>

#include "BigImports.h"
#include "WindowBench.h"
#include "ui/Unit1.h"

namespace {

using vmbench::CloseTarget;

bool LoadBig(benchmark::State& state) {
    const std::string& path = vmbench::BigImportsFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the benchmark's target file");
        return false;
    }
    CloseTarget();
    Form1->LoadTarget(path);
    QApplication::processEvents();
    if (Form1->ListView2->topLevelItemCount() != vmbench::kBigDlls) {
        state.SkipWithError("the target did not load with all its DLLs");
        return false;
    }
    return true;
}

void BM_LoadTargetFillsTheWindow(benchmark::State& state) {
    if (!LoadBig(state)) {
        return;
    }
    const std::string& path = vmbench::BigImportsFile();
    for (auto _ : state) {
        CloseTarget();
        Form1->LoadTarget(path);
        QApplication::processEvents();
    }
    if (Form1->Label19->text() != CountText(vmbench::kBigDlls)) {
        state.SkipWithError("the DLL count is wrong after the load");
    }
    state.counters["dlls"] = Form1->ListView2->topLevelItemCount();
    state.counters["functions"] = FuncCount;
}

void BM_SelectDllFillsTheFunctionList(benchmark::State& state) {
    if (!LoadBig(state)) {
        return;
    }
    // Two DLLs in turn: selecting the selected row again would do nothing.
    QTreeWidgetItem* rows[2] = {Form1->ListView2->topLevelItem(0),
                                Form1->ListView2->topLevelItem(1)};
    Form1->ListView2->setCurrentItem(rows[1]);
    int next = 0;
    for (auto _ : state) {
        Form1->ListView2->setCurrentItem(rows[next]);
        QApplication::processEvents();
        next ^= 1;
    }
    if (Form1->ListView3->topLevelItemCount() != vmbench::kBigFuncsPerDll) {
        state.SkipWithError("the function list was not filled");
    }
    state.counters["rows"] = Form1->ListView3->topLevelItemCount();
}

BENCHMARK(BM_LoadTargetFillsTheWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SelectDllFillsTheFunctionList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    return vmbench::RunWindowBenchmarks(argc, argv);
}
