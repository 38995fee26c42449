// The structure view on the largest import table the reader keeps (30 DLLs
// of 1000 functions): opening it, against the main window's load of the
// same file; paging its import table of 30 030 rows from top to bottom,
// with the longest paint of a page; and filtering the 30 030 names.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

#include "BigImports.h"
#include "WindowBench.h"
#include "ui/StructureModel.h"
#include "ui/StructureView.h"
#include "ui/Unit1.h"

namespace {

using vmbench::CloseTarget;

// Counts the paints a widget gets, so that a benchmark knows it painted.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

bool LoadBig(benchmark::State& state) {
    const std::string& path = vmbench::BigImportsFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the benchmark's target file");
        return false;
    }
    CloseTarget();
    Form1->LoadTarget(path);
    QApplication::processEvents();
    if (FuncCount != vmbench::kBigDlls * vmbench::kBigFuncsPerDll) {
        state.SkipWithError("the target did not load with all its functions");
        return false;
    }
    return true;
}

// The view open on the imports, painted.
TFormStructure* OpenOnImports(benchmark::State& state) {
    Form1->ViewStructure1Click();
    TFormStructure* view = Form1->StructureView();
    if (view == nullptr || !view->SelectPart("imports")) {
        state.SkipWithError("the structure view has no imports");
        return nullptr;
    }
    QApplication::processEvents();
    return view;
}

// The main window's load of the file, the view closed: what the view's
// opening is compared with.
void BM_MainWindowLoad(benchmark::State& state) {
    if (!LoadBig(state)) {
        return;
    }
    if (Form1->StructureView() != nullptr) {
        Form1->StructureView()->hide();
    }
    const std::string& path = vmbench::BigImportsFile();
    for (auto _ : state) {
        CloseTarget();
        Form1->LoadTarget(path);
        QApplication::processEvents();
    }
}

// The view opened on the loaded file: the readers run over it, the tree
// filled, the import table selected and the window painted.
void BM_OpenStructureView(benchmark::State& state) {
    if (!LoadBig(state) || OpenOnImports(state) == nullptr) {
        return;
    }
    TFormStructure* view = Form1->StructureView();
    for (auto _ : state) {
        state.PauseTiming();
        view->hide();
        view->Clear();
        QApplication::processEvents();
        state.ResumeTiming();
        Form1->ViewStructure1Click();
        view->SelectPart("imports");
        QApplication::processEvents();
    }
    state.counters["rows"] = view->Model()->rowCount();
}

// One pass from the top of the import table to its bottom, a page a step,
// each page painted; "longest_ms" is the slowest page of all passes.
void BM_PageImportTable(benchmark::State& state) {
    if (!LoadBig(state)) {
        return;
    }
    TFormStructure* view = OpenOnImports(state);
    if (view == nullptr) {
        return;
    }
    QTableView* table = view->StructureTable;
    QScrollBar* bar = table->verticalScrollBar();
    PaintCount painted;
    table->viewport()->installEventFilter(&painted);
    double longest = 0;
    std::int64_t pages = 0;
    for (auto _ : state) {
        bar->setValue(0);
        table->viewport()->repaint();
        while (bar->value() < bar->maximum()) {
            const auto start = std::chrono::steady_clock::now();
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            table->viewport()->repaint();
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
            ++pages;
        }
    }
    table->viewport()->removeEventFilter(&painted);
    if (painted.paints < pages) {
        state.SkipWithError("the table did not paint every page");
    }
    state.counters["pages_per_pass"] =
        static_cast<double>(pages) / static_cast<double>(state.iterations());
    state.counters["longest_ms"] = longest;
}

// The filter over the 30 030 names: a name each of the 30 DLLs imports,
// then another (each a whole pass), the table repainted.
void BM_FilterThirtyThousandNames(benchmark::State& state) {
    if (!LoadBig(state)) {
        return;
    }
    TFormStructure* view = OpenOnImports(state);
    if (view == nullptr) {
        return;
    }
    const QString names[2] = {QString::fromStdString(vmbench::BigImportName(17, 423)),
                              QString::fromStdString(vmbench::BigImportName(3, 5))};
    int next = 0;
    for (auto _ : state) {
        view->StructureFilter->setText(names[next]);
        view->StructureTable->viewport()->repaint();
        next ^= 1;
    }
    if (view->Model()->rowCount() != vmbench::kBigDlls) {
        state.SkipWithError("the filter did not find the name in each DLL");
    }
    state.counters["rows_found"] = view->Model()->rowCount();
    view->StructureFilter->clear();
}

BENCHMARK(BM_MainWindowLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenStructureView)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PageImportTable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FilterThirtyThousandNames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    return vmbench::RunWindowBenchmarks(argc, argv);
}
