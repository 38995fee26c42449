// Whole-process timings of the report tool next to readpe -i (pev) on the
// same files: each iteration forks, executes the program and waits for it.
// The peak resident memory of each program comes from wait4's rusage (see
// Launcher for why a helper process starts them). Both
// write to /dev/null, so that neither pays for a file system (replacing an
// existing file on ext4 flushes it on close, a millisecond of its own).
// Alongside: the floor of starting any process (/bin/true) and the report
// built in this process, to show where a run of the tool spends its time.
//
//   bench_report_tool --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BigImports.h"
#include "pe/Utiles.h"
#include "ui/Report.h"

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

// ru_maxrss of a child counts the pages it held before its exec too: a
// fork of this process, with the benchmark's tables in it, would report
// them as the program's memory. So the programs are started by a launcher
// forked at the very start, while this process is still small; it runs
// Run() for each request and sends back the outcome through a pipe.
class Launcher {
public:
    void Start() {
        int request[2], reply[2];
        if (::pipe(request) != 0 || ::pipe(reply) != 0) {
            return;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            return;
        }
        if (pid == 0) {
            ::close(request[1]);
            ::close(reply[0]);
            Serve(request[0], reply[1]);
            ::_exit(0);
        }
        ::close(request[0]);
        ::close(reply[1]);
        pid_ = pid;
        requestFd_ = request[1];
        replyFd_ = reply[0];
    }

    // Through the launcher when it runs, else directly.
    Outcome Launch(const std::vector<std::string>& argv, const char* outPath) {
        if (pid_ < 0) {
            return Run(argv, outPath);
        }
        std::string message = outPath;
        message += '\0';
        for (const std::string& a : argv) {
            message += a;
            message += '\0';
        }
        const auto length = static_cast<std::uint32_t>(message.size());
        Outcome outcome;
        if (!WriteAll(requestFd_, &length, sizeof length) ||
            !WriteAll(requestFd_, message.data(), message.size()) ||
            !ReadAll(replyFd_, &outcome, sizeof outcome)) {
            return {};
        }
        return outcome;
    }

    void Stop() {
        if (pid_ < 0) {
            return;
        }
        ::close(requestFd_); // end of requests: the launcher exits
        ::close(replyFd_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    static bool ReadAll(int fd, void* buf, std::size_t n) {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            const ssize_t got = ::read(fd, p, n);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static bool WriteAll(int fd, const void* buf, std::size_t n) {
        const auto* p = static_cast<const char*>(buf);
        while (n > 0) {
            const ssize_t put = ::write(fd, p, n);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            p += put;
            n -= static_cast<std::size_t>(put);
        }
        return true;
    }

    static void Serve(int requestFd, int replyFd) {
        std::uint32_t length = 0;
        while (ReadAll(requestFd, &length, sizeof length)) {
            std::string message(length, '\0');
            if (!ReadAll(requestFd, message.data(), length)) {
                return;
            }
            std::vector<std::string> parts;
            for (std::size_t start = 0; start < message.size();) {
                const std::size_t end = message.find('\0', start);
                parts.push_back(message.substr(start, end - start));
                start = end + 1;
            }
            const std::string outPath = parts.front();
            parts.erase(parts.begin());
            const Outcome outcome = Run(parts, outPath.c_str());
            if (!WriteAll(replyFd, &outcome, sizeof outcome)) {
                return;
            }
        }
    }

    pid_t pid_ = -1;
    int requestFd_ = -1;
    int replyFd_ = -1;
};

Launcher gLauncher;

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
        const Outcome outcome = gLauncher.Launch(argv, outPath);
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

} // namespace

// Registered input by input, so that each file's two programs stand next to
// each other in the output.
int main(int argc, char** argv) {
    gLauncher.Start();
    benchmark::Initialize(&argc, argv);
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
    benchmark::RegisterBenchmark("BM_ProcessFloor", BM_ProcessFloor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gLauncher.Stop();
    return 0;
}
