// Starts programs for the whole-process benchmarks and reads each child's
// peak resident memory from wait4's rusage.
//
// ru_maxrss of a child counts the pages it held before its exec too: a fork
// of a benchmark process, with its tables in it, would report them as the
// program's memory. So the programs are started by a launcher process forked
// at the very start, while the benchmark is still small; it runs each request
// and sends back the outcome through a pipe.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vmbench {

struct Outcome {
    bool ok = false;          // exited with status 0
    long maxRssKb = 0;        // the child's peak resident memory
    long minorFaults = 0;     // its page faults that read no disk
    std::int64_t startNs = 0; // CLOCK_MONOTONIC just before the fork
    std::int64_t endNs = 0;   // CLOCK_MONOTONIC once the child was reaped
    double Ms() const { return static_cast<double>(endNs - startNs) / 1e6; }
};

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine.
std::int64_t MonotonicNs();

class Launcher {
public:
    // Forks the launcher; call first thing in main. Without it (a failed
    // fork) Launch runs the programs from this process.
    void Start();
    // Runs argv[0] (a path) with its standard output sent to outPath and its
    // standard error to /dev/null, and waits for it.
    Outcome Launch(const std::vector<std::string>& argv, const std::string& outPath);
    void Stop();

private:
    pid_t pid_ = -1;
    int requestFd_ = -1;
    int replyFd_ = -1;
};

// The one launcher of a benchmark program.
Launcher& TheLauncher();

// The program's path looked up in PATH, empty when it is not there.
std::string FindOnPath(const std::string& program);

// A path in $TMPDIR (or /tmp) for a child's output, unique to this process:
// <dir>/<stem>-<pid>.out.
std::string TempOutputPath(const std::string& stem);

// The whole text of a small file (a child's standard output), empty when
// it cannot be read.
std::string ReadSmallFile(const std::string& path);

// The main of a benchmark program whose benchmarks start programs: forks the
// launcher before anything grows, then registers the benchmarks (through
// registerAll), runs those the command line asks for and stops the launcher.
// The program's exit status.
int RunWithLauncher(int argc, char** argv, const std::function<void()>& registerAll);

// A side-by-side benchmark: `rounds` rounds timed by hand, in milliseconds,
// once for each value of its argument.
void RegisterSideBySide(const char* name, void (*fn)(benchmark::State&), const char* argName,
                        std::initializer_list<int> args, benchmark::IterationCount rounds);

} // namespace vmbench
