// Whole-process timings of the report tool next to readpe -i (pev) on the
// same files: each iteration forks, executes the program and waits for it.
// The peak resident memory of each program comes from wait4's rusage (see
// Launcher.h for why a helper process starts them). Both
// write to /dev/null, so that neither pays for a file system (replacing an
// existing file on ext4 flushes it on close, a millisecond of its own).
// Alongside: the floor of starting any process (/bin/true) and the report
// built in this process, to show where a run of the tool spends its time.
//
// BM_SideBySide runs two programs per round, alternating, and reports the
// median of the per-round ratios: the tool against readpe -i on the
// 30 x 1000 file ("times_faster"), and against /bin/true on the small file.
//
// With VELLMARK_BENCH_OTHER_TOOL naming another build of the tool,
// BM_TwoBuilds runs the two builds the same way on the small file
// (`file:0`) and the 30 x 1000 file (`file:1`): "ratio" is this build's time
// over the other's.
//
//   bench_report_tool --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//   bench_report_tool --benchmark_filter=SideBySide
//   VELLMARK_BENCH_OTHER_TOOL=other/vellmark-report bench_report_tool --benchmark_filter=TwoBuilds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "BigImports.h"
#include "Launcher.h"
#include "SideBySide.h"
#include "pe/Utiles.h"
#include "report/Report.h"
#include "support/PeTestKit.h"

namespace {

enum Input : int { kSample = 0, kPlain = 1, kPadded = 2 };

using vmbench::FindOnPath;
using vmbench::Outcome;

std::string InputFile(benchmark::State& state) {
    std::string path;
    switch (state.range(0)) {
    case kSample:
        path = VELLMARK_SAMPLE_EXE;
        state.SetLabel("samples/hello.exe");
        break;
    case kPlain:
        path = vmbench::BigImportsFile();
        state.SetLabel("30 DLLs x 1000 functions");
        break;
    default:
        path = vmbench::PaddedBigImportsFile();
        state.SetLabel("30 x 1000, padded to 200 MB");
        break;
    }
    if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
        state.SkipWithError(("no input file " + path).c_str());
        return {};
    }
    return path;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv, const char* outPath) {
    long peakKb = 0;
    for (auto _ : state) {
        const Outcome outcome = vmbench::TheLauncher().Launch(argv, outPath);
        if (!outcome.ok) {
            state.SkipWithError((argv[0] + " failed").c_str());
            break;
        }
        peakKb = std::max(peakKb, outcome.maxRssKb);
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
}

void BM_VellmarkReport(benchmark::State& state) {
    const std::string file = InputFile(state);
    if (file.empty()) {
        return;
    }
    Measure(state, {VELLMARK_REPORT_TOOL, file, "/dev/null"}, "/dev/null");
}

void BM_ReadpeImports(benchmark::State& state) {
    const std::string file = InputFile(state);
    const std::string readpe = FindOnPath("readpe");
    if (file.empty()) {
        return;
    }
    if (readpe.empty()) {
        state.SkipWithError("readpe not found (Debian package pev)");
        return;
    }
    Measure(state, {readpe, "-i", file}, "/dev/null");
}

// What starting and reaping a process costs on this machine, whatever it runs.
void BM_ProcessFloor(benchmark::State& state) {
    Measure(state, {"/bin/true"}, "/dev/null");
}

// The tool's own work without the process around it: load, imports, report.
void BM_BuildReportInProcess(benchmark::State& state) {
    const std::string file = InputFile(state);
    if (file.empty()) {
        return;
    }
    static const auto table = std::make_unique<TDLLTable>();
    TFileStruct info;
    std::int32_t dllCount = 0, funcCount = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        LoadFileStruct(file, info);
        ClearDLLTable(*table, true, 0);
        LoadImports(file, *table, dllCount, funcCount);
        const std::string report = BuildReport(info, *table, dllCount);
        bytes = report.size();
        benchmark::DoNotOptimize(report.data());
    }
    state.counters["report_bytes"] = static_cast<double>(bytes);
}

enum Pair : int { kToolVsReadpe = 0, kToolVsTrue = 1 };

// The tool and its yardstick, one after the other in alternating order.
void BM_SideBySide(benchmark::State& state) {
    const bool vsReadpe = state.range(0) == kToolVsReadpe;
    const std::string file = vsReadpe ? vmbench::BigImportsFile() : vmbench::SmallImportsFile();
    const std::string readpe = FindOnPath("readpe");
    if (file.empty() || (vsReadpe && readpe.empty())) {
        state.SkipWithError("no input file, or readpe not found (Debian package pev)");
        return;
    }
    const std::vector<std::string> tool = {VELLMARK_REPORT_TOOL, file, "/dev/null"};
    const std::vector<std::string> other = vsReadpe ? std::vector<std::string>{readpe, "-i", file}
                                                    : std::vector<std::string>{"/bin/true"};
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        Outcome a, b;
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            a = vmbench::TheLauncher().Launch(tool, "/dev/null");
            b = vmbench::TheLauncher().Launch(other, "/dev/null");
        } else {
            b = vmbench::TheLauncher().Launch(other, "/dev/null");
            a = vmbench::TheLauncher().Launch(tool, "/dev/null");
        }
        if (!a.ok || !b.ok) {
            state.SkipWithError("a program failed");
            break;
        }
        rounds.Add(a.Ms(), b.Ms(), a.maxRssKb, b.maxRssKb);
        rounds.AddFaults(a.minorFaults, b.minorFaults);
        state.SetIterationTime(a.Ms() / 1e3);
    }
    rounds.Report(state, "vellmark_report", vsReadpe ? "readpe" : "true", vsReadpe);
    state.SetLabel(vsReadpe ? "30 x 1000 imports, vs readpe -i" : "small file, vs /bin/true");
}

// This build of the tool and another (VELLMARK_BENCH_OTHER_TOOL), on the
// same file in the same rounds.
void BM_TwoBuilds(benchmark::State& state) {
    const bool big = state.range(0) == 1;
    const std::string file = big ? vmbench::BigImportsFile() : vmbench::SmallImportsFile();
    const char* const other = std::getenv("VELLMARK_BENCH_OTHER_TOOL");
    if (file.empty() || other == nullptr || ::access(other, X_OK) != 0) {
        state.SkipWithError("no input file, or VELLMARK_BENCH_OTHER_TOOL names no program");
        return;
    }
    const std::vector<std::string> tool = {VELLMARK_REPORT_TOOL, file, "/dev/null"};
    const std::vector<std::string> otherTool = {other, file, "/dev/null"};
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        Outcome a, b;
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            a = vmbench::TheLauncher().Launch(tool, "/dev/null");
            b = vmbench::TheLauncher().Launch(otherTool, "/dev/null");
        } else {
            b = vmbench::TheLauncher().Launch(otherTool, "/dev/null");
            a = vmbench::TheLauncher().Launch(tool, "/dev/null");
        }
        if (!a.ok || !b.ok) {
            state.SkipWithError("a build of the tool failed");
            break;
        }
        rounds.Add(a.Ms(), b.Ms(), a.maxRssKb, b.maxRssKb);
        rounds.AddFaults(a.minorFaults, b.minorFaults);
        state.SetIterationTime(a.Ms() / 1e3);
    }
    rounds.Report(state, "this_build", "other_build");
    state.SetLabel(big ? "30 x 1000 imports" : "small file");
}

} // namespace

// Registered input by input, so that each file's two programs stand next to
// each other in the output.
int main(int argc, char** argv) {
    return vmbench::RunWithLauncher(argc, argv, [] {
        for (const int input : {kSample, kPlain, kPadded}) {
            for (const auto& [name, fn] :
                 {std::pair{"BM_VellmarkReport", &BM_VellmarkReport},
                  std::pair{"BM_ReadpeImports", &BM_ReadpeImports},
                  std::pair{"BM_BuildReportInProcess", &BM_BuildReportInProcess}}) {
                benchmark::RegisterBenchmark(name, fn)
                    ->ArgName("input")
                    ->Arg(input)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
        vmbench::RegisterSideBySide("BM_SideBySide", BM_SideBySide, "pair",
                                    {kToolVsReadpe, kToolVsTrue}, 200);
        if (std::getenv("VELLMARK_BENCH_OTHER_TOOL") != nullptr) {
            vmbench::RegisterSideBySide("BM_TwoBuilds", BM_TwoBuilds, "file", {0, 1}, 400);
        }
        benchmark::RegisterBenchmark("BM_ProcessFloor", BM_ProcessFloor)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    });
}
