// Opening a target with the reason it could not be opened, found from the
// one open that failed (no second open to ask again): the errno of a failed
// open(2), or what the path names where the open refused it (a directory, a
// FIFO or a device, which targets never are).
#pragma once

#include <string>

#include "platform/ByteFile.h"

namespace vm {

struct OpenResult {
    bool ok = false;
    // An errno value, 0 when the file opened; kNotRegularFile for a FIFO,
    // a device or a socket.
    int error = 0;

    static constexpr int kNotRegularFile = -1;

    // The reason in the system's words ("No such file or directory", "Is a
    // directory"), "not a regular file", or empty when the file opened.
    std::string Reason() const;
};

// Opens path into file as ByteFile::Open does, and says why not when it
// could not.
OpenResult OpenFile(ByteFile& file, const std::string& path, OpenMode mode);

} // namespace vm
