// vellmark-report --json over many real PE files, side by side in
// one run with the other ways of getting the same values:
//  - vellmark-report --json -j 1, and with -j on all cores (one process),
//    with and without --no-checksum (the checksum reads every byte);
//  - python3-pefile in one process, fast_load plus the import directory,
//    building the same values (bench/pefile_values.py), with and without
//    the checksum (generate_checksum);
//  - readpe -f json -H -S -i once per file (pev);
//  - the floor: one process that opens each file, reads its first 4 KiB and
//    closes it (bench/ReadFloor.cpp).
// Each round runs all five, in an order that turns round by round, and the
// figures are medians over the rounds: each one's time and the per-round
// ratios. Every output goes to /dev/null; the files are in the page cache
// after the first round.
//
// Two corpora, the benchmark's argument:
//  corpus:0 - the *.dll and *.exe PE files of VELLMARK_BENCH_CORPUS (a
//    directory), or else of Debian's libwine (its x86_64-windows and
//    i386-windows folders), the first 400 by name; skipped with a message
//    without libwine;
//  corpus:1 - every real PE file the tests read: the samples, and the DLLs
//    of Debian's MinGW-w64 runtimes (PE32 and PE32+, a few of them tens of
//    megabytes).
//  With corpus:0, VELLMARK_BENCH_CORPUS may name several folders separated
//    by ':', taken folder by folder, each by name.
//
// With VELLMARK_BENCH_OTHER_TOOL naming another build of the tool,
// BM_TwoBuilds runs both builds in the four ways above (-j 1 and -j on all
// cores, with and without --no-checksum), in a new order each round, and
// reports each one's time and the per-round ratios of this build over the
// other.
//
//   bench_report_json
//   bench_report_json --benchmark_filter=corpus:1
//   VELLMARK_BENCH_CORPUS=/some/dir bench_report_json --benchmark_repetitions=3
//   VELLMARK_BENCH_OTHER_TOOL=other/vellmark-report bench_report_json
//       --benchmark_filter=TwoBuilds   (one command line)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Launcher.h"
#include "PeFiles.h"
#include "SideBySide.h"

namespace {

namespace fs = std::filesystem;
using vmbench::Median;
using vmbench::Outcome;

constexpr std::size_t kMaxFiles = 400;

// corpus:0, VELLMARK_BENCH_CORPUS's files or libwine's.
std::vector<std::string> WineCorpus() {
    std::vector<fs::path> dirs;
    if (const char* list = std::getenv("VELLMARK_BENCH_CORPUS")) {
        const std::string text = list;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find(':', start), text.size());
            if (end > start) {
                dirs.emplace_back(text.substr(start, end - start));
            }
            start = end + 1;
        }
    } else {
        dirs = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                "/usr/lib/i386-linux-gnu/wine/i386-windows"};
    }
    std::vector<std::string> files = vmbench::PeFilesIn(dirs, false);
    if (files.size() > kMaxFiles) {
        files.resize(kMaxFiles);
    }
    return files;
}

// The corpus the benchmark's argument names (0 or 1), or nothing and the
// benchmark skipped with its reason.
std::vector<std::string> CorpusOrSkip(benchmark::State& state) {
    const bool tests = state.range(0) == 1;
    std::vector<std::string> files =
        tests ? vmbench::TestsRealFiles(VELLMARK_SAMPLES_DIR) : WineCorpus();
    if (!tests && files.size() < 100 && std::getenv("VELLMARK_BENCH_CORPUS") == nullptr) {
        state.SkipWithError("no corpus of a few hundred real PE files: install Debian's libwine "
                            "(scripts/setup.sh does) or set VELLMARK_BENCH_CORPUS to a folder "
                            "of PE files");
        return {};
    }
    if (files.empty()) {
        state.SkipWithError("no PE file in the corpus");
    }
    return files;
}

std::vector<std::string> With(std::vector<std::string> argv,
                              const std::vector<std::string>& files) {
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

void BM_ManyFilesSideBySide(benchmark::State& state) {
    const bool tests = state.range(0) == 1;
    const std::vector<std::string> files = CorpusOrSkip(state);
    if (files.empty()) {
        return;
    }
    const std::string readpe = vmbench::FindOnPath("readpe");
    if (readpe.empty() || !fs::exists("/usr/bin/python3")) {
        state.SkipWithError("readpe (Debian package pev) or /usr/bin/python3 not found");
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string all = std::to_string(cores);
    enum {
        kToolOne,    // --json -j 1
        kToolAll,    // --json -j <cores>
        kBareOne,    // --json --no-checksum -j 1
        kBareAll,    // --json --no-checksum -j <cores>
        kPefile,     // pefile, with the checksum
        kPefileBare, // pefile, without it
        kFloor,      // open, read 4 KiB, close
        kReadpe,     // readpe -f json -H -S -i, once per file
        kCount
    };
    const std::vector<std::vector<std::string>> programs = {
        With({VELLMARK_REPORT_TOOL, "--json", "-j", "1"}, files),
        With({VELLMARK_REPORT_TOOL, "--json", "-j", all}, files),
        With({VELLMARK_REPORT_TOOL, "--json", "--no-checksum", "-j", "1"}, files),
        With({VELLMARK_REPORT_TOOL, "--json", "--no-checksum", "-j", all}, files),
        With({"/usr/bin/python3", PEFILE_VALUES_SCRIPT}, files),
        With({"/usr/bin/python3", PEFILE_VALUES_SCRIPT, "--no-checksum"}, files),
        With({READ_FLOOR_PROGRAM}, files),
    };
    std::vector<std::vector<double>> ms(kCount);
    // (name, numerator, denominator): the median of the per-round ratios.
    const std::vector<std::tuple<const char*, int, int>> ratios = {
        {"x_faster_than_pefile", kPefile, kToolAll},
        {"x_faster_than_pefile_no_checksum", kPefileBare, kBareAll},
        {"x_faster_than_readpe_no_checksum", kReadpe, kBareAll},
        {"x_floor_no_checksum", kBareAll, kFloor},
        {"x_floor_no_checksum_j1", kBareOne, kFloor},
        {"x_floor", kToolAll, kFloor},
        {"jall_x_faster_than_j1", kToolOne, kToolAll},
        {"jall_x_faster_than_j1_no_checksum", kBareOne, kBareAll},
    };
    std::vector<std::vector<double>> ratioRounds(ratios.size());
    vmbench::Launcher& launcher = vmbench::TheLauncher();
    for (auto _ : state) {
        const auto round = static_cast<std::size_t>(state.iterations());
        double took[kCount] = {};
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::size_t which = (k + round) % kCount;
            if (which == kReadpe) {
                double sum = 0;
                for (const std::string& file : files) {
                    const Outcome o = launcher.Launch(
                        {readpe, "-f", "json", "-H", "-S", "-i", file}, "/dev/null");
                    sum += o.Ms();
                }
                took[which] = sum;
                continue;
            }
            const Outcome o = launcher.Launch(programs[which], "/dev/null");
            if (!o.ok) {
                state.SkipWithError((programs[which][0] + " failed").c_str());
                return;
            }
            took[which] = o.Ms();
        }
        for (std::size_t k = 0; k < kCount; ++k) {
            ms[k].push_back(took[k]);
        }
        for (std::size_t r = 0; r < ratios.size(); ++r) {
            ratioRounds[r].push_back(took[std::get<1>(ratios[r])] / took[std::get<2>(ratios[r])]);
        }
        state.SetIterationTime(took[kToolAll] / 1e3);
    }
    const char* const names[kCount] = {"tool_j1_ms",
                                       "tool_jall_ms",
                                       "tool_no_checksum_j1_ms",
                                       "tool_no_checksum_jall_ms",
                                       "pefile_ms",
                                       "pefile_no_checksum_ms",
                                       "floor_ms",
                                       "readpe_loop_ms"};
    for (std::size_t k = 0; k < kCount; ++k) {
        state.counters[names[k]] = Median(ms[k]);
    }
    for (std::size_t r = 0; r < ratios.size(); ++r) {
        state.counters[std::get<0>(ratios[r])] = Median(ratioRounds[r]);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["jobs"] = cores;
    state.SetLabel(std::to_string(files.size()) +
                   (tests ? " PE files the tests read" : " PE files"));
}

// This build of the tool and another (VELLMARK_BENCH_OTHER_TOOL), each in
// the four ways, in the same rounds.
void BM_TwoBuilds(benchmark::State& state) {
    const std::vector<std::string> files = CorpusOrSkip(state);
    if (files.empty()) {
        return;
    }
    const char* const other = std::getenv("VELLMARK_BENCH_OTHER_TOOL");
    if (other == nullptr || !fs::exists(other)) {
        state.SkipWithError("VELLMARK_BENCH_OTHER_TOOL names no program");
        return;
    }
    const std::string all = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<std::vector<std::string>> ways = {
        {"--json", "-j", "1"},
        {"--json", "-j", all},
        {"--json", "--no-checksum", "-j", "1"},
        {"--json", "--no-checksum", "-j", all},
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
    const std::size_t count = programs.size();
    std::vector<std::vector<double>> ms(count);
    std::vector<std::vector<double>> ratios(ways.size());
    for (auto _ : state) {
        const auto round = static_cast<std::size_t>(state.iterations());
        std::vector<double> took(count);
        // A new order each round (the same in every run): in an order that
        // only turned, each program always followed the same others, and a
        // build came out slower than a copy of itself.
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::mt19937 shuffle(static_cast<std::mt19937::result_type>(round));
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t which : order) {
            const Outcome o = vmbench::TheLauncher().Launch(programs[which], "/dev/null");
            if (!o.ok) {
                state.SkipWithError((programs[which][0] + " failed").c_str());
                return;
            }
            took[which] = o.Ms();
        }
        for (std::size_t k = 0; k < count; ++k) {
            ms[k].push_back(took[k]);
        }
        for (std::size_t w = 0; w < ways.size(); ++w) {
            ratios[w].push_back(took[2 * w] / took[2 * w + 1]);
        }
        state.SetIterationTime(took[2] / 1e3);
    }
    for (std::size_t w = 0; w < ways.size(); ++w) {
        state.counters[std::string("this_") + names[w] + "_ms"] = Median(ms[2 * w]);
        state.counters[std::string("other_") + names[w] + "_ms"] = Median(ms[2 * w + 1]);
        state.counters[std::string("ratio_") + names[w]] = Median(ratios[w]);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.SetLabel(std::to_string(files.size()) + " PE files, this build / the other");
}

} // namespace

int main(int argc, char** argv) {
    return vmbench::RunWithLauncher(argc, argv, [] {
        vmbench::RegisterSideBySide("BM_ManyFilesSideBySide", BM_ManyFilesSideBySide, "corpus",
                                    {0, 1}, 5);
        if (std::getenv("VELLMARK_BENCH_OTHER_TOOL") != nullptr) {
            vmbench::RegisterSideBySide("BM_TwoBuilds", BM_TwoBuilds, "corpus", {0, 1}, 30);
        }
    });
}
