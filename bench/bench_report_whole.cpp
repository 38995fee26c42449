// The whole JSON line of vellmark-report --json (default options: every
// structure the line holds when the benchmark runs) over a few hundred real
// PE files in one run, against the two points of comparison of a release:
//
//  - BM_WholeAgainstPefile: python3-pefile's whole parse of the same files
//    in one Python process (bench/pefile_whole.py: pefile.PE(path) with
//    every data directory, the imphash, the rich header's hash, the
//    overlay's start, each section's entropy), against the tool with -j 1
//    and with -j on all cores. The goal: the tool at least 20 times as fast.
//  - BM_WholeAgainstHeadersOnly: the same files through another build of
//    the tool (VELLMARK_BENCH_OTHER_TOOL; the build whose line held only
//    the headers, sections and imports), both builds with -j 1 and all
//    cores, with and without --no-checksum, in the same rounds. The goal:
//    this build within 2 times the other's time.
//
// Each round runs every program once, in a new order each round (the same
// in every run); each program's time and peak memory and the per-round
// ratios are reported as medians over the rounds. Every output goes to
// /dev/null; the files are in the page cache after the first round.
//
// The files, the benchmark's argument the most taken: the samples, the
// MinGW-w64 runtimes' DLLs (the files the tests read), then Wine's DLLs
// and programs of each /usr/lib/x86_64-linux-gnu/wine/*-windows folder,
// each folder by name.
//
//   bench_report_whole --benchmark_filter=Pefile
//   VELLMARK_BENCH_OTHER_TOOL=old/vellmark-report bench_report_whole
//       --benchmark_filter=HeadersOnly   (one command line)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Launcher.h"
#include "PeFiles.h"
#include "SideBySide.h"

namespace {

namespace fs = std::filesystem;
using vmbench::Median;
using vmbench::Outcome;

constexpr const char* kWineDir = "/usr/lib/x86_64-linux-gnu/wine";
constexpr const char* kPython = "/usr/bin/python3";

// The samples, the MinGW-w64 DLLs, Wine's: the first `most` of them.
std::vector<std::string> Corpus(std::size_t most) {
    std::vector<std::string> files = vmbench::TestsRealFiles(VELLMARK_SAMPLES_DIR);
    std::vector<fs::path> wine;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kWineDir, error)) {
        if (entry.is_directory() && entry.path().filename().string().ends_with("-windows")) {
            wine.push_back(entry.path());
        }
    }
    std::sort(wine.begin(), wine.end());
    const std::vector<std::string> wineFiles = vmbench::PeFilesIn(wine, false);
    files.insert(files.end(), wineFiles.begin(), wineFiles.end());
    if (files.size() > most) {
        files.resize(most);
    }
    return files;
}

std::vector<std::string> CorpusOrSkip(benchmark::State& state) {
    std::vector<std::string> files = Corpus(static_cast<std::size_t>(state.range(0)));
    if (files.size() < 100) {
        state.SkipWithError("fewer than 100 real PE files: install Debian's libwine and the "
                            "MinGW-w64 runtimes (scripts/setup.sh does)");
        return {};
    }
    return files;
}

std::vector<std::string> With(std::vector<std::string> argv,
                              const std::vector<std::string>& files) {
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

std::string AllCores() {
    return std::to_string(std::max(1u, std::thread::hardware_concurrency()));
}

// The programs' times (ms) and peak memory (MB) over `rounds` rounds, each
// round in an order of its own: a program that always followed the same
// other came out slower than a copy of itself (see docs/benchmarks.md).
struct Rounds {
    std::vector<std::vector<double>> ms, mb;

    // One round of every program; false (the benchmark skipped) when one
    // fails.
    bool Run(benchmark::State& state, const std::vector<std::vector<std::string>>& programs) {
        const std::size_t count = programs.size();
        ms.resize(count);
        mb.resize(count);
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::mt19937 shuffle(static_cast<std::mt19937::result_type>(state.iterations()));
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t which : order) {
            const Outcome o = vmbench::TheLauncher().Launch(programs[which], "/dev/null");
            if (!o.ok) {
                state.SkipWithError((programs[which][0] + " failed").c_str());
                return false;
            }
            ms[which].push_back(o.Ms());
            mb[which].push_back(static_cast<double>(o.maxRssKb) / 1024.0);
        }
        return true;
    }

    // The median over the rounds of a's time over b's, round by round.
    double Ratio(std::size_t a, std::size_t b) const {
        std::vector<double> r;
        for (std::size_t i = 0; i < ms[a].size() && i < ms[b].size(); ++i) {
            r.push_back(ms[a][i] / ms[b][i]);
        }
        return Median(r);
    }

    void Report(benchmark::State& state, std::size_t k, const std::string& name) const {
        state.counters[name + "_ms"] = Median(ms[k]);
        state.counters[name + "_MB"] = Median(mb[k]);
    }
};

void BM_WholeAgainstPefile(benchmark::State& state) {
    const std::vector<std::string> files = CorpusOrSkip(state);
    if (files.empty()) {
        return;
    }
    if (!fs::exists(kPython) ||
        !vmbench::TheLauncher().Launch({kPython, "-c", "import pefile"}, "/dev/null").ok) {
        state.SkipWithError("python3-pefile not found (/usr/bin/python3 -c 'import pefile')");
        return;
    }
    enum { kToolOne, kToolAll, kPefile };
    const std::vector<std::vector<std::string>> programs = {
        With({VELLMARK_REPORT_TOOL, "--json", "-j", "1"}, files),
        With({VELLMARK_REPORT_TOOL, "--json", "-j", AllCores()}, files),
        With({kPython, PEFILE_WHOLE_SCRIPT}, files),
    };
    Rounds rounds;
    for (auto _ : state) {
        if (!rounds.Run(state, programs)) {
            return;
        }
        state.SetIterationTime(rounds.ms[kToolOne].back() / 1e3);
    }
    rounds.Report(state, kToolOne, "tool_j1");
    rounds.Report(state, kToolAll, "tool_jall");
    rounds.Report(state, kPefile, "pefile");
    state.counters["x_faster_than_pefile_j1"] = rounds.Ratio(kPefile, kToolOne);
    state.counters["x_faster_than_pefile_jall"] = rounds.Ratio(kPefile, kToolAll);
    state.counters["files"] = static_cast<double>(files.size());
    state.SetLabel(std::to_string(files.size()) + " PE files, pefile / the tool");
}

void BM_WholeAgainstHeadersOnly(benchmark::State& state) {
    const std::vector<std::string> files = CorpusOrSkip(state);
    if (files.empty()) {
        return;
    }
    const char* const other = std::getenv("VELLMARK_BENCH_OTHER_TOOL");
    if (other == nullptr || !fs::exists(other)) {
        state.SkipWithError("VELLMARK_BENCH_OTHER_TOOL names no program (the build whose line "
                            "held only the headers, sections and imports)");
        return;
    }
    const std::vector<std::vector<std::string>> ways = {
        {"--json", "-j", "1"},
        {"--json", "-j", AllCores()},
        {"--json", "--no-checksum", "-j", "1"},
        {"--json", "--no-checksum", "-j", AllCores()},
    };
    const char* const names[] = {"j1", "jall", "no_checksum_j1", "no_checksum_jall"};
    // Program 2w is this build in way w, 2w + 1 the other build.
    std::vector<std::vector<std::string>> programs;
    for (const std::vector<std::string>& way : ways) {
        for (const std::string& tool : {std::string(VELLMARK_REPORT_TOOL), std::string(other)}) {
            std::vector<std::string> argv = {tool};
            argv.insert(argv.end(), way.begin(), way.end());
            programs.push_back(With(argv, files));
        }
    }
    Rounds rounds;
    for (auto _ : state) {
        if (!rounds.Run(state, programs)) {
            return;
        }
        state.SetIterationTime(rounds.ms[0].back() / 1e3);
    }
    for (std::size_t w = 0; w < ways.size(); ++w) {
        rounds.Report(state, 2 * w, std::string("whole_") + names[w]);
        rounds.Report(state, 2 * w + 1, std::string("headers_only_") + names[w]);
        state.counters[std::string("ratio_") + names[w]] = rounds.Ratio(2 * w, 2 * w + 1);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.SetLabel(std::to_string(files.size()) + " PE files, the whole line / headers only");
}

} // namespace

int main(int argc, char** argv) {
    return vmbench::RunWithLauncher(argc, argv, [] {
        vmbench::RegisterSideBySide("BM_WholeAgainstPefile", BM_WholeAgainstPefile, "files", {400},
                                    3);
        vmbench::RegisterSideBySide("BM_WholeAgainstHeadersOnly", BM_WholeAgainstHeadersOnly,
                                    "files", {400}, 20);
    });
}
