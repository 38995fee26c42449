// The files a fetch script (tests/support/fetch_debian_packages.sh) left
// in its folder for the tests that read real files from Debian's packages.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testfetch {

struct Fetched {
    std::vector<std::string> files;
    std::string skipReason; // empty when there are files to read
};

// The files listed in dir/list. CTest fetches them first (a fixture); a
// run of the test program alone fetches them itself, once, with script.
// notFetched and noneListed are the reasons to skip when the script left
// no reason of its own, or listed no file.
inline Fetched FetchedFiles(const std::filesystem::path& dir, const std::string& script,
                            const std::string& list, const std::string& notFetched,
                            const std::string& noneListed) {
    namespace fs = std::filesystem;
    Fetched fetched;
    if (!fs::exists(dir / "ready") && !fs::exists(dir / "skip-reason")) {
        const std::string command =
            std::string("'") + script + "' '" + dir.string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    if (!fs::exists(dir / "ready")) {
        std::ifstream in(dir / "skip-reason");
        std::getline(in, fetched.skipReason);
        if (fetched.skipReason.empty()) {
            fetched.skipReason = notFetched;
        }
        return fetched;
    }
    std::ifstream in(dir / list);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            fetched.files.push_back(line);
        }
    }
    if (fetched.files.empty()) {
        fetched.skipReason = noneListed;
    }
    return fetched;
}

} // namespace testfetch
