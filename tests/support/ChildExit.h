// Waiting for a child process the tests started.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

namespace testpe {

// Waits for the child; its exit status, -1 when it did not exit normally
// or the wait failed.
inline int WaitForExit(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testpe
