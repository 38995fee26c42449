/*
 * Runs programs as child processes and measures their time and memory, normally through a small
 * helper process. RunWithLauncher starts the helper first; Launch then packs a request into one
 * pipe, Serve unpacks it in the helper, Run forks and executes the program, and the Outcome
 * returns through a second pipe. Requests and replies carry no number, so calls to Launch must
 * follow one another and not overlap. When there is no helper, Launch calls Run in its own
 * process.
 */
#include "Launcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vmbench {
namespace {

Outcome Run(const std::vector<std::string>& argv, const std::string& outPath) {
    // The pointers borrow the strings in argv, which must not be empty, since args[0] is the
    // program to execute. The list is built before the fork, leaving the child little more than
    // system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    Outcome outcome;
    outcome.startNs = MonotonicNs();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {};
    }
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        // Failed redirection ends the child with 126 and a failed execv with 127, so both show up
        // as ok == false. _exit leaves alone the stdio buffers copied from the parent, which exit
        // would write out a second time.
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
        // wait4 returns the resource usage of this one child, where getrusage would combine all
        // children reaped so far.
        done = ::wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    outcome.endNs = MonotonicNs();
    // A child killed by a signal has no exit status and counts as failed.
    outcome.ok = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.maxRssKb = usage.ru_maxrss;
    outcome.minorFaults = usage.ru_minflt;
    return outcome;
}

bool ReadAll(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        // A pipe may deliver a message in pieces; a result of 0 means that the other end is
        // closed.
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

bool WriteAll(int fd, const void* buf, std::size_t n) {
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

// The launcher's loop: a request is its length, then the output path and
// the arguments, each ended by a zero byte.
void Serve(int requestFd, int replyFd) {
    std::uint32_t length = 0;
    // The loop ends when the request pipe is closed, which is how Stop ends the helper.
    while (ReadAll(requestFd, &length, sizeof length)) {
        std::string message(length, '\0');
        if (!ReadAll(requestFd, message.data(), length)) {
            return;
        }
        std::vector<std::string> parts;
        // For "out", zero, "/bin/true", zero (14 bytes), the first part ends at 3, the next starts
        // at 4 and ends at 13, and start = 14 ends the loop. Empty arguments survive as empty
        // parts.
        for (std::size_t start = 0; start < message.size();) {
            const std::size_t end = message.find('\0', start);
            parts.push_back(message.substr(start, end - start));
            start = end + 1;
        }
        const std::string outPath = parts.front();
        parts.erase(parts.begin());
        const Outcome outcome = Run(parts, outPath);
        // The struct travels as raw bytes. Both ends come from the same program by fork, so the
        // layout agrees, but Outcome must stay free of pointers and of members such as
        // std::string.
        if (!WriteAll(replyFd, &outcome, sizeof outcome)) {
            return;
        }
    }
}

} // namespace

std::int64_t MonotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication so that it is done in 64 bits.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Launcher::Start() {
    int request[2], reply[2];
    if (::pipe(request) != 0 || ::pipe(reply) != 0) {
        return;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return;
    }
    // The helper closes its copy of the request pipe's write end; if it kept it, its own read
    // would never see the end of the requests.
    if (pid == 0) {
        ::close(request[1]);
        ::close(reply[0]);
        Serve(request[0], reply[1]);
        ::_exit(0);
    }
    ::close(request[0]);
    ::close(reply[1]);
    // The members are set only after everything has worked, so an early return leaves pid_ at -1
    // and Launch on its direct path.
    pid_ = pid;
    requestFd_ = request[1];
    replyFd_ = reply[0];
}

Outcome Launcher::Launch(const std::vector<std::string>& argv, const std::string& outPath) {
    if (pid_ < 0) {
        return Run(argv, outPath);
    }
    // Zero bytes separate the parts, so neither the path nor an argument may contain one.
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

// The request pipe has to be closed before the wait, or the helper would wait for a request while
// this process waits for it to exit. Setting pid_ back to -1 makes a second Stop do nothing.
void Launcher::Stop() {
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

Launcher& TheLauncher() {
    static Launcher launcher;
    return launcher;
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last entry has no colon after it, so npos is brought down to the string's length.
        // With "/usr/bin:/bin" the entries end at 8 and 13, and start = 14 ends the search.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Calls with the same stem give the same path within a process; Run truncates the file each time.
std::string TempOutputPath(const std::string& stem) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-" +
           std::to_string(::getpid()) + ".out";
}

std::string ReadSmallFile(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return text;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

int RunWithLauncher(int argc, char** argv, const std::function<void()>& registerAll) {
    TheLauncher().Start();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is an error; the helper is
    // stopped on this way out too.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        TheLauncher().Stop();
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheLauncher().Stop();
    return 0;
}

void RegisterSideBySide(const char* name, void (*fn)(benchmark::State&), const char* argName,
                        std::initializer_list<int> args, benchmark::IterationCount rounds) {
    // Each value becomes a benchmark of its own under the same name. With manual time, fn has to
    // report the duration of each round itself through SetIterationTime.
    for (const int arg : args) {
        benchmark::RegisterBenchmark(name, fn)
            ->ArgName(argName)
            ->Arg(arg)
            ->Iterations(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace vmbench
