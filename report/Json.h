// The values of a loaded target as one line of JSON (JSON Lines: one
// object a line, UTF-8), for scripts that triage many files: the header
// fields the report prints, the sections and the imports it lists, the
// counts, and whether a cap of the readers cut something. docs/report-tool.md
// gives the schema.
//
// Names read from the target are GBK bytes and are given as UTF-8 text; a
// name with bytes that are no GBK character (shown as U+FFFD) also carries
// its bytes in hex (NameHex, dllHex, nameHex), so that nothing is lost. The
// path as given is treated the same way, as UTF-8 (fileHex).
//
// A line is made in bounded memory whatever the target holds: a hostile
// import table can name one 4 KiB name from all its 30 000 entries, which
// escaped would make a line of some 740 MB. A line longer than a budget is
// not held whole but handed on in pieces as it is made, and a line that
// would pass the line limit is cut where the limit is reached to an object
// that is still whole JSON, with the status "truncated".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pe/Parts.h"
#include "pe/Utiles.h"
#include "report/Report.h"

// The version of the line's keys and values, the first key of every object
// (docs/json-schema.md): raised when a key changes its meaning or is taken
// away, not when one is added. Lines before it had none.
inline constexpr int kJsonSchemaVersion = 2;

// The computedCheckSum of a line, beside the header's stored CheckSum: the
// checksum worked out from the file's bytes, null when they could not be
// read; not given, the key is left out.
struct JsonCheckSum {
    bool given = true;
    std::optional<std::uint32_t> value;
};

// The object of a loaded target, with its line end, whole however long.
// Its FileSize is the file's size in full (the record's FileBytes).
std::string JsonReport(std::string_view file, const TFileStruct& info, const TDLLTable& table,
                       std::int32_t dllCount, std::int32_t funcCount, JsonCheckSum checkSum);

// A loaded target, all that its line is made of.
struct JsonTarget {
    std::string_view file;
    const TFileStruct& info;
    const TDLLTable& table;
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    JsonCheckSum checkSum;
    // The structures beyond the headers and imports, given after the
    // counts; none, the line has only those.
    const peparts::Parts* parts = nullptr;
};

// The most bytes a line may take, its LF included, unless told otherwise.
constexpr std::size_t kDefaultMaxLineBytes = std::size_t{64} << 20;
// The least limit a line may be given: more than the head of any line (the
// path, which a command line holds to 128 KiB, escaped; the header) and the
// end of a cut line together take, so that a cut line keeps them whole and
// is still within its limit. The sections, DLLs and functions after the
// head are cut like the imports where the limit is reached.
constexpr std::size_t kMinMaxLineBytes = std::size_t{1} << 20;
// The bytes of a line made whole in memory before it is handed on instead.
constexpr std::size_t kDefaultLineBudget = std::size_t{2} << 20;

struct JsonLineLimits {
    std::size_t maxLineBytes = kDefaultMaxLineBytes;
    std::size_t budget = kDefaultLineBudget;
};

struct JsonLineResult {
    bool whole = false;      // the line is in `line`, and nothing was handed on
    bool truncated = false;  // cut at the limit: status "truncated"
    bool handFailed = false; // hand refused a piece; nothing more was handed on
};

// The line of a loaded target, made in `line` (whose bytes it replaces).
// A line of at most limits.budget bytes, and within the limit, is left there
// whole. Any other is made again, now handed to hand in pieces of some
// 64 KiB as it is made, `line` holding only the piece being made: as it is
// when it fits the limit, else cut after the last function (or DLL, or
// section) that fits, with "status":"truncated" and its "reason", and closed so that it
// is one JSON object within the limit. Every allocation of a line handed on
// is made before its first piece is.
JsonLineResult MakeJsonReportLine(const JsonTarget& target, const JsonLineLimits& limits,
                                  std::string& line, const ReportWriter& hand);

// The object of a file that could not be reported: its status ("cannotOpen",
// "notPE" or "error"), the program's message and, when there is one, the system's
// reason; with its line end.
std::string JsonFailure(std::string_view file, std::string_view status, std::string_view message,
                        std::string_view reason);

// Appends text as a JSON string (with its quotes); false when some bytes
// were no character of its encoding (GBK, or else UTF-8) and were given as
// U+FFFD.
enum class TextEncoding { Gbk, Utf8 };
bool AppendJsonString(std::string& out, std::string_view text, TextEncoding encoding);
