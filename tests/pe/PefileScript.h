// Runs a Python script with Debian's python3-pefile, an independent PE
// parser the tests compare the program's readings with.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/PeImageBuilder.h"

namespace petest {

// Debian's python3, the one python3-pefile belongs to.
inline constexpr const char* kPython = "/usr/bin/python3";

inline bool HavePefile() {
    const std::string probe = std::string(kPython) + " -c 'import pefile' >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// The standard output of the script run on the paths, its errors dropped.
inline std::string RunPefileScript(const char* script, const std::vector<std::string>& paths) {
    testpe::TempFile file(
        std::vector<std::uint8_t>(script, script + std::char_traits<char>::length(script)),
        "script.py");
    std::string command = std::string(kPython) + " '" + file.path() + "'";
    for (const std::string& path : paths) {
        command += " '" + path + "'";
    }
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
            out.append(buf.data(), n);
        }
        ::pclose(pipe);
    }
    return out;
}

} // namespace petest
