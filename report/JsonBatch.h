// Many files reported as JSON Lines in one process: each file is read on
// one of a few threads, and the lines are written in the order the files
// were given, whatever order their reads end in.
#pragma once

#include <string>
#include <vector>

#include "pe/Utiles.h"
#include "report/Report.h"

// Why the file at path cannot be opened for reading as a target, in the
// system's words ("No such file or directory", "Is a directory"); "not a
// regular file" for a FIFO or a device, which the readers never open.
std::string OpenFailureReason(const std::string& path);

// The JSON line of one file, read with table (which it clears) for its
// imports; failed when the file could not be reported.
struct JsonLine {
    std::string text;
    bool failed = false;
};
JsonLine MakeJsonLine(const std::string& file, TDLLTable& table);

struct JsonBatchResult {
    bool anyFailed = false;   // a file could not be reported
    bool writeFailed = false; // write refused a piece; nothing was written after it
    int writeError = 0;       // errno when write refused it
};

// The lines of files, in their order, handed to write in pieces of some
// 64 KiB; the files are read on `jobs` threads (1: on the calling thread
// alone). Messages the readers would show go nowhere while it runs: their
// failure is in the file's line.
JsonBatchResult WriteJsonLines(const std::vector<std::string>& files, unsigned jobs,
                               const ReportWriter& write);
