// Start-up of the program's window against the floor, an empty QMainWindow
// program built the same way (floor_window): from the fork to the first
// painted frame of the main window, with the 30 x 1000 import file loaded
// (named on the command line) and with no file. Both programs run under
// the X server named by DISPLAY, with VELLMARK_FIRST_PAINT_EXIT set, so
// that each prints the monotonic clock at its first paint and ends; each
// one's peak resident memory comes from wait4. Rounds alternate the two;
// the figures are medians, "ratio" the median of the per-round ratios.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_window_start
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BigImports.h"
#include "Launcher.h"
#include "SideBySide.h"

namespace {

constexpr benchmark::IterationCount kRounds = 40;

struct Start {
    bool ok = false;
    double ms = 0;
    long rssKb = 0;
    long faults = 0;
};

Start Launch(const std::vector<std::string>& argv, const std::string& outPath) {
    const vmbench::Outcome outcome = vmbench::TheLauncher().Launch(argv, outPath);
    Start start;
    char* end = nullptr;
    const std::string out = vmbench::ReadSmallFile(outPath);
    const long long paintNs = std::strtoll(out.c_str(), &end, 10);
    start.ok = outcome.ok && end != out.c_str() && paintNs > outcome.startNs;
    start.ms = static_cast<double>(paintNs - outcome.startNs) / 1e6;
    start.rssKb = outcome.maxRssKb;
    start.faults = outcome.minorFaults;
    return start;
}

void BM_WindowStart(benchmark::State& state) {
    const bool withFile = state.range(0) != 0;
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no DISPLAY: run under xvfb-run");
        return;
    }
    // VELLMARK_BENCH_PROGRAM names another build of the program to compare.
    const char* other = std::getenv("VELLMARK_BENCH_PROGRAM");
    std::vector<std::string> program = {other != nullptr && *other != '\0' ? other
                                                                           : VELLMARK_PROGRAM};
    if (withFile) {
        if (vmbench::BigImportsFile().empty()) {
            state.SkipWithError("cannot write the benchmark file");
            return;
        }
        program.push_back(vmbench::BigImportsFile());
    }
    // VELLMARK_BENCH_FLOOR puts another program in the floor's place, with
    // the program's arguments: one build of the program against another.
    const char* otherFloor = std::getenv("VELLMARK_BENCH_FLOOR");
    std::vector<std::string> floor = {VELLMARK_FLOOR_WINDOW};
    if (otherFloor != nullptr && *otherFloor != '\0') {
        floor = program;
        floor[0] = otherFloor;
    }
    const std::string outPath = vmbench::TempOutputPath("vellmark-bench-window");
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        Start a, b;
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            a = Launch(program, outPath);
            b = Launch(floor, outPath);
        } else {
            b = Launch(floor, outPath);
            a = Launch(program, outPath);
        }
        if (!a.ok || !b.ok) {
            state.SkipWithError("a program did not report its first paint");
            break;
        }
        rounds.Add(a.ms, b.ms, a.rssKb, b.rssKb);
        rounds.AddFaults(a.faults, b.faults);
        state.SetIterationTime(a.ms / 1e3);
    }
    std::remove(outPath.c_str());
    rounds.Report(state, "vellmark", "floor");
    state.SetLabel(withFile ? "30 x 1000 import file loaded" : "no file");
}

} // namespace

int main(int argc, char** argv) {
    // Inherited by both programs: the real X server, and the exit at the
    // first paint.
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("VELLMARK_FIRST_PAINT_EXIT", "1", 1);
    return vmbench::RunWithLauncher(argc, argv, [] {
        vmbench::RegisterSideBySide("BM_WindowStart", BM_WindowStart, "file", {1, 0}, kRounds);
    });
}
