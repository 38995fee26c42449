// The lines of a JSON Lines file as Python's json module reads them
// (/usr/bin/python3, which the cross-checks of the samples need too): for
// each line, whether it is one JSON object in UTF-8 ended by its LF, its
// length and its "status" and "reason". The file is read by Python, not by
// the test, so that a test can check lines of many megabytes without
// holding them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testpe {

inline constexpr const char* kPython = "/usr/bin/python3";

struct CheckedJsonLine {
    bool object = false;   // one JSON object, ended by LF
    std::size_t bytes = 0; // its LF included
    std::string status;    // "status", empty when none
    std::string reason;    // "reason", or what Python found wrong
};

// The lines of the file at path; empty when Python cannot be run.
inline std::optional<std::vector<CheckedJsonLine>> CheckJsonLines(const std::string& path) {
    if (::access(kPython, X_OK) != 0) {
        return std::nullopt;
    }
    static constexpr const char* kScript = R"(
import json, sys
for line in open(sys.argv[1], 'rb'):
    try:
        o = json.loads(line)
        ok = isinstance(o, dict) and line.endswith(b'\n')
        status = o.get('status', '') if isinstance(o, dict) else ''
        reason = o.get('reason', '') if isinstance(o, dict) else ''
    except Exception as e:
        ok, status, reason = False, '', type(e).__name__
    print('ok' if ok else 'bad', len(line), status, reason, sep='\t')
)";
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(kPython, kPython, "-c", kScript, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            report.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    std::vector<CheckedJsonLine> lines;
    std::istringstream in(report);
    for (std::string row; std::getline(in, row);) {
        CheckedJsonLine line;
        std::istringstream fields(row);
        std::string ok, bytes;
        std::getline(fields, ok, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, line.status, '\t');
        std::getline(fields, line.reason, '\t');
        line.object = ok == "ok";
        line.bytes = std::stoul(bytes);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace testpe
