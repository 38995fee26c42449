// Many files reported as JSON Lines in one process: each file is read on
// one of a few threads, and the lines are written in the order the files
// were given, whatever order their reads end in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/Utiles.h"
#include "report/Report.h"

// Why the file at path cannot be opened for reading as a target, in the
// system's words ("No such file or directory", "Is a directory"); "not a
// regular file" for a FIFO or a device, which the readers never open.
std::string OpenFailureReason(const std::string& path);

// What the lines of one thread are read with: the import table (cleared for
// each file) and a piece of the file at a time for its checksum.
struct JsonReading {
    std::unique_ptr<TDLLTable> table = std::make_unique<TDLLTable>();
    std::vector<std::uint8_t> piece;
};

// The checksum of the file as the optional header's CheckSum field would
// hold it (pe/CheckSum.h), its field at info's signature offset + 88; empty
// when the file cannot be read whole. Reads it in pieces into piece.
std::optional<std::uint32_t> ComputedCheckSum(const std::string& path, const TFileStruct& info,
                                              std::vector<std::uint8_t>& piece);

// Whether the lines carry computedCheckSum: reading every byte of every
// file for it costs many times what the rest of a line does.
enum class CheckSumLine { With, Without };

// The JSON line of one file; failed when the file could not be reported.
struct JsonLine {
    std::string text;
    bool failed = false;
};
JsonLine MakeJsonLine(const std::string& file, JsonReading& reading,
                      CheckSumLine checkSum = CheckSumLine::With);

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
                               const ReportWriter& write,
                               CheckSumLine checkSum = CheckSumLine::With);
