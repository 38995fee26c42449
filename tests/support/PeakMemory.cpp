// vm_peak_memory RESULT LIMIT PROGRAM [ARG]...
//
// Runs PROGRAM with its arguments as a child, under a limit of LIMIT bytes
// of address space (0: none), with the standard descriptors this process
// has, and writes "PEAK\n" into the file RESULT: the child's peak resident
// memory in KiB, as wait4 tells it. Exits with the child's exit status, or
// 128 + the signal that ended it; 125 when it cannot run it.
//
// A child's peak counts the pages of the process it was forked from, until
// it runs a program of its own: a test that forks the program to measure
// would add its own memory to it. Forked from this small process instead,
// the program's peak is its own.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vm_peak_memory RESULT LIMIT PROGRAM [ARG]...\n");
        return 125;
    }
    const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return 125;
    }
    if (pid == 0) {
        const struct rlimit bound = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (limit != 0 && ::setrlimit(RLIMIT_AS, &bound) != 0) {
            ::_exit(125);
        }
        ::execv(argv[3], argv + 3);
        ::_exit(125);
    }
    int status = 0;
    struct rusage usage {};
    pid_t done;
    do {
        done = ::wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    if (done != pid) {
        return 125;
    }
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr || std::fprintf(result, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(result) != 0) {
        return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
