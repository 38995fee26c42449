// Runs a Python script with Debian's python3-pefile, an independent PE
// parser the tests compare the program's readings with.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// One line of a script's output: the whole text, its tag (what stands
// before the first space) and the rest (what follows that space).
struct ScriptLine {
    std::string text;
    std::string tag;
    std::string rest;
};

// A script's output read a file at a time: each "F path" line starts the
// facts of path, and read(facts, line) takes every line up to the next
// one. Output that does not start with an F line means the script went
// wrong: the reading stops there.
template <typename Facts, typename Read>
std::map<std::string, Facts> FactsByFile(const std::string& output, Read read) {
    std::map<std::string, Facts> facts;
    std::istringstream in(output);
    Facts* current = nullptr;
    for (std::string text; std::getline(in, text);) {
        const std::size_t space = text.find(' ');
        ScriptLine line{text, text.substr(0, space),
                        space == std::string::npos ? "" : text.substr(space + 1)};
        if (line.tag == "F") {
            current = &facts[line.rest];
            continue;
        }
        if (current == nullptr) {
            break;
        }
        read(*current, line);
    }
    return facts;
}

// The regular files of a folder (and of every folder below it when
// recursive), sorted: only those named .dll or .exe unless everyFile.
// A folder that is not there yields none.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir, bool recursive,
                                        bool everyFile = false) {
    namespace fs = std::filesystem;
    std::vector<std::string> here;
    std::error_code ignored;
    const auto take = [&](const fs::path& p) {
        std::error_code notThere;
        if (fs::is_regular_file(p, notThere) &&
            (everyFile || p.extension() == ".dll" || p.extension() == ".exe")) {
            here.push_back(p.string());
        }
    };
    if (recursive) {
        for (const auto& e : fs::recursive_directory_iterator(dir, ignored)) {
            take(e.path());
        }
    } else {
        for (const auto& e : fs::directory_iterator(dir, ignored)) {
            take(e.path());
        }
    }
    std::sort(here.begin(), here.end());
    return here;
}

// Which of Wine's files a cross-check reads besides the others.
struct WineFiles {
    bool i386 = true;       // the i386 folder beside the x86-64 one
    bool everyFile = false; // drivers, control panels ... not only .dll and .exe
};

// The real PE files of the machine: the samples, every MinGW-w64 runtime
// DLL (both architectures, every thread model) and Wine's DLLs and
// programs, in that order, each folder sorted.
inline std::vector<std::string> RealFiles(const std::string& samplesDir, WineFiles wine = {}) {
    std::vector<std::string> files;
    const auto add = [&files](const std::vector<std::string>& here) {
        files.insert(files.end(), here.begin(), here.end());
    };
    add(FilesIn(samplesDir, false));
    for (const char* dir : {"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib/gcc/i686-w64-mingw32",
                            "/usr/x86_64-w64-mingw32/lib", "/usr/i686-w64-mingw32/lib"}) {
        add(FilesIn(dir, true));
    }
    add(FilesIn("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", false, wine.everyFile));
    if (wine.i386) {
        add(FilesIn("/usr/lib/x86_64-linux-gnu/wine/i386-windows", false, wine.everyFile));
    }
    return files;
}

// Every shares-th file from the share-th: pefile is slow over all of
// them, so the files are shared out among tests ctest runs side by side.
inline std::vector<std::string> ShareOf(const std::vector<std::string>& all, int share,
                                        int shares) {
    std::vector<std::string> files;
    for (std::size_t i = static_cast<std::size_t>(share); i < all.size();
         i += static_cast<std::size_t>(shares)) {
        files.push_back(all[i]);
    }
    return files;
}

// The cross-check of one share of the files: run(files) gives pefile's
// facts by path (one script over the whole share), check(path, facts)
// compares the program's reading of each file with them. Skipped where
// pefile is missing or no file falls to the share.
template <typename Run, typename Check>
void CheckShare(const std::vector<std::string>& all, int share, int shares, Run run, Check check) {
    if (!HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << kPython;
    }
    const std::vector<std::string> files = ShareOf(all, share, shares);
    if (files.empty()) {
        GTEST_SKIP() << "no file falls to this share: only " << all.size() << " real PE files here";
    }
    const auto theirs = run(files);
    ASSERT_EQ(theirs.size(), files.size()) << "pefile read fewer files than given";
    for (const std::string& path : files) {
        check(path, theirs.at(path));
    }
}

} // namespace petest
