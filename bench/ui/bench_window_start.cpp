// Start-up of the program's window against floors: from the fork to the
// first painted frame of the main window, with the 30 x 1000 import file
// loaded (named on the command line, `file:1`), with no file (`file:0`),
// and with the same imports in a file padded to 200 MB (`file:2`) and in a
// sparse file of 2 GiB (`file:3`).
// Each round starts, in an order that turns from round to round:
// - the program (its benchmark copy, which ends at its first frame);
// - the floor: an empty QMainWindow program built the same way
//   (floor_window), or, with VELLMARK_BENCH_FLOOR=path, another build of
//   the program given the same arguments;
// - with VELLMARK_BENCH_FLOOR set, the empty window as well ("empty");
// - in the rows with a file, the program without a file too ("nofile").
// All run under the X server named by DISPLAY, with
// VELLMARK_FIRST_PAINT_EXIT set, so that each prints the monotonic clock at
// its first paint and ends; each one's peak resident memory comes from
// wait4. Before each start the benchmark waits until the X server has run
// for nothing for 0.3 s: started back to back, each program would pay for
// the server's clean-up after the one before. The figures are medians;
// "ratio" is the median of the per-round ratios of the program to the floor
// (and "empty_ratio", "nofile_ratio" to the others).
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_window_start
//   VELLMARK_BENCH_FLOOR=/work/base77/build/app/vellmark bench_window_start
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BigImports.h"
#include "Launcher.h"
#include "SideBySide.h"

namespace {

constexpr benchmark::IterationCount kRounds = 30;
constexpr std::chrono::milliseconds kServerIdle{300};
constexpr std::chrono::milliseconds kServerIdleAtMost{5000};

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

// The process id of the X server of DISPLAY (":N" or ":N.S"), from the lock
// file it keeps; 0 when it cannot be found (a server on another machine).
long XServerPid() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] != ':') {
        return 0;
    }
    const std::string number =
        std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    std::ifstream lock("/tmp/.X" + number + "-lock");
    long pid = 0;
    lock >> pid;
    return lock ? pid : 0;
}

// The CPU time the process has run, in nanoseconds; -1 when unknown.
std::int64_t CpuNs(long pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    std::int64_t ns = -1;
    schedstat >> ns;
    return schedstat ? ns : -1;
}

// Waits until the X server has used no CPU for kServerIdle (at most
// kServerIdleAtMost); without a server to watch, waits kServerIdle.
void WaitForIdleServer(long pid) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + kServerIdleAtMost;
    std::int64_t last = pid > 0 ? CpuNs(pid) : -1;
    if (last < 0) {
        std::this_thread::sleep_for(kServerIdle);
        return;
    }
    Clock::time_point quietSince = Clock::now();
    while (Clock::now() - quietSince < kServerIdle && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::int64_t now = CpuNs(pid);
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        }
    }
}

// The per-round times of each side, and the medians reported.
class Rounds {
public:
    void Add(const std::string& side, const Start& start) {
        ms_[side].push_back(start.ms);
        mb_[side].push_back(static_cast<double>(start.rssKb) / 1024.0);
        faults_[side].push_back(static_cast<double>(start.faults));
    }
    // "<side>_ms", "<side>_MB", "<side>_faults" for each side, and
    // `name` for the median of the per-round ratios of side a to side b.
    void Report(benchmark::State& state) const {
        for (const auto& [side, values] : ms_) {
            state.counters[side + "_ms"] = vmbench::Median(values);
            state.counters[side + "_MB"] = vmbench::Median(mb_.at(side));
            state.counters[side + "_faults"] = vmbench::Median(faults_.at(side));
        }
    }
    void ReportRatio(benchmark::State& state, const std::string& name, const std::string& a,
                     const std::string& b, bool memory = false) const {
        const auto& as = memory ? mb_.at(a) : ms_.at(a);
        const auto& bs = memory ? mb_.at(b) : ms_.at(b);
        std::vector<double> ratios;
        for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
            ratios.push_back(bs[i] > 0.0 ? as[i] / bs[i] : 0.0);
        }
        state.counters[name] = vmbench::Median(ratios);
    }

private:
    std::map<std::string, std::vector<double>> ms_, mb_, faults_;
};

// file:0 is the start without a file; file:1 to file:3 load the big
// imports' file of kind 0 to 2 (plain, padded, sparse).
constexpr int kNoFile = 0;

int FileKind(int input) {
    return input - 1;
}

void BM_WindowStart(benchmark::State& state) {
    const int input = static_cast<int>(state.range(0));
    const bool withFile = input != kNoFile;
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no DISPLAY: run under xvfb-run");
        return;
    }
    // VELLMARK_BENCH_PROGRAM names another build of the program to measure.
    const char* other = std::getenv("VELLMARK_BENCH_PROGRAM");
    const std::vector<std::string> bare = {other != nullptr && *other != '\0' ? other
                                                                              : VELLMARK_PROGRAM};
    std::vector<std::string> program = bare;
    if (withFile) {
        if (vmbench::BigImportsFileOf(FileKind(input)).empty()) {
            state.SkipWithError("cannot write the benchmark file");
            return;
        }
        program.push_back(vmbench::BigImportsFileOf(FileKind(input)));
    }
    const std::vector<std::string> empty = {VELLMARK_FLOOR_WINDOW};
    const char* otherFloor = std::getenv("VELLMARK_BENCH_FLOOR");
    const bool floorIsOther = otherFloor != nullptr && *otherFloor != '\0';
    std::vector<std::string> floor = empty;
    if (floorIsOther) {
        floor = program;
        floor[0] = otherFloor;
    }
    struct Side {
        std::string name;
        std::vector<std::string> argv;
    };
    std::vector<Side> sides = {{"vellmark", program}, {"floor", floor}};
    if (floorIsOther) {
        sides.push_back({"empty", empty});
    }
    if (withFile) {
        sides.push_back({"nofile", bare});
    }

    const long server = XServerPid();
    const std::string outPath = vmbench::TempOutputPath("vellmark-bench-window");
    Rounds rounds;
    for (auto _ : state) {
        const std::size_t first = static_cast<std::size_t>(state.iterations()) % sides.size();
        bool ok = true;
        double programMs = 0;
        for (std::size_t k = 0; k < sides.size() && ok; ++k) {
            const Side& side = sides[(first + k) % sides.size()];
            WaitForIdleServer(server);
            const Start start = Launch(side.argv, outPath);
            ok = start.ok;
            rounds.Add(side.name, start);
            if (side.name == "vellmark") {
                programMs = start.ms;
            }
        }
        if (!ok) {
            state.SkipWithError("a program did not report its first paint");
            break;
        }
        state.SetIterationTime(programMs / 1e3);
    }
    std::remove(outPath.c_str());
    rounds.Report(state);
    rounds.ReportRatio(state, "ratio", "vellmark", "floor");
    rounds.ReportRatio(state, "mem_ratio", "vellmark", "floor", true);
    if (floorIsOther) {
        rounds.ReportRatio(state, "empty_ratio", "vellmark", "empty");
        rounds.ReportRatio(state, "floor_empty_ratio", "floor", "empty");
    }
    if (withFile) {
        rounds.ReportRatio(state, "nofile_ratio", "vellmark", "nofile");
    }
    state.counters["rounds"] = static_cast<double>(state.iterations());
    state.SetLabel(withFile ? std::string(vmbench::BigImportsLabel(FileKind(input))) + ", loaded"
                            : std::string("no file"));
}

} // namespace

int main(int argc, char** argv) {
    // Inherited by every program: the real X server, and the exit at the
    // first paint.
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("VELLMARK_FIRST_PAINT_EXIT", "1", 1);
    return vmbench::RunWithLauncher(argc, argv, [] {
        vmbench::RegisterSideBySide(
            "BM_WindowStart", BM_WindowStart, "file",
            {1 + vmbench::kBigPlain, kNoFile, 1 + vmbench::kBigPadded, 1 + vmbench::kBigSparse},
            kRounds);
    });
}
