// What the two programs of vellmark-report share: the command line, the
// messages and the output. vellmark-report writes the text report; asked
// for --json it hands its command line to vellmark-report-json, which
// makes the lines (see app/vellmark-report.cpp for why they are two).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "report/JsonBatch.h"
#include "report/ReportFile.h"

namespace reporttool {

// The text report's encoding away from a terminal.
enum class Encoding {
    Gbk,  // the bytes the window's export command writes
    Utf8, // the same text in UTF-8, LF line ends
};

// What the command line asks for.
struct Request {
    bool json = false;
    JsonLineOptions jsonOptions;
    unsigned jobs = 0; // 0: the cores
    std::optional<std::string> output;
    std::optional<Encoding> encoding;
    std::vector<std::string> operands;
};

// The start of a run: the standard descriptors put in place, the
// terminal's character set taken (messages stay in English), argv read
// into request, and a --json request checked; an exit status when the run
// ends there (a closed standard descriptor that cannot be put on
// /dev/null, help, version, a wrong command line).
std::optional<int> StartRun(int argc, char** argv, Request& request);

// "vellmark-report: PROBLEM" and the usage on standard error; 2.
int Usage(const std::string& problem);

// "vellmark-report: NAME: WHAT (REASON)", NAME escaped for a terminal; no
// reason for error 0. Returns 1.
int Fail(const std::string& name, const char* what, int error);

// The file the output goes to when it is an existing regular file, the
// only kind a FILE can be: OUT's, or standard output's.
std::optional<struct stat> OutputFile(const std::optional<std::string>& out);

bool SameFile(const struct stat& a, std::uint64_t device, std::uint64_t inode);

// The output is the file FILE: the report would be written into what it
// reports, or replace it. Told; returns 1.
int RefuseOutputIsFile(const std::string& file, const std::optional<std::string>& out);

// Puts bytes into the output; terminal when the output is one.
using OutputContents = std::function<bool(const ReportWriter& write, bool terminal)>;

// Writes the contents to OUT, or to standard output without one; 0 when
// they were written, else 1 with the message told.
int WriteOutput(const std::optional<std::string>& out, const OutputContents& contents);

} // namespace reporttool
