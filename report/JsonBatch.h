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
#include "platform/ByteFile.h"
#include "report/Json.h"
#include "report/Report.h"

// What the lines of one thread are made with: the import table (made at
// the first file and cleared for each), a piece of the file at a time for
// the pass over its bytes, and the line being made.
struct JsonReading {
    std::unique_ptr<TDLLTable> table;
    std::vector<std::uint8_t> piece;
    std::string line;
};

// Whether the lines carry what is worked out from every byte of the file:
// computedCheckSum, the entropies, the hashes and the signatures' file
// digests (authentihash, digestMatches). Reading every byte of every file
// costs many times what the rest of a line does; Without, those keys are
// left out.
enum class CheckSumLine { With, Without };

struct JsonLineOptions {
    CheckSumLine checkSum = CheckSumLine::With;
    // The limit of a line and the bytes of one held in memory (Json.h);
    // with several threads, the bytes of lines one thread holds that are
    // not yet written are kept within the budget too.
    JsonLineLimits limits;
};

// What became of the line of one file.
struct JsonLineMade {
    bool failed = false;     // the file was not reported in full
    bool handed = false;     // handed on in pieces, else whole in reading.line
    bool handFailed = false; // hand refused a piece
};

// The line of one file, whole in reading.line or, too long to hold, handed
// to hand in pieces (MakeJsonReportLine). A file that cannot be opened or
// is not a PE file gives the object of its failure; one whose reading fails
// (memory that cannot be had, or any other error) gives the object of
// status "error" with the reason, and memory it held is given back.
JsonLineMade ProduceJsonLine(const std::string& file, JsonReading& reading,
                             const JsonLineOptions& options, const ReportWriter& hand);

// The JSON line of one file as a text; failed when the file could not be
// reported in full.
struct JsonLine {
    std::string text;
    bool failed = false;
};
JsonLine MakeJsonLine(const std::string& file, JsonReading& reading,
                      const JsonLineOptions& options = {});

struct JsonBatchResult {
    bool anyFailed = false;   // a file could not be reported in full
    bool writeFailed = false; // write refused a piece; nothing was written after it
    int writeError = 0;       // errno when write refused it
};

// The lines of files, in their order, handed to write in pieces of some
// 64 KiB of whole lines (a line too long to hold goes in pieces of its
// own); the files are read on `jobs` threads (1: on the calling thread
// alone). Each file is opened once, for its headers, imports and checksum.
JsonBatchResult WriteJsonLines(const std::vector<std::string>& files, unsigned jobs,
                               const ReportWriter& write, const JsonLineOptions& options = {});
