// Writing the report into a file so that a failed write never leaves a
// truncated report under the chosen name: the bytes go into a new file
// beside it, which takes the name only once it is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pe/Utiles.h"
#include "report/Report.h"

struct ReportFileResult {
    bool ok = true;
    // The step that failed: opening the existing file (one the user may not
    // write, or one written in place), creating the file (making the new
    // file or giving it the name) or writing it (the bytes, or flushing
    // them).
    enum class Step { None, Open, Create, Write } failed = Step::None;
    int error = 0; // errno of the failed call
};

// Hands write the bytes of a file, piece by piece; false when write refused
// one (or the bytes could not be made).
using FileContents = std::function<bool(const ReportWriter& write)>;

// Writes what contents hands over to path, creating the file or replacing
// it; a symbolic link is followed, so the file it points to is written.
// - A new name, or an existing file with one name: the bytes go into a new
//   file beside it that takes the name only once whole and flushed to the
//   disk (a replaced file's permission bits carry over), so a failure leaves
//   nothing behind and an existing file as it was.
// - An existing file the user may not write is left alone (Step::Open), as
//   an open for writing would refuse it: the rename would replace it all the
//   same where its folder is writable.
// - An existing file with more than one hard link is written in place,
//   truncated and rewritten as the shell's ">" does, so that every name of
//   it keeps showing the one file; a failed write then leaves it cut short.
ReportFileResult WriteOutputFile(const std::string& path, const FileContents& contents);

// WriteOutputFile of the report of info and table.
ReportFileResult WriteReportFile(const std::string& path, const TFileStruct& info,
                                 const TDLLTable& table, std::int32_t dllCount);
