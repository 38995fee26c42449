// "另存为": the loaded file with a save plan's runs in it, written to a new
// name; the loaded file itself is only read. All or none: the copy is
// written beside the new name under a temporary name, synced, and renamed
// over the new name only once it is whole; any failure removes it, so the
// new name is either the whole edited file or as it was.
#pragma once

#include <string>

#include "pe/SavePlan.h"
#include "platform/ByteFile.h"

inline constexpr const char* kSaveAsSameFile =
    "The new name is the loaded file !! Save the changes into it with the save command.";
inline constexpr const char* kSaveAsIsDirectory =
    "The new name is a folder !! Nothing was written.";
inline constexpr const char* kSaveAsNoPermission =
    "No permission to write in the folder of the new name !! Nothing was written.";
inline constexpr const char* kSaveAsNoRoom =
    "There is no room on the disk for the new file !! Nothing was written.";
inline constexpr const char* kSaveAsFailed = "Cannot write the new file !! Nothing was written.";

enum class SaveAsWrite {
    Written,      // the new name holds the loaded file with the runs in it
    SameFile,     // refused: the new name is the loaded file (a plain save)
    IsDirectory,  // refused: the new name is a folder
    NoPermission, // the folder cannot be written in
    NoRoom,       // the disk (or the quota) has no room for the copy
    Replaced,     // refused: the loaded path names another file now
    Changed,      // refused: the loaded file changed since the load
    Failed,       // any other failure (a refused plan, an I/O error)
};

// Writes the file held open (source, loaded from sourcePath) with the runs
// of plan to newPath. Nothing but the new name and, for the time of the
// call, a temporary file beside it is written; after a failure neither is
// left (the new name keeps what it held).
SaveAsWrite WriteSaveAs(const vm::ByteFile& source, const std::string& sourcePath,
                        const std::string& newPath, const SavePlan& plan);

// The half of WriteSaveAs that writes: the source's bytes with the runs of
// plan in them into the empty file open for writing at fd (its blocks
// reserved first), not synced. Written, NoRoom or Failed (NoPermission for
// a descriptor that may not be written).
SaveAsWrite WriteEditedCopy(const vm::ByteFile& source, const SavePlan& plan, int fd);

// The message of an outcome other than Written.
const char* SaveAsMessage(SaveAsWrite outcome);
