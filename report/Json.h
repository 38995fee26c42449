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
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pe/Utiles.h"

// The computedCheckSum of a line, beside the header's stored CheckSum: the
// checksum worked out from the file's bytes, null when they could not be
// read; not given, the key is left out.
struct JsonCheckSum {
    bool given = true;
    std::optional<std::uint32_t> value;
};

// The object of a loaded target, with its line end.
std::string JsonReport(std::string_view file, const TFileStruct& info, const TDLLTable& table,
                       std::int32_t dllCount, std::int32_t funcCount, JsonCheckSum checkSum);

// The object of a file that could not be reported: its status ("cannotOpen",
// "notPE" or "importsUnread"), the program's message and, when there is
// one, the system's reason; with its line end.
std::string JsonFailure(std::string_view file, std::string_view status, std::string_view message,
                        std::string_view reason);

// Appends text as a JSON string (with its quotes); false when some bytes
// were no character of its encoding (GBK, or else UTF-8) and were given as
// U+FFFD.
enum class TextEncoding { Gbk, Utf8 };
bool AppendJsonString(std::string& out, std::string_view text, TextEncoding encoding);
