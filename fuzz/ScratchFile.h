// The one file of a fuzz process that its inputs are written to: the
// readers and the save take a file name, so every input is written to this
// file, overwritten by the next input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vmfuzz {

// The path this process writes to, empty until ScratchPath picks it.
inline std::string gScratchPath;

// Picks the path once and has the file removed at exit: TARGET-PID.exe in
// TMPDIR when it is set, else in /dev/shm (memory, so the millions of
// writes of a run never reach a disk) when it is writable, else in /tmp.
inline const std::string& ScratchPath(const char* target) {
    if (gScratchPath.empty()) {
        const char* dir = std::getenv("TMPDIR");
        std::string base = "/dev/shm";
        if (dir != nullptr && *dir != '\0') {
            base = dir;
        } else if (::access(base.c_str(), W_OK) != 0) {
            base = "/tmp";
        }
        gScratchPath = base + "/" + target + "-" + std::to_string(::getpid()) + ".exe";
        std::atexit([] { std::remove(gScratchPath.c_str()); });
    }
    return gScratchPath;
}

// Replaces the file at path by the size bytes at data; false when the file
// cannot be written whole.
inline bool WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace vmfuzz
