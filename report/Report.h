// The plain-text report of a loaded target: a title, the PE header summary,
// the section table and the import table, then two closing credit lines.
//
// The report depends on the loaded record and the import table alone, so it
// is built here as pure functions; choosing a file and writing it belong to
// the callers (the main window's export command, the vellmark-report tool).
//
// The report is GBK text (code page 936) with CR LF after every line, the
// last one included. Every width counts bytes of that encoding, so a Chinese
// character takes two. Names taken from the target (file, section, DLL and
// function names) are byte strings and are copied unchanged, but for the
// file name: the file system names files in UTF-8, so the file-name line
// holds the name turned into GBK where it can be (GbkFileName).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/Utiles.h"

// Width in bytes of the label that starts each header field line.
constexpr std::size_t kReportLabelWidth = 26;
// Width in bytes of one cell of the section table.
constexpr std::size_t kReportCellWidth = 16;

// The file name as the report writes it: a name of valid UTF-8 whose every
// character GBK holds becomes its GBK bytes; any other name (not UTF-8, or
// with a character GBK lacks) is kept as its bytes.
std::string GbkFileName(const std::string& name);

// The complete report as the bytes to write, gathered from StreamReport.
std::string BuildReport(const TFileStruct& info, const TDLLTable& table, std::int32_t dllCount);

// How a section name longer than its cell's 11 bytes is put in it: cut by
// the cell's bar, as the report file has it, or whole with the bar after it
// (for a terminal, where a name shown escaped is longer than the name).
enum class CellFit { Cut, Whole };

// Takes one piece of the report's bytes; false when it could not be written.
using ReportWriter = std::function<bool(std::string_view bytes)>;

// What the report shows for the name of a DLL or a function of the import
// table: the name itself, or a text made from it (for a terminal, the name
// escaped) that is valid until the next call.
using ImportNameShown = std::function<std::string_view(std::string_view name)>;

// The same bytes as BuildReport, handed to write in pieces of some 64 KiB as
// they are made, so that a large report is never held whole. Stops at the
// first piece write refuses and returns false then. With shown, the names
// of the import table are shown as it gives them, one at a time as their
// lines are made.
bool StreamReport(const TFileStruct& info, const TDLLTable& table, std::int32_t dllCount,
                  const ReportWriter& write, CellFit fit = CellFit::Cut,
                  const ImportNameShown& shown = nullptr);
