// Writing the report into a file so that a failed write never leaves a
// truncated report under the chosen name: the bytes go into a new file
// beside it, which takes the name only once it is whole.
#pragma once

#include <cstdint>
#include <string>

#include "pe/Utiles.h"

struct ReportFileResult {
    bool ok = true;
    // The step that failed: creating the file (making the new file or
    // giving it the name) or writing it (the bytes, or flushing them).
    enum class Step { None, Create, Write } failed = Step::None;
    int error = 0; // errno of the failed call
};

// Writes the report of info and table to path, creating the file or
// replacing it. A replaced file's permission bits carry over to the new one;
// a symbolic link is followed, so the file it points to is replaced. On a
// failure nothing is left behind and an existing file is as it was.
ReportFileResult WriteReportFile(const std::string& path, const TFileStruct& info,
                                 const TDLLTable& table, std::int32_t dllCount);
