// Starting a program the tests run as a child process: the argument vector
// execv takes, and a start with standard output on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include <pty.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace testpe {

// The argument vector execv takes: pointers into argv, then the null
// pointer. argv must outlive it.
inline std::vector<char*> ExecArgs(std::vector<std::string>& argv) {
    std::vector<char*> cargs;
    for (std::string& a : argv) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);
    return cargs;
}

// Starts argv[0] with argv, LC_ALL=locale its only environment, on a new
// pseudo-terminal in raw mode (no CR added before LF) that is its standard
// input, output and error; master is the terminal's other end. The child's
// pid, or -1 with errno as forkpty left it.
inline pid_t StartOnTerminal(std::vector<std::string>& argv, const std::string& locale,
                             int& master) {
    // Made before the fork: the child only calls execve.
    std::vector<char*> cargs = ExecArgs(argv);
    std::string env = "LC_ALL=" + locale;
    char* envp[] = {env.data(), nullptr};
    struct termios raw {};
    ::cfmakeraw(&raw);
    const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        ::execve(cargs[0], cargs.data(), envp);
        ::_exit(127);
    }
    return pid;
}

} // namespace testpe
