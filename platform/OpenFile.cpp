#include "platform/OpenFile.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vm {

std::string OpenResult::Reason() const {
    if (ok) {
        return {};
    }
    if (error == kNotRegularFile) {
        return "not a regular file";
    }
    return std::strerror(error);
}

OpenResult OpenFile(ByteFile& file, const std::string& path, OpenMode mode) {
    errno = 0;
    if (file.Open(path, mode)) {
        return {true, 0};
    }
    // A failed open(2) leaves its errno. An open that succeeded but was
    // given up leaves none: the file it named was no regular file, or the
    // open policy (a test seam) refused it; what the path names tells which.
    const int error = errno;
    if (error != 0) {
        return {false, error};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {false, errno != 0 ? errno : ENOENT};
    }
    if (S_ISDIR(st.st_mode)) {
        return {false, EISDIR};
    }
    if (!S_ISREG(st.st_mode)) {
        return {false, OpenResult::kNotRegularFile};
    }
    return {false, EACCES};
}

} // namespace vm
