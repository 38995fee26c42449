// Whole-process timings of the report tool next to readpe -i (pev) on the
// same files: each iteration forks, executes the program and waits for it.
// The peak resident memory of each program comes from wait4's rusage.
//
//   bench_report_tool --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BigImports.h"

namespace {

enum Input : int { kSample = 0, kPlain = 1, kPadded = 2 };

struct Outcome {
    bool ok = false;
    long maxRssKb = 0;
};

// Runs argv[0] with its standard output sent to outPath and its standard
// error to /dev/null; ok when it exits with status 0.
Outcome Run(const std::vector<std::string>& argv, const char* outPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {};
    }
    if (pid == 0) {
        const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    pid_t done;
    do {
        done = ::wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    Outcome outcome;
    outcome.ok = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.maxRssKb = usage.ru_maxrss;
    return outcome;
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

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
        const Outcome outcome = Run(argv, outPath);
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
    const std::string out = TempDir() + "/vellmark-bench-report.txt";
    Measure(state, {VELLMARK_REPORT_TOOL, file, out}, "/dev/null");
    std::remove(out.c_str());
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

void Inputs(benchmark::internal::Benchmark* b) {
    b->ArgName("input")->Arg(kSample)->Arg(kPlain)->Arg(kPadded);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_VellmarkReport)->Apply(Inputs);
BENCHMARK(BM_ReadpeImports)->Apply(Inputs);

BENCHMARK_MAIN();
